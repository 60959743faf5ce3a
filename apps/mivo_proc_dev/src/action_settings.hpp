#pragma once
// What the supervisor takes from an action definition to run it, with the defaults it uses for
// the fields a definition leaves out. Built once when the action is stored, so a definition this
// supervisor cannot run is refused at "action.set" rather than at start.

#include <chrono>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "mivo_proc_sdk/openrpc_client.hpp"

namespace mivo::proc_dev {

using Millis = std::chrono::milliseconds;

struct RestartSettings {
    std::int64_t max_attempts = 0;  // restarts after an exit; 0: the first exit fails the service
    Millis delay{1000};
    bool backoff = false;             // each restart waits twice as long as the one before
    std::optional<Millis> max_delay;  // cap of the growing delay
    std::optional<Millis> stability_period;  // a run this long resets the attempt count
};

// One probe that connects to a Unix socket; the process counts as healthy once it accepts.
struct SocketCheck {
    std::string socket_path;
    Millis start_period{0};  // failures before this has passed do not count
    Millis interval{1000};
    Millis timeout{1000};
    std::int64_t retries = 3;  // consecutive counted failures that make the process unhealthy
};

struct ActionSettings {
    std::string name;
    std::string script;
    std::map<std::string, std::string> env;
    std::optional<std::string> dir;
    bool is_process = false;
    int stop_signal = 15;  // SIGTERM
    Millis stop_timeout{10000};
    RestartSettings restart;
    std::vector<SocketCheck> checks;
};

// The settings of `spec`, or a text saying which field this supervisor cannot use and why.
std::expected<ActionSettings, std::string> settings_from_spec(const mivo::proc::ActionSpec& spec);

// The wait before restart number `restart_index` (0 for the first restart).
Millis restart_delay(const RestartSettings& restart, std::int64_t restart_index);

}  // namespace mivo::proc_dev
