/*
 * Claims a Unix socket path and releases it. listen_on checks the path, creates missing parent
 * directories, refuses a non-socket file or a socket that a server still answers on, removes a
 * stale socket file, then binds and listens. It records the new file's inode in the Listener.
 * close_and_remove uses that inode so a later server's socket at the same path is not removed.
 */
#include "listen_socket.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include <fmt/format.h>

namespace mivo::proc_dev {
namespace {

namespace asio = boost::asio;
using stream_protocol = asio::local::stream_protocol;

// Whether a server accepts connections on the socket file at `endpoint`.
bool someone_answers(asio::any_io_executor executor, const stream_protocol::endpoint& endpoint) {
    stream_protocol::socket probe(executor);
    boost::system::error_code error;
    // A blocking connect; an error means nothing listens there.
    probe.connect(endpoint, error);
    return !error;
}

}  // namespace

std::expected<Listener, std::string> listen_on(asio::any_io_executor executor,
                                               const std::string& path) {
    if (path.empty()) {
        return std::unexpected("the socket path is empty");
    }
    stream_protocol::endpoint endpoint;
    try {
        endpoint = stream_protocol::endpoint(path);
    } catch (const std::exception&) {
        return std::unexpected(fmt::format("the socket path {} is too long for a Unix socket", path));
    }

    const std::filesystem::path parent = std::filesystem::path(path).parent_path();
    if (!parent.empty()) {
        std::error_code error;
        std::filesystem::create_directories(parent, error);
        if (error) {
            return std::unexpected(
                fmt::format("cannot create the directory {}: {}", parent.string(), error.message()));
        }
    }

    struct stat existing {};
    // lstat does not follow links, so a symlink counts as "not a socket" and is refused.
    if (::lstat(path.c_str(), &existing) == 0) {
        if (!S_ISSOCK(existing.st_mode)) {
            return std::unexpected(
                fmt::format("{} exists and is not a socket; not replacing it", path));
        }
        if (someone_answers(executor, endpoint)) {
            return std::unexpected(fmt::format("another server already answers on {}", path));
        }
        // Nothing answers: the file was left behind by a server that is gone.
        if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
            return std::unexpected(fmt::format("cannot remove the stale socket {}: {}", path,
                                               std::strerror(errno)));
        }
    }

    stream_protocol::acceptor acceptor(executor);
    boost::system::error_code error;
    // Each step runs only if the one before succeeded; the first error is reported.
    acceptor.open(endpoint.protocol(), error);
    if (!error) {
        acceptor.bind(endpoint, error);
    }
    if (!error) {
        acceptor.listen(asio::socket_base::max_listen_connections, error);
    }
    if (error) {
        return std::unexpected(fmt::format("cannot listen on {}: {}", path, error.message()));
    }
    struct stat created {};
    ino_t inode = 0;
    // If stat fails the inode stays 0.
    if (::stat(path.c_str(), &created) == 0) {
        inode = created.st_ino;
    }
    return Listener{std::move(acceptor), path, inode};
}

void close_and_remove(Listener& listener) {
    boost::system::error_code ignored;
    listener.acceptor.close(ignored);
    struct stat current {};
    // If the path has since been replaced by another socket, the inode differs and that file
    // stays.
    if (::lstat(listener.path.c_str(), &current) == 0 && S_ISSOCK(current.st_mode) &&
        current.st_ino == listener.inode) {
        ::unlink(listener.path.c_str());
    }
}

}  // namespace mivo::proc_dev
