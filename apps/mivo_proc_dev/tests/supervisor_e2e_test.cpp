// The built mivo_proc_dev as its users run it: a program on a socket of their choosing, with its
// own HOME, stopped by a signal, and driven by the built tarnwell tool.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <regex>

#include "testing/child_program.hpp"
#include "support/rpc_test_client.hpp"
#include "testing/temp_dir.hpp"

namespace mivo::proc_dev {
namespace {

using nlohmann::json;
using mivo::testing::ChildProgram;
using mivo::testing::process_alive;
using mivo::testing::TempDir;
using mivo::testing::wait_until;

// Runs the built MIVO_PROC_DEV_BIN as a child process with its socket and HOME inside the temp
// dir. SetUp waits until the socket answers; TearDown ends the program with SIGTERM, expects exit
// status 0, and checks that the socket file is gone.
class SupervisorProgramTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directories(home());
        supervisor_.emplace(dir_, std::vector<std::string>{MIVO_PROC_DEV_BIN, "--socket", socket()}, env());
        // On timeout the failure message shows what the program has written to stderr.
        ASSERT_TRUE(wait_until([&] { return answers(socket()); })) << supervisor_->err();
    }

    void TearDown() override {
        // Tests that have already ended and reset the program skip the signal and the checks.
        if (!supervisor_) {
            return;
        }
        supervisor_->signal(SIGTERM);
        EXPECT_EQ(supervisor_->wait(), 0) << supervisor_->err();
        EXPECT_FALSE(std::filesystem::exists(socket())) << "the socket file is removed on exit";
    }

    std::string home() const { return dir_.file("home"); }
    std::string socket() const { return dir_.file("sup.sock"); }
    // A minimal PATH, a HOME inside the temp dir so that logs and sockets land there, and
    // MIVO_PROC_SOCKET set to the same path as --socket; the stale-socket test starts without
    // --socket and relies on that variable.
    std::map<std::string, std::string> env() const {
        return {{"PATH", "/usr/bin:/bin"}, {"HOME", home()}, {"MIVO_PROC_SOCKET", socket()}};
    }
    // Any HTTP reply to a POST of "{}" counts, even a JSON-RPC error; only the transport has to
    // work.
    static bool answers(const std::string& path) {
        return testing::http_request(path, "POST", "/rpc", "{}").has_value();
    }
    std::string state(const std::string& service) {
        const json status = testing::service_status(socket(), service);
        return status.is_object() && status.contains("state") ? status["state"].get<std::string>() : "";
    }

    // Defines a service of exactly one action, named in the spec.
    void define(const std::string& service, const json& spec) {
        ASSERT_TRUE(testing::rpc_result(socket(), "action.set", {{"spec", spec}}).is_object());
        const json config = {{"context_name", "core"},
                             {"service", {{"actions", {spec["name"]}}, {"name", service}}}};
        ASSERT_TRUE(testing::rpc_result(socket(), "service.set", {{"config", config}}).is_object());
    }

    TempDir dir_;
    std::optional<ChildProgram> supervisor_;
};

// Ignores SIGTERM, and creates `ready_file` once it does, so the test knows when to stop it.
std::string stubborn_script(const std::string& ready_file) {
    // The ready file is created only after the trap is in place, so once it exists a SIGTERM is
    // certain to be ignored.
    return "#!/bin/sh\ntrap '' TERM\n: > " + ready_file + "\nwhile :; do sleep 0.05; done\n";
}

TEST_F(SupervisorProgramTest, ProgramIgnoringSigtermIsKilledAfterItsStopTimeout) {
    json spec = {{"name", "stubborn"},
                 {"script", dir_.write_program("stubborn", stubborn_script(dir_.file("ready")))},
                 {"interpreter", "exec"},
                 {"is_process", true},
                 {"stop_signal", "SIGTERM"},
                 {"stop_timeout_ms", 1000}};
    // The stop signal is named explicitly, SIGTERM, which the script ignores, so only the kill
    // after 1000 ms ends it.
    define("svc", spec);
    testing::rpc_result(socket(), "service.restart", {{"name", "svc"}});
    ASSERT_TRUE(wait_until([&] { return state("svc") == "running"; }));
    ASSERT_TRUE(wait_until([&] { return std::filesystem::exists(dir_.file("ready")); }));
    const int pid = testing::service_status(socket(), "svc")["pid"].get<int>();

    testing::rpc_result(socket(), "service.stop", {{"name", "svc"}});
    EXPECT_EQ(state("svc"), "stopping");
    ASSERT_TRUE(wait_until([&] { return state("svc") == "exited"; }));
    EXPECT_FALSE(process_alive(pid));
    // The supervisor's stderr must name the pid and signal 9, which shows the kill after the
    // timeout ended the process.
    EXPECT_NE(supervisor_->err().find("(pid " + std::to_string(pid) + ") killed by signal 9"),
              std::string::npos)
        << supervisor_->err();
}

