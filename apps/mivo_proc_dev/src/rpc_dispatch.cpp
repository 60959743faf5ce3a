/*
 * Implements the dispatcher: handle parses the body once, sends a single request or each element
 * of a batch through handle_one, and serialises what comes back. handle_one checks the envelope,
 * picks the registered method or else the fallback, turns exceptions into internal errors and
 * drops the answers to notifications. Responses are built as ordered_json, so members come out in
 * the order they are set, with "jsonrpc" first and "id" last.
 */
#include "rpc_dispatch.hpp"

#include <exception>

namespace mivo::proc_dev {
namespace {

using ordered_json = nlohmann::ordered_json;

// Compact output (indent -1) with non-ASCII characters written as they are.
std::string dump(const ordered_json& value) {
    // Strings a method echoes back may hold bytes that are not UTF-8; they are replaced rather
    // than failing the answer.
    return value.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
}

// The request's id, to be echoed unchanged.
ordered_json id_of(const nlohmann::json& id) {
    // Numbers keep their kind, so an id of 18446744073709551615 comes back unchanged. The unsigned
    // test must come first because nlohmann also counts unsigned numbers as integers. Anything
    // else, null included, becomes null.
    if (id.is_string()) {
        return id.get<std::string>();
    }
    if (id.is_number_unsigned()) {
        return id.get<std::uint64_t>();
    }
    if (id.is_number_integer()) {
        return id.get<std::int64_t>();
    }
    if (id.is_number_float()) {
        return id.get<double>();
    }
    return nullptr;
}

ordered_json error_response(const ordered_json& id, std::int64_t code, std::string_view message) {
    ordered_json response = ordered_json::object();
    response["jsonrpc"] = "2.0";
    response["error"] = ordered_json::object();
    response["error"]["code"] = code;
    response["error"]["message"] = std::string(message);
    response["id"] = id;
    return response;
}

// What is wrong with the envelope, or nothing when it is a well-formed request.
std::optional<std::string> envelope_problem(const nlohmann::json& request) {
    if (!request.is_object()) {
        return "Invalid request: expected a JSON object";
    }
    const auto version = request.find("jsonrpc");
    // The version must be exactly the string "2.0"; the number 2.0 or the string "2" is rejected.
    if (version == request.end() || !version->is_string() || *version != "2.0") {
        return "Invalid request: \"jsonrpc\" must be the string \"2.0\"";
    }
    const auto method = request.find("method");
    if (method == request.end() || !method->is_string()) {
        return "Invalid request: \"method\" must be a string";
    }
    const auto id = request.find("id");
    // An absent id is allowed, since it marks a notification; an explicit null is accepted and
    // echoed as null.
    if (id != request.end() && !id->is_string() && !id->is_number() && !id->is_null()) {
        return "Invalid request: \"id\" must be a string, a number or null";
    }
    const auto params = request.find("params");
    // An absent params is allowed; the method then receives null.
    if (params != request.end() && !params->is_object() && !params->is_array()) {
        return "Invalid request: \"params\" must be an object or an array";
    }
    return std::nullopt;
}

}  // namespace

void RpcDispatcher::add(std::string name, Method method) {
    methods_.insert_or_assign(std::move(name), std::move(method));
}

void RpcDispatcher::set_fallback(Method method) { fallback_ = std::move(method); }

std::optional<std::string> RpcDispatcher::handle(std::string_view body) const {
    nlohmann::json parsed;
    try {
        parsed = nlohmann::json::parse(body);
    } catch (const nlohmann::json::exception& error) {
        // A body that is not JSON gets one error with a null id, because no request, and so no id,
        // could be read.
        return error_body(rpc_code::parse_error, std::string("Parse error: ") + error.what());
    }
    if (!parsed.is_array()) {
        // A single notification yields no body at all.
        auto response = handle_one(parsed);
        if (!response) {
            return std::nullopt;
        }
        return dump(*response);
    }
    // An empty array is answered with one invalid-request error, not with an empty batch.
    if (parsed.empty()) {
        return error_body(rpc_code::invalid_request, "Invalid request: empty batch");
    }
    ordered_json responses = ordered_json::array();
    // Each element is handled on its own and answers keep the input order; for example
    // [{"jsonrpc":"2.0","method":"a","id":1}, 5] gives two entries, the second an invalid-request
    // error with a null id.
    for (const auto& request : parsed) {
        if (auto response = handle_one(request)) {
            responses.push_back(std::move(*response));
        }
    }
    // A batch made only of notifications gets no body.
    if (responses.empty()) {
        return std::nullopt;
    }
    return dump(responses);
}

std::optional<ordered_json> RpcDispatcher::handle_one(const nlohmann::json& request) const {
    if (auto problem = envelope_problem(request)) {
        // The id is echoed when it can be read, as the standard asks.
        ordered_json id = nullptr;
        // A bad envelope is answered even without an id; an id of any other type, such as an
        // object, is replaced by null.
        if (request.is_object() && request.contains("id") &&
            (request["id"].is_string() || request["id"].is_number())) {
            id = id_of(request["id"]);
        }
        return error_response(id, rpc_code::invalid_request, *problem);
    }
    // Only a missing id makes a notification; "id": null is answered with a null id.
    const bool notification = !request.contains("id");
    const ordered_json id = notification ? ordered_json(nullptr) : id_of(request["id"]);
    const std::string& name = request["method"].get_ref<const std::string&>();
    const nlohmann::json params = request.value("params", nlohmann::json());

    // The result starts as method-not-found, so a name that is neither registered nor covered by a
    // fallback ends in that error.
    MethodResult result = std::unexpected(
        RpcFailure{rpc_code::method_not_found, "Method not found: \"" + name + "\""});
    const auto method = methods_.find(name);
    // A registered name takes precedence over the fallback.
    const Method* chosen = method != methods_.end() ? &method->second
                           : fallback_              ? &fallback_
                                                    : nullptr;
    if (chosen != nullptr) {
        try {
            result = (*chosen)(params);
        } catch (const std::exception& error) {
            // No failure of one request may take the server down.
            result = std::unexpected(
                RpcFailure{rpc_code::internal_error, std::string("Internal error: ") + error.what()});
        }
    }
    // A notification still runs its method, but the result, an error included, is discarded.
    if (notification) {
        return std::nullopt;
    }
    if (!result) {
        return error_response(id, result.error().code, result.error().message);
    }
    ordered_json response = ordered_json::object();
    response["jsonrpc"] = "2.0";
    response["result"] = std::move(*result);
    response["id"] = id;
    return response;
}

std::string error_body(std::int64_t code, std::string_view message) {
    return dump(error_response(nullptr, code, message));
}

}  // namespace mivo::proc_dev
