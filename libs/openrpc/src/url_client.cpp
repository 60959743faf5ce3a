/*
 * Posts a JSON body to an http or https URL over a new TCP connection per call. One deadline of
 * settings_.total_limit bounds resolving, connecting, the TLS handshake, the write and both reads.
 * post() parses the URL into an Endpoint, resolves and connects, and for https wraps the stream
 * with SNI plus chain and host-name checks. It then runs the shared exchange template, which
 * rejects a non-2xx status once the head arrives. Failures are worded by step and classified
 * through from_http_client_failure. create() builds the TLS context once, from the system roots
 * plus optional extra PEM roots.
 */
#include "url_client.hpp"

#include <openssl/ssl.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/host_name_verification.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <boost/url/parse.hpp>

#include "openrpc/http_reply.hpp"

namespace mivo::rpc::detail {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using boost::system::error_code;
constexpr auto as_result = asio::as_tuple(asio::use_awaitable);

// Owned by the client and shared by every https call it makes.
struct UrlClient::Tls {
    asio::ssl::context context{asio::ssl::context::tls_client};
};

namespace {

struct Endpoint {
    bool tls = false;
    bool host_is_name = false;
    std::string host;         // for the resolver and certificate checks (IPv6 without brackets)
    std::string port;
    std::string host_header;  // as written in the URL, with a port only if the URL has one
    std::string target;       // path and query
};

std::expected<Endpoint, std::string> parse_endpoint(const std::string& url) {
    auto parsed = boost::urls::parse_absolute_uri(url);
    if (!parsed) {
        return std::unexpected("invalid URL \"" + url + "\": " + parsed.error().message());
    }
    Endpoint endpoint;
    if (parsed->scheme_id() == boost::urls::scheme::https) {
        endpoint.tls = true;
    } else if (parsed->scheme_id() != boost::urls::scheme::http) {
        return std::unexpected("invalid URL \"" + url + "\": unsupported scheme \"" + std::string(parsed->scheme()) + "\"");
    }
    endpoint.host = parsed->host_address();
    if (endpoint.host.empty()) {
        return std::unexpected("invalid URL \"" + url + "\": no host");
    }
    endpoint.host_is_name = parsed->host_type() == boost::urls::host_type::name;
    endpoint.port = parsed->has_port() ? std::string(parsed->port()) : (endpoint.tls ? "443" : "80");
    endpoint.host_header = std::string(parsed->encoded_host_and_port());
    endpoint.target = parsed->encoded_path().empty() ? "/" : std::string(parsed->encoded_path());
    if (parsed->has_query()) {
        endpoint.target += "?" + std::string(parsed->encoded_query());
    }
    return endpoint;
}

// beast::error::timeout is what a stream reports once its expiry passes, and that value marks the
// failure as timed out. The connecting flag chooses Connection over Transport otherwise.
OpenRpcError failure(const error_code& error, bool connecting, const std::string& what) {
    return from_http_client_failure({.timed_out = error == beast::error::timeout,
                                     .connect_failed = connecting,
                                     .description = what + ": " + error.message()});
}

// Write, read the head, test the status, read the body. The stream's expiry bounds every step.
template <class Stream>
asio::awaitable<std::expected<std::string, OpenRpcError>> exchange(Stream& stream, const Endpoint& endpoint,
                                                                 std::string body, const std::string& url) {
    const std::string sending = "error sending request for url (" + url + ")";
    http::request<http::string_body> request{http::verb::post, endpoint.target, 11};
    request.set(http::field::host, endpoint.host_header);
    request.set(http::field::content_type, "application/json");
    request.body() = std::move(body);
    request.prepare_payload();
    auto [write_error, written] = co_await http::async_write(stream, request, as_result);
    if (write_error) {
        co_return std::unexpected(failure(write_error, false, sending));
    }

    beast::flat_buffer buffer;
    http::response_parser<http::string_body> parser;
    auto [head_error, head_size] = co_await http::async_read_header(stream, buffer, parser, as_result);
    if (head_error) {
        co_return std::unexpected(failure(head_error, false, sending));
    }
    // The status is tested before the body is read. A non-2xx reply returns at once with only
    // status_text of its code, and its body is never read.
    const unsigned status = parser.get().result_int();
    if (status < 200 || status > 299) {
        co_return std::unexpected(OpenRpcError::transport("HTTP error: " + status_text(status)));
    }

    // The same buffer and parser are reused, because reading the head may already have buffered
    // the first body bytes.
    auto [body_error, body_size] = co_await http::async_read(stream, buffer, parser, as_result);
    if (body_error) {
        co_return std::unexpected(failure(body_error, false, "error decoding response body for url (" + url + ")"));
    }
    co_return lossy_utf8(parser.get().body());
}

}  // namespace

UrlClient::UrlClient(UrlClientSettings settings, std::unique_ptr<Tls> tls)
    : settings_(std::move(settings)), tls_(std::move(tls)) {}

UrlClient::~UrlClient() = default;

// The extra PEM roots are added only if the system roots loaded. The one error check below covers
// either step.
std::expected<std::shared_ptr<const UrlClient>, OpenRpcError> UrlClient::create(UrlClientSettings settings) {
    std::unique_ptr<Tls> tls;
    try {
        tls = std::make_unique<Tls>();
    } catch (const boost::system::system_error& failed) {
        return std::unexpected(OpenRpcError::connection("failed to create the TLS context: " + failed.code().message()));
    }
    error_code error;
    tls->context.set_default_verify_paths(error);
    if (!error && !settings.extra_trusted_roots_pem.empty()) {
        const auto& pem = settings.extra_trusted_roots_pem;
        tls->context.add_certificate_authority(asio::buffer(pem.data(), pem.size()), error);
    }
    if (error) {
        return std::unexpected(OpenRpcError::connection("failed to load trusted root certificates: " + error.message()));
    }
    // With verify_peer, a handshake fails when the server's chain does not lead to a loaded root.
    tls->context.set_verify_mode(asio::ssl::verify_peer);
    // A pointer to const is handed out, and post() is const, so every holder of this client uses
    // it read-only.
    return std::shared_ptr<const UrlClient>(new UrlClient(std::move(settings), std::move(tls)));
}

asio::awaitable<std::expected<std::string, OpenRpcError>> UrlClient::post(const std::string& url, std::string body) const {
    // The clock starts before the URL is parsed, so the whole call counts against total_limit.
    const auto deadline = std::chrono::steady_clock::now() + settings_.total_limit;
    auto endpoint = parse_endpoint(url);
    if (!endpoint) {
        co_return std::unexpected(OpenRpcError::transport("builder error: " + endpoint.error()));
    }
    const auto executor = co_await asio::this_coro::executor;
    const std::string connecting = "error trying to connect to " + endpoint->host + ":" + endpoint->port;

    // Resolve. The system resolver cannot be interrupted, so its time is only checked afterwards.
    asio::ip::tcp::resolver resolver{executor};
    auto [resolve_error, addresses] = co_await resolver.async_resolve(endpoint->host, endpoint->port, as_result);
    // The deadline is tested before the resolve error, so a resolve that both failed and overran
    // is reported as a Timeout.
    if (std::chrono::steady_clock::now() >= deadline) {
        co_return std::unexpected(failure(beast::error::timeout, true, connecting));
    }
    if (resolve_error) {
        co_return std::unexpected(failure(resolve_error, true, connecting));
    }

    // Connect; from here on the stream's expiry is the deadline of the whole exchange.
    beast::tcp_stream tcp{executor};
    // async_connect tries the resolved addresses in turn, all under this single expiry.
    tcp.expires_at(deadline);
    auto [connect_error, connected] = co_await tcp.async_connect(addresses, as_result);
    if (connect_error) {
        co_return std::unexpected(failure(connect_error, true, connecting));
    }
    if (!endpoint->tls) {
        co_return co_await exchange(tcp, *endpoint, std::move(body), url);
    }

    // TLS: SNI for host names, the certificate chain against the trusted roots, the name against
    // the certificate.
    beast::ssl_stream<beast::tcp_stream> stream{std::move(tcp), tls_->context};
    // The expiry is set again on the moved stream's TCP layer, so the handshake and the exchange
    // keep the same deadline.
    beast::get_lowest_layer(stream).expires_at(deadline);
    if (endpoint->host_is_name) {
        // SNI is sent only for host names. IP literals are checked by the verification callback
        // alone.
        SSL_set_tlsext_host_name(stream.native_handle(), endpoint->host.c_str());
    }
    stream.set_verify_callback(asio::ssl::host_name_verification(endpoint->host));
    auto [handshake_error] = co_await stream.async_handshake(asio::ssl::stream_base::client, as_result);
    if (handshake_error) {
        // Handshake failures count as connecting, so they become Connection errors unless the
        // deadline passed.
        co_return std::unexpected(failure(handshake_error, true, connecting));
    }
    co_return co_await exchange(stream, *endpoint, std::move(body), url);
}

}  // namespace mivo::rpc::detail
