/*
 * Tests the HTTP(S) form of `OpenRpcTransport` in three setups. Plain HTTP runs against a
 * loopback-TCP `TestSupervisor`. `detail::http_transport_with` sets a total time limit and extra
 * trusted roots. A local `TlsServer` with a certificate made for this run serves HTTPS. The tests
 * pin where this form behaves differently from the Unix-socket one. A non-2xx reply is reported
 * without its body, and invalid UTF-8 is replaced so parsing goes on. A bad URL fails only when a
 * call is made, and a request that cannot be serialized is classified as Transport. Every call
 * blocks on its own io_context through `run`.
 */
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include <openssl/ssl.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "openrpc/transport.hpp"
#include "testing/run_coroutine.hpp"
#include "test_records.hpp"
#include "testing/test_supervisor.hpp"
#include "url_client.hpp"

namespace mivo::rpc {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using mivo::testing::Reply;
using mivo::testing::TestSupervisor;
using mivo::testing::run;
using rpc_test::Status;
using ::testing::HasSubstr;
using ::testing::StartsWith;

using rpc_test::status_call;
using rpc_test::StatusResult;

// A free helper rather than a fixture method, because each test builds its own transports from
// URLs.
StatusResult call(const OpenRpcTransport& transport, rpc_test::Named params = {"tarnwell", 1}) {
    return run(status_call(transport, params));
}

class UrlTransport : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(server.ready()) << server.failure(); }

    TestSupervisor server{TestSupervisor::Listen::LoopbackTcp};
};

TEST_F(UrlTransport, PostsToTheUrlAndReadsTheResult) {
    server.respond_with(mivo::testing::answer_result({{"state", "running"}}));
    // The URL's path and query go into the request line unchanged.
    auto transport = OpenRpcTransport::http(server.url("/api/rpc?x=1"));
    ASSERT_TRUE(transport) << transport.error().display();
    auto result = call(*transport);
    ASSERT_TRUE(result) << result.error().display();
    EXPECT_EQ(result->state, "running");

    ASSERT_TRUE(server.wait_for_requests(1));
    const auto request = server.requests()[0];
    EXPECT_EQ(request.request_line, "POST /api/rpc?x=1 HTTP/1.1");
    // Header order differs from the Unix-socket form: Host comes first and carries the port, and
    // Content-Length is taken from the recorded body.
    EXPECT_EQ(request.header_lines,
              (std::vector<std::string>{"Host: 127.0.0.1:" + std::to_string(server.port()), "Content-Type: application/json",
                                        "Content-Length: " + std::to_string(request.body.size())}));
    EXPECT_EQ(request.body, R"({"jsonrpc":"2.0","method":"service.status","params":{"name":"tarnwell","count":1},"id":1})");
}

TEST_F(UrlTransport, StatusOutside2xxIsReportedWithoutTheBody) {
    auto transport = OpenRpcTransport::http(server.url());
    ASSERT_TRUE(transport);
    // Three scripted replies, used in order by the three calls below.
    server.script({Reply::http(503, R"({"jsonrpc":"2.0","error":{"code":1,"message":"m"},"id":1})"), Reply::http(404, "x"),
                   Reply::http(599, "")});
    // Only the status and its reason phrase appear. The body is dropped, even a JSON-RPC error
    // object, unlike the Unix-socket form.
    for (const char* display : {"Transport error: HTTP error: 503 Service Unavailable",
                                "Transport error: HTTP error: 404 Not Found",
                                "Transport error: HTTP error: 599 <unknown status code>"}) {
        auto result = call(*transport);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().display(), display);
    }
}

TEST_F(UrlTransport, InvalidUtf8IsReplacedAndParsingGoesOn) {
    auto transport = OpenRpcTransport::http(server.url());
    ASSERT_TRUE(transport);
    // The bad byte sits inside a string member, so replacing it still leaves JSON that parses;
    // `state` becomes "a", a replacement, "b".
    server.script({Reply::http(200, "{\"jsonrpc\":\"2.0\",\"result\":{\"state\":\"a\xff" "b\"},\"id\":1}")});
    auto result = call(*transport);
    ASSERT_TRUE(result) << result.error().display();
    EXPECT_EQ(result->state, "a\xEF\xBF\xBD" "b");
}

