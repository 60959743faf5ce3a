/*
 * Tests RpcDispatcher's JSON-RPC 2.0 handling by passing raw request text to handle() and checking
 * either the exact reply text or its parsed fields. One shared dispatcher registers a method that
 * returns its params, one that returns an error value and one that throws, so every result path
 * can be reached. The cases cover answers with numeric and string ids, the standard error codes
 * and the id each error carries, notifications that get no reply, batches, and a fallback that
 * catches unknown method names.
 */
#include "rpc_dispatch.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace mivo::proc_dev {
namespace {

using nlohmann::json;

// Builds a new dispatcher on each call, so no test sees another's registrations. "echo" turns the
// incoming json into the ordered_json that MethodResult carries by dumping it and parsing the text
// again.
RpcDispatcher echo_dispatcher() {
    RpcDispatcher dispatcher;
    dispatcher.add("echo", [](const json& params) -> MethodResult {
        return nlohmann::ordered_json::parse(params.dump());
    });
    dispatcher.add("refuse", [](const json&) -> MethodResult {
        // Returns a failure value rather than throwing; the error table expects its code to come
        // back as -32602 with its message unchanged.
        return std::unexpected(RpcFailure{rpc_code::invalid_params, "Invalid params: no"});
    });
    // The exception escapes the handler, and the table expects the dispatcher to turn it into a
    // -32603 error whose message contains "boom".
    dispatcher.add("throws", [](const json&) -> MethodResult { throw std::runtime_error("boom"); });
    return dispatcher;
}

// Every body passed here must get a reply. When handle() returns nothing, the expectation fails
// and a null json is returned, so the caller's checks fail too instead of crashing.
json answer(const RpcDispatcher& dispatcher, std::string_view body) {
    const auto text = dispatcher.handle(body);
    EXPECT_TRUE(text.has_value()) << body;
    return text ? json::parse(*text) : json();
}

TEST(RpcDispatch, AnswersWithTheResultAndTheRequestsId) {
    const auto dispatcher = echo_dispatcher();
    // Compares the raw text, so this also fixes the member order of a success reply: jsonrpc, then
    // result, then id.
    EXPECT_EQ(dispatcher.handle(R"({"jsonrpc":"2.0","method":"echo","params":{"a":1},"id":7})"),
              R"({"jsonrpc":"2.0","result":{"a":1},"id":7})");
    const json by_string = answer(dispatcher, R"({"jsonrpc":"2.0","method":"echo","params":[],"id":"x"})");
    EXPECT_EQ(by_string["id"], "x");
    EXPECT_EQ(by_string["result"], json::array());
}

TEST(RpcDispatch, StandardErrorsSayWhatWasWrong) {
    struct Case {
        std::string body;
        std::int64_t code;
        std::string message_part;
        json id;
    };
    // The id is null when the body could not be read as a request object, or when the id itself is
    // invalid (an object); otherwise the request's own id is echoed, even when another field is
    // wrong.
    const std::vector<Case> cases = {
        {"{not json", -32700, "Parse error", nullptr},
        {"", -32700, "Parse error", nullptr},
        {"\"just a string\"", -32600, "expected a JSON object", nullptr},
        {R"({"method":"echo","id":1})", -32600, "\"jsonrpc\" must be the string \"2.0\"", 1},
        {R"({"jsonrpc":"1.0","method":"echo","id":1})", -32600, "\"jsonrpc\"", 1},
        {R"({"jsonrpc":"2.0","id":2})", -32600, "\"method\" must be a string", 2},
        {R"({"jsonrpc":"2.0","method":5,"id":2})", -32600, "\"method\" must be a string", 2},
        {R"({"jsonrpc":"2.0","method":"echo","id":{}})", -32600, "\"id\" must be", nullptr},
        {R"({"jsonrpc":"2.0","method":"echo","params":3,"id":3})", -32600, "\"params\" must be", 3},
        {R"({"jsonrpc":"2.0","method":"nope","id":4})", -32601, "Method not found: \"nope\"", 4},
        {R"({"jsonrpc":"2.0","method":"refuse","id":5})", -32602, "Invalid params: no", 5},
        {R"({"jsonrpc":"2.0","method":"throws","id":6})", -32603, "boom", 6},
        {"[]", -32600, "empty batch", nullptr},
    };
    const auto dispatcher = echo_dispatcher();
    // Every error reply must carry "jsonrpc": "2.0", no "result", the expected code, a message
    // containing the expected text, and the expected id.
    for (const Case& c : cases) {
        const json response = answer(dispatcher, c.body);
        EXPECT_EQ(response["jsonrpc"], "2.0") << c.body;
        EXPECT_FALSE(response.contains("result")) << c.body;
        EXPECT_EQ(response["error"]["code"], c.code) << c.body;
        EXPECT_NE(response["error"]["message"].get<std::string>().find(c.message_part),
                  std::string::npos)
            << c.body << " -> " << response.dump();
        EXPECT_EQ(response["id"], c.id) << c.body;
    }
}

TEST(RpcDispatch, NotificationsGetNoAnswer) {
    const auto dispatcher = echo_dispatcher();
    EXPECT_EQ(dispatcher.handle(R"({"jsonrpc":"2.0","method":"echo","params":[1]})"), std::nullopt);
    // A batch made only of notifications gets no reply at all, even though "x" is not a registered
    // method.
    EXPECT_EQ(dispatcher.handle(R"([{"jsonrpc":"2.0","method":"echo"},{"jsonrpc":"2.0","method":"x"}])"),
              std::nullopt);
}

TEST(RpcDispatch, BatchAnswersEachRequestInOrder) {
    const auto dispatcher = echo_dispatcher();
    // Of the four entries, the notification produces nothing and the bare 5 is an invalid request,
    // so three replies come back in request order: the echo result, -32601 for "nope", then
    // -32600.
    const json responses = answer(dispatcher, R"([
        {"jsonrpc":"2.0","method":"echo","params":[1],"id":1},
        {"jsonrpc":"2.0","method":"echo","params":[2]},
        {"jsonrpc":"2.0","method":"nope","id":3},
        5])");
    ASSERT_TRUE(responses.is_array());
    ASSERT_EQ(responses.size(), 3u);
    EXPECT_EQ(responses[0]["result"], json::array({1}));
    EXPECT_EQ(responses[1]["error"]["code"], -32601);
    EXPECT_EQ(responses[2]["error"]["code"], -32600);
}

TEST(RpcDispatch, FallbackAnswersEveryUnknownMethod) {
    RpcDispatcher dispatcher;
    // The dispatcher has no registered methods here, so "anything" can only be answered by the
    // fallback.
    dispatcher.set_fallback([](const json&) -> MethodResult { return nlohmann::ordered_json{{"ok", true}}; });
    EXPECT_EQ(dispatcher.handle(R"({"jsonrpc":"2.0","method":"anything","id":1})"),
              R"({"jsonrpc":"2.0","result":{"ok":true},"id":1})");
}

}  // namespace
}  // namespace mivo::proc_dev
