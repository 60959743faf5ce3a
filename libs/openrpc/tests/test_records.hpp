#pragma once

// Small records of the tests' own that take part in calls through the transport's codec hooks.

#include <expected>
#include <string>
#include <type_traits>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "openrpc/transport.hpp"

namespace rpc_test {

struct Named {
    std::string name;
    int count = 0;
};

inline nlohmann::ordered_json to_rpc_json(const Named& params) {
    nlohmann::ordered_json json;
    json["name"] = params.name;
    json["count"] = params.count;
    return json;
}

struct NoParams {};

inline nlohmann::ordered_json to_rpc_json(const NoParams&) { return nlohmann::ordered_json::object(); }

struct Status {
    std::string state;
    friend bool operator==(const Status&, const Status&) = default;
};

inline std::expected<Status, std::string> from_rpc_json(const nlohmann::json& value, std::type_identity<Status>) {
    if (!value.is_object()) {
        return std::unexpected("expected an object, found " + std::string(value.type_name()));
    }
    auto state = value.find("state");
    if (state == value.end() || !state->is_string()) {
        return std::unexpected(std::string("missing string member \"state\""));
    }
    return Status{state->get<std::string>()};
}

// Takes whatever the result is.
struct AnyValue {
    nlohmann::json value;
};

inline std::expected<AnyValue, std::string> from_rpc_json(const nlohmann::json& value, std::type_identity<AnyValue>) {
    return AnyValue{value};
}

using StatusResult = std::expected<Status, mivo::rpc::OpenRpcError>;

// One "service.status" call on `transport`, awaited. Method and params are named locals: GCC 12
// may destroy a temporary inside a co_await expression twice.
inline boost::asio::awaitable<StatusResult> status_call(const mivo::rpc::OpenRpcTransport& transport,
                                                        Named params) {
    std::string method = "service.status";
    Named local = std::move(params);
    co_return co_await transport.call<Status>(std::move(method), std::move(local));
}

inline boost::asio::awaitable<StatusResult> status_call(const mivo::rpc::OpenRpcTransport& transport) {
    Named params{"tarnwell", 1};
    co_return co_await status_call(transport, std::move(params));
}

}  // namespace rpc_test
