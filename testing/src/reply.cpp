/*
 * Builds the canned responses the test server sends. Http-kind replies hold a complete HTTP/1.1
 * response, and json, result and error all serialize a body and pass it through http. The other
 * kinds hold raw bytes or nothing and only tell the server's serve loop what to do; trickle and
 * after() add timing.
 */
#include <boost/beast/http/status.hpp>
#include <fmt/format.h>

#include "testing/test_supervisor.hpp"

namespace mivo::testing {

Reply Reply::http(unsigned status, std::string body) {
    // The reason phrase comes from Boost.Beast's table, e.g. 404 gives "Not Found", which the
    // tests match.
    const auto reason = boost::beast::http::obsolete_reason(boost::beast::http::int_to_status(status));
    std::string bytes = fmt::format(
        "HTTP/1.1 {} {}\r\nContent-Type: application/json\r\nContent-Length: {}\r\nConnection: close\r\n\r\n",
        status, std::string_view(reason.data(), reason.size()), body.size());
    bytes += body;
    return {Kind::Http, std::move(bytes)};
}

Reply Reply::json(const nlohmann::json& body, unsigned status) { return http(status, body.dump()); }

Reply Reply::result(const nlohmann::json& id, const nlohmann::json& result) {
    // ordered_json keeps insertion order, so the body reads jsonrpc, result, id in that order and
    // tests can compare it as a literal string.
    nlohmann::ordered_json body;
    body["jsonrpc"] = "2.0";
    body["result"] = result;
    body["id"] = id;
    return http(200, body.dump());
}

Reply Reply::error(const nlohmann::json& id, std::int64_t code, std::string message, std::optional<nlohmann::json> data) {
    nlohmann::ordered_json error;
    error["code"] = code;
    error["message"] = std::move(message);
    if (data) {
        error["data"] = *data;
    }
    nlohmann::ordered_json body;
    body["jsonrpc"] = "2.0";
    body["error"] = std::move(error);
    body["id"] = id;
    return http(200, body.dump());
}

Reply Reply::raw(std::string bytes) { return {Kind::Raw, std::move(bytes)}; }
Reply Reply::close_after_request() { return {Kind::CloseAfterRequest, {}}; }
Reply Reply::never_answer() { return {Kind::NeverAnswer, {}}; }

Reply Reply::trickle(std::string bytes, std::chrono::milliseconds gap) {
    Reply reply{Kind::Trickle, std::move(bytes)};
    reply.gap_ = gap;
    return reply;
}

Reply Reply::half_close(std::string bytes) { return {Kind::HalfClose, std::move(bytes)}; }

// Rvalue-qualified, so it chains onto a fresh reply such as Reply::http(...).after(delay) and
// moves that reply out.
Reply Reply::after(std::chrono::milliseconds delay) && {
    delay_ = delay;
    return std::move(*this);
}

Responder answer_result(nlohmann::json result) {
    // The result is captured by value and reused on every call; the id is echoed, which is null
    // when the body was not a JSON object.
    return [result = std::move(result)](const RpcRequest& request) { return Reply::result(request.id, result); };
}

}  // namespace mivo::testing