TEST_F(SupervisorProgramTest, ShutdownStopsEveryManagedProcess) {
    json spec = {{"name", "stubborn"},
                 {"script", dir_.write_program("stubborn", stubborn_script(dir_.file("ready")))},
                 {"interpreter", "exec"},
                 {"is_process", true},
                 {"stop_timeout_ms", 500}};
    define("svc", spec);
    testing::rpc_result(socket(), "service.restart", {{"name", "svc"}});
    ASSERT_TRUE(wait_until([&] { return state("svc") == "running"; }));
    ASSERT_TRUE(wait_until([&] { return std::filesystem::exists(dir_.file("ready")); }));
    const int pid = testing::service_status(socket(), "svc")["pid"].get<int>();

    // SIGINT shuts the supervisor down; since the script ignores SIGTERM, the exit status 0 and
    // the dead pid show it waited for the kill.
    supervisor_->signal(SIGINT);
    EXPECT_EQ(supervisor_->wait(), 0) << supervisor_->err();
    EXPECT_FALSE(process_alive(pid));
    EXPECT_NE(supervisor_->err().find("killed by signal 9"), std::string::npos) << supervisor_->err();
    EXPECT_FALSE(std::filesystem::exists(socket()));
    // Resetting the program stops TearDown from signalling a process that has already exited.
    supervisor_.reset();
}

TEST_F(SupervisorProgramTest, RefusesASocketThatAnotherSupervisorAnswersOn) {
    // A second instance on the socket of the running one must exit with status 1 and say so on
    // stderr.
    const auto second = mivo::testing::run_program(dir_, {MIVO_PROC_DEV_BIN, "--socket", socket()}, env());
    EXPECT_EQ(second.status, 1);
    EXPECT_NE(second.err.find("another server already answers on " + socket()), std::string::npos)
        << second.err;
    EXPECT_TRUE(answers(socket())) << "the first supervisor keeps its socket";
}

TEST_F(SupervisorProgramTest, ReplacesAStaleSocketAndUsesTheDefaultPath) {
    // A supervisor killed outright leaves its socket file behind.
    supervisor_->signal(SIGKILL);
    supervisor_->wait();
    supervisor_.reset();
    ASSERT_TRUE(std::filesystem::exists(socket()));

    // Without --socket it listens where clients look: here $MIVO_PROC_SOCKET.
    supervisor_.emplace(dir_, std::vector<std::string>{MIVO_PROC_DEV_BIN}, env());
    ASSERT_TRUE(wait_until([&] { return answers(socket()); })) << supervisor_->err();
}

TEST_F(SupervisorProgramTest, ProcessOutputLandsInDailyLogFiles) {
    json spec = {{"name", "talker"},
                 {"script", dir_.write_program("talker", "#!/bin/sh\necho 'said on stdout'\n"
                                                         "echo 'said on stderr' >&2\nexec sleep 1000\n")},
                 {"interpreter", "exec"},
                 {"is_process", true}};
    define("svc", spec);
    testing::rpc_result(socket(), "service.restart", {{"name", "svc"}});
    // The directory is named after the action ("talker"), not the service.
    const std::string log_dir = home() + "/mivo/var/logs/mivo_proc/talker";
    const auto log_text = [&] {
        std::string all;
        std::error_code error;
        // Every file in the directory is read, since their names are not fixed here; the
        // error_code overload yields no entries while the directory does not exist yet.
        for (const auto& entry : std::filesystem::directory_iterator(log_dir, error)) {
            all += mivo::testing::read_file(entry.path().string());
        }
        return all;
    };
    EXPECT_TRUE(wait_until([&] {
        const std::string text = log_text();
        // Each logged line holds a tab, the stream name, another tab, then the text.
        return text.find("\tstdout\tsaid on stdout\n") != std::string::npos &&
               text.find("\tstderr\tsaid on stderr\n") != std::string::npos;
    })) << log_text();
}

