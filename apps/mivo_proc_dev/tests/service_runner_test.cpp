// The supervisor's methods and process handling, in process, with real child processes and a
// real socket: definitions, start and health checks, restarts with their limits, stop with the
// stop timeout, and the capture of what the programs print.
#include <gtest/gtest.h>

#include <sys/prctl.h>

#include <csignal>
#include <mutex>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "child_reaper.hpp"
#include "http_server.hpp"
#include "listen_socket.hpp"
#include "service_registry.hpp"
#include "supervisor_methods.hpp"
#include "support/rpc_test_client.hpp"
#include "testing/temp_dir.hpp"

namespace mivo::proc_dev {
namespace {

namespace asio = boost::asio;
using nlohmann::json;
using mivo::testing::process_alive;
using testing::service_status;
using mivo::testing::TempDir;
using mivo::testing::wait_until;

// Keeps every line and note, for the test thread to look at.
class RecordingSink final : public OutputSink {
public:
    // Runs on the io_context thread while the test thread reads, hence the lock. Each entry is
    // "<action> out: <line>" or "<action> err: <line>", the exact form the tests' has_line strings
    // use.
    void process_line(std::string_view action, OutputStream stream, std::string_view line) override {
        std::lock_guard lock(mutex_);
        lines_.push_back(std::string(action) +
                         (stream == OutputStream::standard_output ? " out: " : " err: ") +
                         std::string(line));
    }
    void note(std::string_view text) override {
        std::lock_guard lock(mutex_);
        notes_.emplace_back(text);
    }
    // Locks the same mutex because the test thread polls this while supervisor output is still
    // arriving.
    bool has_line(const std::string& line) const {
        std::lock_guard lock(mutex_);
        return std::find(lines_.begin(), lines_.end(), line) != lines_.end();
    }
    std::size_t count_lines(const std::string& line) const {
        std::lock_guard lock(mutex_);
        return static_cast<std::size_t>(std::count(lines_.begin(), lines_.end(), line));
    }

private:
    // Mutable so that the const readers can lock it.
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
    std::vector<std::string> notes_;
};

// A whole supervisor on its own thread, reached only through its socket.
class SupervisorTest : public ::testing::Test {
protected:
    // The steps run in dependency order: the reaper exists before the registry that holds a
    // pointer to it, the methods are in the dispatcher before the server can deliver requests, and
    // the listener must succeed before serving starts.
    void SetUp() override {
        // Orphans of the test programs come back to this process to be collected.
        ::prctl(PR_SET_CHILD_SUBREAPER, 1);
        reaper_.emplace(io_.get_executor());
        registry_.emplace(Supervision{io_.get_executor(), &*reaper_, sink_});
        add_supervisor_methods(dispatcher_, *registry_);
        auto listener = listen_on(io_.get_executor(), socket());
        // A failed ASSERT leaves SetUp before the io thread starts, so thread_ stays unjoinable
        // and TearDown returns early.
        ASSERT_TRUE(listener.has_value()) << listener.error();
        listener_.emplace(std::move(*listener));
        // Each HTTP body is handed to dispatcher_.handle; the lambda captures this, so the fixture
        // must outlive the io loop, which TearDown ensures by joining the thread.
        asio::co_spawn(io_,
                       serve_http(listener_->acceptor,
                                  [this](std::string_view body) { return dispatcher_.handle(body); }),
                       asio::detached);
        // The io thread is created before SIGCHLD is blocked below, so it keeps the earlier mask
        // with SIGCHLD unblocked; blocking first would make it inherit the block.
        thread_ = std::thread([this] { io_.run(); });
        // SIGCHLD goes to the supervisor's thread: in this one it would interrupt the client's
        // blocking reads (the handler is installed without SA_RESTART).
        sigset_t child_signal;
        sigemptyset(&child_signal);
        sigaddset(&child_signal, SIGCHLD);
        // pthread_sigmask affects only the calling test thread; the previous mask is saved so that
        // TearDown can restore it.
        pthread_sigmask(SIG_BLOCK, &child_signal, &saved_mask_);
    }

