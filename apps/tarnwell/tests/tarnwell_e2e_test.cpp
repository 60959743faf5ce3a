// The built tarnwell run as a user runs it: its own HOME, a copy of the binary in a directory of
// its own (so the definition's script paths are known), and a scripted supervisor on the
// default socket path or on MIVO_PROC_SOCKET. Each test checks the exit status, both streams,
// what the supervisor received and the log file.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <map>
#include <regex>

#include "mivo_proc_sdk/openrpc_client.hpp"
#include "tarnwell/service_definition.hpp"
#include "testing/child_program.hpp"
#include "testing/scoped_env.hpp"
#include "testing/temp_dir.hpp"
#include "testing/test_supervisor.hpp"

namespace tarnwell {
namespace {

namespace fs = std::filesystem;
using mivo::testing::Reply;
using mivo::testing::RpcRequest;
using mivo::testing::RunResult;
using mivo::testing::TempDir;
using mivo::testing::TestSupervisor;
using nlohmann::json;
using ::testing::ElementsAre;
using ::testing::MatchesRegex;

// Today's log file name, as the logger names it (UTC month and day).
std::string today_log_name() {
    // strftime with "%m-%d.log" writes a two-digit month and day around a dash, nine characters
    // plus the terminator, which fits the 16-byte buffer. gmtime_r gives the UTC fields.
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    char name[16];
    std::strftime(name, sizeof name, "%m-%d.log", &utc);
    return name;
}

// Each test gets its own TempDir holding home and bin, a copy of TARNWELL_BIN in bin, and a
// TestSupervisor. The supervisor answers action.set and service.set with ok, service.restart with
// a job id and service.stop with nothing cancelled. Tests add service.status answers through
// answer_status before calling run.
class TarnwellRun : public ::testing::Test {
   protected:
    void SetUp() override {
        // A supervisor that failed to listen ends the test here with its reason, instead of in
        // every later expectation.
        ASSERT_TRUE(server.ready()) << server.failure();
        fs::create_directories(home());
        fs::create_directories(bin_dir());
        // The copy, not the build output, is run, so the definition's script paths point into
        // bin_dir.
        fs::copy_file(TARNWELL_BIN, tool());
        for (const char* method : {"action.set", "service.set"}) {
            server.on_method(method, mivo::testing::answer_result({{"ok", true}}));
        }
        server.on_method("service.restart", mivo::testing::answer_result({{"job_id", 3}, {"ok", true}}));
        server.on_method("service.stop", mivo::testing::answer_result({{"cancelled", 0}, {"ok", true}}));
    }

    std::string home() const { return dir.file("home"); }
    std::string bin_dir() const { return dir.file("bin"); }
    std::string tool() const { return bin_dir() + "/tarnwell"; }
    std::string log_file() const { return home() + "/mivo/var/logs/tarnwell/" + today_log_name(); }

    // The nth service.status call gets states[n], and every later call repeats the last state, so
    // {running} alone keeps a stop waiting. The list and counter sit in shared_ptrs so the stored
    // handler owns them. The counter is atomic, so concurrent calls each take a distinct index.
    // states must not be empty, since size() - 1 is taken.
    void answer_status(std::vector<json> states) {
        auto replies = std::make_shared<std::vector<json>>(std::move(states));
        auto count = std::make_shared<std::atomic<std::size_t>>(0);
        server.on_method("service.status", [replies, count](const RpcRequest& request) {
            const std::size_t n = std::min<std::size_t>((*count)++, replies->size() - 1);
            return Reply::result(request.id, (*replies)[n]);
        });
    }

    // Runs the copied tool with HOME and the supervisor socket of this test.
    RunResult run(std::vector<std::string> args, std::map<std::string, std::string> extra_env = {}) {
        std::map<std::string, std::string> env = {{"HOME", home()}, {"MIVO_PROC_SOCKET", server.socket_path()}};
        for (auto& [key, value] : extra_env) {
            env[key] = value;
        }
        args.insert(args.begin(), tool());
        return mivo::testing::run_program(dir, std::move(args), std::move(env));
    }

    // Returns the method names of every request the supervisor received, in arrival order, across
    // all runs of the test.
    std::vector<std::string> methods() const {
        std::vector<std::string> out;
        for (const auto& request : server.requests()) {
            out.push_back(json::parse(request.body).at("method").get<std::string>());
        }
        return out;
    }

