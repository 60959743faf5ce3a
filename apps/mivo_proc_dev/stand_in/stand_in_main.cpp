// Development stand-in for the managed programs tarnwell_server and tarnwell_ui. The same program
// is built under both names; the name it was started under picks its socket, the one the service
// definition probes: $HOME/mivo/var/sockets/tarnwell/rpc.sock for the server, ui.sock for the UI.
// It answers every JSON-RPC request with a small result and ends cleanly on SIGTERM or SIGINT,
// removing its socket. It does no script work at all.
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <string>
#include <string_view>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <nlohmann/json.hpp>

#include "http_server.hpp"
#include "listen_socket.hpp"
#include "mivo_proc_sdk/env.hpp"
#include "mivo_proc_sdk/paths.hpp"
#include "rpc_dispatch.hpp"

namespace {

namespace asio = boost::asio;
using mivo::proc::join_path;

void say(const std::string& line) {
    std::fputs((line + "\n").c_str(), stdout);
    std::fflush(stdout);  // stdout is a pipe to the supervisor: no line should wait in a buffer
}

std::string program_name(const char* argv0) {
    const std::string_view path = argv0 != nullptr ? argv0 : "";
    const std::size_t slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// The socket the definition gives this program, computed the way the definition computes it.
std::string socket_path_for(std::string_view program) {
    const std::string home = mivo::proc::env_text("HOME").value_or("");
    std::string dir = home;
    for (const char* part : {"mivo", "var", "sockets", "tarnwell"}) {
        dir = join_path(dir, part);
    }
    return join_path(dir, program == "tarnwell_ui" ? "ui.sock" : "rpc.sock");
}

}  // namespace

int main(int /*argc*/, char** argv) {
    std::signal(SIGPIPE, SIG_IGN);
    const std::string program = program_name(argv[0]);
    const std::string path = socket_path_for(program);

    asio::io_context io(1);
    auto listener = mivo::proc_dev::listen_on(io.get_executor(), path);
    if (!listener) {
        std::fprintf(stderr, "%s (stand-in): %s\n", program.c_str(), listener.error().c_str());
        return 1;
    }
    say(program + " (development stand-in) listening on " + path + ", pid " +
        std::to_string(::getpid()));
    for (const char* name : {"RUST_LOG", "TARNWELL_WORKERS", "TARNWELL_FORWARD_LOGS"}) {
        if (auto value = mivo::proc::env_text(name)) {
            say(std::string(name) + "=" + *value);
        }
    }

    mivo::proc_dev::RpcDispatcher dispatcher;
    dispatcher.set_fallback([&program](const nlohmann::json&) -> mivo::proc_dev::MethodResult {
        nlohmann::ordered_json result = nlohmann::ordered_json::object();
        result["ok"] = true;
        result["program"] = program;
        result["stand_in"] = true;
        return result;
    });
    asio::co_spawn(io,
                   mivo::proc_dev::serve_http(
                       listener->acceptor,
                       [&dispatcher](std::string_view body) { return dispatcher.handle(body); }),
                   asio::detached);

    asio::signal_set stop_signals(io, SIGTERM, SIGINT);
    stop_signals.async_wait([&](const boost::system::error_code& error, int signal) {
        if (error) {
            return;
        }
        say(program + " (development stand-in) stopping on signal " + std::to_string(signal));
        mivo::proc_dev::close_and_remove(*listener);
        io.stop();
    });
    io.run();
    return 0;
}
