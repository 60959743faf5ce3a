/*
 * Serves JSON-RPC over HTTP/1.1 on a Unix socket. serve_http accepts connections and spawns one
 * detached serve_connection coroutine for each, all sharing a single copy of the handler.
 * serve_connection reads one request at a time with a fresh parser, guarded by an idle timer that
 * closes the socket on expiry. It hands the request to route, which picks the status and calls the
 * handler, writes the answer, and loops while the connection stays open.
 */
#include "http_server.hpp"

#include <memory>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

namespace mivo::proc_dev {
namespace {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using stream_protocol = asio::local::stream_protocol;
using Request = http::request<http::string_body>;
using Response = http::response<http::string_body>;

// The trailing newline is part of the body, and prepare_payload sets the Content-Length that
// matches it.
Response plain_response(http::status status, unsigned version, bool keep_alive, std::string text) {
    Response response{status, version};
    response.set(http::field::content_type, "text/plain; charset=utf-8");
    response.keep_alive(keep_alive);
    response.body() = std::move(text) + "\n";
    response.prepare_payload();
    return response;
}

Response route(const Request& request, const BodyHandler& handler) {
    const bool keep_alive = request.keep_alive();
    // The target is compared exactly, so "/rpc/" or "/rpc?x=1" also gets 404.
    if (request.target() != "/rpc") {
        return plain_response(http::status::not_found, request.version(), keep_alive,
                              "Not found: JSON-RPC is served on POST /rpc");
    }
    if (request.method() != http::verb::post) {
        Response response = plain_response(http::status::method_not_allowed, request.version(),
                                           keep_alive, "Method not allowed: /rpc takes POST");
        response.set(http::field::allow, "POST");
        return response;
    }
    // The handler sees only the body; no answer (a notification) becomes 204 with an empty body.
    std::optional<std::string> answer = handler(request.body());
    if (!answer) {
        Response response{http::status::no_content, request.version()};
        response.keep_alive(keep_alive);
        response.prepare_payload();
        return response;
    }
    Response response{http::status::ok, request.version()};
    response.set(http::field::content_type, "application/json");
    response.keep_alive(keep_alive);
    response.body() = std::move(*answer);
    response.prepare_payload();
    return response;
}

// Errors that mean the peer went away or the connection was closed: nothing to answer.
bool connection_ended(const boost::system::error_code& error) {
    // A message cut off mid-way counts as ended too: the peer is gone, so no 400 is sent.
    return error == http::error::end_of_stream || error == asio::error::eof ||
           error == asio::error::operation_aborted || error == asio::error::bad_descriptor ||
           error == asio::error::connection_reset || error == asio::error::broken_pipe ||
           error == http::error::partial_message;
}

asio::awaitable<void> serve_connection(std::shared_ptr<stream_protocol::socket> socket,
                                       std::shared_ptr<const BodyHandler> handler,
                                       HttpLimits limits) {
    // One timer is re-armed for each request instead of being created per request.
    asio::steady_timer idle(socket->get_executor());
    boost::beast::flat_buffer buffer;
    for (;;) {
        // A parser reads a single message, so each request gets a new one; the buffer lives on
        // because it may already hold the start of the next request.
        http::request_parser<http::string_body> parser;
        parser.body_limit(limits.max_body_bytes);

        // Read one request; a client that sends nothing for too long is cut off.
        idle.expires_after(limits.idle_timeout);
        // The handler captures the shared socket; closing it on expiry makes the read fail with an
        // error counted as ended, so the loop leaves without an answer.
        idle.async_wait([socket](const boost::system::error_code& error) {
            if (!error) {
                boost::system::error_code ignored;
                socket->close(ignored);
            }
        });
        boost::system::error_code error;
        co_await http::async_read(*socket, buffer, parser,
                                  asio::redirect_error(asio::use_awaitable, error));
        // After a finished read, cancelling stops the timer's handler from closing the now active
        // connection.
        idle.cancel();
        if (error && connection_ended(error)) {
            break;
        }
        if (error) {
            // The request cannot be read as HTTP, or its body is too large: say so and close.
            const bool too_large = error == http::error::body_limit;
            // HTTP/1.1 and no keep-alive are used because the request could not be read; the
            // connection is closed after this answer.
            Response response = plain_response(
                too_large ? http::status::payload_too_large : http::status::bad_request, 11, false,
                too_large ? "Payload too large: the body limit is " +
                                std::to_string(limits.max_body_bytes) + " bytes"
                          : "Bad request: " + error.message());
            // A write error changes nothing here, since the loop ends either way.
            co_await http::async_write(*socket, response,
                                       asio::redirect_error(asio::use_awaitable, error));
            break;
        }

        // Answer it, keeping the connection open when the client asked for that.
        Response response = route(parser.get(), *handler);
        co_await http::async_write(*socket, response,
                                   asio::redirect_error(asio::use_awaitable, error));
        // need_eof is true when the response does not keep the connection alive, as with
        // "Connection: close".
        if (error || response.need_eof()) {
            break;
        }
    }
    boost::system::error_code ignored;
    // Shutting down the sending side before closing lets the peer read the last response to its
    // end.
    socket->shutdown(stream_protocol::socket::shutdown_send, ignored);
    socket->close(ignored);
}

}  // namespace

asio::awaitable<void> serve_http(stream_protocol::acceptor& acceptor, BodyHandler handler,
                                 HttpLimits limits) {
    // The handler is shared, not copied, so every connection calls the same function object.
    auto shared_handler = std::make_shared<const BodyHandler>(std::move(handler));
    asio::steady_timer pause(acceptor.get_executor());
    while (acceptor.is_open()) {
        auto [error, socket] = co_await acceptor.async_accept(asio::as_tuple(asio::use_awaitable));
        // Closing the acceptor is how the loop is stopped; connections already spawned keep
        // running.
        if (error == asio::error::operation_aborted || !acceptor.is_open()) {
            break;
        }
        if (error) {
            // Out of descriptors, say: wait a moment instead of spinning on the failure.
            pause.expires_after(std::chrono::milliseconds(50));
            co_await pause.async_wait(asio::as_tuple(asio::use_awaitable));
            continue;
        }
        // Held by a shared pointer because the idle timer's handler needs the socket as well as
        // the connection coroutine.
        auto connection = std::make_shared<stream_protocol::socket>(std::move(socket));
        asio::co_spawn(acceptor.get_executor(),
                       serve_connection(std::move(connection), shared_handler, limits),
                       asio::detached);
    }
}

}  // namespace mivo::proc_dev