    void TearDown() override {
        if (!thread_.joinable()) {
            return;
        }
        pthread_sigmask(SIG_SETMASK, &saved_mask_, nullptr);
        // Stop everything and wait until every process is gone, as the program does.
        asio::post(io_, [this] {
            // Closing the listener first means no new request can start a process while the
            // running ones are stopped.
            close_and_remove(*listener_);
            registry_->stop_all();
            asio::co_spawn(io_, [this]() -> asio::awaitable<void> {
                asio::steady_timer pause(io_);
                // Polls every 20 ms until every process is gone, and only then stops the loop, so
                // join() never returns while a test program is still alive.
                while (registry_->has_processes()) {
                    pause.expires_after(std::chrono::milliseconds(20));
                    co_await pause.async_wait(asio::use_awaitable);
                }
                io_.stop();
            }, asio::detached);
        });
        thread_.join();
    }

    // Lives in the per-test temp dir, so every test gets its own socket path.
    std::string socket() const { return dir_.file("rpc.sock"); }

    // The fields the tests here use to mark an action as a directly executed, supervised process.
    json action(const std::string& name, const std::string& script) const {
        return {{"name", name}, {"script", script}, {"interpreter", "exec"}, {"is_process", true}};
    }

    // Registers each action with action.set, then one service listing their names in order. A
    // failing ASSERT here returns only from this helper; the calling test carries on.
    void define(const std::string& service, const std::vector<json>& actions) {
        json names = json::array();
        for (const json& spec : actions) {
            ASSERT_EQ(testing::rpc_result(socket(), "action.set", {{"spec", spec}}), json({{"ok", true}}));
            names.push_back(spec["name"]);
        }
        const json config = {{"context_name", "core"},
                             {"service", {{"actions", names}, {"name", service}}}};
        ASSERT_EQ(testing::rpc_result(socket(), "service.set", {{"config", config}}), json({{"ok", true}}));
    }

    json restart(const std::string& service) {
        return testing::rpc_result(socket(), "service.restart", {{"name", service}});
    }
    json stop(const std::string& service) {
        return testing::rpc_result(socket(), "service.stop", {{"name", service}});
    }
    // Returns "" when the status is not an object or has no state, so polling with reaches keeps
    // waiting instead of throwing.
    std::string state(const std::string& service) {
        const json status = service_status(socket(), service);
        return status.is_object() && status.contains("state") ? status["state"].get<std::string>() : "";
    }
    bool reaches(const std::string& service, const std::string& wanted,
                 std::chrono::milliseconds deadline = std::chrono::seconds(20)) {
        return wait_until([&] { return state(service) == wanted; }, deadline);
    }
    // Returns 0 when the status has no pid, which is the case after the process has exited.
    int pid_of(const std::string& service) {
        const json status = service_status(socket(), service);
        return status.is_object() && status.contains("pid") ? status["pid"].get<int>() : 0;
    }

