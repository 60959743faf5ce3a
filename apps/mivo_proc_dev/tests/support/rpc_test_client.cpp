/*
 * Gives tests a blocking way to talk to a server over a Unix-domain socket, in three layers.
 * raw_exchange connects, writes the given bytes and reads back one HTTP response. http_request
 * serializes a Beast HTTP/1.1 request into such bytes. rpc_call wraps a JSON-RPC 2.0 envelope in a
 * POST to /rpc, and rpc_result and service_status pick its "result". Each exchange opens its own
 * io_context and socket, so calls share no state. Failed exchanges come back as nullopt or a JSON
 * null.
 */
#include "support/rpc_test_client.hpp"

#include <gtest/gtest.h>

#include <sstream>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

namespace mivo::proc_dev::testing {
namespace {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using stream_protocol = asio::local::stream_protocol;

// Reads one response; any read or parse error, including the peer closing before a full response,
// yields nullopt. A missing Allow or Content-Type header reads as an empty string.
std::optional<HttpReply> read_reply(stream_protocol::socket& socket) {
    boost::beast::flat_buffer buffer;
    http::response<http::string_body> response;
    boost::system::error_code error;
    http::read(socket, buffer, response, error);
    if (error) {
        return std::nullopt;
    }
    HttpReply reply;
    reply.status = static_cast<int>(response.result_int());
    reply.body = response.body();
    reply.allow = std::string(response[http::field::allow]);
    reply.content_type = std::string(response[http::field::content_type]);
    return reply;
}

}  // namespace

// The socket closes when it leaves scope after the reply is read. The bytes go out unchanged, so
// malformed HTTP reaches the server exactly as written.
std::optional<HttpReply> raw_exchange(const std::string& socket_path, const std::string& bytes) {
    asio::io_context io;
    stream_protocol::socket socket(io);
    boost::system::error_code error;
    socket.connect(stream_protocol::endpoint(socket_path), error);
    if (error) {
        return std::nullopt;
    }
    asio::write(socket, asio::buffer(bytes), error);
    if (error) {
        return std::nullopt;
    }
    return read_reply(socket);
}

std::optional<HttpReply> http_request(const std::string& socket_path, const std::string& method,
                                      const std::string& target, const std::string& body) {
    // The 11 is HTTP/1.1 in Beast's version numbering; prepare_payload below fills the length
    // header from the body.
    http::request<http::string_body> request{http::string_to_verb(method), target, 11};
    request.set(http::field::host, "localhost");
    request.set(http::field::content_type, "application/json");
    request.body() = body;
    request.prepare_payload();
    std::ostringstream text;
    text << request;
    return raw_exchange(socket_path, text.str());
}

nlohmann::json rpc_call(const std::string& socket_path, const std::string& method,
                        const nlohmann::json& params, int id) {
    // For example, method "service.status" with params {"name":"x"} is sent as
    // {"id":1,"jsonrpc":"2.0","method":"service.status","params":{"name":"x"}}, because nlohmann's
    // default object keeps its keys sorted.
    nlohmann::json request = {{"jsonrpc", "2.0"}, {"method", method}, {"params", params}, {"id", id}};
    const auto reply = http_request(socket_path, "POST", "/rpc", request.dump());
    if (!reply || reply->status != 200) {
        return nullptr;
    }
    // Parsing without exceptions turns an unparsable body into a discarded value rather than null.
    // A 200 reply that carries a JSON-RPC error object is returned as that object.
    return nlohmann::json::parse(reply->body, nullptr, false);
}

nlohmann::json rpc_result(const std::string& socket_path, const std::string& method,
                          const nlohmann::json& params) {
    const nlohmann::json response = rpc_call(socket_path, method, params);
    // A non-200 status, a JSON-RPC error object or a discarded parse all land here. ADD_FAILURE
    // marks the test failed but lets it go on, so callers still get null back.
    if (!response.is_object() || !response.contains("result")) {
        ADD_FAILURE() << method << " failed: " << response.dump();
        return nullptr;
    }
    return response["result"];
}

// Unlike rpc_result, a missing result records no test failure, so a call made before the service
// exists leaves the test passing.
nlohmann::json service_status(const std::string& socket_path, const std::string& service) {
    const nlohmann::json response = rpc_call(socket_path, "service.status", {{"name", service}});
    if (!response.is_object() || !response.contains("result")) {
        return nullptr;
    }
    return response["result"];
}

}  // namespace mivo::proc_dev::testing
