// The HTTP side of the server on a real Unix socket: routing, limits, malformed input, clients
// that go away, many connections at once; and taking over the socket path.
#include "http_server.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include "listen_socket.hpp"
#include "rpc_dispatch.hpp"
#include "support/rpc_test_client.hpp"
#include "testing/temp_dir.hpp"

namespace mivo::proc_dev {
namespace {

namespace asio = boost::asio;
using stream_protocol = asio::local::stream_protocol;
using mivo::testing::TempDir;

// Kept small so the oversize test can send just one byte more than the limit.
constexpr std::size_t test_body_limit = 4096;

class HttpServerTest : public ::testing::Test {
protected:
    // echo returns its params as the result. The short idle timeout lets the stall test finish
    // quickly, and io_ runs on its own thread so the blocking client calls in each test are served
    // meanwhile.
    void SetUp() override {
        dispatcher_.add("echo", [](const nlohmann::json& params) -> MethodResult {
            return nlohmann::ordered_json::parse(params.dump());
        });
        auto listener = listen_on(io_.get_executor(), socket_path());
        ASSERT_TRUE(listener.has_value()) << listener.error();
        listener_.emplace(std::move(*listener));
        HttpLimits limits;
        limits.max_body_bytes = test_body_limit;
        limits.idle_timeout = std::chrono::milliseconds(500);
        asio::co_spawn(io_,
                       serve_http(listener_->acceptor,
                                  [this](std::string_view body) { return dispatcher_.handle(body); },
                                  limits),
                       asio::detached);
        thread_ = std::thread([this] { io_.run(); });
    }

    // The close is posted so the listener is touched only on the io thread. The joinable check
    // skips this when SetUp stopped before starting the thread.
    void TearDown() override {
        if (thread_.joinable()) {
            asio::post(io_, [this] {
                close_and_remove(*listener_);
                io_.stop();
            });
            thread_.join();
        }
    }

    std::string socket_path() const { return dir_.file("s/rpc.sock"); }

    // The id is used both as the only param and as the request id, so each reply can be matched to
    // its request: id 3 is expected back as result [3] with id 3.
    std::string echo_request(int id) const {
        return R"({"jsonrpc":"2.0","method":"echo","params":[)" + std::to_string(id) +
               R"(],"id":)" + std::to_string(id) + "}";
    }

