#pragma once
// Watches one process through one socket health check: it connects to the socket, first at once
// and then every interval, each attempt limited by the timeout. It reports healthy on the first
// accepted connection, and unhealthy (then ends) after `retries` failures in a row, counting only
// failures after the start period.

#include <functional>
#include <memory>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>

#include "action_settings.hpp"

namespace mivo::proc_dev {

// Whether something accepts a connection on the socket at `path` within `timeout`.
boost::asio::awaitable<bool> socket_accepts(std::string path, Millis timeout);

class HealthMonitor : public std::enable_shared_from_this<HealthMonitor> {
public:
    // `report(true)` when the check passes after not passing, `report(false)` once it has failed
    // for good; never after cancel().
    using Report = std::function<void(bool healthy)>;

    static std::shared_ptr<HealthMonitor> start(boost::asio::any_io_executor executor,
                                                SocketCheck check, Report report);
    void cancel();

private:
    HealthMonitor(boost::asio::any_io_executor executor, SocketCheck check, Report report);
    boost::asio::awaitable<void> run();

    SocketCheck check_;
    Report report_;
    boost::asio::steady_timer pause_;
    bool cancelled_ = false;
};

}  // namespace mivo::proc_dev
