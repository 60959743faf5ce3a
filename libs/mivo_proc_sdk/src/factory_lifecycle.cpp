// Registration, restart and stop of services through the factory's client.
#include <chrono>
#include <cstdio>
#include <string_view>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "mivo_proc_sdk/factory.hpp"

// Params records are built as named locals before each co_await: GCC 12 destroys an aggregate
// temporary written inside a co_await expression twice.
namespace mivo::proc {
namespace {

using boost::asio::awaitable;
using Clock = std::chrono::steady_clock;

// The wait between two status polls in restart_service and wait_exited; a 10 s timeout allows
// roughly 20 polls, fewer when each status call is slow.
constexpr auto kPollPause = std::chrono::milliseconds(500);

// Now plus `timeout_secs` whole seconds, saturating instead of wrapping for huge timeouts.
Clock::time_point deadline_after(std::uint64_t timeout_secs) {
    const Clock::time_point now = Clock::now();
    // room is the number of whole seconds between now and the clock's largest time point. A
    // timeout at or above it returns that maximum, so the addition below never overflows, and such
    // a wait ends only through a state change or a failed call.
    const auto room = std::chrono::duration_cast<std::chrono::seconds>(Clock::time_point::max() - now);
    if (timeout_secs >= static_cast<std::uint64_t>(room.count())) {
        return Clock::time_point::max();
    }
    return now + std::chrono::seconds(static_cast<std::int64_t>(timeout_secs));
}

// Writes one complete line to standard output in a single write, so it never interleaves.
void print_line(const std::string& text) {
    const std::string line = text + "\n";
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
}

// False when the status carries no state; otherwise true on an exact, case-sensitive match with
// any listed string.
bool state_is(const ServiceStatusOutput& status, std::initializer_list<std::string_view> states) {
    if (!status.state) {
        return false;
    }
    for (std::string_view state : states) {
        if (*status.state == state) {
            return true;
        }
    }
    return false;
}

std::string pid_text(const std::optional<std::int64_t>& pid) {
    // For example, pid 4242 gives "Some(4242)" and a missing pid gives "None".
    return pid ? "Some(" + std::to_string(*pid) + ")" : "None";
}

awaitable<void> pause() {
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, kPollPause);
    // as_tuple delivers the timer's error code instead of throwing it, so a cancelled or failed
    // wait is ignored and the poll loop simply continues.
    co_await timer.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
}

}  // namespace

// Stores each action with action.set in order, then the service with service.set. The first
// failure ends the run, leaving earlier actions stored and the service not set. name is used only
// in the service error text.
awaitable<Outcome> MivoProcFactory::register_service_def(ServiceBuildResult definition,
                                                         std::string name) const {
    for (const ActionSpec& action : definition.actions) {
        // The action is copied rather than moved, since action.name is still needed for the error
        // message.
        ActionSetInput params{action, std::nullopt};
        auto stored = co_await client_.action_set(std::move(params));
        if (!stored) {
            co_return std::unexpected("action_set failed for " + action.name + ": " + stored.error().display());
        }
    }
    ServiceSetInput params{std::move(definition.config)};
    auto stored = co_await client_.service_set(std::move(params));
    if (!stored) {
        co_return std::unexpected("service_set failed for " + name + ": " + stored.error().display());
    }
    co_return Outcome{};
}

// Registers the definition, requests a restart, then polls status every kPollPause. "running" or
// "ok" prints one line and succeeds, "error" or "failed" fails, and any other or absent state
// keeps polling until timeout_secs have passed.
awaitable<Outcome> MivoProcFactory::restart_service(ServiceBuildResult definition, std::string name,
                                                    std::uint64_t timeout_secs) const {
    Outcome registered = co_await register_service_def(std::move(definition), name);
    if (!registered) {
        co_return registered;
    }
    ServiceRestartInput restart{name, std::nullopt};
    auto restarted = co_await client_.service_restart(std::move(restart));
    if (!restarted) {
        co_return std::unexpected("service_restart failed for " + name + ": " + restarted.error().display());
    }
    // The wait starts once the restart was accepted; registration does not count against it.
    const Clock::time_point deadline = deadline_after(timeout_secs);
    for (;;) {
        // The deadline is checked before each query, so with timeout_secs 0 this first check can
        // already fail before any status is read.
        if (Clock::now() > deadline) {
            co_return std::unexpected(name + ": startup timeout (" + std::to_string(timeout_secs) + "s)");
        }
        ServiceStatusInput query{name, std::nullopt};
        auto status = co_await client_.service_status(std::move(query));
        if (!status) {
            co_return std::unexpected("service_status failed: " + status.error().display());
        }
        if (state_is(*status, {"running", "ok"})) {
            print_line(name + " started (pid: " + pid_text(status->pid) + ")");
            co_return Outcome{};
        }
        if (state_is(*status, {"error", "failed"})) {
            co_return std::unexpected(name + ": startup failed \u2014 state '" + *status->state + "'");
        }
        co_await pause();
    }
}

// A state of "created", "exited" or "halted" returns success without calling service.stop; any
// other or absent state goes on to the stop request and then to wait_exited.
awaitable<Outcome> MivoProcFactory::stop_service(std::string name, std::uint64_t timeout_secs) const {
    ServiceStatusInput query{name, std::nullopt};
    auto status = co_await client_.service_status(std::move(query));
    if (!status) {
        co_return std::unexpected("service_status failed for " + name + ": " + status.error().display());
    }
    if (state_is(*status, {"created", "exited", "halted"})) {
        print_line(name + " is already stopped");
        co_return Outcome{};
    }
    ServiceStopInput stop{name, std::nullopt, std::nullopt};
    auto stopped = co_await client_.service_stop(std::move(stop));
    if (!stopped) {
        co_return std::unexpected("service_stop failed for " + name + ": " + stopped.error().display());
    }
    // Unlike the pre-check above, wait_exited accepts only "exited" or "halted", and its timeout
    // starts only after the stop was accepted.
    co_return co_await wait_exited(client_, std::move(name), timeout_secs);
}

// client is held by reference across every suspension, so it must outlive this coroutine; name is
// taken by value and owned by the coroutine.
awaitable<Outcome> wait_exited(const MivoProcRPCAPIClient& client, std::string name,
                               std::uint64_t timeout_secs) {
    const Clock::time_point deadline = deadline_after(timeout_secs);
    for (;;) {
        if (Clock::now() > deadline) {
            co_return std::unexpected(name + ": stop timeout (" + std::to_string(timeout_secs) + "s)");
        }
        ServiceStatusInput query{name, std::nullopt};
        auto status = co_await client.service_status(std::move(query));
        if (!status) {
            co_return std::unexpected("service_status failed: " + status.error().display());
        }
        if (state_is(*status, {"exited", "halted"})) {
            print_line(name + " stopped");
            co_return Outcome{};
        }
        if (state_is(*status, {"error", "failed"})) {
            co_return std::unexpected(name + ": stop failed \u2014 state '" + *status->state + "'");
        }
        co_await pause();
    }
}

}  // namespace mivo::proc
