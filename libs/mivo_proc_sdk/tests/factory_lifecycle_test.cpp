/*
 * Tests restart_service and stop_service on MivoProcFactory against a TestSupervisor. A restart
 * sends one action.set per action in order, then service.set and service.restart. It then polls
 * service.status until a started state, a failed state or the timeout in seconds. A stop first
 * queries status and sends nothing more when the service is already stopped. Otherwise it sends
 * service.stop and polls the same way. StatusScript records when each status query arrives, so the
 * pauses between polls can be checked. capture collects stdout, so the printed line can be checked
 * along with the outcome.
 */
#include <chrono>
#include <mutex>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "mivo_proc_sdk/factory.hpp"
#include "sdk_test_support.hpp"

namespace mivo::proc {
namespace {

using mivo::testing::Reply;
using mivo::testing::RpcRequest;
using mivo::testing::run;
using sdk_test::methods;
using sdk_test::sent;
using ::testing::ElementsAre;
using ::testing::StartsWith;
using Clock = std::chrono::steady_clock;

// Answers "service.status" with the given states in turn (the last one repeats), noting when each
// query arrived; a null state leaves the member out.
class StatusScript {
   public:
    // replies is expected to hold at least one entry, since each call reads an entry from it.
    explicit StatusScript(std::vector<nlohmann::json> replies) : replies_(std::move(replies)) {}

    Reply operator()(const RpcRequest& request) {
        // The lock guards arrivals_ between the server's handler calls and the test thread reading
        // arrivals().
        std::lock_guard lock(mutex_);
        arrivals_.push_back(Clock::now());
        // arrivals_.size() already counts this query. With two replies, the first query reads
        // index 0 and the second index 1. The third and every later one read min(3,2)-1 = 1, so
        // the last reply repeats.
        const nlohmann::json& reply = replies_[std::min(arrivals_.size(), replies_.size()) - 1];
        return Reply::result(request.id, reply);
    }

    // Returns a copy taken under the lock, so the caller can read it while queries keep arriving.
    std::vector<Clock::time_point> arrivals() {
        std::lock_guard lock(mutex_);
        return arrivals_;
    }

   private:
    std::mutex mutex_;
    std::vector<nlohmann::json> replies_;
    std::vector<Clock::time_point> arrivals_;
};

class FactoryLifecycle : public ::testing::Test {
   protected:
    // Every method except service.status gets a success handler here. Each test installs its own
    // status replies.
    void SetUp() override {
        ASSERT_TRUE(server.ready()) << server.failure();
        for (const char* method : {"action.set", "service.set"}) {
            server.on_method(method, mivo::testing::answer_result({{"ok", true}}));
        }
        server.on_method("service.restart", mivo::testing::answer_result({{"job_id", 1}, {"ok", true}}));
        server.on_method("service.stop", mivo::testing::answer_result({{"cancelled", 0}, {"ok", true}}));
        auto connected = run(MivoProcFactory::builder().socket(server.socket_path()).connect());
        ASSERT_TRUE(connected) << connected.error();
        // The factory only exists after a successful connect, so it is held in an optional and
        // moved in.
        factory.emplace(std::move(*connected));
    }

    // Installs a status script and keeps it alive for the test.
    std::shared_ptr<StatusScript> statuses(std::vector<nlohmann::json> replies) {
        auto script = std::make_shared<StatusScript>(std::move(replies));
        // Installing a new script replaces any earlier status handler. The lambda keeps a shared
        // copy of the script, and the returned pointer lets the test read arrivals.
        server.on_method("service.status", [script](const RpcRequest& request) { return (*script)(request); });
        return script;
    }

    // Two actions, "one" and "two", lead to two action.set calls before service.set.
    static ServiceBuildResult two_actions() {
        return ServiceBuilder("svc").action(ActionBuilder("one", "/bin/one").build())
            .action(ActionBuilder("two", "/bin/two").build())
            .build();
    }

    // Runs an operation while capturing what it prints.
    template <class Operation>
    std::pair<Outcome, std::string> capture(Operation operation) {
        ::testing::internal::CaptureStdout();
        // Capture covers the whole operation, so printed text is returned for failures as well as
        // successes.
        Outcome outcome = run(operation());
        return {std::move(outcome), ::testing::internal::GetCapturedStdout()};
    }

    // The timeout is in seconds, as the "(2s)" text in the timeout test shows.
    std::pair<Outcome, std::string> restart(std::uint64_t timeout = 5) {
        return capture([&] { return factory->restart_service(two_actions(), "svc", timeout); });
    }

    std::pair<Outcome, std::string> stop(std::uint64_t timeout = 5) {
        return capture([&] { return factory->stop_service("svc", timeout); });
    }

