#pragma once
// One running action: its process group, its captured output, and the way it is stopped. It
// reports once, when the whole group is gone: after the leader has exited and every other member
// of the group has gone too. A leader that exits while members remain has them stopped the same
// way as a requested stop.

#include <sys/types.h>

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/steady_timer.hpp>

#include "action_settings.hpp"
#include "child_reaper.hpp"
#include "output_sink.hpp"

namespace mivo::proc_dev {

struct ProcessEnd {
    int wait_status = 0;              // as waitpid reported the leader's end
    bool stop_requested = false;      // stop() was called before the group was gone
    std::chrono::steady_clock::duration ran_for{};
};

// How often a group whose leader has ended is checked for remaining members.
inline constexpr std::chrono::milliseconds group_poll_interval{20};

class ManagedProcess : public std::enable_shared_from_this<ManagedProcess> {
public:
    using GoneHandler = std::function<void(const ProcessEnd&)>;

    // Starts the action's program; `on_gone` is called once on the executor when the group is gone.
    static std::expected<std::shared_ptr<ManagedProcess>, std::string> start(
        boost::asio::any_io_executor executor, ChildReaper& reaper,
        std::shared_ptr<OutputSink> sink, const ActionSettings& settings, GoneHandler on_gone);

    // Sends the stop signal to the group now and SIGKILL when it is not gone after the stop
    // timeout. Calling it again changes nothing.
    void stop();

    pid_t pid() const { return pid_; }
    bool gone() const { return gone_; }

private:
    ManagedProcess(boost::asio::any_io_executor executor, pid_t pid, int stop_signal,
                   std::chrono::milliseconds stop_timeout, GoneHandler on_gone);

    void begin_stop();
    void leader_ended(int wait_status);
    void check_group();
    void finish();

    pid_t pid_;
    int stop_signal_;
    std::chrono::milliseconds stop_timeout_;
    GoneHandler on_gone_;
    boost::asio::steady_timer kill_timer_;
    boost::asio::steady_timer poll_timer_;
    std::chrono::steady_clock::time_point started_at_;
    bool leader_reaped_ = false;
    bool stop_requested_ = false;  // by the owner, as opposed to members outliving the leader
    bool stopping_ = false;
    bool gone_ = false;
    int wait_status_ = 0;
};

// A human-readable account of how a process ended ("exited with status 3", "killed by signal 9").
std::string describe_end(int wait_status);

}  // namespace mivo::proc_dev
