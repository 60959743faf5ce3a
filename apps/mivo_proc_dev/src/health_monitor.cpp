/*
 * Probes a Unix socket until a health verdict is reached: socket_accepts makes one connection
 * attempt bounded by a timer, and HealthMonitor runs a coroutine that probes, reports, and then
 * sleeps on its pause timer. start spawns that coroutine on the executor, and the spawned function
 * holds a copy of the shared pointer. cancel shares the `cancelled_` flag with run: it sets the
 * flag, drops the report function and wakes the pause, so the loop exits at its next check without
 * reporting.
 */
#include "health_monitor.hpp"

#include <algorithm>
#include <chrono>
#include <exception>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace mivo::proc_dev {

namespace asio = boost::asio;
using stream_protocol = asio::local::stream_protocol;

asio::awaitable<bool> socket_accepts(std::string path, Millis timeout) {
    const auto executor = co_await asio::this_coro::executor;
    stream_protocol::endpoint endpoint;
    try {
        endpoint = stream_protocol::endpoint(path);
    } catch (const std::exception&) {
        co_return false;  // a path too long for a Unix socket can never accept
    }
    // Shared with the timer's handler, which may run after this coroutine has moved on.
    auto socket = std::make_shared<stream_protocol::socket>(executor);
    // On expiry the handler closes the socket, which makes the pending connect finish with an
    // error and the probe count as failed.
    auto timer = std::make_shared<asio::steady_timer>(executor, timeout);
    timer->async_wait([socket](const boost::system::error_code& error) {
        if (!error) {
            boost::system::error_code ignored;
            socket->close(ignored);
        }
    });
    boost::system::error_code error;
    co_await socket->async_connect(endpoint, asio::redirect_error(asio::use_awaitable, error));
    // Cancelling makes the handler see an error, so it leaves the socket alone; the socket is then
    // closed here whatever the outcome.
    timer->cancel();
    boost::system::error_code ignored;
    socket->close(ignored);
    co_return !error;
}

std::shared_ptr<HealthMonitor> HealthMonitor::start(asio::any_io_executor executor,
                                                    SocketCheck check, Report report) {
    std::shared_ptr<HealthMonitor> monitor(
        new HealthMonitor(executor, std::move(check), std::move(report)));
    asio::co_spawn(executor, [monitor]() { return monitor->run(); }, asio::detached);
    return monitor;
}

HealthMonitor::HealthMonitor(asio::any_io_executor executor, SocketCheck check, Report report)
    : check_(std::move(check)), report_(std::move(report)), pause_(executor) {}

// A probe already running is not interrupted; run sees the flag as soon as that probe returns.
void HealthMonitor::cancel() {
    cancelled_ = true;
    report_ = nullptr;
    pause_.cancel();
}

asio::awaitable<void> HealthMonitor::run() {
    const auto started = std::chrono::steady_clock::now();
    // A retries value of 0 is treated as 1, so the first counted failure ends the monitor.
    const std::int64_t allowed_failures = std::max<std::int64_t>(check_.retries, 1);
    std::int64_t failures = 0;
    bool healthy = false;
    while (!cancelled_) {
        const bool accepted = co_await socket_accepts(check_.socket_path, check_.timeout);
        // Cancel can come in while the probe is awaited; checking here keeps a late result from
        // being reported.
        if (cancelled_) {
            co_return;
        }
        if (accepted) {
            failures = 0;
            // Only the change to healthy is reported; later accepted probes just reset the failure
            // count.
            if (!healthy) {
                healthy = true;
                Report report = report_;  // the call may cancel this monitor
                report(true);
            }
        } else if (std::chrono::steady_clock::now() - started >= check_.start_period) {
            // With retries 3, three counted failures in a row report unhealthy and end the loop;
            // any accepted probe in between starts the count over.
            if (++failures >= allowed_failures) {
                Report report = report_;
                report(false);
                co_return;
            }
        }
        boost::system::error_code ignored;
        pause_.expires_after(check_.interval);
        // The wait's error is ignored: after cancel it ends early and the loop condition stops the
        // monitor.
        co_await pause_.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
    }
}

}  // namespace mivo::proc_dev
