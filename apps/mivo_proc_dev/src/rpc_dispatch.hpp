#pragma once
// JSON-RPC 2.0 over text, without any I/O: reads a request body (one request or a batch),
// checks the envelope, calls the method registered under its name and writes the response body.
// The standard error codes answer a body that is not JSON (-32700), an envelope that is not a
// request (-32600), an unknown method (-32601) and params a method cannot use (-32602).

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace mivo::proc_dev {

namespace rpc_code {
inline constexpr std::int64_t parse_error = -32700;
inline constexpr std::int64_t invalid_request = -32600;
inline constexpr std::int64_t method_not_found = -32601;
inline constexpr std::int64_t invalid_params = -32602;
inline constexpr std::int64_t internal_error = -32603;
// First code of the range left to servers; used for requests that cannot be carried out.
inline constexpr std::int64_t server_error = -32000;
}  // namespace rpc_code

struct RpcFailure {
    std::int64_t code;
    std::string message;
};

using MethodResult = std::expected<nlohmann::ordered_json, RpcFailure>;
// A method gets the "params" member as it came (null when absent).
using Method = std::function<MethodResult(const nlohmann::json& params)>;

class RpcDispatcher {
public:
    void add(std::string name, Method method);
    // Answers every method name that was not added (used by programs that answer anything).
    void set_fallback(Method method);

    // The response body for a request body, or nothing when every request in it was a
    // notification (no "id") and so gets no answer.
    std::optional<std::string> handle(std::string_view body) const;

private:
    std::optional<nlohmann::ordered_json> handle_one(const nlohmann::json& request) const;

    std::map<std::string, Method, std::less<>> methods_;
    Method fallback_;
};

// A response body carrying an error, with a null id (for answers given before any request was
// read, such as a parse error).
std::string error_body(std::int64_t code, std::string_view message);

}  // namespace mivo::proc_dev
