/*
 * Drives `OpenRpcTransport` over a Unix socket against a `TestSupervisor` that records each
 * connection and request and answers from a script or a responder function. The fixture starts the
 * server, builds the transport through `unix_socket`, and runs each call through `status_call` on
 * a private io_context. The tests pin down several things: the exact request bytes, and the id
 * counter shared by all calls on one transport, which also advances on failed calls. They also fix
 * the error kind and text for each failure, the stderr line for connection-level failures, and
 * what happens when the server stops, never answers or the transport is moved from.
 */
#include <chrono>
#include <fstream>
#include <future>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "openrpc/transport.hpp"
#include "testing/run_coroutine.hpp"
#include "test_records.hpp"
#include "testing/test_supervisor.hpp"

namespace mivo::rpc {
namespace {

namespace asio = boost::asio;
using mivo::testing::Reply;
using mivo::testing::RpcRequest;
using mivo::testing::TestSupervisor;
using rpc_test::AnyValue;
using mivo::testing::run;
using rpc_test::Status;
using ::testing::HasSubstr;
using ::testing::StartsWith;

using rpc_test::status_call;
using rpc_test::StatusResult;

class UnixTransport : public ::testing::Test {
protected:
    // An assertion failing here ends the test before the body runs. `transport` stays empty until
    // the asynchronous factory succeeds and its result is moved in.
    void SetUp() override {
        ASSERT_TRUE(server.ready()) << server.failure();
        auto made = run(OpenRpcTransport::unix_socket(server.socket_path()));
        ASSERT_TRUE(made) << made.error().display();
        transport.emplace(std::move(*made));
    }

    // Each call blocks on its own io_context through `run`, so calls in one test never overlap.
    StatusResult call(rpc_test::Named params = {"tarnwell", 1}) { return run(status_call(*transport, params)); }

