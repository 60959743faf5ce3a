/*
 * Tests MivoProcRPCAPIClient against the SupervisorTest fixture, which supplies a test `server`
 * and a `client` already connected to it. Handlers registered with on_method or script_method
 * decide each reply. sent(server) returns the recorded requests with method, params text and id.
 * The tests check that connecting sends nothing, and that each call sends its method name and
 * params. They check that ids count up from 1, with a failed call still using up its id. They also
 * check how transport failures, results of the wrong shape and RPC error objects appear as an
 * error kind and display text.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "sdk_test_support.hpp"

namespace mivo::proc {
namespace {

using mivo::testing::Reply;
using mivo::testing::RpcRequest;
using mivo::testing::run;
using sdk_test::sent;
using sdk_test::SupervisorTest;
using ::testing::HasSubstr;
using ::testing::StartsWith;

using ClientTest = SupervisorTest;

// The fixture's connect alone opens exactly one connection, which sends no bytes and no requests.
TEST_F(ClientTest, ConnectingOpensAndClosesOneConnectionWithoutSending) {
    ASSERT_TRUE(server.wait_for_connections(1));
    const auto connections = server.connections();
    ASSERT_EQ(connections.size(), 1u);
    EXPECT_FALSE(connections[0].sent_anything);
    EXPECT_TRUE(server.requests().empty());
}

// Both an empty path and a path in a missing directory fail at connect time with the Connection
// kind. The message names the path, followed by a reason that is not pinned here.
TEST(ClientConnect, FailsWithConnectionErrorWhereNothingListens) {
    for (const std::string path : {"", "/nonexistent/dir/rpc.sock"}) {
        auto client = run(MivoProcRPCAPIClient::connect_socket(path));
        ASSERT_FALSE(client) << path;
        EXPECT_EQ(client.error().kind(), rpc::OpenRpcErrorKind::Connection);
        EXPECT_THAT(client.error().display(), StartsWith("Connection error: Failed to connect to " + path + ": "));
    }
}

// Each handler returns a result that fits its output record, so every call should decode to the
// expected value.
TEST_F(ClientTest, EachMethodSendsItsNameAndParamsAndReadsItsRecord) {
    server.on_method("service.set", mivo::testing::answer_result({{"ok", true}}));
    server.on_method("action.set", mivo::testing::answer_result({{"ok", false}}));
    server.on_method("service.restart", mivo::testing::answer_result({{"job_id", 7}, {"ok", true}}));
    server.on_method("service.stop", mivo::testing::answer_result({{"cancelled", 2}, {"ok", true}}));
    server.on_method("service.status", mivo::testing::answer_result({{"state", "running"}, {"pid", 42}}));

    ServiceSetInput set;
    set.config.context_name = "core";
    set.config.service.name = "svc";
    EXPECT_EQ(run(client->service_set(set)).value(), ServiceSetOutput{true});

    ActionSetInput action;
    action.spec.name = "a";
    action.spec.script = "/bin/a";
    EXPECT_EQ(run(client->action_set(action)).value(), ActionSetOutput{false});

    // A nullopt context is left out of the params. Restart's text below is only {"name":"svc"}.
    EXPECT_EQ(run(client->service_restart({"svc", std::nullopt})).value(), (ServiceRestartOutput{7, true}));
    EXPECT_EQ(run(client->service_stop({"svc", "ctx", true})).value(), (ServiceStopOutput{2, true}));
    const auto status = run(client->service_status({"svc", std::nullopt})).value();
    EXPECT_EQ(status.state, "running");
    EXPECT_EQ(status.pid, 42);

    const auto requests = sent(server);
    ASSERT_EQ(requests.size(), 5u);
    EXPECT_EQ(requests[0].method, "service.set");
    EXPECT_EQ(requests[0].params_text, R"({"config":{"context_name":"core","service":{"name":"svc"}}})");
    EXPECT_EQ(requests[1].method, "action.set");
    EXPECT_EQ(requests[1].params_text, R"({"spec":{"name":"a","script":"/bin/a"}})");
    EXPECT_EQ(requests[2].method, "service.restart");
    EXPECT_EQ(requests[3].method, "service.stop");
    EXPECT_EQ(requests[3].params_text, R"({"name":"svc","context":"ctx","remove_jobs":true})");
    EXPECT_EQ(requests[4].method, "service.status");
    // Restart and status carry the same params text; only the method name differs.
    EXPECT_EQ(requests[2].params_text, R"({"name":"svc"})");
    EXPECT_EQ(requests[4].params_text, requests[2].params_text);
    // All five calls share one client, and the ids run 1 to 5 in call order.
    for (std::size_t i = 0; i < requests.size(); ++i) {
        EXPECT_EQ(requests[i].id, i + 1);
    }
}

// The scripted HTTP 500 answers the first status call and the on_method handler answers the
// second. Ids 1 and 2 show the failed call still used up id 1.
TEST_F(ClientTest, AFailedCallUsesUpItsNumberAndLeavesTheClientUsable) {
    server.script_method("service.status", {Reply::http(500, "boom")});
    server.on_method("service.status", mivo::testing::answer_result({{"state", "exited"}}));

    const auto failed = run(client->service_status({"svc", std::nullopt}));
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().display(), "Transport error: HTTP 500 Internal Server Error from /rpc: boom");
    ASSERT_TRUE(run(client->service_status({"svc", std::nullopt})));

    const auto requests = sent(server);
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].id, 1);
    EXPECT_EQ(requests[1].id, 2);
}

// ServiceStopOutput needs "cancelled". A result holding only "ok" fails as Deserialization, and
// the message names the missing field.
TEST_F(ClientTest, ResultsThatDoNotFitTheirRecordAreDeserializationErrors) {
    server.on_method("service.stop", mivo::testing::answer_result({{"ok", true}}));
    const auto stopped = run(client->service_stop({"svc", std::nullopt, std::nullopt}));
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error().kind(), rpc::OpenRpcErrorKind::Deserialization);
    EXPECT_THAT(stopped.error().display(), StartsWith("Deserialization error: Failed to deserialize result: "));
    EXPECT_THAT(stopped.error().display(), HasSubstr("cancelled"));
}

// A JSON-RPC error object is displayed with its code, its message and the data written compactly.
TEST_F(ClientTest, ErrorObjectsBecomeRpcErrors) {
    server.on_method("action.set", [](const RpcRequest& request) {
        return Reply::error(request.id, -32602, "bad params", nlohmann::json{{"field", "script"}});
    });
    // A default ActionSetInput is still sent. The handler answers with the error whatever the
    // params are.
    ActionSetInput action;
    const auto stored = run(client->action_set(action));
    ASSERT_FALSE(stored);
    EXPECT_EQ(stored.error().display(), R"(RPC error -32602: bad params (data: {"field":"script"}))");
}

}  // namespace
}  // namespace mivo::proc
