/*
 * Pins the JSON-RPC envelope: the exact text write_request produces, and how parse_rpc_response
 * sorts a reply into one of three outcomes. These are a typed result, an Rpc error, or a
 * Deserialization or InvalidResponse error whose text names the problem and its position.
 * read_response is checked separately, because it keeps every envelope member instead of choosing
 * one.
 */
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "openrpc/envelope.hpp"
#include "test_records.hpp"

namespace mivo::rpc {
namespace {

using rpc_test::AnyValue;
using rpc_test::Status;
using testing::HasSubstr;
using testing::StartsWith;

// The output is compact, and its members always come in the order jsonrpc, method, params, id.
// Quotes and newlines in the method and params are escaped, and the largest unsigned 64-bit id is
// written in full.
TEST(WriteRequest, IsOneCompactObjectInWireOrder) {
    const struct {
        JsonRpcRequest request;
        const char* text;
    } cases[] = {
        {{"service.status", to_rpc_json(rpc_test::Named{"tarnwell", 2}), 7},
         R"({"jsonrpc":"2.0","method":"service.status","params":{"name":"tarnwell","count":2},"id":7})"},
        {{"a\"b", nlohmann::ordered_json::parse(R"({"z":"line\nnext","a":[1, 2.5, null, true]})"), 18446744073709551615u},
         R"({"jsonrpc":"2.0","method":"a\"b","params":{"z":"line\nnext","a":[1,2.5,null,true]},"id":18446744073709551615})"},
        {{"m", nlohmann::ordered_json::object(), 1}, R"({"jsonrpc":"2.0","method":"m","params":{},"id":1})"},
    };
    for (const auto& c : cases) {
        auto text = write_request(c.request);
        ASSERT_TRUE(text) << text.error().display();
        EXPECT_EQ(*text, c.text);
    }
}

// Invalid bytes in params are not caught up front. The JSON writer's own type error comes through
// as the Serialization text.
TEST(WriteRequest, ParamsThatAreNotUtf8AreASerializationError) {
    auto text = write_request({"m", nlohmann::ordered_json{{"name", "bad\xff"}}, 1});
    ASSERT_FALSE(text);
    EXPECT_EQ(text.error().kind(), OpenRpcErrorKind::Serialization);
    EXPECT_THAT(text.error().display(), StartsWith("Serialization error: [json.exception.type_error.316] invalid UTF-8"));
}

// Accepted replies include the array form [version, result, error, id] and a null error, which
// counts as absent. They also include any version string, any id not matched to the request, and
// an id of -0. Duplicate keys inside the result are tolerated and the later one wins; the same
// duplicate at envelope level is refused.
TEST(ParseRpcResponse, ReadsTheResult) {
    const struct {
        const char* name;
        const char* body;
        const char* state;
    } cases[] = {
        {"object", R"({"jsonrpc":"2.0","result":{"state":"running"},"id":1})", "running"},
        {"whitespace around", " \r\n\t{\"jsonrpc\":\"2.0\",\"result\":{\"state\":\"ok\"},\"id\":1}\n ", "ok"},
        {"array form", R"(["2.0",{"state":"up"},null,3])", "up"},
        {"null error", R"({"jsonrpc":"2.0","error":null,"result":{"state":"r"},"id":1})", "r"},
        {"other id and version", R"({"jsonrpc":"1.0","result":{"state":"r"},"id":99})", "r"},
        {"largest id", R"({"jsonrpc":"2.0","result":{"state":"r"},"id":18446744073709551615})", "r"},
        {"negative zero id", R"({"jsonrpc":"2.0","result":{"state":"r"},"id":-0})", "r"},
        {"extra members", R"({"x":[1,{}],"jsonrpc":"2.0","result":{"state":"r","more":1},"id":1,"y":null})", "r"},
        {"duplicates inside result, later wins", R"({"jsonrpc":"2.0","result":{"state":"a","state":"b"},"id":1})", "b"},
    };
    for (const auto& c : cases) {
        auto status = parse_rpc_response<Status>(c.body);
        ASSERT_TRUE(status) << c.name << ": " << status.error().display();
        EXPECT_EQ(status->state, c.state) << c.name;
    }
}

// Whenever a non-null error object is present, the call fails as Rpc even if a result is there
// too. Extra error members are ignored, data shows with its keys sorted, and null data is left
// out.
TEST(ParseRpcResponse, ErrorObjectWinsAndIsReadWithItsData) {
    const struct {
        const char* body;
        const char* display;
    } cases[] = {
        {R"({"jsonrpc":"2.0","result":{"state":"r"},"error":{"code":-32601,"message":"Method not found"},"id":1})",
         "RPC error -32601: Method not found"},
        {R"({"jsonrpc":"2.0","error":{"code":5,"message":"m","data":{"b":[1],"a":"x"},"extra":true},"id":1})",
         R"(RPC error 5: m (data: {"a":"x","b":[1]}))"},
        {R"({"jsonrpc":"2.0","error":{"code":5,"message":"m","data":null},"id":1})", "RPC error 5: m"},
        {R"(["2.0",null,{"code":-1,"message":"array"},1])", "RPC error -1: array"},
        {R"({"jsonrpc":"2.0","error":{"code":9223372036854775807,"message":"max"},"id":1})",
         "RPC error 9223372036854775807: max"},
    };
    for (const auto& c : cases) {
        auto status = parse_rpc_response<Status>(c.body);
        ASSERT_FALSE(status) << c.body;
        EXPECT_EQ(status.error().kind(), OpenRpcErrorKind::Rpc) << c.body;
        EXPECT_EQ(status.error().display(), c.display);
    }
}

// A null result counts as missing, so the reply is rejected even when the target type could be
// built from null.
TEST(ParseRpcResponse, NoResultAndNoErrorIsAnInvalidResponse) {
    for (const char* body : {R"({"jsonrpc":"2.0","result":null,"id":1})", R"({"jsonrpc":"2.0","id":1})",
                             R"({"jsonrpc":"2.0","result":null,"error":null,"id":1})"}) {
        // AnyValue could be built from null; the missing result is still reported.
        auto value = parse_rpc_response<AnyValue>(body);
        ASSERT_FALSE(value) << body;
        EXPECT_EQ(value.error().display(), "Invalid response: Response contains neither result nor error");
    }
}

// Every case is a Deserialization error carrying a position. The id must be a non-negative integer
// that fits 64 bits, so -1, 1.0 and 2^64 fail while -0 passes above. The code must fit a signed
// 64-bit integer, the array form needs exactly four elements, and the top level must be an object
// or an array.
TEST(ParseRpcResponse, UnreadableResponsesNameTheProblemAndPosition) {
    const struct {
        const char* body;
        const char* problem;
    } cases[] = {
        {"", "unexpected end of input"},
        {"   ", "unexpected end of input"},
        {"not json", "syntax error"},
        {R"({"jsonrpc":"2.0","result":{},"id":1} x)", "expected end of input"},
        {R"({"jsonrpc":"2.0","result":{},"id":1}{})", "expected end of input"},
        {R"({"jsonrpc":"2.0","result":{}})", "missing member \"id\""},
        {R"({"result":{},"id":1})", "missing member \"jsonrpc\""},
        {R"({"jsonrpc":"2.0","result":{},"id":null})", "\"id\" must be a non-negative integer"},
        {R"({"jsonrpc":"2.0","result":{},"id":"1"})", "\"id\" must be a non-negative integer"},
        {R"({"jsonrpc":"2.0","result":{},"id":-1})", "found number -1"},
        {R"({"jsonrpc":"2.0","result":{},"id":1.0})", "found number 1.0"},
        {R"({"jsonrpc":"2.0","result":{},"id":18446744073709551616})", "\"id\" must be a non-negative integer"},
        {R"({"jsonrpc":2,"result":{},"id":1})", "\"jsonrpc\" must be a string"},
        {R"({"jsonrpc":"2.0","result":{},"id":1,"id":2})", "duplicate member \"id\""},
        {R"({"jsonrpc":"2.0","x":1,"x":1,"result":{},"id":1})", "duplicate member \"x\""},
        {R"({"jsonrpc":"2.0","error":{"code":1,"code":2,"message":"m"},"id":1})", "duplicate member \"code\""},
        {R"({"jsonrpc":"2.0","error":{"code":1},"id":1})", "missing member \"message\" in \"error\""},
        {R"({"jsonrpc":"2.0","error":{"message":"m"},"id":1})", "missing member \"code\" in \"error\""},
        {R"({"jsonrpc":"2.0","error":{"code":"1","message":"m"},"id":1})", "\"code\" must be an integer"},
        {R"({"jsonrpc":"2.0","error":{"code":1.5,"message":"m"},"id":1})", "\"code\" must be an integer"},
        {R"({"jsonrpc":"2.0","error":{"code":9223372036854775808,"message":"m"},"id":1})", "\"code\" must be an integer"},
        {R"({"jsonrpc":"2.0","error":{"code":1,"message":7},"id":1})", "\"message\" must be a string"},
        {R"({"jsonrpc":"2.0","error":"boom","id":1})", "\"error\" must be an object or null"},
        {R"(["2.0",{},null])", "response array has 3 elements, expected 4"},
        {R"(["2.0",{},null,1,5])", "response array has more than 4 elements"},
        {"42", "expected a JSON-RPC response object or array, found number 42"},
        {"\"text\"", "found string"},
        {"{\"jsonrpc\":\"2.0\",\"result\":\"\xff\",\"id\":1}", "invalid string"},
    };
    for (const auto& c : cases) {
        auto status = parse_rpc_response<Status>(c.body);
        ASSERT_FALSE(status) << c.body;
        EXPECT_EQ(status.error().kind(), OpenRpcErrorKind::Deserialization) << c.body;
        EXPECT_THAT(status.error().display(), StartsWith("Deserialization error: Failed to parse response: ")) << c.body;
        EXPECT_THAT(status.error().text(), HasSubstr(c.problem)) << c.body;
        EXPECT_THAT(status.error().text(), HasSubstr(" line ")) << c.body;
    }
}

TEST(ParseRpcResponse, PositionsPointAtTheOffendingMember) {
    auto duplicate = parse_rpc_response<Status>("{\"jsonrpc\":\"2.0\",\n\"id\":1,\"id\":2}");
    ASSERT_FALSE(duplicate);
    EXPECT_EQ(duplicate.error().text(), "Failed to parse response: duplicate member \"id\" at line 2, column 11");
    auto missing = parse_rpc_response<Status>(R"({"jsonrpc":"2.0"})");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().text(), "Failed to parse response: missing member \"id\" at line 1, column 17");
    auto syntax = parse_rpc_response<Status>("{\"jsonrpc\":\"2.0\",\n  \"id\":tru}");
    ASSERT_FALSE(syntax);
    EXPECT_THAT(syntax.error().text(), HasSubstr("parse error at line 2, column "));
}