    // The log lines of the tool's source today, checked for their format: the time, aux id 0,
    // the level and "-" for no tags; returns "<level>\t<content>" for each.
    std::vector<std::string> logged() const {
        std::vector<std::string> out;
        if (!fs::exists(log_file())) {
            return out;
        }
        const std::string text = mivo::testing::read_file(log_file());
        const std::regex line(R"((\d+)\t0\t(\d+)\t-\t([^\t\n]*)\n)");
        for (auto it = std::sregex_iterator(text.begin(), text.end(), line); it != std::sregex_iterator(); ++it) {
            const auto logged_at = std::stoll((*it)[1]);
            EXPECT_LE(std::abs(logged_at - static_cast<long long>(std::time(nullptr))), 60);
            out.push_back((*it)[2].str() + "\t" + (*it)[3].str());
        }
        EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), static_cast<long>(out.size())) << text;
        return out;
    }

    TempDir dir;
    TestSupervisor server;
};

TEST_F(TarnwellRun, StartRegistersRestartsAndReportsTheRunningService) {
    // The first poll sees starting, and every later poll sees running with pid 4242.
    answer_status({{{"state", "starting"}}, {{"state", "running"}, {"pid", 4242}}});
    const RunResult result = run({"--start"});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "tarnwell started (pid: Some(4242))\n");
    EXPECT_EQ(result.err, "");
    // Two action.set calls come first, then service.set and service.restart, then service.status
    // polled until running.
    EXPECT_THAT(methods(), ElementsAre("action.set", "action.set", "service.set", "service.restart",
                                       "service.status", "service.status"));

    // What was sent is exactly the definition for this binary's directory and this HOME.
    mivo::testing::ScopedEnv env;
    env.set("HOME", home());
    const mivo::proc::ServiceBuildResult definition = build_service_definition(tool());
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 6u);
    EXPECT_EQ(json::parse(requests[0].body).at("params"), json(to_rpc_json(mivo::proc::ActionSetInput{definition.actions[0], {}})));
    EXPECT_EQ(json::parse(requests[1].body).at("params"), json(to_rpc_json(mivo::proc::ActionSetInput{definition.actions[1], {}})));
    EXPECT_EQ(json::parse(requests[2].body).at("params"), json(to_rpc_json(mivo::proc::ServiceSetInput{definition.config})));
    EXPECT_EQ(json::parse(requests[0].body)["params"]["spec"]["script"], bin_dir() + "/tarnwell_server");
    EXPECT_EQ(json::parse(requests[1].body)["params"]["spec"]["health_checks"][0]["openrpc_socket"],
              home() + "/mivo/var/sockets/tarnwell/ui.sock");
    // Compared as raw text, with id 4, one past the three requests sent before it.
    EXPECT_EQ(requests[3].body, R"({"jsonrpc":"2.0","method":"service.restart","params":{"name":"tarnwell"},"id":4})");

    // A successful start logs one line at level 10.
    EXPECT_THAT(logged(), ElementsAre("10\ttarnwell started"));
}

TEST_F(TarnwellRun, StartThatFailsPrintsTheChainAndLogsNothing) {
    // A failed state on the first poll ends the start with exit 1 and the error chain on stderr.
    // Failures log nothing.
    answer_status({{{"state", "failed"}}});
    const RunResult failed = run({"--start"});
    EXPECT_EQ(failed.status, 1);
    EXPECT_EQ(failed.out, "");
    EXPECT_EQ(failed.err,
              "Error: restart_service tarnwell\n\nCaused by:\n    tarnwell: startup failed \u2014 state 'failed'\n");
    EXPECT_THAT(logged(), ElementsAre());

    // The first action.set succeeds and the second, the UI action, gets RPC error -32602. The
    // chain then names tarnwell_ui.
    server.script_method("action.set", {Reply::result(1, {{"ok", true}}), Reply::error(2, -32602, "bad spec")});
    const RunResult rejected = run({"--start"});
    EXPECT_EQ(rejected.status, 1);
    EXPECT_EQ(rejected.err,
              "Error: restart_service tarnwell\n\nCaused by:\n    action_set failed for tarnwell_ui: RPC error "
              "-32602: bad spec\n");
    EXPECT_THAT(logged(), ElementsAre());
}

TEST_F(TarnwellRun, UnreachableSupervisorOnTheDefaultPath) {
    const std::string path = home() + "/mivo/var/sockets/mivo_proc/rpc.sock";
    for (const char* flag : {"--start", "--stop"}) {
        // An empty MIVO_PROC_SOCKET names the empty path, which nothing can listen on.
        const RunResult result = run({flag}, {{"MIVO_PROC_SOCKET", ""}});
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.err, "Error: connect to mivo_proc\n\nCaused by:\n    failed to connect to default socket : "
                              "Connection error: Failed to connect to : Invalid argument\n");
    }
    // Without MIVO_PROC_SOCKET the default path under HOME is tried.
    const RunResult result = mivo::testing::run_program(dir, {tool(), "--start"}, {{"HOME", home()}});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "Error: connect to mivo_proc\n\nCaused by:\n    failed to connect to default socket " + path +
                              ": Connection error: Failed to connect to " + path + ": No such file or directory\n");
    // None of these runs reached the test supervisor.
    EXPECT_TRUE(server.requests().empty());
    EXPECT_THAT(logged(), ElementsAre());
}

