/*
 * Builds the transport's error values. Each factory stores a kind and a text. rpc() also keeps the
 * server's code and any non-null data, and display() turns the value into one prefixed line. The
 * two converters at the end map a JSON writer exception to a Serialization error, and an HTTP
 * client failure to Timeout, Connection or Transport. Timeout is checked first.
 */
#include "openrpc/error.hpp"

#include <fmt/format.h>

namespace mivo::rpc {

OpenRpcError OpenRpcError::connection(std::string text) { return {OpenRpcErrorKind::Connection, std::move(text)}; }
OpenRpcError OpenRpcError::serialization(std::string text) { return {OpenRpcErrorKind::Serialization, std::move(text)}; }
OpenRpcError OpenRpcError::deserialization(std::string text) { return {OpenRpcErrorKind::Deserialization, std::move(text)}; }
OpenRpcError OpenRpcError::transport(std::string text) { return {OpenRpcErrorKind::Transport, std::move(text)}; }
OpenRpcError OpenRpcError::timeout(std::string text) { return {OpenRpcErrorKind::Timeout, std::move(text)}; }
OpenRpcError OpenRpcError::invalid_response(std::string text) { return {OpenRpcErrorKind::InvalidResponse, std::move(text)}; }

// Only the Rpc kind sets code_ and data_, so the other kinds display without them.
OpenRpcError OpenRpcError::rpc(std::int64_t code, std::string message, std::optional<nlohmann::json> data) {
    OpenRpcError error{OpenRpcErrorKind::Rpc, std::move(message)};
    error.code_ = code;
    // A null datum means "no data", so it never shows in the display.
    if (data && !data->is_null()) {
        error.data_ = std::move(data);
    }
    return error;
}

// Rpc leaves the switch and is formatted below. For example, code -32601 with message "Method not
// found" and no data gives "RPC error -32601: Method not found".
std::string OpenRpcError::display() const {
    switch (kind_) {
        case OpenRpcErrorKind::Connection: return "Connection error: " + text_;
        case OpenRpcErrorKind::Serialization: return "Serialization error: " + text_;
        case OpenRpcErrorKind::Deserialization: return "Deserialization error: " + text_;
        case OpenRpcErrorKind::Transport: return "Transport error: " + text_;
        case OpenRpcErrorKind::Timeout: return "Timeout: " + text_;
        case OpenRpcErrorKind::InvalidResponse: return "Invalid response: " + text_;
        case OpenRpcErrorKind::Rpc: break;
    }
    std::string shown = fmt::format("RPC error {}: {}", code_, text_);
    if (data_) {
        // Compact, as on the wire; replace keeps a stray bad byte from turning display into a throw.
        shown += " (data: " + data_->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + ")";
    }
    return shown;
}

OpenRpcError from_json_writer_failure(const std::exception& failure) {
    return OpenRpcError::serialization(failure.what());
}

// A failure marked both timed out and connect-failed becomes Timeout, because that flag is tested
// first.
OpenRpcError from_http_client_failure(HttpClientFailure failure) {
    if (failure.timed_out) {
        return OpenRpcError::timeout(std::move(failure.description));
    }
    if (failure.connect_failed) {
        return OpenRpcError::connection(std::move(failure.description));
    }
    return OpenRpcError::transport(std::move(failure.description));
}

}  // namespace mivo::rpc
