#pragma once

// The one error type of the transport. Every fallible operation of the library returns it inside
// std::expected; callers show it to users through display().

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace mivo::rpc {

// Declared in this order on purpose: the order is part of the type's contract.
enum class OpenRpcErrorKind { Connection, Serialization, Deserialization, Transport, Rpc, Timeout, InvalidResponse };

class OpenRpcError {
public:
    static OpenRpcError connection(std::string text);
    static OpenRpcError serialization(std::string text);
    static OpenRpcError deserialization(std::string text);
    static OpenRpcError transport(std::string text);
    static OpenRpcError rpc(std::int64_t code, std::string message, std::optional<nlohmann::json> data);
    static OpenRpcError timeout(std::string text);
    static OpenRpcError invalid_response(std::string text);

    OpenRpcErrorKind kind() const { return kind_; }
    // The carried text; for Rpc the server's message.
    const std::string& text() const { return text_; }
    // Rpc only (0 and empty for the other kinds).
    std::int64_t code() const { return code_; }
    const std::optional<nlohmann::json>& data() const { return data_; }

    // The text users see, e.g. "Connection error: ..." or "RPC error -32601: Method not found".
    std::string display() const;
    std::string to_string() const { return display(); }

    friend bool operator==(const OpenRpcError&, const OpenRpcError&) = default;

private:
    OpenRpcError(OpenRpcErrorKind kind, std::string text) : kind_(kind), text_(std::move(text)) {}

    OpenRpcErrorKind kind_;
    std::string text_;
    std::int64_t code_ = 0;
    std::optional<nlohmann::json> data_;
};

// A JSON writer failure (nlohmann's exception text) is always a Serialization error.
OpenRpcError from_json_writer_failure(const std::exception& failure);

// How the URL-mode HTTP client classifies one of its failures.
struct HttpClientFailure {
    bool timed_out = false;
    bool connect_failed = false;
    std::string description;
};

// Timeout first, then Connection, otherwise Transport; the description is carried unchanged.
OpenRpcError from_http_client_failure(HttpClientFailure failure);

}  // namespace mivo::rpc
