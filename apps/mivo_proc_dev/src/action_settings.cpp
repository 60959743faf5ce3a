/*
 * Turns an action definition into the settings the supervisor runs it with, checking each field
 * and returning the first problem as a text that names the field's path. The helpers write into a
 * settings object that already holds the defaults, so a field the definition leaves out keeps its
 * default. read_restart fills the restart settings and read_check adds one socket probe per usable
 * health check. restart_delay then turns the restart settings into the wait before a given
 * restart.
 */
#include "action_settings.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "signal_names.hpp"

namespace mivo::proc_dev {
namespace {

// Reads an optional non-negative number field into `out`; a negative value is refused.
std::optional<std::string> take_non_negative(const std::optional<std::int64_t>& field,
                                             std::string_view path, std::int64_t& out) {
    // An absent field leaves `out` untouched, so the caller's default survives.
    if (!field) {
        return std::nullopt;
    }
    if (*field < 0) {
        return fmt::format("field \"{}\" must not be negative, found {}", path, *field);
    }
    out = *field;
    return std::nullopt;
}

std::optional<std::string> take_millis(const std::optional<std::int64_t>& field,
                                       std::string_view path, Millis& out) {
    // Starts from the current value so an absent field keeps the default: with `delay` at 1000 and
    // no "delay_ms", the result is still 1000 ms.
    std::int64_t value = out.count();
    if (auto error = take_non_negative(field, path, value)) {
        return error;
    }
    out = Millis(value);
    return std::nullopt;
}

std::optional<std::string> read_restart(const mivo::proc::RetryPolicy& policy,
                                        RestartSettings& out) {
    if (auto e = take_non_negative(policy.max_attempts, "spec.retry_policy.max_attempts",
                                   out.max_attempts)) {
        return e;
    }
    if (auto e = take_millis(policy.delay_ms, "spec.retry_policy.delay_ms", out.delay)) {
        return e;
    }
    // Unlike the other fields, a missing "backoff" always sets false rather than keeping what
    // `out` held.
    out.backoff = policy.backoff.value_or(false);
    // The optional caps are read into a local first, because take_millis needs a plain Millis;
    // they are only set when the definition gives them.
    if (policy.max_delay_ms) {
        Millis cap{0};
        if (auto e = take_millis(policy.max_delay_ms, "spec.retry_policy.max_delay_ms", cap)) {
            return e;
        }
        out.max_delay = cap;
    }
    if (policy.stability_period_ms) {
        Millis period{0};
        if (auto e = take_millis(policy.stability_period_ms,
                                 "spec.retry_policy.stability_period_ms", period)) {
            return e;
        }
        out.stability_period = period;
    }
    return std::nullopt;
}

std::optional<std::string> read_check(const mivo::proc::HealthCheck& check, std::size_t index,
                                      std::vector<SocketCheck>& out) {
    const std::string prefix = fmt::format("spec.health_checks[{}]", index);
    // Any other kind of target refuses the whole definition, even when an "openrpc_socket" is
    // given as well.
    if (check.http_url || check.openrpc_http_url || check.tcp_port) {
        return fmt::format(
            "field \"{}\": only \"openrpc_socket\" health checks are supported by this supervisor",
            prefix);
    }
    // Such a check is skipped without error, so `out` may end up with fewer probes than the
    // definition lists.
    if (!check.openrpc_socket) {
        return std::nullopt;  // a check without a target has nothing to probe
    }
    SocketCheck probe;
    probe.socket_path = *check.openrpc_socket;
    if (check.health_check_policy) {
        const auto& policy = *check.health_check_policy;
        // The prefix carries the index, so an error reads e.g.
        // "spec.health_checks[2].health_check_policy.interval_ms".
        if (auto e = take_millis(policy.start_period_ms, prefix + ".health_check_policy.start_period_ms",
                                 probe.start_period)) {
            return e;
        }
        if (auto e = take_millis(policy.interval_ms, prefix + ".health_check_policy.interval_ms",
                                 probe.interval)) {
            return e;
        }
        if (auto e = take_millis(policy.timeout_ms, prefix + ".health_check_policy.timeout_ms",
                                 probe.timeout)) {
            return e;
        }
        if (auto e = take_non_negative(policy.retries, prefix + ".health_check_policy.retries",
                                       probe.retries)) {
            return e;
        }
    }
    // A zero interval would probe in a busy loop; a zero timeout could never succeed.
    if (probe.interval.count() == 0) {
        probe.interval = Millis(1);
    }
    if (probe.timeout.count() == 0) {
        probe.timeout = Millis(1);
    }
    out.push_back(std::move(probe));
    return std::nullopt;
}

}  // namespace

// Fields are checked in a fixed order and the first failure is returned; nothing partly filled
// ever reaches the caller.
std::expected<ActionSettings, std::string> settings_from_spec(const mivo::proc::ActionSpec& spec) {
    ActionSettings settings;
    if (spec.name.empty()) {
        return std::unexpected("field \"spec.name\" must not be empty");
    }
    settings.name = spec.name;
    settings.is_process = spec.is_process.value_or(false);
    // The script is a path that is executed as it is: no shell ever sees it.
    if (spec.interpreter && *spec.interpreter != "exec") {
        return std::unexpected(fmt::format(
            "field \"spec.interpreter\": \"{}\" is not supported; this supervisor runs scripts "
            "only with \"exec\"",
            *spec.interpreter));
    }
    // Only a process needs a script; a non-process action may leave it empty.
    if (settings.is_process && spec.script.empty()) {
        return std::unexpected("field \"spec.script\" must not be empty");
    }
    settings.script = spec.script;
    settings.env = spec.env.value_or(mivo::proc::EnvMap{});
    settings.dir = spec.dir;
    if (spec.stop_signal) {
        // An unknown name refuses the definition rather than falling back to the default signal
        // 15.
        const auto number = signal_from_name(*spec.stop_signal);
        if (!number) {
            return std::unexpected(
                fmt::format("field \"spec.stop_signal\": unknown signal \"{}\"", *spec.stop_signal));
        }
        settings.stop_signal = *number;
    }
    if (auto e = take_millis(spec.stop_timeout_ms, "spec.stop_timeout_ms", settings.stop_timeout)) {
        return std::unexpected(std::move(*e));
    }
    if (spec.retry_policy) {
        if (auto e = read_restart(*spec.retry_policy, settings.restart)) {
            return std::unexpected(std::move(*e));
        }
    }
    if (spec.health_checks) {
        // Checks keep the definition's order, and the index passed along lets an error name the
        // failing element.
        for (std::size_t i = 0; i < spec.health_checks->size(); ++i) {
            if (auto e = read_check((*spec.health_checks)[i], i, settings.checks)) {
                return std::unexpected(std::move(*e));
            }
        }
    }
    return settings;
}

// Worked example: delay 1000, backoff on, restart_index 3 doubles three times, 2000, 4000, 8000;
// with max_delay 5000 the result is 5000. A negative index runs no doubling.
Millis restart_delay(const RestartSettings& restart, std::int64_t restart_index) {
    // Saturates instead of overflowing: a day is longer than any delay worth waiting for.
    constexpr std::int64_t ceiling = 24LL * 60 * 60 * 1000;
    std::int64_t delay = std::min(restart.delay.count(), ceiling);
    if (restart.backoff) {
        // A zero delay stays zero, and one at the ceiling cannot grow, so the loop stops early
        // instead of counting up to a large index.
        for (std::int64_t i = 0; i < restart_index && delay > 0 && delay < ceiling; ++i) {
            delay = std::min(delay * 2, ceiling);
        }
    }
    if (restart.max_delay) {
        // The cap applies with or without backoff, and a cap of 0 makes every restart immediate.
        delay = std::min(delay, restart.max_delay->count());
    }
    return Millis(delay);
}

}  // namespace mivo::proc_dev
