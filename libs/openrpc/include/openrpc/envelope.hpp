#pragma once

// The JSON-RPC 2.0 envelopes as they travel on the wire, and the pure functions that write a
// request and read a response. Nothing here does I/O.

#include <cstdint>
#include <exception>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include <nlohmann/json.hpp>

#include "openrpc/codec.hpp"
#include "openrpc/error.hpp"

namespace mivo::rpc {

struct JsonRpcRequest {
    std::string method;
    nlohmann::ordered_json params;
    std::uint64_t id = 0;
};

struct JsonRpcError {
    std::int64_t code = 0;
    std::string message;
    std::optional<nlohmann::json> data;  // absent when missing or null
};

struct JsonRpcResponse {
    std::string jsonrpc;
    std::optional<nlohmann::json> result;  // absent when missing or null
    std::optional<JsonRpcError> error;     // absent when missing or null
    std::uint64_t id = 0;
};

// {"jsonrpc":"2.0","method":...,"params":...,"id":N} with no whitespace. Fails only when a string
// in the params is not valid UTF-8 (Serialization, with the writer's description).
std::expected<std::string, OpenRpcError> write_request(const JsonRpcRequest& request);

// Reads the whole text as one response envelope: object or [jsonrpc, result, error, id] array,
// whitespace around it allowed, nothing after it. Duplicated members at the top level or inside
// "error" are rejected. On failure the text names the problem and its line and column.
std::expected<JsonRpcResponse, std::string> read_response(std::string_view text);

// The decisions taken on a response body before the caller's record is built: unreadable
// envelope, then the error object, then a missing result. Yields the result value otherwise.
std::expected<nlohmann::json, OpenRpcError> read_rpc_result(std::string_view text);

template <RpcResult R>
std::expected<R, OpenRpcError> parse_rpc_response(std::string_view text) {
    auto result = read_rpc_result(text);
    if (!result) {
        return std::unexpected(std::move(result.error()));
    }
    constexpr std::string_view prefix = "Failed to deserialize result: ";
    try {
        auto record = from_rpc_json(*result, std::type_identity<R>{});
        if (!record) {
            return std::unexpected(OpenRpcError::deserialization(std::string(prefix) + record.error()));
        }
        return std::move(*record);
    } catch (const std::exception& failure) {
        // A record reader that throws (e.g. nlohmann's get<>) is reported like one that refuses.
        return std::unexpected(OpenRpcError::deserialization(std::string(prefix) + failure.what()));
    }
}

}  // namespace mivo::rpc
