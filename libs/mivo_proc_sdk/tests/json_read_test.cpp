/*
 * Tests how RPC result records are read from JSON through from_rpc_json and read_record. A record
 * is accepted as an object keyed by field name, or as an array holding every field in declaration
 * order. Any other JSON kind fails. check_cases compares each success with the expected record,
 * and for each failure checks that the error text contains a given piece, usually the quoted field
 * path. Integers must be exact signed 64-bit values written without a fraction or exponent.
 * Optional fields accept null or absence, while required fields must be present and not null.
 */
#include <gtest/gtest.h>

#include <string>
#include <type_traits>

#include <nlohmann/json.hpp>
#include <openrpc/codec.hpp>

#include "mivo_proc_sdk/json_codec.hpp"
#include "mivo_proc_sdk/openrpc_client.hpp"

namespace mivo::proc {
namespace {

// Compile-time checks that each output type meets the openrpc RpcResult concept the client uses
// for results.
static_assert(rpc::RpcResult<ServiceSetOutput>);
static_assert(rpc::RpcResult<ActionSetOutput>);
static_assert(rpc::RpcResult<ServiceStopOutput>);
static_assert(rpc::RpcResult<ServiceRestartOutput>);
static_assert(rpc::RpcResult<ServiceStatusOutput>);

// Reads `text` the way the transport does: parsed into a generic value, then into the record.
template <class R>
std::expected<R, std::string> read(const std::string& text) {
    // nlohmann::json::parse throws on invalid text. Every text in these tests is valid JSON.
    return from_rpc_json(nlohmann::json::parse(text), std::type_identity<R>{});
}

template <class R>
struct ReadCase {
    std::string json;
    std::optional<R> expected;     // the record, or nullopt when reading must fail
    std::string error_mentions{};  // a piece the error text must contain
};

template <class R>
void check_cases(const std::vector<ReadCase<R>>& cases) {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        const auto result = read<R>(c.json);
        if (c.expected) {
            ASSERT_TRUE(result.has_value()) << result.error();
            EXPECT_EQ(*result, *c.expected);
        } else {
            ASSERT_FALSE(result.has_value());
            // find of an empty piece returns 0, so a failing case with no piece only checks that
            // reading fails.
            EXPECT_NE(result.error().find(c.error_mentions), std::string::npos) << result.error();
        }
    }
}

// pid reaches the full signed 64-bit range, with -0 read as 0. Forms like 1.0 or 1e2 are rejected
// even though their value is whole.
TEST(JsonRead, StatusOutputObjectForm) {
    using S = ServiceStatusOutput;
    check_cases<S>({
        {"{}", S{}},
        {R"({"state":null,"pid":null})", S{}},
        {R"({"current_run_id":3,"name":"tarnwell","pid":42,"restarts":0,"state":"running"})",
         S{.current_run_id = 3, .name = "tarnwell", .pid = 42, .restarts = 0, .state = "running"}},
        // Unknown and differently-cased members are skipped whatever their value.
        {R"({"State":"x","extra":{"a":[1,2.5,null]},"state":"ok"})", S{.state = "ok"}},
        // A repeated key: the later one wins.
        {R"({"state":"created","state":"running"})", S{.state = "running"}},
        {R"({"pid":9223372036854775807})", S{.pid = 9223372036854775807}},
        {R"({"pid":-9223372036854775808})", S{.pid = INT64_MIN}},
        {R"({"pid":-0})", S{.pid = 0}},
        {R"({"pid":1.0})", std::nullopt, "\"pid\""},
        {R"({"pid":1e2})", std::nullopt, "\"pid\""},
        {R"({"pid":-9223372036854775809})", std::nullopt, "\"pid\""},
        {R"({"pid":"42"})", std::nullopt, "\"pid\""},
        {R"({"pid":true})", std::nullopt, "\"pid\""},
        {R"({"state":5})", std::nullopt, "\"state\""},
        {R"({"name":["a"]})", std::nullopt, "\"name\""},
    });
}

// The array form is ordered current_run_id, name, pid, restarts, state. A null element leaves that
// field empty, and any length other than 5 fails with the count found.
TEST(JsonRead, StatusOutputArrayForm) {
    using S = ServiceStatusOutput;
    check_cases<S>({
        {R"([null,"svc",42,0,"running"])",
         S{.name = "svc", .pid = 42, .restarts = 0, .state = "running"}},
        {R"([null,null,null,null,null])", S{}},
        {R"([null,"svc",42,0])", std::nullopt, "expected an array of 5 elements, found 4"},
        {R"([null,"svc",42,0,"running",1])", std::nullopt,
         "expected an array of 5 elements, found 6"},
        {R"([])", std::nullopt, "found 0"},
        {R"([null,"svc",4.5,0,"running"])", std::nullopt, "\"pid\""},
    });
}

// Numbers, strings, booleans and null are never records, whatever field types the record has.
TEST(JsonRead, OnlyObjectsAndArraysAreRecords) {
    for (const char* text : {"42", "\"running\"", "true", "null", "1.5"}) {
        SCOPED_TRACE(text);
        const auto result = read<ServiceStatusOutput>(text);
        ASSERT_FALSE(result.has_value());
        EXPECT_NE(result.error().find("expected an object or an array"), std::string::npos)
            << result.error();
    }
}

// ok must be a JSON boolean. 1, "true" and null are rejected, the one-element array form works,
// and unknown members are ignored.
TEST(JsonRead, SetOutputsTakeOnlyTrueOrFalse) {
    check_cases<ServiceSetOutput>({
        {R"({"ok":true})", ServiceSetOutput{.ok = true}},
        {R"({"ok":false})", ServiceSetOutput{.ok = false}},
        {R"([true])", ServiceSetOutput{.ok = true}},
        {R"({"ok":1})", std::nullopt, "field \"ok\": expected a boolean, found 1"},
        {R"({"ok":"true"})", std::nullopt, "\"ok\""},
        {R"({"ok":null})", std::nullopt, "\"ok\""},
        {R"({})", std::nullopt, "missing field \"ok\""},
        {R"([true,false])", std::nullopt, "expected an array of 1 elements, found 2"},
    });
    check_cases<ActionSetOutput>({
        {R"({"ok":true,"ignored":null})", ActionSetOutput{.ok = true}},
        {R"({"ok":0})", std::nullopt, "\"ok\""},
    });
}

// For required integers, 2^63, 2^64, 1.5 and 2e0 all fail on job_id, and the order of members in
// an object does not matter.
TEST(JsonRead, RequiredIntegersMustBePresentAndInRange) {
    check_cases<ServiceStopOutput>({
        {R"({"cancelled":2,"ok":true})", ServiceStopOutput{.cancelled = 2, .ok = true}},
        {R"([0,false])", ServiceStopOutput{.cancelled = 0, .ok = false}},
        {R"({"ok":true})", std::nullopt, "missing field \"cancelled\""},
        {R"({"cancelled":1})", std::nullopt, "missing field \"ok\""},
        {R"({"cancelled":null,"ok":true})", std::nullopt, "\"cancelled\""},
    });
    check_cases<ServiceRestartOutput>({
        {R"({"job_id":-7,"ok":true})", ServiceRestartOutput{.job_id = -7, .ok = true}},
        {R"({"ok":true,"job_id":7})", ServiceRestartOutput{.job_id = 7, .ok = true}},
        {R"({"job_id":1.5,"ok":true})", std::nullopt,
         "field \"job_id\": expected a signed 64-bit integer, found 1.5"},
        {R"({"job_id":9223372036854775808,"ok":true})", std::nullopt, "\"job_id\""},
        {R"({"job_id":18446744073709551616,"ok":true})", std::nullopt, "\"job_id\""},
        {R"({"job_id":2e0,"ok":true})", std::nullopt, "\"job_id\""},
    });
}

// The reader is generic: a nested definition written by the codec reads back as the same record.
TEST(JsonRead, WrittenDefinitionsReadBackWhole) {
    // The spec includes an empty port list and an empty env value, so present-but-empty values
    // must survive the round trip. The temperature 0.1 must also come back exactly.
    ActionSpec spec{.ai_config = AiConfig{.temperature = 0.1},
                    .depends_on = std::vector<ActionDep>{{.action = "a"}},
                    .env = EnvMap{{"A", "1"}, {"B", ""}},
                    .health_checks = std::vector<HealthCheck>{
                        {.health_check_policy = HealthCheckPolicy{.retries = 3}, .tcp_port = 9}},
                    .kill_other = KillOther{.port = std::vector<std::int64_t>{}},
                    .name = "n",
                    .script = "s",
                    .tags = StringList{"x"},
                    .tty = true};
    // read_record reads the parsed text, so the same codec writes and reads the spec.
    const auto result = read_record<ActionSpec>(nlohmann::json::parse(to_json_text(spec)));
    ASSERT_TRUE(result.has_value()) << result.error();
    EXPECT_EQ(*result, spec);

    // A bad nested element is reported with a dotted path and index, "kill_other.port[1]".
    const auto nested_error = read_record<ActionSpec>(
        nlohmann::json::parse(R"({"name":"n","script":"s","kill_other":{"port":[1,"2"]}})"));
    ASSERT_FALSE(nested_error.has_value());
    EXPECT_NE(nested_error.error().find("\"kill_other.port[1]\""), std::string::npos)
        << nested_error.error();
}

}  // namespace
}  // namespace mivo::proc
