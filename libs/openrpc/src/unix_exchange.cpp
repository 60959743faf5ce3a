#include "unix_exchange.hpp"

#include <cstdio>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>

#include "reply_reader.hpp"

namespace mivo::rpc::detail {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using local_socket = asio::local::stream_protocol::socket;
constexpr auto as_result = asio::as_tuple(asio::use_awaitable);

namespace {

asio::awaitable<std::expected<local_socket, OpenRpcError>> connect_unix(const std::string& socket_path) {
    local_socket socket{co_await asio::this_coro::executor};
    auto failed = [&](const boost::system::error_code& error) {
        return std::unexpected(OpenRpcError::connection("Failed to connect to " + socket_path + ": " + error.message()));
    };
    boost::system::error_code error;
    asio::local::stream_protocol::endpoint endpoint;
    try {
        // Throws when the path does not fit in a socket address.
        endpoint = asio::local::stream_protocol::endpoint(socket_path);
    } catch (const boost::system::system_error& too_long) {
        co_return failed(too_long.code());
    }
    // Non-blocking from the start, so that reads after a readiness wait never block the thread.
    socket.open(endpoint.protocol(), error);
    if (!error) {
        socket.non_blocking(true, error);
    }
    if (error) {
        co_return failed(error);
    }
    std::tie(error) = co_await socket.async_connect(endpoint, as_result);
    if (error) {
        co_return failed(error);
    }
    co_return socket;
}

// The connection ended in an error: one diagnostic line for whoever watches standard error. The
// call reports its own failure separately.
void report_connection_error(const std::string& description) {
    const std::string line = "OpenRPC transport: connection error: " + description + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
}

}  // namespace

asio::awaitable<std::expected<void, OpenRpcError>> probe_unix(const std::string& socket_path) {
    auto socket = co_await connect_unix(socket_path);
    if (!socket) {
        co_return std::unexpected(std::move(socket.error()));
    }
    boost::system::error_code ignored;
    socket->close(ignored);
    co_return std::expected<void, OpenRpcError>{};
}

asio::awaitable<std::expected<HttpReply, OpenRpcError>> http_post_unix(
    const std::string& socket_path, const std::string& request_path, std::string body) {
    // Connect: a new connection for every exchange.
    auto socket = co_await connect_unix(socket_path);
    if (!socket) {
        co_return std::unexpected(std::move(socket.error()));
    }

    // Send: the two headers in this order, then the length the HTTP layer adds; never chunked.
    http::request<http::string_body> request{http::verb::post, request_path, 11};
    request.set(http::field::content_type, "application/json");
    request.set(http::field::host, "localhost");
    request.body() = std::move(body);
    request.prepare_payload();
    auto [write_error, written] = co_await http::async_write(*socket, request, as_result);
    if (write_error) {
        report_connection_error(write_error.message());
        co_return std::unexpected(OpenRpcError::transport("Request failed: " + write_error.message()));
    }

    // Read head and body, whatever the status, until the reply is complete.
    // Waiting for readiness first spares the read attempt that would find nothing yet: the server
    // has rarely answered by the time the request is out.
    ReplyReader reader;
    auto progress = ReplyReader::Progress::NeedMore;
    while (progress == ReplyReader::Progress::NeedMore) {
        auto [wait_error] = co_await socket->async_wait(local_socket::wait_read, as_result);
        boost::system::error_code read_error = wait_error;
        std::size_t received = 0;
        if (!wait_error) {
            received = socket->read_some(reader.buffer().prepare(16 * 1024), read_error);
            reader.buffer().commit(received);
        }
        if (read_error == asio::error::would_block) {
            continue;
        }
        if (read_error == asio::error::eof) {
            progress = reader.end_of_stream();
        } else if (read_error) {
            progress = reader.fail(read_error);
        } else {
            progress = reader.parse();
        }
    }
    boost::system::error_code ignored;
    socket->close(ignored);
    if (progress == ReplyReader::Progress::Failed) {
        report_connection_error(reader.failure_description());
        co_return std::unexpected(reader.failure());
    }
    co_return reader.take();
}

}  // namespace mivo::rpc::detail
