#pragma once
// A small HTTP/1.1 server for JSON-RPC on a Unix socket: POST /rpc carries a request body to the
// handler and its answer back; any other path gets 404, any other method on /rpc 405, a body over
// the limit 413 and a malformed request 400. Each connection is served on its own, with
// keep-alive, and one that stays idle too long is closed.

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/local/stream_protocol.hpp>

namespace mivo::proc_dev {

// The response body for a request body, or nothing for "no content" (a JSON-RPC notification).
using BodyHandler = std::function<std::optional<std::string>(std::string_view body)>;

struct HttpLimits {
    std::size_t max_body_bytes = 1024 * 1024;
    std::chrono::milliseconds idle_timeout{30000};  // waiting for (the rest of) a request
};

// Accepts connections until the acceptor is closed; the handler runs on the acceptor's executor.
boost::asio::awaitable<void> serve_http(boost::asio::local::stream_protocol::acceptor& acceptor,
                                        BodyHandler handler, HttpLimits limits = {});

}  // namespace mivo::proc_dev
