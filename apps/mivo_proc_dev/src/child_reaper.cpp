#include "child_reaper.hpp"

#include <sys/wait.h>

#include <csignal>

#include <boost/asio/post.hpp>
#include <boost/asio/signal_set.hpp>

namespace mivo::proc_dev {

struct ChildReaper::State : std::enable_shared_from_this<State> {
    explicit State(boost::asio::any_io_executor executor) : signals(executor, SIGCHLD) {}

    void wait_next() {
        signals.async_wait([weak = weak_from_this()](const boost::system::error_code& error, int) {
            auto self = weak.lock();
            if (!self || error == boost::asio::error::operation_aborted) {
                return;
            }
            self->collect();
            self->wait_next();
        });
    }

    // One SIGCHLD may stand for several children: collect until none is left.
    void collect() {
        for (;;) {
            int status = 0;
            const pid_t pid = ::waitpid(-1, &status, WNOHANG);
            if (pid <= 0) {
                return;
            }
            const auto found = watched.find(pid);
            if (found == watched.end()) {
                continue;
            }
            ExitHandler handler = std::move(found->second);
            watched.erase(found);
            handler(status);
        }
    }

    boost::asio::signal_set signals;
    std::unordered_map<pid_t, ExitHandler> watched;
};

ChildReaper::ChildReaper(boost::asio::any_io_executor executor)
    : state_(std::make_shared<State>(std::move(executor))) {
    state_->wait_next();
}

ChildReaper::~ChildReaper() {
    boost::system::error_code ignored;
    state_->signals.cancel(ignored);
}

void ChildReaper::watch(pid_t pid, ExitHandler on_exit) {
    state_->watched[pid] = std::move(on_exit);
    // A child that ended before it was watched has had its SIGCHLD already: look once more, later
    // on the executor, so the handler never runs inside this call.
    boost::asio::post(state_->signals.get_executor(), [weak = std::weak_ptr<State>(state_)] {
        if (auto self = weak.lock()) {
            self->collect();
        }
    });
}

}  // namespace mivo::proc_dev
