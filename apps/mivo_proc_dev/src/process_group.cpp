/*
 * Spawns a program with posix_spawn as the leader of a new process group, with standard input on
 * /dev/null and standard output and error on two fresh close-on-exec pipes, and returns the pid
 * with the pipes' read ends. The child's environment is this process's environment with the
 * request's entries replacing any key they share. signal_group and group_has_members address the
 * whole group through kill with a negated pid; the second sends signal 0, which only probes.
 */
#include "process_group.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include <fmt/format.h>

extern char** environ;

namespace mivo::proc_dev {
namespace {

std::string system_text(int error) { return std::strerror(error); }

// Our environment with the overrides applied, as "KEY=value" strings.
std::vector<std::string> merged_environment(const std::map<std::string, std::string>& overrides) {
    std::vector<std::string> merged;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        const std::string_view text(*entry);
        // An entry without '=' makes find return npos, so the whole text is taken as its key; an
        // overridden key is dropped here and added back below with the new value.
        const std::string key(text.substr(0, text.find('=')));
        if (!overrides.contains(key)) {
            merged.emplace_back(text);
        }
    }
    for (const auto& [key, value] : overrides) {
        merged.push_back(key + "=" + value);
    }
    return merged;
}

// The pointers point into the strings' own buffers, so texts must stay alive and unchanged while
// the array is used; the trailing nullptr ends the array as execve expects.
std::vector<char*> pointers_to(std::vector<std::string>& texts) {
    std::vector<char*> pointers;
    pointers.reserve(texts.size() + 1);
    for (auto& text : texts) {
        pointers.push_back(text.data());
    }
    pointers.push_back(nullptr);
    return pointers;
}

// posix_spawn's attribute and file-action objects, released on every path.
struct SpawnSetup {
    posix_spawnattr_t attr;
    posix_spawn_file_actions_t actions;
    SpawnSetup() {
        posix_spawnattr_init(&attr);
        posix_spawn_file_actions_init(&actions);
    }
    ~SpawnSetup() {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attr);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;
};

}  // namespace

std::expected<LaunchedGroup, std::string> launch_group(const LaunchRequest& request) {
    int out_pipe[2];
    int err_pipe[2];
    // O_CLOEXEC keeps both ends out of the program except through the dup2 actions below, since
    // dup2 clears the flag on descriptors 1 and 2.
    if (::pipe2(out_pipe, O_CLOEXEC) != 0) {
        return std::unexpected(fmt::format("cannot create a pipe for {}: {}", request.program,
                                           system_text(errno)));
    }
    UniqueFd out_read(out_pipe[0]);
    UniqueFd out_write(out_pipe[1]);
    if (::pipe2(err_pipe, O_CLOEXEC) != 0) {
        return std::unexpected(fmt::format("cannot create a pipe for {}: {}", request.program,
                                           system_text(errno)));
    }
    UniqueFd err_read(err_pipe[0]);
    UniqueFd err_write(err_pipe[1]);

    SpawnSetup setup;
    // Own process group, so that stopping reaches the program's children too; default signal
    // handling and an empty mask, whatever this supervisor ignores or blocks.
    sigset_t all_signals;
    sigset_t no_signals;
    sigfillset(&all_signals);
    sigemptyset(&no_signals);
    posix_spawnattr_setflags(&setup.attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF |
                                              POSIX_SPAWN_SETSIGMASK);
    // Group 0 makes the child's group id equal to its own pid, which is why LaunchedGroup.pid also
    // serves as the group id.
    posix_spawnattr_setpgroup(&setup.attr, 0);
    // Every signal goes back to its default in the child, so SIGPIPE, which main ignores, is not
    // ignored by the program.
    posix_spawnattr_setsigdefault(&setup.attr, &all_signals);
    posix_spawnattr_setsigmask(&setup.attr, &no_signals);

    posix_spawn_file_actions_addopen(&setup.actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&setup.actions, out_write.get(), 1);
    posix_spawn_file_actions_adddup2(&setup.actions, err_write.get(), 2);
    // Nothing else of ours (listening socket, other programs' pipes) leaks into the program.
    posix_spawn_file_actions_addclosefrom_np(&setup.actions, 3);
    if (request.dir) {
        // The chdir runs in the child before the exec, so a relative program path is resolved
        // against request.dir.
        posix_spawn_file_actions_addchdir_np(&setup.actions, request.dir->c_str());
    }

    // envp points into env_texts, so the strings must outlive the posix_spawn call below.
    std::vector<std::string> env_texts = merged_environment(request.env);
    std::vector<char*> envp = pointers_to(env_texts);
    std::string program = request.program;
    // argv needs non-const char*, hence the copy of the path; the program gets no arguments beyond
    // its own path as argv[0].
    char* argv[] = {program.data(), nullptr};

    pid_t pid = -1;
    // glibc reports a failed chdir or execve in the child as the result of posix_spawn.
    const int result =
        ::posix_spawn(&pid, request.program.c_str(), &setup.actions, &setup.attr, argv, envp.data());
    // posix_spawn returns an error number instead of setting errno, so result goes straight to
    // strerror.
    if (result != 0) {
        if (request.dir) {
            return std::unexpected(fmt::format("cannot execute {} in {}: {}", request.program,
                                               *request.dir, system_text(result)));
        }
        return std::unexpected(
            fmt::format("cannot execute {}: {}", request.program, system_text(result)));
    }
    // Only the read ends are moved out; the write ends stay in the local out_write and err_write.
    LaunchedGroup launched;
    launched.pid = pid;
    launched.stdout_read = std::move(out_read);
    launched.stderr_read = std::move(err_read);
    return launched;
}

void signal_group(pid_t group, int signal) {
    // A non-positive id is skipped because kill(0) would signal this supervisor's own group and a
    // negated negative id would target a single process.
    if (group > 0) {
        ::kill(-group, signal);
    }
}

bool group_has_members(pid_t group) {
    if (group <= 0) {
        return false;
    }
    // EPERM means the group exists but may not be signalled, so it still counts as having members;
    // any other error, such as ESRCH, means none is left.
    return ::kill(-group, 0) == 0 || errno == EPERM;
}

}  // namespace mivo::proc_dev
