/*
 * Fixes the behavior of OpenRpcError that callers depend on. Its kinds have stable numbers, and
 * each kind has a display prefix. An Rpc error keeps its code, message and data. HTTP client
 * failures and JSON writer exceptions are mapped to kinds by fixed rules.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "openrpc/error.hpp"

namespace mivo::rpc {
namespace {

// These numbers are part of the contract, so any reordering of the enum shows up here.
TEST(OpenRpcError, KindsKeepTheirDeclaredOrder) {
    EXPECT_EQ(static_cast<int>(OpenRpcErrorKind::Connection), 0);
    EXPECT_EQ(static_cast<int>(OpenRpcErrorKind::Serialization), 1);
    EXPECT_EQ(static_cast<int>(OpenRpcErrorKind::Deserialization), 2);
    EXPECT_EQ(static_cast<int>(OpenRpcErrorKind::Transport), 3);
    EXPECT_EQ(static_cast<int>(OpenRpcErrorKind::Rpc), 4);
    EXPECT_EQ(static_cast<int>(OpenRpcErrorKind::Timeout), 5);
    EXPECT_EQ(static_cast<int>(OpenRpcErrorKind::InvalidResponse), 6);
}

// display and to_string always agree. Null data is left out, object data is shown with its keys
// sorted and strings escaped, and the smallest signed 64-bit code prints in full.
TEST(OpenRpcError, DisplaysEachKindWithItsPrefix) {
    const struct {
        OpenRpcError error;
        OpenRpcErrorKind kind;
        const char* display;
    } cases[] = {
        {OpenRpcError::connection("x"), OpenRpcErrorKind::Connection, "Connection error: x"},
        {OpenRpcError::serialization("x"), OpenRpcErrorKind::Serialization, "Serialization error: x"},
        {OpenRpcError::deserialization("x"), OpenRpcErrorKind::Deserialization, "Deserialization error: x"},
        {OpenRpcError::transport("x"), OpenRpcErrorKind::Transport, "Transport error: x"},
        {OpenRpcError::timeout("x"), OpenRpcErrorKind::Timeout, "Timeout: x"},
        {OpenRpcError::invalid_response("x"), OpenRpcErrorKind::InvalidResponse, "Invalid response: x"},
        {OpenRpcError::rpc(-32601, "Method not found", std::nullopt), OpenRpcErrorKind::Rpc,
         "RPC error -32601: Method not found"},
        {OpenRpcError::rpc(7, "busy", nlohmann::json(nullptr)), OpenRpcErrorKind::Rpc, "RPC error 7: busy"},
        {OpenRpcError::rpc(-1, "bad", nlohmann::json::parse(R"({"z":[1,"two"],"a":{"b":null}})")), OpenRpcErrorKind::Rpc,
         R"(RPC error -1: bad (data: {"a":{"b":null},"z":[1,"two"]}))"},
        {OpenRpcError::rpc(-9223372036854775807 - 1, "m", nlohmann::json("quote\" and\nnewline")), OpenRpcErrorKind::Rpc,
         R"(RPC error -9223372036854775808: m (data: "quote\" and\nnewline"))"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.error.kind(), c.kind);
        EXPECT_EQ(c.error.display(), c.display);
        EXPECT_EQ(c.error.to_string(), c.display);
    }
}

TEST(OpenRpcError, RpcKeepsCodeMessageAndData) {
    const auto error = OpenRpcError::rpc(-32000, "failed", nlohmann::json{{"k", 1}});
    EXPECT_EQ(error.code(), -32000);
    EXPECT_EQ(error.text(), "failed");
    ASSERT_TRUE(error.data());
    EXPECT_EQ(*error.data(), (nlohmann::json{{"k", 1}}));
    // Null data reads back as no data at all.
    EXPECT_FALSE(OpenRpcError::rpc(1, "m", nlohmann::json(nullptr)).data());
}

// The first flag means Timeout whatever the second says. Only the second flag alone gives
// Connection, and with neither the failure is a Transport error. The description passes through
// unchanged as the text.
TEST(OpenRpcError, ClassifiesHttpClientFailuresTimeoutFirstThenConnect) {
    const struct {
        HttpClientFailure failure;
        OpenRpcErrorKind kind;
    } cases[] = {
        {{true, true, "d"}, OpenRpcErrorKind::Timeout},
        {{true, false, "d"}, OpenRpcErrorKind::Timeout},
        {{false, true, "d"}, OpenRpcErrorKind::Connection},
        {{false, false, "d"}, OpenRpcErrorKind::Transport},
    };
    for (const auto& c : cases) {
        const auto error = from_http_client_failure(c.failure);
        EXPECT_EQ(error.kind(), c.kind);
        EXPECT_EQ(error.text(), "d");
    }
}

TEST(OpenRpcError, JsonWriterFailureIsSerialization) {
    // Dumping invalid UTF-8 throws, which gives a real library exception to convert. The converted
    // display is the Serialization prefix followed by that exception's what().
    try {
        (void)nlohmann::json("\xff").dump();
        FAIL() << "the writer accepted invalid UTF-8";
    } catch (const nlohmann::json::exception& failure) {
        const auto error = from_json_writer_failure(failure);
        EXPECT_EQ(error.kind(), OpenRpcErrorKind::Serialization);
        EXPECT_EQ(error.display(), std::string("Serialization error: ") + failure.what());
    }
}

}  // namespace
}  // namespace mivo::rpc
