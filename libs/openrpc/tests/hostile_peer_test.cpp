// The Unix transport against servers that misbehave on purpose: oversized heads and bodies,
// replies that trickle in, replies on a half-closed connection, and a server that restarts under
// many concurrent calls. Every call must end, with a result or an error that says what happened;
// no call may hang (a guard stops the server and fails the test instead) or hold an unbounded
// reply in memory (the HTTP layer's limits show in the error text).

#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "openrpc/transport.hpp"
#include "test_records.hpp"
#include "testing/run_coroutine.hpp"
#include "testing/test_supervisor.hpp"

namespace mivo::rpc {
namespace {

namespace asio = boost::asio;
using mivo::testing::Reply;
using mivo::testing::RpcRequest;
using mivo::testing::TestSupervisor;
using rpc_test::Status;
using ::testing::StartsWith;

using rpc_test::status_call;
using rpc_test::StatusResult;

constexpr std::string_view ok_body = R"({"jsonrpc":"2.0","result":{"state":"running"},"id":1})";


std::string head(std::string_view status_line, std::string_view fields) {
    return std::string(status_line) + "\r\n" + std::string(fields) + "\r\n";
}

class HostilePeer : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(server.ready()) << server.failure();
        auto made = mivo::testing::run(OpenRpcTransport::unix_socket(server.socket_path()));
        ASSERT_TRUE(made) << made.error().display();
        transport.emplace(std::move(*made));
    }

    // One call on a worker thread. A call still running after the guard is a hang: the server is
    // stopped to release it and the test fails.
    StatusResult guarded_call() {
        asio::thread_pool pool{1};
        auto future = asio::co_spawn(pool, status_call(*transport), asio::use_future);
        if (future.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
            ADD_FAILURE() << "the call did not end";
            server.stop();
        }
        return future.get();
    }

    TestSupervisor server;
    std::optional<OpenRpcTransport> transport;
};