    TestSupervisor server;
    std::optional<OpenRpcTransport> transport;
};

TEST(UnixSocket, FailsWhereNothingListens) {
    TestSupervisor server;
    ASSERT_TRUE(server.ready()) << server.failure();
    // The supervisor's socket directory doubles as scratch space; cutting at the last '/' drops
    // the socket's file name.
    const std::string directory = server.socket_path().substr(0, server.socket_path().rfind('/'));
    const std::string plain_file = directory + "/plain";
    std::ofstream{plain_file} << "x";
    const std::string too_long(200, 'a');
    // The three paths fail differently. A missing path gives "No such file or directory". An
    // existing regular file that is not a socket gives "Connection refused". A 200-byte path is
    // longer than a Unix socket path may be.
    const struct {
        std::string path;
        std::string display;
    } cases[] = {
        {directory + "/missing.sock", "Connection error: Failed to connect to " + directory + "/missing.sock: No such file or directory"},
        {plain_file, "Connection error: Failed to connect to " + plain_file + ": Connection refused"},
        {too_long, "Connection error: Failed to connect to " + too_long + ": File name too long"},
    };
    for (const auto& c : cases) {
        auto made = run(OpenRpcTransport::unix_socket(c.path));
        ASSERT_FALSE(made) << c.path;
        EXPECT_EQ(made.error().kind(), OpenRpcErrorKind::Connection);
        EXPECT_EQ(made.error().display(), c.display);
    }
    // None of these paths reached the supervisor, so it saw no connection at all.
    EXPECT_TRUE(server.connections().empty());
}

// Building the transport made one connection to check the server and closed it without writing, so
// no request was recorded.
TEST_F(UnixTransport, TrialConnectionSendsNothing) {
    ASSERT_TRUE(server.wait_for_connections(1));
    const auto connections = server.connections();
    ASSERT_EQ(connections.size(), 1u);
    EXPECT_FALSE(connections[0].sent_anything);
    EXPECT_FALSE(connections[0].request);
    EXPECT_EQ(transport->socket_path(), server.socket_path());
}

TEST_F(UnixTransport, SendsOnePostPerCallAndNumbersThem) {
    server.respond_with([](const RpcRequest& request) {
        // The responder echoes the id into `state`, so each result shows the number the transport
        // gave its call; `dump()` of id 1 is "1".
        return Reply::result(request.id, {{"state", "call " + request.id.dump()}});
    });
    auto first = call({"tarnwell", 2});
    ASSERT_TRUE(first) << first.error().display();
    EXPECT_EQ(first->state, "call 1");

    // The body is compact JSON with members in the order jsonrpc, method, params, id, and params
    // in `to_rpc_json`'s insertion order.
    const std::string body = R"({"jsonrpc":"2.0","method":"service.status","params":{"name":"tarnwell","count":2},"id":1})";
    ASSERT_TRUE(server.wait_for_requests(1));
    const auto request = server.requests()[0];
    EXPECT_EQ(request.request_line, "POST /rpc HTTP/1.1");
    // Headers are compared in this order; Content-Length is the body's byte count.
    EXPECT_EQ(request.header_lines, (std::vector<std::string>{"Content-Type: application/json", "Host: localhost",
                                                              "Content-Length: " + std::to_string(body.size())}));
    EXPECT_EQ(request.body, body);

    // A failed call still uses its number.
    server.script({Reply::http(500, "down")});
    // This failed exchange still used id 2, so the next successful call reports 3.
    EXPECT_FALSE(call());
    auto third = call();
    ASSERT_TRUE(third) << third.error().display();
    EXPECT_EQ(third->state, "call 3");

    // One connection per exchange, plus the trial one.
    ASSERT_TRUE(server.wait_for_connections(4));
    // Three calls each opened their own connection, plus the trial one, so no connection is reused
    // between exchanges.
    EXPECT_EQ(server.connections().size(), 4u);
}

TEST_F(UnixTransport, ReportsEachFailureWithItsText) {
    const std::string rpc_error = R"({"jsonrpc":"2.0","error":{"code":-32000,"message":"boom"},"id":1})";
    // A 200 reply with a non-UTF-8 byte fails at byte 27 because `{"jsonrpc":"2.0","result":"` is
    // 27 bytes long. A null result counts as having neither result nor error. An array result
    // fails in `from_rpc_json` for `Status`. The last three cases fail below JSON-RPC and also
    // write a stderr line.
    const struct {
        Reply reply;
        OpenRpcErrorKind kind;
        std::string display;  // exact, or a prefix when it ends in "..."
        bool connection_line;
    } cases[] = {
        {Reply::http(200, ""), OpenRpcErrorKind::Deserialization,
         "Deserialization error: Failed to parse response: parse error at line 1, column 1: ...", false},
        {Reply::http(404, "not here"), OpenRpcErrorKind::Transport,
         "Transport error: HTTP 404 Not Found from /rpc: not here", false},
        {Reply::http(500, rpc_error), OpenRpcErrorKind::Transport,
         "Transport error: HTTP 500 Internal Server Error from /rpc: " + rpc_error, false},
        {Reply::http(200, "{\"jsonrpc\":\"2.0\",\"result\":\"\xff\",\"id\":1}"), OpenRpcErrorKind::Deserialization,
         "Deserialization error: Response is not valid UTF-8: invalid UTF-8 sequence of 1 bytes at byte 27", false},
        {Reply::http(502, "bad \xff byte"), OpenRpcErrorKind::Transport,
         "Transport error: HTTP 502 Bad Gateway from /rpc: bad \xEF\xBF\xBD byte", false},
        {Reply::error(1, -32601, "Method not found", nlohmann::json{{"method", "x"}}), OpenRpcErrorKind::Rpc,
         R"(RPC error -32601: Method not found (data: {"method":"x"}))", false},
        {Reply::result(1, nullptr), OpenRpcErrorKind::InvalidResponse,
         "Invalid response: Response contains neither result nor error", false},
        {Reply::result(1, {1, 2}), OpenRpcErrorKind::Deserialization,
         "Deserialization error: Failed to deserialize result: expected an object, found array", false},
        {Reply::close_after_request(), OpenRpcErrorKind::Transport, "Transport error: Request failed: end of stream", true},
        {Reply::raw("garbage instead of HTTP\r\n\r\n"), OpenRpcErrorKind::Transport,
         "Transport error: Request failed: bad version", true},
        {Reply::raw("HTTP/1.1 200 OK\r\nContent-Length: 50\r\n\r\n{\"jsonrpc\""), OpenRpcErrorKind::Transport,
         "Transport error: Failed to read response body: partial message", true},
    };
    for (const auto& c : cases) {
        server.script({c.reply});
        ::testing::internal::CaptureStderr();
        auto result = call();
        // Stderr is captured around each call on its own, so every case's diagnostics are checked
        // apart from the others.
        const std::string diagnostics = ::testing::internal::GetCapturedStderr();
        ASSERT_FALSE(result) << c.display;
        EXPECT_EQ(result.error().kind(), c.kind) << c.display;
        // The parse error ends in library wording after the column, so that case compares only the
        // prefix before "...".
        if (c.display.ends_with("...")) {
            EXPECT_THAT(result.error().display(), StartsWith(c.display.substr(0, c.display.size() - 3)));
        } else {
            EXPECT_EQ(result.error().display(), c.display);
        }
        if (c.connection_line) {
            // The description is the text after the last ": ". For example, "...Request failed:
            // end of stream" gives "end of stream", which the stderr line repeats after its own
            // lowercase prefix.
            const std::string description = c.display.substr(c.display.rfind(": ") + 2);
            EXPECT_EQ(diagnostics, "OpenRPC transport: connection error: " + description + "\n");
        } else {
            EXPECT_EQ(diagnostics, "") << c.display;
        }
    }
}

TEST_F(UnixTransport, RequestThatCannotBeWrittenIsASerializationErrorAndSendsNothing) {
    // nlohmann::json throws type_error 316 when it dumps a string that is not valid UTF-8, so this
    // call fails before anything is sent.
    auto failed = call({"bad \xff", 1});
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().kind(), OpenRpcErrorKind::Serialization);
    EXPECT_THAT(failed.error().display(), StartsWith("Serialization error: [json.exception.type_error.316]"));
    server.respond_with(mivo::testing::answer_result({{"state", "ok"}}));
    ASSERT_TRUE(call());
    ASSERT_TRUE(server.wait_for_requests(1));
    // The first request the server sees carries id 2: the failed serialization used up id 1
    // without sending it.
    EXPECT_THAT(server.requests()[0].body, HasSubstr(R"("id":2)"));
    // The trial connection and the one successful call; the failed call opened none.
    EXPECT_EQ(server.connections().size(), 2u);
}

TEST_F(UnixTransport, ServerThatGoesAwayAndComesBack) {
    server.respond_with(mivo::testing::answer_result({{"state", "ok"}}));
    // After `stop` the socket path no longer exists. The next call connects anew and fails as a
    // Connection error. After `restart` at the same path, a later call succeeds again without
    // building a new transport.
    server.stop();
    auto gone = call();
    ASSERT_FALSE(gone);
    EXPECT_EQ(gone.error().display(),
              "Connection error: Failed to connect to " + server.socket_path() + ": No such file or directory");
    ASSERT_TRUE(server.restart()) << server.failure();
    auto back = call();
    ASSERT_TRUE(back) << back.error().display();
    EXPECT_EQ(back->state, "ok");
}

TEST_F(UnixTransport, ServerThatNeverAnswersKeepsTheCallWaiting) {
    server.script({Reply::never_answer()});
    asio::io_context context;
    // The call runs on its own io_context and thread, so the test thread can watch its future stay
    // unresolved.
    auto pending = asio::co_spawn(context, status_call(*transport), asio::use_future);
    std::thread runner{[&] { context.run(); }};
    ASSERT_TRUE(server.wait_for_requests(1));
    // Still pending after 300 ms although the server has the request.
    EXPECT_EQ(pending.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
    // Only the server going away ends it.
    ::testing::internal::CaptureStderr();
    server.stop();
    const auto result = pending.get();
    runner.join();
    ::testing::internal::GetCapturedStderr();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().display(), "Transport error: Request failed: end of stream");
}

TEST_F(UnixTransport, ConcurrentCallsGetDistinctNumbers) {
    server.respond_with([](const RpcRequest& request) { return Reply::result(request.id, {{"state", request.id.dump()}}); });
    // Thirty-two calls on four threads share one transport. Distinct states prove distinct ids,
    // and comparing with {"1".."32"} proves there are no gaps and that numbering starts at 1.
    asio::thread_pool pool{4};
    std::vector<std::future<StatusResult>> calls;
    for (int i = 0; i < 32; ++i) {
        calls.push_back(asio::co_spawn(pool, status_call(*transport), asio::use_future));
    }
    std::set<std::string> states;
    for (auto& pending : calls) {
        auto result = pending.get();
        ASSERT_TRUE(result) << result.error().display();
        states.insert(result->state);
    }
    pool.join();
    EXPECT_EQ(states.size(), 32u);
    // The strings sort lexicographically, so "1" comes first among "1" to "32".
    EXPECT_EQ(*states.begin(), "1");
    std::set<std::string> expected;
    for (int i = 1; i <= 32; ++i) {
        expected.insert(std::to_string(i));
    }
    EXPECT_EQ(states, expected);
}

TEST_F(UnixTransport, MovedFromTransportHasNoClient) {
    // The fixture's transport is now moved from: a call on it fails with a Transport error, while
    // the new owner keeps working against the same server.
    OpenRpcTransport moved{std::move(*transport)};
    auto result = call();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().display(), "Transport error: HTTP client not initialized");
    server.respond_with(mivo::testing::answer_result({{"state", "ok"}}));
    EXPECT_TRUE(run(status_call(moved)));
}

}  // namespace
}  // namespace mivo::rpc