    // Members are destroyed in reverse order: the registry before the reaper it points to, both
    // before io_ whose executor they hold, and dir_ last, once nothing uses its files.
    TempDir dir_;
    asio::io_context io_;
    // Shared with the supervisor through Supervision, and read from the test thread.
    std::shared_ptr<RecordingSink> sink_ = std::make_shared<RecordingSink>();
    std::optional<ChildReaper> reaper_;
    std::optional<ServiceRegistry> registry_;
    RpcDispatcher dispatcher_;
    std::optional<Listener> listener_;
    std::thread thread_;
    sigset_t saved_mask_{};
};

// "$$" is the shell's pid, and exec keeps that pid for sleep, so the line printed matches the pid
// that the status reports. The next lines show the environment, stderr capture and the working
// directory.
const char* const sleeper_script =
    "#!/bin/sh\n"
    "echo \"hello from $$\"\n"
    "echo \"VALUE=$TEST_VALUE\"\n"
    "echo \"on stderr\" >&2\n"
    "pwd\n"
    "exec sleep 1000\n";

TEST_F(SupervisorTest, StartsRunsAndStopsAProcess) {
    const std::string script = dir_.write_program("sleeper", sleeper_script);
    json spec = action("sleeper", script);
    spec["env"] = {{"TEST_VALUE", "forty two"}};
    spec["dir"] = dir_.path();
    define("svc", {spec});
    // Defining a service does not start it.
    EXPECT_EQ(state("svc"), "created");

    const json restarted = restart("svc");
    EXPECT_EQ(restarted["ok"], true);
    // The first restart on a fresh registry gets job id 1; the next test expects 2 after a second
    // restart.
    EXPECT_EQ(restarted["job_id"], 1);
    ASSERT_TRUE(reaches("svc", "running"));
    const json status = service_status(socket(), "svc");
    EXPECT_EQ(status["name"], "svc");
    EXPECT_EQ(status["current_run_id"], 1);
    EXPECT_EQ(status["restarts"], 0);
    const int pid = status["pid"].get<int>();
    EXPECT_TRUE(process_alive(pid));
    // getpgid returning the pid itself means the process is the leader of its own group.
    EXPECT_EQ(::getpgid(pid), pid) << "the action leads its own process group";

    // Output lands line by line, with the action's environment and working directory.
    EXPECT_TRUE(wait_until([&] { return sink_->has_line("sleeper out: hello from " + std::to_string(pid)); }));
    EXPECT_TRUE(wait_until([&] { return sink_->has_line("sleeper out: VALUE=forty two"); }));
    EXPECT_TRUE(wait_until([&] { return sink_->has_line("sleeper err: on stderr"); }));
    EXPECT_TRUE(wait_until([&] { return sink_->has_line("sleeper out: " + dir_.path()); }));

    const json stopped = stop("svc");
    EXPECT_EQ(stopped["ok"], true);
    // With one running action, stop reports one cancelled.
    EXPECT_EQ(stopped["cancelled"], 1);
    ASSERT_TRUE(reaches("svc", "exited"));
    EXPECT_FALSE(process_alive(pid));
    // Once the process has exited, the status no longer carries a pid.
    EXPECT_FALSE(service_status(socket(), "svc").contains("pid"));
}

TEST_F(SupervisorTest, RestartStopsTheOldProcessesBeforeStartingNewOnes) {
    // Two actions, but pid_of reads the single "pid" field of the status.
    define("svc", {action("a", dir_.write_program("a", sleeper_script)),
                   action("b", dir_.write_program("b", sleeper_script))});
    restart("svc");
    ASSERT_TRUE(reaches("svc", "running"));
    const int first = pid_of("svc");

    const json again = restart("svc");
    EXPECT_EQ(again["job_id"], 2);
    // Waits for running with a pid different from the first one, so a new process has really
    // replaced the old one.
    ASSERT_TRUE(wait_until([&] { return state("svc") == "running" && pid_of("svc") != first; }));
    EXPECT_FALSE(process_alive(first));
    EXPECT_TRUE(process_alive(pid_of("svc")));
}

// One path does not exist and the other is written without execute permission. The state is read
// right after restart returns, with no polling, so the exec failure must already be recorded by
// then.
TEST_F(SupervisorTest, ProgramThatCannotBeExecutedFailsAtOnce) {
    dir_.write_file("not_executable", "#!/bin/sh\nexit 0\n");
    define("missing", {action("m", dir_.file("does-not-exist"))});
    define("plain", {action("p", dir_.file("not_executable"))});
    for (const char* service : {"missing", "plain"}) {
        restart(service);
        EXPECT_EQ(state(service), "failed") << service;
    }
}

TEST_F(SupervisorTest, ExitingProgramIsRestartedUntilItsAttemptsRunOut) {
    json spec = action("flaky", dir_.write_program("flaky", "#!/bin/sh\necho run\nexit 3\n"));
    // max_attempts 3 permits three restarts after the first run; the delays stay under 50 ms, so
    // failure comes quickly.
    spec["retry_policy"] = {{"backoff", true}, {"delay_ms", 20}, {"max_attempts", 3}, {"max_delay_ms", 50}};
    define("svc", {spec});
    restart("svc");
    ASSERT_TRUE(reaches("svc", "failed"));
    EXPECT_EQ(service_status(socket(), "svc")["restarts"], 3);
    // The first start and three restarts, each printing once.
    EXPECT_TRUE(wait_until([&] { return sink_->count_lines("flaky out: run") == 4; }));

    // A stop of a failed service ends in "exited", and a new start is possible.
    stop("svc");
    // A stop of a failed service ends in "exited", and a new start is possible.
    EXPECT_TRUE(reaches("svc", "exited"));
}

TEST_F(SupervisorTest, StopSignalThenKillAfterTheStopTimeout) {
    // trap '' TERM makes the shell ignore SIGTERM, so only the kill after stop_timeout_ms ends it.
    json spec = action("stubborn", dir_.write_program("stubborn",
                                                      "#!/bin/sh\ntrap '' TERM\necho ready\n"
                                                      "while :; do sleep 0.05; done\n"));
    spec["stop_timeout_ms"] = 1500;
    define("svc", {spec});
    restart("svc");
    ASSERT_TRUE(reaches("svc", "running"));
    ASSERT_TRUE(wait_until([&] { return sink_->has_line("stubborn out: ready"); }));
    const int pid = pid_of("svc");

    stop("svc");
    // Read straight after stop returns: the process is still alive within the 1500 ms timeout.
    EXPECT_EQ(state("svc"), "stopping");  // SIGTERM is ignored: only SIGKILL ends it
    ASSERT_TRUE(reaches("svc", "exited"));
    EXPECT_FALSE(process_alive(pid));
}

TEST_F(SupervisorTest, ChildrenLeftBehindByAnExitedProgramAreStoppedToo) {
    const std::string child_pid_file = dir_.file("child.pid");
    // The parent starts a background sleep, writes its pid ($!) to the file, then exits 0 after
    // 0.2 s; the orphaned sleep is reparented to the test process through the subreaper flag set
    // in SetUp.
    define("svc", {action("parent", dir_.write_program(
                                        "parent", "#!/bin/sh\nsleep 1000 &\necho $! > " +
                                                      child_pid_file + "\nsleep 0.2\nexit 0\n"))});
    restart("svc");
    ASSERT_TRUE(reaches("svc", "failed"));  // no retry policy: the first exit is final
    ASSERT_TRUE(wait_until([&] { return !mivo::testing::read_file(child_pid_file).empty(); }));
    // The pid is read from the file only after it is non-empty.
    const int child = std::stoi(mivo::testing::read_file(child_pid_file));
    EXPECT_TRUE(wait_until([&] { return !process_alive(child); }));
}

TEST_F(SupervisorTest, HealthCheckDecidesWhenTheServiceRuns) {
    // The stand-in server listens on $HOME/mivo/var/sockets/tarnwell/rpc.sock.
    const std::string home = dir_.file("home");
    const std::string probed = home + "/mivo/var/sockets/tarnwell/rpc.sock";
    // HOME points into the temp dir, so the program's socket, and thus the probed path, lands
    // there.
    json spec = action("tarnwell_server", STAND_IN_SERVER_BIN);
    // interval_ms 50, retries 3, start_period_ms 15000, timeout_ms 1000: probes every 50 ms, a
    // long grace period, and the first answer marks the service running.
    spec["env"] = {{"HOME", home}};
    // Failed probes in the start period do not count, so a slow start (an instrumented build, a
    // loaded machine) is not taken for an unhealthy program; the first answer ends the wait.
    spec["health_checks"] = json::array({{{"action", "tarnwell_server"},
                                          {"openrpc_socket", probed},
                                          {"health_check_policy",
                                           {{"interval_ms", 50}, {"retries", 3}, {"start_period_ms", 15000}, {"timeout_ms", 1000}}}}});
    define("svc", {spec});
    restart("svc");
    // Reaching "running" means a probe was answered.
    ASSERT_TRUE(reaches("svc", "running"));
    // The stand-in answers JSON-RPC on the probed socket.
    EXPECT_EQ(testing::rpc_result(probed, "anything", json::object())["ok"], true);

    stop("svc");
    ASSERT_TRUE(reaches("svc", "exited"));
    // Polls because the socket file can still exist for a moment after the state reads "exited".
    EXPECT_TRUE(wait_until([&] { return !std::filesystem::exists(probed); }))
        << "the stand-in removes its socket on SIGTERM";
}

TEST_F(SupervisorTest, FailingHealthCheckRestartsTheProcessThenFails) {
    // Nothing ever listens on never.sock, so every probe fails.
    json spec = action("deaf", dir_.write_program("deaf", "#!/bin/sh\necho up\nexec sleep 1000\n"));
    spec["retry_policy"] = {{"delay_ms", 10}, {"max_attempts", 1}};
    spec["stop_timeout_ms"] = 1000;
    spec["health_checks"] = json::array({{{"openrpc_socket", dir_.file("never.sock")},
                                          {"health_check_policy",
                                           {{"interval_ms", 30}, {"retries", 2}, {"start_period_ms", 1000}, {"timeout_ms", 100}}}}});
    define("svc", {spec});
    restart("svc");
    // The process runs, but a service with health checks is "starting" until a probe passes.
    EXPECT_EQ(state("svc"), "starting");  // runs, but has not passed its check
    // Once the 1000 ms start period is over and the probes fail, the process is restarted once
    // (max_attempts 1) and then the service fails.
    ASSERT_TRUE(reaches("svc", "failed"));
    // Started, then restarted once.
    EXPECT_TRUE(wait_until([&] { return sink_->count_lines("deaf out: up") == 2; }));
}

TEST_F(SupervisorTest, ALaterDefinitionReplacesTheEarlierOne) {
    // The first definition points at a file that does not exist; the second reuses the names with
    // a working script, and the restart must use it.
    define("svc", {action("x", dir_.file("missing"))});
    define("svc", {action("x", dir_.write_program("x", sleeper_script))});  // same names, new script
    restart("svc");
    EXPECT_TRUE(reaches("svc", "running"));
}

// -32000 is expected when a request is well formed but cannot be carried out, -32602 when a field
// is missing or has the wrong type or value, and -32600 when params itself is null.
TEST_F(SupervisorTest, RequestsThatCannotBeCarriedOutAreErrors) {
    struct Case {
        std::string method;
        json params;
        std::int64_t code;
        std::string message_part;
    };
    define("empty", {});
    // "dangling" is first defined empty, then redefined below by a raw service.set naming action
    // "ghost", which was never set; the definition is accepted and only the restart reports it.
    define("dangling", {});
    testing::rpc_result(socket(), "service.set",
                        {{"config", {{"context_name", "core"}, {"service", {{"name", "dangling"}, {"actions", {"ghost"}}}}}}});
    const std::vector<Case> cases = {
        {"service.status", {{"name", "nobody"}}, -32000, "service 'nobody' is not defined"},
        {"service.restart", {{"name", "nobody"}}, -32000, "is not defined"},
        {"service.stop", {{"name", "nobody"}}, -32000, "is not defined"},
        {"service.restart", {{"name", "empty"}}, -32000, "has no process action"},
        {"service.restart", {{"name", "dangling"}}, -32000, "action 'ghost', which is not defined"},
        {"service.status", json::object(), -32602, "missing field \"name\""},
        {"service.status", {{"name", 5}}, -32602, "field \"name\": expected a string"},
        {"action.set", {{"spec", {{"name", "n"}}}}, -32602, "missing field \"spec.script\""},
        {"action.set", {{"spec", {{"name", "n"}, {"script", "/bin/true"}, {"interpreter", "bash"}}}}, -32602,
         "\"bash\" is not supported"},
        {"action.set", {{"spec", {{"name", "n"}, {"script", "/bin/true"}, {"stop_timeout_ms", 1.5}}}}, -32602,
         "spec.stop_timeout_ms"},
        {"service.set", {{"config", {{"service", {{"name", "s"}}}}}}, -32602, "missing field \"config.context_name\""},
        {"service.set", nullptr, -32600, "\"params\" must be an object or an array"},
    };
    for (const Case& c : cases) {
        // rpc_call returns the whole response, so the error object can be inspected.
        const json response = testing::rpc_call(socket(), c.method, c.params);
        ASSERT_TRUE(response.contains("error")) << c.method << " " << c.params.dump() << " -> " << response.dump();
        EXPECT_EQ(response["error"]["code"], c.code) << c.method << " " << c.params.dump();
        EXPECT_NE(response["error"]["message"].get<std::string>().find(c.message_part), std::string::npos)
            << c.method << " " << c.params.dump() << " -> " << response.dump();
    }
}

}  // namespace
}  // namespace mivo::proc_dev
