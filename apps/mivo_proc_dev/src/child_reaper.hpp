#pragma once
// Collects the exit of every child process (SIGCHLD, then waitpid until none is left) and tells
// whoever watches that pid. Children nobody watches, such as orphans handed to us as the
// subreaper, are collected and forgotten.

#include <sys/types.h>

#include <functional>
#include <memory>
#include <unordered_map>

#include <boost/asio/any_io_executor.hpp>

namespace mivo::proc_dev {

class ChildReaper {
public:
    using ExitHandler = std::function<void(int wait_status)>;

    // Installs the SIGCHLD handler; create it before the first child is started.
    explicit ChildReaper(boost::asio::any_io_executor executor);
    ~ChildReaper();
    ChildReaper(const ChildReaper&) = delete;
    ChildReaper& operator=(const ChildReaper&) = delete;

    // Calls `on_exit` once, on the executor, when `pid` has ended.
    void watch(pid_t pid, ExitHandler on_exit);

private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace mivo::proc_dev
