#pragma once
// Runs a built program as a user would, with an environment of the test's choosing, and keeps
// what it prints. The program is killed if the test ends while it still runs.

#include <sys/types.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "testing/temp_dir.hpp"

namespace mivo::testing {

class ChildProgram {
public:
    // `env` is the program's whole environment.
    ChildProgram(const TempDir& dir, std::vector<std::string> argv, std::map<std::string, std::string> env);
    ~ChildProgram();
    ChildProgram(const ChildProgram&) = delete;
    ChildProgram& operator=(const ChildProgram&) = delete;

    pid_t pid() const { return pid_; }
    void signal(int number) const;
    // The exit status (128 + signal when killed), or nothing if it still runs after `deadline`.
    std::optional<int> wait(std::chrono::milliseconds deadline = std::chrono::seconds(30));

    std::string out() const;
    std::string err() const;

private:
    pid_t pid_ = -1;
    std::optional<int> status_;
    std::string out_path_;
    std::string err_path_;
};

struct RunResult {
    std::optional<int> status;
    std::string out;
    std::string err;
};

// Runs the program to its end (or kills it after `deadline`).
RunResult run_program(const TempDir& dir, std::vector<std::string> argv,
                      std::map<std::string, std::string> env,
                      std::chrono::milliseconds deadline = std::chrono::seconds(60));

}  // namespace mivo::testing
