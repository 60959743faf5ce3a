/*
 * Starts a program as a child process with stdin read from /dev/null and stdout and stderr written
 * to numbered files inside a TempDir, then waits for it by polling until a deadline. ChildProgram
 * owns the pid: wait() keeps the first exit status it collects, and the destructor kills and reaps
 * a child whose status was never collected. run_program chains these steps: spawn, wait, kill on
 * timeout, then read both captured files.
 */
#include "testing/child_program.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <stdexcept>
#include <thread>

namespace mivo::testing {

ChildProgram::ChildProgram(const TempDir& dir, std::vector<std::string> argv,
                           std::map<std::string, std::string> env) {
    // The process-wide counter gives each child its own pair of files, so two children sharing a
    // directory write child0.out and child1.out instead of truncating each other's output.
    static std::atomic<int> counter{0};
    const int n = counter++;
    out_path_ = dir.file("child" + std::to_string(n) + ".out");
    err_path_ = dir.file("child" + std::to_string(n) + ".err");

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // posix_spawn takes mutable char* arrays ended by nullptr; these point into argv and
    // env_texts, which both live until the end of the constructor.
    std::vector<char*> args;
    for (auto& arg : argv) {
        args.push_back(arg.data());
    }
    args.push_back(nullptr);
    std::vector<std::string> env_texts;
    for (const auto& [key, value] : env) {
        env_texts.push_back(key + "=" + value);
    }
    std::vector<char*> envp;
    for (auto& text : env_texts) {
        envp.push_back(text.data());
    }
    envp.push_back(nullptr);
    // args[0] is used as a path with no PATH search, and envp holds only the given map, so the
    // child gets no variables from the parent's environment.
    const int result = ::posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (result != 0) {
        throw std::runtime_error("cannot start " + argv[0]);
    }
}

ChildProgram::~ChildProgram() {
    // Only a child with no collected status is killed; waiting up to ten seconds reaps it so it
    // does not stay a zombie.
    if (!status_) {
        ::kill(pid_, SIGKILL);
        wait(std::chrono::seconds(10));
    }
}

void ChildProgram::signal(int number) const { ::kill(pid_, number); }

std::optional<int> ChildProgram::wait(std::chrono::milliseconds deadline) {
    if (status_) {
        return status_;
    }
    const auto until = std::chrono::steady_clock::now() + deadline;
    for (;;) {
        int raw = 0;
        if (::waitpid(pid_, &raw, WNOHANG) == pid_) {
            // A normal exit gives its exit code, a death by signal gives 128 plus the signal
            // number, e.g. SIGKILL (9) gives 137; caching it matters because waitpid fails once
            // the child is reaped.
            status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
            return status_;
        }
        // The check comes after one waitpid attempt, so even a zero deadline tries once; the loop
        // then sleeps 10 ms between attempts.
        if (std::chrono::steady_clock::now() > until) {
            return std::nullopt;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

std::string ChildProgram::out() const { return read_file(out_path_); }
std::string ChildProgram::err() const { return read_file(err_path_); }

RunResult run_program(const TempDir& dir, std::vector<std::string> argv,
                      std::map<std::string, std::string> env, std::chrono::milliseconds deadline) {
    ChildProgram program(dir, std::move(argv), std::move(env));
    RunResult result;
    result.status = program.wait(deadline);
    // A nullopt status reports the timeout; the child is still killed and reaped so both files are
    // complete before they are read.
    if (!result.status) {
        program.signal(SIGKILL);
        program.wait(std::chrono::seconds(10));
    }
    result.out = program.out();
    result.err = program.err();
    return result;
}

}  // namespace mivo::testing