TEST_F(UrlTransport, ClientFailuresAreClassified) {
    // Malformed or unsupported URLs are accepted at construction and refused by the call.
    for (const char* url : {"not a url", "ftp://127.0.0.1/rpc", "http:///rpc"}) {
        auto transport = OpenRpcTransport::http(url);
        ASSERT_TRUE(transport) << url;
        auto result = call(*transport);
        ASSERT_FALSE(result) << url;
        EXPECT_EQ(result.error().kind(), OpenRpcErrorKind::Transport) << url;
        // `text()` is compared instead of `display()`, so only the message matters here, not the
        // kind's prefix.
        EXPECT_THAT(result.error().text(), StartsWith("builder error: invalid URL")) << url;
    }

    // The URL is taken while the server still runs; after `stop` nothing listens at it, so the
    // call fails as Connection.
    const std::string closed = server.url();
    server.stop();
    auto refused = OpenRpcTransport::http(closed);
    ASSERT_TRUE(refused);
    auto result = call(*refused);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind(), OpenRpcErrorKind::Connection);
    EXPECT_THAT(result.error().text(), HasSubstr("Connection refused"));

    ASSERT_TRUE(server.restart());
    // The server accepts the connection and then closes it after reading the request, so this
    // fails as Transport rather than Connection.
    server.script({Reply::close_after_request()});
    auto transport = OpenRpcTransport::http(server.url());
    auto closed_early = call(*transport);
    ASSERT_FALSE(closed_early);
    EXPECT_EQ(closed_early.error().kind(), OpenRpcErrorKind::Transport);
    EXPECT_THAT(closed_early.error().text(), HasSubstr("end of stream"));

    // Params that nlohmann::json cannot dump fail as Transport here, where the Unix-socket form
    // reports Serialization.
    auto unwritable = call(*transport, {"bad \xff", 1});
    ASSERT_FALSE(unwritable);
    EXPECT_EQ(unwritable.error().kind(), OpenRpcErrorKind::Transport);
    EXPECT_THAT(unwritable.error().text(), StartsWith("[json.exception.type_error.316]"));
}

TEST_F(UrlTransport, TheWholeExchangeHasATimeLimit) {
    // A 300 ms limit for the whole exchange, against a first reply held back for 3 s.
    auto transport = detail::http_transport_with(server.url(), {.total_limit = std::chrono::milliseconds(300), .extra_trusted_roots_pem = {}});
    ASSERT_TRUE(transport);
    server.script({mivo::testing::Reply::result(1, {{"state", "late"}}).after(std::chrono::seconds(3)),
                   mivo::testing::Reply::result(2, {{"state", "soon"}})});
    const auto started = std::chrono::steady_clock::now();
    auto late = call(*transport);
    const auto waited = std::chrono::steady_clock::now() - started;
    ASSERT_FALSE(late);
    EXPECT_EQ(late.error().kind(), OpenRpcErrorKind::Timeout);
    EXPECT_THAT(late.error().display(), StartsWith("Timeout: "));
    // Two seconds is well under the 3 s delay, so the limit fired before the reply came.
    EXPECT_LT(waited, std::chrono::seconds(2));
    // The client stays usable.
    auto soon = call(*transport);
    // The second scripted reply, id 2, answers this call.
    ASSERT_TRUE(soon) << soon.error().display();
    EXPECT_EQ(soon->state, "soon");
}

// A TLS server with a certificate made for this test run, answering every request with a result.
class TlsServer {
public:
    // Uses the openssl command line to make a self-signed P-256 key and certificate for CN
    // localhost with SAN DNS:localhost. If the command fails, the constructor returns early,
    // leaving `certificate_pem` empty, no listener and no thread; the test checks that field.
    explicit TlsServer(const std::string& directory) {
        const std::string command = "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 1"
                                    " -subj /CN=localhost -addext subjectAltName=DNS:localhost -keyout " +
                                    directory + "/key.pem -out " + directory + "/cert.pem 2>/dev/null";
        if (std::system(command.c_str()) != 0) {
            return;
        }
        std::ifstream in{directory + "/cert.pem"};
        std::ostringstream pem;
        pem << in.rdbuf();
        certificate_pem = pem.str();
        tls.use_certificate_chain_file(directory + "/cert.pem");
        tls.use_private_key_file(directory + "/key.pem", asio::ssl::context::pem);
        acceptor.open(asio::ip::tcp::v4());
        // Port 0 lets the system pick a free port, read back just after listening.
        acceptor.bind({asio::ip::address_v4::loopback(), 0});
        acceptor.listen();
        port = acceptor.local_endpoint().port();
        asio::co_spawn(context, serve(), asio::detached);
        // `serve` runs on `context` in this thread. The destructor stops the context and joins,
        // and it skips the join when setup returned early.
        thread = std::thread([this] { context.run(); });
    }
    ~TlsServer() {
        context.stop();
        if (thread.joinable()) {
            thread.join();
        }
    }

