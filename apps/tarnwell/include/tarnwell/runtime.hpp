#pragma once

#include <expected>
#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>

namespace tarnwell {

// The asynchronous runtime every supervisor exchange runs on: a pool of worker threads, one per
// processor, serving sockets and timers. The main thread blocks on one top-level task.
class Runtime {
   public:
    // Starts the worker threads; the error is the cause when they cannot be started.
    static std::expected<std::unique_ptr<Runtime>, std::string> build();

    boost::asio::thread_pool::executor_type executor() { return pool_.get_executor(); }

    // Runs `task` on the pool and blocks the calling thread until it completes.
    template <class T>
    T block_on(boost::asio::awaitable<T> task) {
        return boost::asio::co_spawn(pool_, std::move(task), boost::asio::use_future).get();
    }

   private:
    explicit Runtime(std::size_t threads) : pool_(threads) {}

    boost::asio::thread_pool pool_;
};

}  // namespace tarnwell
