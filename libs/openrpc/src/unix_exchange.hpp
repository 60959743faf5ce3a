#pragma once

// One HTTP/1.1 exchange over a new Unix-socket connection.

#include <expected>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "openrpc/error.hpp"
#include "openrpc/http_reply.hpp"

namespace mivo::rpc::detail {

// Connects to the socket and closes the connection again without sending anything.
boost::asio::awaitable<std::expected<void, OpenRpcError>> probe_unix(const std::string& socket_path);

// POST {request_path} with the body; the reply whatever its status, or the Connection/Transport
// error of the step that failed.
boost::asio::awaitable<std::expected<HttpReply, OpenRpcError>> http_post_unix(
    const std::string& socket_path, const std::string& request_path, std::string body);

}  // namespace mivo::rpc::detail