    mivo::testing::TestSupervisor server;
    std::optional<MivoProcFactory> factory;
};

// Five requests go out. Restart and status both carry {"name":"svc"}, and service.set lists the
// action names.
TEST_F(FactoryLifecycle, StartSendsActionsServiceRestartThenStatus) {
    statuses({{{"state", "running"}, {"pid", 7}}});
    const auto [outcome, out] = restart();
    ASSERT_TRUE(outcome) << outcome.error();
    // The pid is printed as Some(7), and a missing pid as None.
    EXPECT_EQ(out, "svc started (pid: Some(7))\n");
    const auto requests = sent(server);
    ASSERT_EQ(requests.size(), 5u);
    EXPECT_THAT(methods(server),
                ElementsAre("action.set", "action.set", "service.set", "service.restart", "service.status"));
    EXPECT_EQ(requests[0].params_text, R"({"spec":{"name":"one","script":"/bin/one"}})");
    EXPECT_EQ(requests[1].params_text, R"({"spec":{"name":"two","script":"/bin/two"}})");
    EXPECT_EQ(requests[2].params_text,
              R"({"config":{"context_name":"core","service":{"actions":["one","two"],"class":"user","name":"svc","status":"start"}}})");
    EXPECT_EQ(requests[3].params_text, R"({"name":"svc"})");
    EXPECT_EQ(requests[4].params_text, R"({"name":"svc"})");
}

// The second action.set returns an error. The sequence stops there, and the error names action
// "two". No service.set is sent and nothing is printed.
TEST_F(FactoryLifecycle, RejectedActionStopsTheSequenceAndNamesTheAction) {
    server.script_method("action.set", {Reply::result(1, {{"ok", true}}),
                                        Reply::error(2, -32000, "no room")});
    const auto [outcome, out] = restart();
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error(), "action_set failed for two: RPC error -32000: no room");
    EXPECT_EQ(out, "");
    EXPECT_THAT(methods(server), ElementsAre("action.set", "action.set"));
}

// "ok": false from every step is not treated as a failure, and a state of "ok" counts as started.
TEST_F(FactoryLifecycle, OkFalseDoesNotStopTheSequence) {
    server.on_method("action.set", mivo::testing::answer_result({{"ok", false}}));
    server.on_method("service.set", mivo::testing::answer_result({{"ok", false}}));
    server.on_method("service.restart", mivo::testing::answer_result({{"job_id", 0}, {"ok", false}}));
    statuses({{{"state", "ok"}}});
    const auto [outcome, out] = restart();
    ASSERT_TRUE(outcome) << outcome.error();
    EXPECT_EQ(out, "svc started (pid: None)\n");
    EXPECT_EQ(methods(server).size(), 5u);
}

// A "starting" state triggers one pause of at least 500 ms before the next poll finds "running".
TEST_F(FactoryLifecycle, StartingThenRunningPausesOnce) {
    auto script = statuses({{{"state", "starting"}}, {{"state", "running"}, {"pid", 4242}}});
    const auto [outcome, out] = restart();
    ASSERT_TRUE(outcome) << outcome.error();
    EXPECT_EQ(out, "svc started (pid: Some(4242))\n");
    const auto arrivals = script->arrivals();
    ASSERT_EQ(arrivals.size(), 2u);
    EXPECT_GE(arrivals[1] - arrivals[0], std::chrono::milliseconds(500));
}

// "failed" and "error" each end the wait at once. The message uses an em dash, and each pass
// installs a fresh script.
TEST_F(FactoryLifecycle, FailedStartStatesEndTheWait) {
    for (const char* state : {"failed", "error"}) {
        statuses({{{"state", state}}});
        const auto [outcome, out] = restart();
        ASSERT_FALSE(outcome);
        EXPECT_EQ(outcome.error(), std::string("svc: startup failed \u2014 state '") + state + "'");
        EXPECT_EQ(out, "");
    }
}

// The state match is case-sensitive, so "Running" is not started. At least three polls fit in the
// 2 s before the timeout error.
TEST_F(FactoryLifecycle, UndecidedStatesWaitUntilTheTimeout) {
    // "exited", "created", "Running" and an absent state are neither started nor failed.
    auto script = statuses({{{"state", "exited"}}, {{"state", "created"}}, {{"state", "Running"}}, nlohmann::json::object()});
    const auto started = Clock::now();
    const auto [outcome, out] = restart(2);
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error(), "svc: startup timeout (2s)");
    EXPECT_EQ(out, "");
    EXPECT_GE(Clock::now() - started, std::chrono::seconds(2));
    EXPECT_GE(script->arrivals().size(), 3u);
}

// The restart failure names the service. A status failure inside the wait does not, and a closed
// connection appears as "Request failed".
TEST_F(FactoryLifecycle, FailedRestartAndStatusQueriesAreReported) {
    server.script_method("service.restart", {Reply::http(503, "")});
    auto [restart_failed, out1] = restart();
    ASSERT_FALSE(restart_failed);
    EXPECT_EQ(restart_failed.error(), "service_restart failed for svc: Transport error: HTTP 503 Service Unavailable from /rpc: ");

    server.script_method("service.status", {Reply::close_after_request()});
    auto [status_failed, out2] = restart();
    ASSERT_FALSE(status_failed);
    EXPECT_THAT(status_failed.error(), StartsWith("service_status failed: Transport error: Request failed: "));
}