TEST_F(TarnwellRun, DefaultSocketPathUnderHomeReachesTheSupervisor) {
    const std::string path = home() + "/mivo/var/sockets/mivo_proc/rpc.sock";
    fs::create_directories(fs::path(path).parent_path());
    // A symlink at the default path points to the test supervisor's socket, so a run without
    // MIVO_PROC_SOCKET connects to it.
    fs::create_symlink(server.socket_path(), path);
    answer_status({{{"state", "exited"}}});
    const RunResult result = mivo::testing::run_program(dir, {tool(), "--stop"}, {{"HOME", home()}});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "tarnwell is already stopped\n");
    EXPECT_THAT(methods(), ElementsAre("service.status"));
}

TEST_F(TarnwellRun, StopOnAnAlreadyStoppedServiceSendsNoStop) {
    // Each of these states counts as stopped, so only service.status is sent. stdout says the
    // service is already stopped, while the log still records "tarnwell stopped" for every run.
    for (const char* state : {"created", "exited", "halted"}) {
        answer_status({{{"state", state}}});
        const RunResult result = run({"--stop"});
        EXPECT_EQ(result.status, 0) << state << result.err;
        EXPECT_EQ(result.out, "tarnwell is already stopped\n");
        EXPECT_EQ(result.err, "");
    }
    for (const std::string& method : methods()) {
        EXPECT_EQ(method, "service.status");
    }
    EXPECT_THAT(logged(), ElementsAre("10\ttarnwell stopped", "10\ttarnwell stopped", "10\ttarnwell stopped"));
}

TEST_F(TarnwellRun, StopWaitsUntilTheServiceExited) {
    // running makes the tool send service.stop, and it then polls through stopping until exited.
    answer_status({{{"state", "running"}}, {{"state", "stopping"}}, {{"state", "exited"}}});
    const RunResult result = run({"--stop"});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "tarnwell stopped\n");
    EXPECT_EQ(result.err, "");
    EXPECT_THAT(methods(), ElementsAre("service.status", "service.stop", "service.status", "service.status"));
    EXPECT_THAT(logged(), ElementsAre("10\ttarnwell stopped"));
}

TEST_F(TarnwellRun, StopThatTimesOutAfterFifteenSeconds) {
    // Status stays running for every poll, so the stop gives up after its 15-second limit, and the
    // run takes at least that long.
    answer_status({{{"state", "running"}}});
    const auto started = std::chrono::steady_clock::now();
    const RunResult result = run({"--stop"});
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::seconds(15));
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "Error: stop_service tarnwell\n\nCaused by:\n    tarnwell: stop timeout (15s)\n");
    EXPECT_THAT(logged(), ElementsAre());
}

// Without a flag the tool exits 2 with both streams empty, never connects, and logs the reason at
// level 254.
TEST_F(TarnwellRun, NoFlagLogsTheReasonAndExitsTwoSilently) {
    const RunResult result = run({});
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(server.connections().size(), 0u);
    EXPECT_THAT(logged(), ElementsAre("254\tspecify --start or --stop"));
}

TEST_F(TarnwellRun, HelpAndUsageErrorsLogNothingAndLeaveTheSupervisorAlone) {
    const RunResult help = run({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_THAT(help.out, ::testing::StartsWith("Lifecycle CLI for tarnwell (server + UI)\nUsage: tarnwell [OPTIONS]\n"));
    EXPECT_EQ(help.err, "");

    const RunResult version = run({"-V"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, "tarnwell 0.5.0\n");

    // Both flags, a repeated flag, a value on a flag and an unknown flag are usage errors: exit 2,
    // nothing on stdout and the usage hint on stderr.
    for (std::vector<std::string> args : {std::vector<std::string>{"--start", "--stop"}, {"--stop", "--start"},
                                          {"--start", "--start"}, {"--start=1"}, {"--bogus"}}) {
        const RunResult usage = run(args);
        EXPECT_EQ(usage.status, 2) << args[0];
        EXPECT_EQ(usage.out, "");
        EXPECT_THAT(usage.err, MatchesRegex("error: .*\n\nUsage: tarnwell \\[OPTIONS\\]\n\nFor more information, try '--help'.\n"));
    }
    EXPECT_EQ(server.connections().size(), 0u);
    // Help, version and usage errors never create the log directory.
    EXPECT_FALSE(fs::exists(home() + "/mivo/var/logs/tarnwell"));
}

}  // namespace
}  // namespace tarnwell