TEST_F(HostilePeer, OversizedRepliesFailClearlyWithinTheHttpLimits) {
    const std::string megabytes(4 * 1024 * 1024, 'a');
    std::string many_fields;
    for (int i = 0; i < 200000; ++i) {
        many_fields += "X-Field-" + std::to_string(i) + ": value\r\n";
    }
    const std::string nine_megabytes(9 * 1024 * 1024, ' ');
    std::string chunked;
    for (std::size_t sent = 0; sent < nine_megabytes.size(); sent += 64 * 1024) {
        chunked += "10000\r\n" + std::string(64 * 1024, ' ') + "\r\n";
    }
    chunked += "0\r\n\r\n";

    const struct {
        const char* name;
        std::string bytes;
        std::string display;
    } cases[] = {
        {"one header of 4 MB", head("HTTP/1.1 200 OK", "X-Filler: " + megabytes + "\r\n") + std::string(ok_body),
         "Transport error: Request failed: header limit exceeded"},
        {"200000 header lines", head("HTTP/1.1 200 OK", many_fields) + std::string(ok_body),
         "Transport error: Request failed: header limit exceeded"},
        {"a length of one terabyte", head("HTTP/1.1 200 OK", "Content-Length: 1099511627776\r\n") + "{",
         "Transport error: Failed to read response body: body limit exceeded"},
        {"9 MB in chunks", head("HTTP/1.1 200 OK", "Transfer-Encoding: chunked\r\n") + chunked,
         "Transport error: Failed to read response body: body limit exceeded"},
        {"9 MB until the end of the stream", head("HTTP/1.1 200 OK", "") + nine_megabytes,
         "Transport error: Failed to read response body: body limit exceeded"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server.script({Reply::raw(c.bytes)});
        auto outcome = guarded_call();
        ASSERT_FALSE(outcome);
        EXPECT_EQ(outcome.error().kind(), OpenRpcErrorKind::Transport);
        EXPECT_EQ(outcome.error().display(), c.display);
    }
    // The transport is unharmed: the next call gets its answer.
    server.script({Reply::result(1, {{"state", "running"}})});
    auto after = guarded_call();
    ASSERT_TRUE(after) << after.error().display();
    EXPECT_EQ(after->state, "running");
}

TEST_F(HostilePeer, ReplyTricklingInOneByteAtATimeIsReadWhole) {
    const std::string length_framed =
        head("HTTP/1.1 200 OK", "Content-Length: " + std::to_string(ok_body.size()) + "\r\n") + std::string(ok_body);
    const std::string chunked = head("HTTP/1.1 200 OK", "Transfer-Encoding: chunked\r\n") + "10\r\n" +
                                std::string(ok_body.substr(0, 16)) + "\r\n" +
                                fmt::format("{:x}", ok_body.size() - 16) + "\r\n" + std::string(ok_body.substr(16)) + "\r\n0\r\n\r\n";
    for (const auto& bytes : {length_framed, chunked}) {
        server.script({Reply::trickle(bytes, std::chrono::milliseconds(1))});
        auto outcome = guarded_call();
        ASSERT_TRUE(outcome) << outcome.error().display();
        EXPECT_EQ(outcome->state, "running");
    }
    // Trickling stops halfway through the body: the end of the stream is a body read failure.
    server.script({Reply::trickle(length_framed.substr(0, length_framed.size() - 5), std::chrono::milliseconds(1))});
    auto cut = guarded_call();
    ASSERT_FALSE(cut);
    EXPECT_EQ(cut.error().kind(), OpenRpcErrorKind::Transport);
    EXPECT_THAT(cut.error().text(), StartsWith("Failed to read response body: "));
}

TEST_F(HostilePeer, ReplyOnAHalfClosedConnectionEndsTheCall) {
    // The server shuts down its sending side after the reply but keeps the connection open; the
    // call must finish on the reply (or on the end of the stream) without waiting for a full close.
    const std::string length_framed =
        head("HTTP/1.1 200 OK", "Content-Length: " + std::to_string(ok_body.size()) + "\r\n") + std::string(ok_body);
    const std::string until_end = head("HTTP/1.1 200 OK", "") + std::string(ok_body);
    for (const auto& bytes : {length_framed, until_end}) {
        server.script({Reply::half_close(bytes)});
        auto outcome = guarded_call();
        ASSERT_TRUE(outcome) << outcome.error().display();
        EXPECT_EQ(outcome->state, "running");
    }
    // Half-closed before a complete head: the call fails as a request without an answer.
    server.script({Reply::half_close("HTTP/1.1 200 OK\r\nContent-")});
    auto cut = guarded_call();
    ASSERT_FALSE(cut);
    EXPECT_EQ(cut.error().kind(), OpenRpcErrorKind::Transport);
    EXPECT_THAT(cut.error().text(), StartsWith("Request failed: "));
    // Every connection is finished: the client left each of them.
    EXPECT_TRUE(server.wait_for_connections(4));
}

TEST_F(HostilePeer, ConcurrentCallsWhileTheServerRestarts) {
    server.respond_with([](const RpcRequest& request) {
        return Reply::result(request.id, {{"state", "running"}}).after(std::chrono::milliseconds(2));
    });
    constexpr int callers = 32;
    constexpr int calls_each = 10;
    asio::thread_pool pool{4};
    std::vector<std::future<std::vector<StatusResult>>> results;
    for (int i = 0; i < callers; ++i) {
        results.push_back(asio::co_spawn(
            pool,
            [this]() -> asio::awaitable<std::vector<StatusResult>> {
                std::vector<StatusResult> outcomes;
                for (int call = 0; call < calls_each; ++call) {
                    outcomes.push_back(co_await status_call(*transport));
                }
                co_return outcomes;
            },
            asio::use_future));
    }
    for (int restart = 0; restart < 5; ++restart) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ASSERT_TRUE(server.restart()) << server.failure();
    }

    int answered = 0;
    for (auto& future : results) {
        ASSERT_EQ(future.wait_for(std::chrono::seconds(60)), std::future_status::ready) << "a call did not end";
        for (const auto& outcome : future.get()) {
            if (outcome) {
                EXPECT_EQ(outcome->state, "running");
                ++answered;
                continue;
            }
            // Refused while the server was away, or cut off when it went away mid-exchange.
            const auto& error = outcome.error();
            if (error.kind() == OpenRpcErrorKind::Connection) {
                EXPECT_THAT(error.text(), StartsWith("Failed to connect to " + server.socket_path() + ": "));
            } else {
                EXPECT_EQ(error.kind(), OpenRpcErrorKind::Transport) << error.display();
                EXPECT_THAT(error.text(), ::testing::AnyOf(StartsWith("Request failed: "),
                                                           StartsWith("Failed to read response body: ")));
            }
        }
    }
    EXPECT_GT(answered, 0);

    // Every call took its own number: the next one carries callers * calls_each + 1.
    auto last = guarded_call();
    ASSERT_TRUE(last) << last.error().display();
    const auto requests = server.requests();
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(nlohmann::json::parse(requests.back().body)["id"], callers * calls_each + 1);
}

}  // namespace
}  // namespace mivo::rpc