// Each already-stopped state adds exactly one request, the status query, and prints "already
// stopped".
TEST_F(FactoryLifecycle, AlreadyStoppedStatesSendNoStop) {
    for (const char* state : {"created", "exited", "halted"}) {
        const std::size_t before = server.requests().size();
        statuses({{{"state", state}}});
        const auto [outcome, out] = stop();
        ASSERT_TRUE(outcome) << outcome.error();
        EXPECT_EQ(out, "svc is already stopped\n");
        EXPECT_EQ(server.requests().size(), before + 1) << state;
    }
    for (const std::string& method : methods(server)) {
        EXPECT_EQ(method, "service.status");
    }
}

// Query 0 ("running") precedes the stop. Queries 1 to 3 are the wait: "stopping", then no state,
// then "exited". That is two pauses, so arrivals[3] is at least 1000 ms after arrivals[1].
TEST_F(FactoryLifecycle, StopReachingExitedOnTheThirdQueryPausesTwice) {
    auto script = statuses({{{"state", "running"}}, {{"state", "stopping"}}, nlohmann::json::object(), {{"state", "exited"}}});
    const auto [outcome, out] = stop();
    ASSERT_TRUE(outcome) << outcome.error();
    EXPECT_EQ(out, "svc stopped\n");
    EXPECT_THAT(methods(server), ElementsAre("service.status", "service.stop", "service.status",
                                             "service.status", "service.status"));
    EXPECT_EQ(sent(server)[1].params_text, R"({"name":"svc"})");
    const auto arrivals = script->arrivals();
    ASSERT_EQ(arrivals.size(), 4u);
    EXPECT_GE(arrivals[3] - arrivals[1], std::chrono::milliseconds(1000));
}

// An absent or "failed" state before the stop still sends service.stop. A "failed" state during
// the wait ends with an error. Six methods in all: status, stop, status, then status, stop,
// status.
TEST_F(FactoryLifecycle, AbsentOrFailedStateBeforeStopStillSendsTheStop) {
    statuses({nlohmann::json::object(), {{"state", "halted"}}});
    auto [absent, out1] = stop();
    ASSERT_TRUE(absent) << absent.error();
    EXPECT_EQ(out1, "svc stopped\n");

    statuses({{{"state", "failed"}}, {{"state", "failed"}}});
    auto [failed, out2] = stop();
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "svc: stop failed \u2014 state 'failed'");
    EXPECT_EQ(out2, "");
    EXPECT_EQ(methods(server).size(), 6u);
}

// "created" counts as stopped only before the stop is sent. During the wait it keeps polling until
// the 1 s timeout.
TEST_F(FactoryLifecycle, StopTimesOutWhenCreatedOrRunningPersists) {
    statuses({{{"state", "running"}}, {{"state", "created"}}});
    const auto [outcome, out] = stop(1);
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error(), "svc: stop timeout (1s)");
    EXPECT_EQ(out, "");
}

// A failed first status query is reported as "service_status failed for svc". A failed stop is
// reported as "service_stop failed for svc".
TEST_F(FactoryLifecycle, StopFailuresNameTheStep) {
    server.script_method("service.status", {Reply::http(500, "x")});
    auto [first, out1] = stop();
    ASSERT_FALSE(first);
    EXPECT_EQ(first.error(), "service_status failed for svc: Transport error: HTTP 500 Internal Server Error from /rpc: x");

    statuses({{{"state", "running"}}});
    server.script_method("service.stop", {Reply::error(1, -1, "denied")});
    auto [second, out2] = stop();
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error(), "service_stop failed for svc: RPC error -1: denied");
}

// stopper is declared in the test scope, so the jthread joins when the test ends. The handler
// starts it on the second query, and it stops the server 100 ms later, during the pause before the
// next query.
TEST_F(FactoryLifecycle, SupervisorVanishingDuringTheWait) {
    // The second status query (the first of the wait) answers "stopping"; the server then goes
    // away during the pause, so the next query cannot connect.
    std::jthread stopper;
    auto script = std::make_shared<StatusScript>(std::vector<nlohmann::json>{{{"state", "running"}}, {{"state", "stopping"}}});
    server.on_method("service.status", [&, script](const RpcRequest& request) {
        Reply reply = (*script)(request);
        if (script->arrivals().size() == 2) {
            stopper = std::jthread([this] {
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                server.stop();
            });
        }
        return reply;
    });
    const auto [outcome, out] = stop();
    ASSERT_FALSE(outcome);
    EXPECT_THAT(outcome.error(), StartsWith("service_status failed: Connection error: Failed to connect to " +
                                            server.socket_path() + ": "));
    EXPECT_EQ(out, "");
}

}  // namespace
}  // namespace mivo::proc
