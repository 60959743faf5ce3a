// mivo_proc_dev: wires the pieces together. Listens on the supervisor socket, serves the five
// methods, and on SIGTERM or SIGINT stops every managed process, removes its socket and ends.
#include <sys/prctl.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <memory>
#include <string>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "child_reaper.hpp"
#include "core/logger/sink.hpp"
#include "http_server.hpp"
#include "listen_socket.hpp"
#include "logger_sink.hpp"
#include "mivo_proc_sdk/socket.hpp"
#include "options.hpp"
#include "rpc_dispatch.hpp"
#include "service_registry.hpp"
#include "supervisor_methods.hpp"

namespace {

namespace asio = boost::asio;
using namespace mivo::proc_dev;

// Stops every service, waits until all their processes are gone, then ends the event loop.
asio::awaitable<void> shut_down(asio::io_context& io, ServiceRegistry& registry) {
    registry.stop_all();
    asio::steady_timer pause(io);
    while (registry.has_processes()) {
        pause.expires_after(std::chrono::milliseconds(20));
        co_await pause.async_wait(asio::use_awaitable);
    }
    io.stop();
}

int serve(const Options& options, std::shared_ptr<mivo::logger::Logger> logger) {
    asio::io_context io(1);
    // Installed before any child exists, so that no exit goes unnoticed.
    ChildReaper reaper(io.get_executor());
    auto sink = std::make_shared<LoggerSink>(std::move(logger));
    ServiceRegistry registry(Supervision{io.get_executor(), &reaper, sink});
    RpcDispatcher dispatcher;
    add_supervisor_methods(dispatcher, registry);

    const std::string path = options.socket_path.value_or(mivo::proc::socket::default_path());
    auto listener = listen_on(io.get_executor(), path);
    if (!listener) {
        std::fprintf(stderr, "mivo_proc_dev: %s\n", listener.error().c_str());
        return 1;
    }
    sink->note("listening on " + path);
    asio::co_spawn(io,
                   serve_http(listener->acceptor,
                              [&dispatcher](std::string_view body) { return dispatcher.handle(body); }),
                   asio::detached);

    asio::signal_set stop_signals(io, SIGTERM, SIGINT);
    stop_signals.async_wait([&](const boost::system::error_code& error, int signal) {
        if (error) {
            return;
        }
        sink->note("signal " + std::to_string(signal) + " received: stopping every service");
        close_and_remove(*listener);
        asio::co_spawn(io, shut_down(io, registry), asio::detached);
    });
    io.run();
    sink->note("stopped");
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const ParsedOptions parsed = parse_options(argc, argv);
    if (!parsed.options) {
        return parsed.exit_code;
    }
    // A client that hangs up must not end the supervisor; errors on its socket are enough.
    std::signal(SIGPIPE, SIG_IGN);
    // Children that a managed program leaves behind come to us to be collected.
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);

    auto logger = mivo::logger::Logger::create(mivo::logger::LoggerConfig::defaults());
    if (!logger) {
        std::fprintf(stderr, "mivo_proc_dev: cannot start the logger: %s\n",
                     logger.error().display().c_str());
        return 1;
    }
    const int status = serve(*parsed.options, *logger);
    (*logger)->flush();
    (*logger)->shutdown();
    return status;
}
