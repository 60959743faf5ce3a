/*
 * Maps a signal name to its number by a linear search of a fixed table of eleven names, after
 * removing one leading "SIG". Matching is case-sensitive, so "sigterm" or a number such as "15"
 * gives nothing.
 */
#include "signal_names.hpp"

#include <array>
#include <csignal>
#include <utility>

namespace mivo::proc_dev {

std::optional<int> signal_from_name(std::string_view name) {
    static constexpr std::array<std::pair<std::string_view, int>, 11> known{{
        {"HUP", SIGHUP},
        {"INT", SIGINT},
        {"QUIT", SIGQUIT},
        {"ABRT", SIGABRT},
        {"KILL", SIGKILL},
        {"USR1", SIGUSR1},
        {"USR2", SIGUSR2},
        {"ALRM", SIGALRM},
        {"TERM", SIGTERM},
        {"CONT", SIGCONT},
        {"WINCH", SIGWINCH},
    }};
    if (name.starts_with("SIG")) {
        name.remove_prefix(3);
    }
    for (const auto& [known_name, number] : known) {
        if (known_name == name) {
            return number;
        }
    }
    return std::nullopt;
}

}  // namespace mivo::proc_dev