    std::string certificate_pem;
    unsigned short port = 0;
    // Written on the server thread and read by the test only after its call has returned.
    std::string server_name;  // the SNI of the last handshake

private:
    asio::awaitable<void> serve() {
        // `as_tuple` hands errors back as values instead of throwing. An accept error ends the
        // loop.
        constexpr auto as_result = asio::as_tuple(asio::use_awaitable);
        for (;;) {
            auto [error, socket] = co_await acceptor.async_accept(as_result);
            if (error) {
                co_return;
            }
            beast::ssl_stream<asio::ip::tcp::socket> stream{std::move(socket), tls};
            auto [handshake_error] = co_await stream.async_handshake(asio::ssl::stream_base::server, as_result);
            if (handshake_error) {
                // A failed handshake, such as a client rejecting the certificate, just moves on to
                // the next connection. That is how the refused cases leave the server running.
                continue;
            }
            // `SSL_get_servername` gives null when the client sent no SNI; that is stored as an
            // empty name.
            const char* name = SSL_get_servername(stream.native_handle(), TLSEXT_NAMETYPE_host_name);
            server_name = name ? name : "";
            beast::flat_buffer buffer;
            http::request<http::string_body> request;
            // Read and write results are not inspected: each connection that completes its
            // handshake gets the same fixed result with id 1.
            co_await http::async_read(stream, buffer, request, as_result);
            // 11 is Beast's encoding of HTTP/1.1.
            http::response<http::string_body> response{http::status::ok, 11};
            response.body() = R"({"jsonrpc":"2.0","result":{"state":"secure"},"id":1})";
            // Sets Content-Length from the body.
            response.prepare_payload();
            co_await http::async_write(stream, response, as_result);
        }
    }

    asio::io_context context;
    asio::ssl::context tls{asio::ssl::context::tls_server};
    asio::ip::tcp::acceptor acceptor{context};
    std::thread thread;
};

TEST(HttpsTransport, VerifiesTheCertificateAndTheHostName) {
    // The supervisor's socket directory serves as a temporary directory for the key and
    // certificate files.
    TestSupervisor scratch;  // only for its temporary directory
    const std::string directory = scratch.socket_path().substr(0, scratch.socket_path().rfind('/'));
    TlsServer server{directory};
    ASSERT_FALSE(server.certificate_pem.empty()) << "openssl could not make a certificate";
    // The host is "localhost" so that it matches the certificate's SAN.
    const std::string url = "https://localhost:" + std::to_string(server.port) + "/rpc";

    // Not signed by a trusted root: refused while connecting.
    auto untrusted = OpenRpcTransport::http(url);
    ASSERT_TRUE(untrusted);
    // The default roots do not include this self-signed certificate, so the handshake fails and
    // the call reports Connection.
    auto refused = call(*untrusted);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind(), OpenRpcErrorKind::Connection);
    EXPECT_THAT(refused.error().text(), HasSubstr("certificate verify failed"));

    // Trusted for this test: the exchange works and the host name went out as SNI.
    auto trusted = detail::http_transport_with(url, {.total_limit = std::chrono::seconds(30), .extra_trusted_roots_pem = server.certificate_pem});
    ASSERT_TRUE(trusted) << trusted.error().display();
    auto secure = call(*trusted);
    ASSERT_TRUE(secure) << secure.error().display();
    EXPECT_EQ(secure->state, "secure");
    // The URL's host name was sent as SNI.
    EXPECT_EQ(server.server_name, "localhost");

    // Trusted, but the name in the URL is not the certificate's.
    auto other_name = detail::http_transport_with("https://127.0.0.1:" + std::to_string(server.port) + "/rpc",
                                                  {.total_limit = std::chrono::seconds(30), .extra_trusted_roots_pem = server.certificate_pem});
    ASSERT_TRUE(other_name);
    auto mismatch = call(*other_name);
    ASSERT_FALSE(mismatch);
    EXPECT_EQ(mismatch.error().kind(), OpenRpcErrorKind::Connection);
    EXPECT_THAT(mismatch.error().text(), HasSubstr("certificate verify failed"));
}

}  // namespace
}  // namespace mivo::rpc