// Nesting is counted as the parser goes: 100000 brackets fail on the 128-level limit without
// exhausting the stack, and 100 levels still parse.
TEST(ParseRpcResponse, DeepNestingIsRefusedWithoutRecursion) {
    const std::string deep = std::string(R"({"jsonrpc":"2.0","id":1,"result":)") + std::string(100000, '[') +
                             std::string(100000, ']') + "}";
    auto value = parse_rpc_response<AnyValue>(deep);
    ASSERT_FALSE(value);
    EXPECT_THAT(value.error().text(), HasSubstr("nesting deeper than 128 levels"));

    const std::string fine = std::string(R"({"jsonrpc":"2.0","id":1,"result":)") + std::string(100, '[') +
                             std::string(100, ']') + "}";
    EXPECT_TRUE(parse_rpc_response<AnyValue>(fine));
}

// A well-formed envelope whose result has the wrong shape fails with the result reader's prefix,
// not the parse prefix.
TEST(ParseRpcResponse, ResultOfTheWrongShapeNamesTheRecordReader) {
    auto status = parse_rpc_response<Status>(R"({"jsonrpc":"2.0","result":[1],"id":1})");
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().display(),
              "Deserialization error: Failed to deserialize result: expected an object, found array");
}

// Unlike parse_rpc_response, read_response keeps both result and error and does not let the error
// win.
TEST(ReadResponse, KeepsTheEnvelopeMembers) {
    auto response = read_response(R"({"jsonrpc":"2.0","result":{"a":1},"error":{"code":-2,"message":"m","data":[1]},"id":42})");
    ASSERT_TRUE(response) << response.error();
    EXPECT_EQ(response->jsonrpc, "2.0");
    EXPECT_EQ(response->id, 42u);
    ASSERT_TRUE(response->result);
    EXPECT_EQ(*response->result, (nlohmann::json{{"a", 1}}));
    ASSERT_TRUE(response->error);
    EXPECT_EQ(response->error->code, -2);
    EXPECT_EQ(response->error->message, "m");
    EXPECT_EQ(response->error->data, nlohmann::json::array({1}));
}

}  // namespace
}  // namespace mivo::rpc
