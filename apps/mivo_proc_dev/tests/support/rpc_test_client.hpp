#pragma once
// A blocking client for tests: raw bytes, HTTP requests and JSON-RPC calls to a Unix socket.

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace mivo::proc_dev::testing {

struct HttpReply {
    int status = 0;
    std::string body;
    std::string allow;         // the Allow header, when present
    std::string content_type;
};

// Sends `method target` with `body`; nothing when the exchange failed.
std::optional<HttpReply> http_request(const std::string& socket_path, const std::string& method,
                                      const std::string& target, const std::string& body);

// Sends raw bytes and reads one HTTP response; nothing when none came.
std::optional<HttpReply> raw_exchange(const std::string& socket_path, const std::string& bytes);

// POST /rpc with a JSON-RPC request; returns the parsed response body (null on any failure).
nlohmann::json rpc_call(const std::string& socket_path, const std::string& method,
                        const nlohmann::json& params, int id = 1);

// The "result" of a call, or a test failure and null.
nlohmann::json rpc_result(const std::string& socket_path, const std::string& method,
                          const nlohmann::json& params);

// The service's status result ("state", "pid", ...), or null when the call failed.
nlohmann::json service_status(const std::string& socket_path, const std::string& service);

}  // namespace mivo::proc_dev::testing