    TempDir dir_;
    asio::io_context io_;
    RpcDispatcher dispatcher_;
    std::optional<Listener> listener_;
    std::thread thread_;
};

TEST_F(HttpServerTest, PostRpcCarriesJsonRpc) {
    const auto reply = testing::http_request(socket_path(), "POST", "/rpc", echo_request(3));
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(reply->status, 200);
    EXPECT_EQ(reply->content_type, "application/json");
    // The whole body is compared, so field order matters: "jsonrpc", then "result", then "id".
    EXPECT_EQ(reply->body, R"({"jsonrpc":"2.0","result":[3],"id":3})");

    const auto not_json = testing::http_request(socket_path(), "POST", "/rpc", "{oops");
    ASSERT_TRUE(not_json.has_value());
    EXPECT_EQ(not_json->status, 200);
    // A JSON-RPC parse error (-32700) still travels in an HTTP 200 reply.
    EXPECT_EQ(nlohmann::json::parse(not_json->body)["error"]["code"], -32700);

    const auto notification = testing::http_request(socket_path(), "POST", "/rpc",
                                                    R"({"jsonrpc":"2.0","method":"echo"})");
    ASSERT_TRUE(notification.has_value());
    // Without an id the request is a notification: HTTP 204 and no body.
    EXPECT_EQ(notification->status, 204);
    EXPECT_EQ(notification->body, "");
}

TEST_F(HttpServerTest, OtherPathsAndMethodsAreRefused) {
    struct Case {
        const char* method;
        const char* target;
        int status;
    };
    // Any other path gives 404 whatever the method; the right path with a method other than POST
    // gives 405 with an Allow header.
    const Case cases[] = {
        {"POST", "/", 404}, {"POST", "/rpc/x", 404}, {"GET", "/other", 404},
        {"GET", "/rpc", 405}, {"PUT", "/rpc", 405}, {"DELETE", "/rpc", 405},
    };
    for (const Case& c : cases) {
        const auto reply = testing::http_request(socket_path(), c.method, c.target, "{}");
        ASSERT_TRUE(reply.has_value()) << c.method << " " << c.target;
        EXPECT_EQ(reply->status, c.status) << c.method << " " << c.target;
        if (c.status == 405) {
            EXPECT_EQ(reply->allow, "POST");
        }
    }
}

TEST_F(HttpServerTest, OversizedAndMalformedRequestsGetAnHttpError) {
    // One byte over the limit is refused with 413 before any JSON handling.
    const auto too_large = testing::http_request(socket_path(), "POST", "/rpc",
                                                 std::string(test_body_limit + 1, ' '));
    ASSERT_TRUE(too_large.has_value());
    EXPECT_EQ(too_large->status, 413);

    // Exactly at the limit is still read (and then found not to be JSON).
    const auto at_limit = testing::http_request(socket_path(), "POST", "/rpc",
                                                std::string(test_body_limit, ' '));
    ASSERT_TRUE(at_limit.has_value());
    EXPECT_EQ(at_limit->status, 200);

    // Bytes that are not HTTP get a 400 instead of a closed connection.
    const auto garbage = testing::raw_exchange(socket_path(), "NOT HTTP AT ALL\r\n\r\n");
    ASSERT_TRUE(garbage.has_value());
    EXPECT_EQ(garbage->status, 400);

    // The server is still there for the next client.
    const auto after = testing::http_request(socket_path(), "POST", "/rpc", echo_request(1));
    ASSERT_TRUE(after.has_value());
    EXPECT_EQ(after->status, 200);
}

TEST_F(HttpServerTest, ClientsThatGoAwayOrStallDoNotBlockOthers) {
    asio::io_context client_io;
    // One client sends half a request and hangs up; another sends half and stalls.
    {
        stream_protocol::socket leaver(client_io);
        leaver.connect(stream_protocol::endpoint(socket_path()));
        asio::write(leaver, asio::buffer(std::string("POST /rpc HTTP/1.1\r\nContent-Length: 100\r\n\r\n{\"js")));
    }
    stream_protocol::socket staller(client_io);
    staller.connect(stream_protocol::endpoint(socket_path()));
    asio::write(staller, asio::buffer(std::string("POST /rpc HTTP/1.1\r\nContent-Le")));

    // This full request is answered while the staller is still open.
    const auto reply = testing::http_request(socket_path(), "POST", "/rpc", echo_request(2));
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(reply->status, 200);

    // The stalled connection is closed once it has been idle too long.
    char byte = 0;
    boost::system::error_code error;
    // The blocking read returns only once the server closes the stalled connection after its idle
    // timeout, which shows up as end of file.
    staller.read_some(asio::buffer(&byte, 1), error);
    EXPECT_EQ(error, asio::error::eof);
}

TEST_F(HttpServerTest, ServesManyConnectionsAtOnce) {
    // Every client sends its headers without the final blank line, then all finish in reverse
    // order, so the server must keep all forty connections waiting at once. Replies are then read
    // in connection order.
    constexpr int clients = 40;
    asio::io_context client_io;
    std::vector<stream_protocol::socket> sockets;
    // Every client connects and sends the first half of its request before any sends the rest.
    for (int i = 0; i < clients; ++i) {
        sockets.emplace_back(client_io).connect(stream_protocol::endpoint(socket_path()));
        const std::string body = echo_request(i);
        asio::write(sockets.back(),
                    asio::buffer("POST /rpc HTTP/1.1\r\nContent-Length: " + std::to_string(body.size()) +
                                 "\r\n"));
    }
    for (int i = clients - 1; i >= 0; --i) {
        asio::write(sockets[static_cast<std::size_t>(i)], asio::buffer("\r\n" + echo_request(i)));
    }
    for (int i = 0; i < clients; ++i) {
        boost::beast::flat_buffer buffer;
        boost::beast::http::response<boost::beast::http::string_body> response;
        boost::beast::http::read(sockets[static_cast<std::size_t>(i)], buffer, response);
        EXPECT_EQ(response.body(), R"({"jsonrpc":"2.0","result":[)" + std::to_string(i) +
                                       R"(],"id":)" + std::to_string(i) + "}");
    }
}

TEST_F(HttpServerTest, KeepsTheConnectionForSeveralRequests) {
    const std::string body = echo_request(5);
    const std::string one = "POST /rpc HTTP/1.1\r\nContent-Length: " + std::to_string(body.size()) +
                            "\r\n\r\n" + body;
    asio::io_context client_io;
    stream_protocol::socket socket(client_io);
    socket.connect(stream_protocol::endpoint(socket_path()));
    // Both requests go in one write, so the second arrives before the first is answered. The
    // buffer is kept across reads because bytes of the second response may already be in it.
    asio::write(socket, asio::buffer(one + one));
    boost::beast::flat_buffer buffer;
    for (int i = 0; i < 2; ++i) {
        boost::beast::http::response<boost::beast::http::string_body> response;
        boost::beast::http::read(socket, buffer, response);
        EXPECT_EQ(response.result_int(), 200u);
        EXPECT_TRUE(response.keep_alive());
    }
}

// listen_on creates missing directories, refuses a path where a socket already answers or where a
// plain file lies, and replaces a leftover socket that nothing answers on.
TEST(ListenSocket, ReplacesAStaleSocketButNotALiveOneOrAFile) {
    TempDir dir;
    asio::io_context io;
    const std::string path = dir.file("deep/er/rpc.sock");

    auto first = listen_on(io.get_executor(), path);  // creates the directories
    ASSERT_TRUE(first.has_value()) << first.error();
    auto second = listen_on(io.get_executor(), path);
    ASSERT_FALSE(second.has_value());
    EXPECT_NE(second.error().find("already answers"), std::string::npos) << second.error();

    // Closed without removing the file: a leftover that nothing answers on.
    first->acceptor.close();
    auto third = listen_on(io.get_executor(), path);
    ASSERT_TRUE(third.has_value()) << third.error();
    close_and_remove(*third);
    struct stat gone {};
    // lstat failing shows close_and_remove deleted the socket file.
    EXPECT_NE(::lstat(path.c_str(), &gone), 0);

    dir.write_file("plain", "not a socket");
    auto refused = listen_on(io.get_executor(), dir.file("plain"));
    ASSERT_FALSE(refused.has_value());
    EXPECT_NE(refused.error().find("is not a socket"), std::string::npos) << refused.error();
    // The refused plain file is left with its contents unchanged.
    EXPECT_EQ(mivo::testing::read_file(dir.file("plain")), "not a socket");
}

}  // namespace
}  // namespace mivo::proc_dev
