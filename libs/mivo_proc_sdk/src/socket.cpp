/*
 * Paths are derived afresh on each call; with only HOME=/home/u set, default_path() gives
 * /home/u/mivo/var/sockets/mivo_proc/rpc.sock.
 */
#include "mivo_proc_sdk/socket.hpp"

#include <optional>

#include "mivo_proc_sdk/env.hpp"
#include "mivo_proc_sdk/paths.hpp"

namespace mivo::proc::socket {

std::string socket_base_dir() {
    if (std::optional<std::string> dir = env_text("MIVO_SOCKET_DIR")) {
        return *dir;
    }
    // An empty HOME yields the relative path "mivo/var/sockets", since join_path adds no slash
    // after an empty left part.
    const std::string home = env_text("HOME").value_or("/tmp");
    return join_path(home, "mivo/var/sockets");
}

std::string rpc_path() {
    return join_path(join_path(socket_base_dir(), "mivo_proc"), "rpc.sock");
}

std::string default_path() {
    if (std::optional<std::string> path = env_text("MIVO_PROC_SOCKET")) {
        return *path;
    }
    return rpc_path();
}

std::string user_path() {
    return default_path();
}

}  // namespace mivo::proc::socket
