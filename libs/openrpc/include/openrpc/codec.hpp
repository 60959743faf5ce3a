#pragma once

// How the transport turns caller records into JSON and back. A record type takes part in calls
// by providing two functions in its own namespace, found by argument-dependent lookup:
//
//   nlohmann::ordered_json to_rpc_json(const P& params);
//       the params record as a JSON value, members in wire order;
//
//   std::expected<R, std::string> from_rpc_json(const nlohmann::json& result,
//                                                std::type_identity<R>);
//       the result record read from the response's "result" value, or the reader's error text.

#include <expected>
#include <string>
#include <type_traits>

#include <nlohmann/json.hpp>

namespace mivo::rpc {

template <class P>
concept RpcParams = requires(const P& params) {
    { to_rpc_json(params) } -> std::convertible_to<nlohmann::ordered_json>;
};

template <class R>
concept RpcResult = requires(const nlohmann::json& value) {
    { from_rpc_json(value, std::type_identity<R>{}) } -> std::same_as<std::expected<R, std::string>>;
};

}  // namespace mivo::rpc
