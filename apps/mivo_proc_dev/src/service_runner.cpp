/*
 * Drives one service's processes through its phases on one executor. restart and stop cancel
 * health monitors and pending restart timers, signal every live process, then call advance, which
 * only moves on once no slot still holds a process. Process ends and health results come back
 * through callbacks that hold a weak pointer and a LaunchRef. current() drops any event whose
 * epoch, slot or launch number no longer matches, so late events from replaced slots or earlier
 * launches change nothing. After an exit in the active phase, after_exit either schedules a
 * relaunch on a timer or fails the whole service.
 */
#include "service_runner.hpp"

#include <algorithm>

#include <fmt/format.h>

namespace mivo::proc_dev {

ServiceRunner::ServiceRunner(std::string name, Supervision supervision)
    : name_(std::move(name)), supervision_(std::move(supervision)) {}

// The new actions wait in pending_; advance returns at once while any old process remains, and
// each later process_gone calls advance again, so the new run starts only after the last old
// process has ended. From created, with no processes, it starts here.
std::int64_t ServiceRunner::restart(std::vector<ActionSettings> actions) {
    ++run_id_;
    restarts_ = 0;
    phase_ = Phase::restarting;
    pending_ = std::move(actions);
    stop_slots();
    advance();
    return run_id_;
}

// Clearing pending_ means a restart still waiting for old processes never starts its actions. With
// nothing left running, advance moves straight to exited.
std::int64_t ServiceRunner::stop() {
    phase_ = Phase::stopping;
    pending_.clear();
    const std::int64_t signalled = stop_slots();
    advance();
    return signalled;
}

ServiceStatus ServiceRunner::status() const {
    ServiceStatus status;
    status.restarts = restarts_;
    status.run_id = run_id_;
    switch (phase_) {
        case Phase::created:
            status.state = "created";
            break;
        case Phase::restarting:
            status.state = "starting";
            break;
        case Phase::failed:
            status.state = "failed";
            break;
        case Phase::stopping:
            status.state = "stopping";
            break;
        case Phase::exited:
            status.state = "exited";
            break;
        // A slot whose process ended and is waiting on its restart timer has no process, so the
        // service reads "starting" then. An empty checks_passed counts as passed.
        case Phase::active: {
            bool all_up = true;
            for (const Slot& slot : slots_) {
                const bool checks_ok = std::find(slot.checks_passed.begin(), slot.checks_passed.end(),
                                                 false) == slot.checks_passed.end();
                all_up = all_up && slot.process && !slot.process->gone() && checks_ok;
            }
            status.state = all_up ? "running" : "starting";
            if (!slots_.empty() && slots_.front().process) {
                status.pid = slots_.front().process->pid();
            }
            break;
        }
    }
    return status;
}

bool ServiceRunner::has_processes() const {
    for (const Slot& slot : slots_) {
        if (slot.process) {
            return true;
        }
    }
    return false;
}

// Only processes not yet gone are signalled and counted. slot.process stays set until process_gone
// resets it, so has_processes stays true until every end has been reported.
std::int64_t ServiceRunner::stop_slots() {
    std::int64_t signalled = 0;
    for (Slot& slot : slots_) {
        cancel_watching(slot);
        slot.restart_timer.reset();  // a pending restart is dropped
        if (slot.process && !slot.process->gone()) {
            slot.process->stop();
            ++signalled;
        }
    }
    return signalled;
}

void ServiceRunner::cancel_watching(Slot& slot) {
    for (auto& monitor : slot.monitors) {
        monitor->cancel();
    }
    slot.monitors.clear();
    // Stale results are dropped so status() cannot count checks of a process that has ended.
    slot.checks_passed.clear();
}

// Moves on from a waiting phase once the last process is gone.
void ServiceRunner::advance() {
    // slot.process is reset only in process_gone, so this waits for the end of every process.
    if (has_processes()) {
        return;
    }
    if (phase_ == Phase::restarting) {
        slots_.clear();
        // Slot indexes are reused by the new run, so the epoch bump is what makes callbacks from
        // the old slots fail current().
        ++epoch_;
        for (ActionSettings& settings : pending_) {
            slots_.push_back(Slot{std::move(settings), {}, {}, {}, {}, 0, 0});
        }
        pending_.clear();
        phase_ = Phase::active;
        note(fmt::format("service {} starting (run {})", name_, run_id_));
        // The loop stops early when a launch fails, because fail sets phase_ to failed and stops
        // the slots already started.
        for (std::size_t i = 0; i < slots_.size() && phase_ == Phase::active; ++i) {
            launch(i);
        }
    } else if (phase_ == Phase::stopping) {
        phase_ = Phase::exited;
        note(fmt::format("service {} stopped", name_));
    }
}

void ServiceRunner::launch(std::size_t index) {
    Slot& slot = slots_[index];
    // Each launch gets a fresh number, so events from a slot's earlier process are ignored. The
    // callbacks hold only a weak pointer, which lets the runner be destroyed while they are
    // pending.
    const LaunchRef ref{epoch_, index, ++slot.launch};
    std::weak_ptr<ServiceRunner> weak = weak_from_this();
    auto started = ManagedProcess::start(
        supervision_.executor, *supervision_.reaper, supervision_.sink, slot.settings,
        [weak, ref](const ProcessEnd& end) {
            if (auto self = weak.lock()) {
                self->process_gone(ref, end);
            }
        });
    if (!started) {
        fail(fmt::format("action {}: {}", slot.settings.name, started.error()));
        return;
    }
    slot.process = std::move(*started);
    note(fmt::format("action {} started (pid {})", slot.settings.name, slot.process->pid()));
    // One flag per check, each false until its monitor reports healthy, so status stays "starting"
    // until every check has passed.
    slot.checks_passed.assign(slot.settings.checks.size(), false);
    for (std::size_t check = 0; check < slot.settings.checks.size(); ++check) {
        slot.monitors.push_back(HealthMonitor::start(
            supervision_.executor, slot.settings.checks[check], [weak, ref, check](bool healthy) {
                if (auto self = weak.lock()) {
                    self->health_changed(ref, check, healthy);
                }
            }));
    }
}

void ServiceRunner::fail(std::string_view reason) {
    note(fmt::format("service {} failed: {}", name_, reason));
    phase_ = Phase::failed;
    stop_slots();
}

bool ServiceRunner::current(LaunchRef ref) const {
    return ref.epoch == epoch_ && ref.slot < slots_.size() && slots_[ref.slot].launch == ref.launch;
}

void ServiceRunner::process_gone(LaunchRef ref, const ProcessEnd& end) {
    if (!current(ref)) {
        return;
    }
    Slot& slot = slots_[ref.slot];
    note(fmt::format("action {} (pid {}) {}", slot.settings.name,
                     slot.process ? slot.process->pid() : 0, describe_end(end.wait_status)));
    slot.process.reset();
    cancel_watching(slot);
    if (phase_ == Phase::active) {
        // Outside active (restarting, stopping or failed) an end only counts towards advance,
        // never towards a restart.
        after_exit(ref.slot, end);
    } else {
        advance();
    }
}

void ServiceRunner::after_exit(std::size_t index, const ProcessEnd& end) {
    Slot& slot = slots_[index];
    const RestartSettings& restart = slot.settings.restart;
    // With stability_period 60000 ms, a process that ran 61000 ms starts over at zero restarts.
    if (restart.stability_period && end.ran_for >= *restart.stability_period) {
        slot.restarts = 0;  // it ran long enough to count as stable: a fresh set of attempts
    }
    // With max_attempts 0, the first exit fails the service; with 4, exits find restarts 0 to 3
    // and are restarted, and the fifth exit fails it.
    if (slot.restarts >= restart.max_attempts) {
        fail(fmt::format("action {} gave up after {} restart(s)", slot.settings.name, slot.restarts));
        return;
    }
    // The delay is computed from the count before it is increased, so the first restart uses
    // attempt 0, the plain delay.
    const Millis delay = restart_delay(restart, slot.restarts);
    ++slot.restarts;
    ++restarts_;
    note(fmt::format("action {} restarts in {} ms (restart {} of {})", slot.settings.name,
                     delay.count(), slot.restarts, restart.max_attempts));
    const LaunchRef ref{epoch_, index, slot.launch};
    slot.restart_timer = std::make_unique<boost::asio::steady_timer>(supervision_.executor, delay);
    slot.restart_timer->async_wait(
        [weak = weak_from_this(), ref](const boost::system::error_code& error) {
            auto self = weak.lock();
            // stop_slots resets the timer, and destroying a steady_timer cancels its wait with an
            // error, so a dropped restart never launches. The phase check covers a service that
            // failed meanwhile.
            if (error || !self || !self->current(ref) || self->phase_ != Phase::active) {
                return;
            }
            self->launch(ref.slot);
        });
}

// An unhealthy result does not restart the process directly; it stops it, and the resulting
// process_gone runs the usual restart path through after_exit.
void ServiceRunner::health_changed(LaunchRef ref, std::size_t check, bool healthy) {
    if (!current(ref) || phase_ != Phase::active) {
        return;
    }
    Slot& slot = slots_[ref.slot];
    if (check < slot.checks_passed.size()) {
        slot.checks_passed[check] = healthy;
    }
    if (healthy) {
        note(fmt::format("action {} passed its health check on {}", slot.settings.name,
                         slot.settings.checks[check].socket_path));
        return;
    }
    note(fmt::format("action {} failed its health check on {}; stopping it", slot.settings.name,
                     slot.settings.checks[check].socket_path));
    if (slot.process) {
        slot.process->stop();  // once gone, it is restarted like any process that exited
    }
}

void ServiceRunner::note(std::string_view text) const { supervision_.sink->note(text); }

}  // namespace mivo::proc_dev
