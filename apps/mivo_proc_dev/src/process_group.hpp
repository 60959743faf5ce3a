#pragma once
// Starting a program as the leader of its own process group, and signalling that group. The
// program is executed directly (execve): its path and environment never pass through a shell.

#include <sys/types.h>

#include <expected>
#include <map>
#include <optional>
#include <string>

#include "unique_fd.hpp"

namespace mivo::proc_dev {

struct LaunchRequest {
    std::string program;                      // path of the executable, the only argument
    std::map<std::string, std::string> env;   // added to (and overriding) our own environment
    std::optional<std::string> dir;           // working directory; ours when absent
};

struct LaunchedGroup {
    pid_t pid = -1;  // also the process group id
    UniqueFd stdout_read;
    UniqueFd stderr_read;
};

// Starts the program with standard input on /dev/null and standard output and error on two
// pipes, default signal dispositions, an empty signal mask and no other inherited descriptor.
// Fails with a text naming the program and the system error when it cannot be executed.
std::expected<LaunchedGroup, std::string> launch_group(const LaunchRequest& request);

// Sends `signal` to every process of the group; a group that is already gone is not an error.
void signal_group(pid_t group, int signal);

// True while at least one process (a zombie included) still belongs to the group.
bool group_has_members(pid_t group);

}  // namespace mivo::proc_dev
