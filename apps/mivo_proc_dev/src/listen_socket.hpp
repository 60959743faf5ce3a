#pragma once
// Taking over a Unix socket path to listen on. A path that something still answers on is left
// alone (another server runs there); a socket file that nothing answers on is a leftover of a
// server that died, and is replaced. A path that is not a socket is never removed.

#include <sys/types.h>

#include <expected>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/local/stream_protocol.hpp>

namespace mivo::proc_dev {

struct Listener {
    boost::asio::local::stream_protocol::acceptor acceptor;
    std::string path;
    ino_t inode = 0;  // of the socket file we created, so that only ours is removed
};

// Creates the socket's directory when missing, then listens on `path`. The failure text says
// what is in the way.
std::expected<Listener, std::string> listen_on(boost::asio::any_io_executor executor,
                                               const std::string& path);

// Closes the listener and removes its socket file if it is still the one we created.
void close_and_remove(Listener& listener);

}  // namespace mivo::proc_dev
