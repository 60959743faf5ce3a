/*
 * Starts an action's program in its own process group and turns the leader's exit, together with
 * the emptying of the group, into a single on_gone report. start launches the group, registers
 * leader_ended with the reaper and starts two detached output readers. leader_ended records the
 * wait status and hands over to check_group, which either finishes or stops the remaining members
 * and re-checks every group_poll_interval until the group is empty. A requested stop and a leader
 * that leaves members behind share begin_stop, which sends the stop signal once and arms a SIGKILL
 * timer.
 */
#include "managed_process.hpp"

#include <sys/wait.h>

#include <csignal>

#include <fmt/format.h>

#include "output_capture.hpp"
#include "process_group.hpp"

namespace mivo::proc_dev {

std::expected<std::shared_ptr<ManagedProcess>, std::string> ManagedProcess::start(
    boost::asio::any_io_executor executor, ChildReaper& reaper, std::shared_ptr<OutputSink> sink,
    const ActionSettings& settings, GoneHandler on_gone) {
    // A launch failure returns before anything is registered, so no watch and no reader is left
    // behind.
    auto launched = launch_group(LaunchRequest{settings.script, settings.env, settings.dir});
    if (!launched) {
        return std::unexpected(std::move(launched.error()));
    }
    // Built with new because the constructor is private, which make_shared cannot reach.
    std::shared_ptr<ManagedProcess> process(new ManagedProcess(
        executor, launched->pid, settings.stop_signal, settings.stop_timeout, std::move(on_gone)));
    // The callback holds a shared pointer, so the process object stays alive for as long as the
    // reaper keeps the callback, even after the caller drops its own pointer.
    reaper.watch(launched->pid, [process](int wait_status) { process->leader_ended(wait_status); });
    // The readers are detached and hold no reference to this object; stop() does not end them,
    // they end with their pipes.
    capture_output(executor, std::move(launched->stdout_read), settings.name,
                   OutputStream::standard_output, sink);
    capture_output(executor, std::move(launched->stderr_read), settings.name,
                   OutputStream::standard_error, sink);
    return process;
}

ManagedProcess::ManagedProcess(boost::asio::any_io_executor executor, pid_t pid, int stop_signal,
                               std::chrono::milliseconds stop_timeout, GoneHandler on_gone)
    : pid_(pid),
      stop_signal_(stop_signal),
      stop_timeout_(stop_timeout),
      on_gone_(std::move(on_gone)),
      kill_timer_(executor),
      poll_timer_(executor),
      started_at_(std::chrono::steady_clock::now()) {}

// stop_requested_ is set only while the group still exists, so a stop after the end leaves the
// report as it was.
void ManagedProcess::stop() {
    if (!gone_) {
        stop_requested_ = true;
    }
    begin_stop();
}

// The stopping_ guard makes this one-shot: the stop signal goes out at most once, whichever of the
// two callers came first.
void ManagedProcess::begin_stop() {
    if (gone_ || stopping_) {
        return;
    }
    stopping_ = true;
    signal_group(pid_, stop_signal_);
    kill_timer_.expires_after(stop_timeout_);
    // A cancel from finish wakes this with an error and nothing is sent; the gone_ check covers a
    // handler already queued when the group vanished.
    kill_timer_.async_wait([self = shared_from_this()](const boost::system::error_code& error) {
        if (!error && !self->gone_) {
            signal_group(self->pid_, SIGKILL);
        }
    });
}

// The reported wait status is the leader's, even when other members of the group end later.
void ManagedProcess::leader_ended(int wait_status) {
    leader_reaped_ = true;
    wait_status_ = wait_status;
    check_group();
}

// Example: the leader exits while a background child still runs, so begin_stop signals the group
// and the check repeats every 20 ms until kill(-pgid, 0) fails, then finish reports.
void ManagedProcess::check_group() {
    if (!group_has_members(pid_)) {
        finish();
        return;
    }
    // Members outlived the leader: they go the way a stop goes, then are waited for.
    begin_stop();
    poll_timer_.expires_after(group_poll_interval);
    poll_timer_.async_wait([self = shared_from_this()](const boost::system::error_code& error) {
        if (!error) {
            self->check_group();
        }
    });
}

// on_gone_ is cleared explicitly because a moved-from std::function is not guaranteed empty; this
// keeps the handler to one call even if finish is reached again.
void ManagedProcess::finish() {
    gone_ = true;
    kill_timer_.cancel();
    // ran_for runs from construction, just after the spawn, to the moment the whole group is gone,
    // not to the leader's exit.
    ProcessEnd end{wait_status_, stop_requested_, std::chrono::steady_clock::now() - started_at_};
    if (auto handler = std::move(on_gone_)) {
        on_gone_ = nullptr;
        handler(end);
    }
}

// A leader that called exit(3) gives "exited with status 3"; one ended by SIGKILL gives "killed by
// signal 9"; any other status is shown as the raw number.
std::string describe_end(int wait_status) {
    if (WIFEXITED(wait_status)) {
        return fmt::format("exited with status {}", WEXITSTATUS(wait_status));
    }
    if (WIFSIGNALED(wait_status)) {
        return fmt::format("killed by signal {}", WTERMSIG(wait_status));
    }
    return fmt::format("ended (wait status {})", wait_status);
}

}  // namespace mivo::proc_dev
