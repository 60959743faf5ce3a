/*
 * Assembles the supervisor's definition of the tarnwell service from two long-running actions, a
 * server and a UI. Each is launched from an executable in the directory of this tool's own binary
 * and probed over its own Unix socket in one shared directory. ActionValues carries what differs
 * between the two, and managed_process applies the settings they share. build_service_definition
 * fills both and adds them to a single ServiceBuilder, server first. The no-argument overload
 * reads the path from /proc/self/exe, and the other takes the path from the caller.
 */
#include "tarnwell/service_definition.hpp"

#include <cstdint>
#include <filesystem>
#include <system_error>
#include <utility>
#include <vector>

#include <mivo_proc_sdk/env.hpp>
#include <mivo_proc_sdk/paths.hpp>
#include <mivo_proc_sdk/utf8.hpp>

namespace tarnwell {
namespace {

using mivo::proc::ActionBuilder;
using mivo::proc::ActionSpec;
using mivo::proc::HealthCheck;
using mivo::proc::HealthCheckPolicy;
using mivo::proc::join_path;
using mivo::proc::KillOther;
using mivo::proc::RetryPolicy;

constexpr std::string_view server_action = "tarnwell_server";
constexpr std::string_view ui_action = "tarnwell_ui";
constexpr std::string_view description = "Tarnwell — pre-fork Rhai script worker pool + admin UI";
// The variable the managed programs read their log filter from.
constexpr std::string_view log_filter_var = "RUST_LOG";

// Where this tool's binary lies, as the kernel reports it.
std::optional<std::string> running_executable() {
    std::error_code error;
    // /proc/self/exe is a symlink to the running binary. Without /proc, or on any read error,
    // nullopt makes executable_dir fall back to ".".
    std::filesystem::path path = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) {
        return std::nullopt;
    }
    return std::move(path).native();
}

// $HOME/mivo/var/sockets/tarnwell; relative when HOME is empty, unset or not UTF-8.
std::string socket_dir() {
    const std::string home = mivo::proc::env_text("HOME").value_or("");
    return join_path(join_path(join_path(join_path(home, "mivo"), "var"), "sockets"), "tarnwell");
}

// The values in which the two actions differ; managed_process sets everything else the same way
// for both.
struct ActionValues {
    std::string_view name;
    std::string script;
    std::string socket;
    std::int64_t stop_timeout_ms;
    // Beside the log filter, in the order they are put in.
    std::vector<std::pair<std::string_view, std::string_view>> extra_env;
    RetryPolicy retry_policy;
    HealthCheckPolicy health_check_policy;
};

// One long-running program under the supervisor: run directly, stopped with SIGTERM, probed over
// JSON-RPC on its socket, and any earlier holder of that socket killed first.
ActionBuilder managed_process(ActionValues values) {
    ActionBuilder builder(values.name, values.script);
    builder.interpreter("exec");
    builder.spec.is_process = true;
    builder.stop_signal("SIGTERM");
    builder.spec.stop_timeout_ms = values.stop_timeout_ms;
    // The log filter is added before any extra_env entry.
    builder.env(log_filter_var, "info");
    for (const auto& [key, value] : values.extra_env) {
        builder.env(key, value);
    }
    builder.spec.retry_policy = values.retry_policy;
    // The same socket path names what an earlier holder is killed for and what the health check
    // probes, so the two cannot point at different sockets.
    builder.spec.kill_other = KillOther{.socket = std::vector<std::string>{values.socket}};
    // One health check, named after the action it belongs to.
    builder.spec.health_checks = std::vector<HealthCheck>{HealthCheck{
        .action = std::string(values.name),
        .health_check_policy = values.health_check_policy,
        .openrpc_socket = values.socket,
    }};
    return builder;
}

}  // namespace

std::string executable_dir(const std::optional<std::string>& exe_path) {
    if (!exe_path) {
        return ".";
    }
    std::string_view path = *exe_path;
    // Trailing slashes are trimmed from the path first and from the parent later, while inner runs
    // of slashes are kept. For example, "/opt//bin//tarnwell/" gives "/opt//bin".
    while (path.size() > 1 && path.back() == '/') {
        path.remove_suffix(1);
    }
    const std::size_t slash = path.rfind('/');
    // A bare name such as "tarnwell", the root, "///" (trimmed to "/") and the empty string all
    // have no parent directory.
    if (path == "/" || slash == std::string_view::npos) {
        return ".";
    }
    std::string_view parent = path.substr(0, slash);
    while (parent.size() > 1 && parent.back() == '/') {
        parent.remove_suffix(1);
    }
    // For "/tarnwell" the slash is at index 0, so the parent is empty and stands for the root "/".
    return parent.empty() ? std::string("/") : std::string(parent);
}

mivo::proc::ServiceBuildResult build_service_definition() {
    return build_service_definition(running_executable());
}

mivo::proc::ServiceBuildResult build_service_definition(std::optional<std::string> exe_path) {
    using mivo::proc::utf8_lossy;
    const std::string exe_dir = executable_dir(exe_path);
    const std::string sockets = socket_dir();

    // The server gets longer limits than the UI: a 10000 ms stop timeout against 5000, five
    // attempts against three, and a 3000 ms health start period against 5000. Only the server
    // receives the two TARNWELL_ variables.
    ActionBuilder server = managed_process({
        .name = server_action,
        .script = utf8_lossy(join_path(exe_dir, server_action)),
        .socket = utf8_lossy(join_path(sockets, "rpc.sock")),
        .stop_timeout_ms = 10000,
        .extra_env = {{"TARNWELL_WORKERS", "4"}, {"TARNWELL_FORWARD_LOGS", "1"}},
        .retry_policy = RetryPolicy{.backoff = true,
                                    .delay_ms = 2000,
                                    .max_attempts = 5,
                                    .max_delay_ms = 60000,
                                    .start_timeout_ms = 30000},
        .health_check_policy = HealthCheckPolicy{.interval_ms = 2000,
                                                 .retries = 3,
                                                 .start_period_ms = 3000,
                                                 .timeout_ms = 5000},
    });

    // This retry policy sets only backoff, delay and attempts, so its other fields keep
    // RetryPolicy's defaults, unlike the server's.
    ActionBuilder ui = managed_process({
        .name = ui_action,
        .script = utf8_lossy(join_path(exe_dir, ui_action)),
        .socket = utf8_lossy(join_path(sockets, "ui.sock")),
        .stop_timeout_ms = 5000,
        .extra_env = {},
        .retry_policy = RetryPolicy{.backoff = true, .delay_ms = 2000, .max_attempts = 3},
        .health_check_policy = HealthCheckPolicy{.interval_ms = 3000,
                                                 .retries = 3,
                                                 .start_period_ms = 5000,
                                                 .timeout_ms = 5000},
    });

    mivo::proc::ServiceBuilder service(service_name);
    service.description = description;
    // The server is added before the UI, and building from an rvalue consumes each builder.
    service.action(std::move(server).build());
    service.action(std::move(ui).build());
    return std::move(service).build();
}

}  // namespace tarnwell
