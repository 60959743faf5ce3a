/*
 * Carries OpenRPC requests in one of two modes. In Unix mode socket_path_ is set and every request
 * is posted to "/rpc". In URL mode a shared UrlClient posts to url_. unix_socket() first proves
 * the socket accepts a connection, then builds the transport. http() builds a client with default
 * settings. exchange() serializes the request and branches on the mode. Request ids come from an
 * atomic counter that survives moves.
 */
#include "openrpc/transport.hpp"

#include <utility>

#include "openrpc/http_reply.hpp"
#include "unix_exchange.hpp"
#include "url_client.hpp"

namespace mivo::rpc {

namespace asio = boost::asio;

namespace detail {

struct TransportFactory {
    // The request path is fixed here; the URL mode takes its path from the URL instead.
    static OpenRpcTransport unix_mode(std::string socket_path) {
        OpenRpcTransport transport;
        transport.socket_path_ = std::move(socket_path);
        transport.request_path_ = "/rpc";
        return transport;
    }

    static OpenRpcTransport url_mode(std::string url, std::shared_ptr<const UrlClient> client) {
        OpenRpcTransport transport;
        transport.url_ = std::move(url);
        transport.client_ = std::move(client);
        return transport;
    }
};

// If the client cannot be created, its own Connection error is returned unchanged and no transport
// exists.
std::expected<OpenRpcTransport, OpenRpcError> http_transport_with(std::string url, UrlClientSettings settings) {
    auto client = UrlClient::create(std::move(settings));
    if (!client) {
        return std::unexpected(std::move(client.error()));
    }
    return TransportFactory::url_mode(std::move(url), std::move(*client));
}

}  // namespace detail

asio::awaitable<std::expected<OpenRpcTransport, OpenRpcError>> OpenRpcTransport::unix_socket(std::string socket_path) {
    auto probe = co_await detail::probe_unix(socket_path);
    if (!probe) {
        co_return std::unexpected(std::move(probe.error()));
    }
    co_return detail::TransportFactory::unix_mode(std::move(socket_path));
}

std::expected<OpenRpcTransport, OpenRpcError> OpenRpcTransport::http(std::string url) {
    return detail::http_transport_with(std::move(url), {});
}

// std::exchange empties the source's socket path, and its client is moved away. A moved-from
// transport's exchange() therefore ends with "HTTP client not initialized". The atomic counter
// cannot be moved, so its value is copied.
OpenRpcTransport::OpenRpcTransport(OpenRpcTransport&& other) noexcept
    : socket_path_(std::exchange(other.socket_path_, std::nullopt)),
      request_path_(std::move(other.request_path_)),
      url_(std::move(other.url_)),
      client_(std::move(other.client_)),
      next_id_(other.next_id_.load()) {}

OpenRpcTransport& OpenRpcTransport::operator=(OpenRpcTransport&& other) noexcept {
    socket_path_ = std::exchange(other.socket_path_, std::nullopt);
    request_path_ = std::move(other.request_path_);
    url_ = std::move(other.url_);
    client_ = std::move(other.client_);
    next_id_.store(other.next_id_.load());
    return *this;
}

OpenRpcTransport::~OpenRpcTransport() = default;

// fetch_add returns the value before the increment. Starting from 5, two calls get 5 and 6, even
// from concurrent callers, and each id is taken once.
std::uint64_t OpenRpcTransport::take_request_id() const { return next_id_.fetch_add(1, std::memory_order_seq_cst); }

asio::awaitable<std::expected<std::string, OpenRpcError>> OpenRpcTransport::exchange(JsonRpcRequest request) const {
    if (socket_path_) {
        auto body = write_request(request);
        if (!body) {
            co_return std::unexpected(std::move(body.error()));
        }
        auto reply = co_await detail::http_post_unix(*socket_path_, request_path_, std::move(*body));
        if (!reply) {
            co_return std::unexpected(std::move(reply.error()));
        }
        // In Unix mode the reply comes back whatever its HTTP status and is then handed to
        // unix_reply_text together with the request path.
        co_return unix_reply_text(std::move(*reply), request_path_);
    }
    if (!client_) {
        co_return std::unexpected(OpenRpcError::transport("HTTP client not initialized"));
    }
    // The URL client reports a request it cannot write as one of its own failures.
    auto body = write_request(request);
    if (!body) {
        co_return std::unexpected(OpenRpcError::transport(body.error().text()));
    }
    // In URL mode the client already returns the reply text or its own worded error, so nothing is
    // added here.
    co_return co_await client_->post(url_, std::move(*body));
}

}  // namespace mivo::rpc
