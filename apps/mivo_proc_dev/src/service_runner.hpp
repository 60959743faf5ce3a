#pragma once
// Runs one service: starts each of its process actions, restarts them by their retry settings,
// watches their health checks and stops them. Everything happens on one executor; the runner is
// never touched from another thread.
//
// Phases and the state each one reports:
//   created     never started                                   "created"
//   restarting  waiting for the previous processes to be gone   "starting"
//   active      processes started; "running" once every one runs and passes its checks,
//               "starting" before that and while one waits for its restart
//   failed      a program could not be executed, or one used up its restarts; the others are
//               being stopped                                   "failed"
//   stopping    stop signal sent, processes not yet all gone    "stopping"
//   exited      every process gone after a stop                 "exited"

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/steady_timer.hpp>

#include "action_settings.hpp"
#include "child_reaper.hpp"
#include "health_monitor.hpp"
#include "managed_process.hpp"
#include "output_sink.hpp"

namespace mivo::proc_dev {

// What every runner shares: where it runs, who collects its children, where output goes.
struct Supervision {
    boost::asio::any_io_executor executor;
    ChildReaper* reaper = nullptr;
    std::shared_ptr<OutputSink> sink;
};

struct ServiceStatus {
    std::string state;
    std::optional<pid_t> pid;     // the first action's process while the service is up
    std::int64_t restarts = 0;    // restarts of processes since the last "service.restart"
    std::int64_t run_id = 0;      // counts "service.restart" requests
};

class ServiceRunner : public std::enable_shared_from_this<ServiceRunner> {
public:
    ServiceRunner(std::string name, Supervision supervision);

    // Stops whatever runs, then starts `actions` (at least one) once it is all gone. Returns the
    // new run's number.
    std::int64_t restart(std::vector<ActionSettings> actions);
    // Stops whatever runs; returns how many process groups were sent the stop signal.
    std::int64_t stop();

    ServiceStatus status() const;
    bool has_processes() const;

private:
    enum class Phase { created, restarting, active, failed, stopping, exited };

    struct Slot {
        ActionSettings settings;
        std::shared_ptr<ManagedProcess> process;  // null while no process runs for the action
        std::vector<std::shared_ptr<HealthMonitor>> monitors;
        std::vector<bool> checks_passed;
        std::unique_ptr<boost::asio::steady_timer> restart_timer;
        std::int64_t restarts = 0;
        std::uint64_t launch = 0;  // numbers the slot's launches, so late events can be told apart
    };

    // Identifies the launch an event belongs to; events for an older one are dropped.
    struct LaunchRef {
        std::uint64_t epoch;
        std::size_t slot;
        std::uint64_t launch;
    };

    std::int64_t stop_slots();
    void cancel_watching(Slot& slot);
    void advance();
    void launch(std::size_t index);
    void fail(std::string_view reason);
    void process_gone(LaunchRef ref, const ProcessEnd& end);
    void health_changed(LaunchRef ref, std::size_t check, bool healthy);
    void after_exit(std::size_t index, const ProcessEnd& end);
    bool current(LaunchRef ref) const;
    void note(std::string_view text) const;

    std::string name_;
    Supervision supervision_;
    Phase phase_ = Phase::created;
    std::vector<Slot> slots_;
    std::vector<ActionSettings> pending_;  // the actions to start once the old ones are gone
    std::uint64_t epoch_ = 0;              // bumped whenever slots_ is replaced
    std::int64_t run_id_ = 0;
    std::int64_t restarts_ = 0;
};

}  // namespace mivo::proc_dev