std::string exe_of(int pid) {
    std::error_code error;
    // Returns an empty path when the link cannot be read, for example once the process is gone.
    return std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", error).string();
}

// The pid N of a "tarnwell started (pid: Some(N))" line, or 0 when the output is not that line.
int started_pid(const std::string& out) {
    // regex_match has to match the whole output, trailing newline included, so any other output
    // gives 0; the regex is static so it is compiled once.
    static const std::regex line(R"(^tarnwell started \(pid: Some\((\d+)\)\)\n$)");
    std::smatch match;
    return std::regex_match(out, match, line) ? std::stoi(match[1].str()) : 0;
}

TEST_F(SupervisorProgramTest, TarnwellStartsRestartsAndStopsTheService) {
    const std::string sockets = home() + "/mivo/var/sockets/tarnwell/";

    // Runs with the fixture's environment, including MIVO_PROC_SOCKET and the temp HOME.
    const auto first = mivo::testing::run_program(dir_, {TARNWELL_BIN, "--start"}, env());
    ASSERT_EQ(first.status, 0) << first.out << first.err;
    const int server = started_pid(first.out);
    ASSERT_GT(server, 0) << first.out;
    EXPECT_TRUE(process_alive(server));
    // Checks the real executable behind the reported pid, not just that some process with that pid
    // is alive.
    EXPECT_TRUE(exe_of(server).ends_with("/tarnwell_server")) << exe_of(server);
    // Both stand-ins answer where the definition's health checks probe.
    EXPECT_EQ(testing::rpc_result(sockets + "rpc.sock", "ping", json::object())["program"], "tarnwell_server");
    EXPECT_EQ(testing::rpc_result(sockets + "ui.sock", "ping", json::object())["program"], "tarnwell_ui");

    // A second start is a restart: new processes, the old ones gone.
    const auto second = mivo::testing::run_program(dir_, {TARNWELL_BIN, "--start"}, env());
    ASSERT_EQ(second.status, 0) << second.out << second.err;
    const int restarted = started_pid(second.out);
    ASSERT_GT(restarted, 0) << second.out;
    EXPECT_NE(restarted, server);
    EXPECT_TRUE(process_alive(restarted));
    EXPECT_FALSE(process_alive(server));

    const auto stopped = mivo::testing::run_program(dir_, {TARNWELL_BIN, "--stop"}, env());
    EXPECT_EQ(stopped.status, 0) << stopped.err;
    // After stop, the service's process is gone and both sockets are removed.
    EXPECT_EQ(stopped.out, "tarnwell stopped\n");
    EXPECT_FALSE(process_alive(restarted));
    EXPECT_FALSE(std::filesystem::exists(sockets + "rpc.sock"));
    EXPECT_FALSE(std::filesystem::exists(sockets + "ui.sock"));

    // Stopping again is not an error: status 0 with its own message.
    const auto again = mivo::testing::run_program(dir_, {TARNWELL_BIN, "--stop"}, env());
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(again.out, "tarnwell is already stopped\n");
}

TEST_F(SupervisorProgramTest, TarnwellReportsAProgramThatDoesNotExist) {
    // A copy of the tool without the managed programs beside it: its definition names scripts
    // that do not exist.
    const std::string lonely = dir_.file("lonely/tarnwell");
    // The copy sits alone in its own directory, so the scripts named by its definition are not
    // found.
    std::filesystem::create_directories(dir_.file("lonely"));
    std::filesystem::copy_file(TARNWELL_BIN, lonely);
    // copy_file does not need to keep the mode bits, so owner rights, execute included, are set
    // here.
    std::filesystem::permissions(lonely, std::filesystem::perms::owner_all);

    const auto result = mivo::testing::run_program(dir_, {lonely, "--start"}, env());
    // The failed start shows as status 1, nothing on stdout, and a message on stderr naming the
    // "failed" state.
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_NE(result.err.find("tarnwell: startup failed \xE2\x80\x94 state 'failed'"), std::string::npos)
        << result.err;
}

}  // namespace
}  // namespace mivo::proc_dev
