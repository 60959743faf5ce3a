#pragma once

// Where the supervisor listens: the path of its JSON-RPC Unix socket, computed from the
// environment on every call. Nothing here touches the file system.
//
//   MIVO_PROC_SOCKET  the full socket path; wins over everything else
//   MIVO_SOCKET_DIR   the base directory of this family's sockets
//   HOME              the base directory is $HOME/mivo/var/sockets ("/tmp" when HOME is absent)
//
// An unset variable and one that is not valid UTF-8 count as absent; an empty value is used as
// it is.

#include <string>

namespace mivo::proc::socket {

// The base directory of all sockets of this family.
std::string socket_base_dir();

// The supervisor socket inside the base directory: <base>/mivo_proc/rpc.sock.
std::string rpc_path();

// The supervisor socket to use when the caller named none.
std::string default_path();

// The same as default_path().
std::string user_path();

}  // namespace mivo::proc::socket
