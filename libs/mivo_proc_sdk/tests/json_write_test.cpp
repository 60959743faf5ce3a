/*
 * Tests how records are written by to_json_text and to_rpc_json: member order, leaving out absent
 * optionals, and number and string formatting. Spec records write members in alphabetical order of
 * wire name; class_ is written as "class" and requires_ as "requires". Params records keep their
 * own order: spec before context, and name, context, remove_jobs. An empty container that is
 * present is still written. Doubles are written as the shortest text that reads back, keeping ".0"
 * on whole values, and non-finite values become null. The last test checks that random bit
 * patterns read back bit for bit.
 */
#include <cmath>
#include <cstring>
#include <random>
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include <openrpc/codec.hpp>

#include "mivo_proc_sdk/json_codec.hpp"
#include "mivo_proc_sdk/openrpc_client.hpp"

namespace mivo::proc {
namespace {

// Compile-time checks that each input type meets the openrpc RpcParams concept the client uses for
// params.
static_assert(rpc::RpcParams<ServiceSetInput>);
static_assert(rpc::RpcParams<ActionSetInput>);
static_assert(rpc::RpcParams<ServiceStopInput>);
static_assert(rpc::RpcParams<ServiceStatusInput>);
static_assert(rpc::RpcParams<ServiceRestartInput>);

// Each record with every field present: proves the member order and the nested records.
ActionSpec full_action() {
    // Every optional field and nested record is set, so an omitted member cannot go unnoticed.
    ActionSpec spec;
    spec.ai_config = AiConfig{.max_tokens = 512, .model = "m", .system_prompt = "p",
                              .temperature = 0.7};
    spec.depends_on = std::vector<ActionDep>{{.action = "a", .dep_type = "hard"}, {.action = "b"}};
    spec.description = "d";
    spec.dir = "/w";
    spec.env = EnvMap{{"K", "V"}};
    spec.health_checks = std::vector<HealthCheck>{{
        .action = "x",
        .health_check_policy = HealthCheckPolicy{.interval_ms = 1, .retries = 2,
                                                 .start_period_ms = 3, .timeout_ms = 4},
        .http_url = "http://h/",
        .openrpc_http_url = "http://r/",
        .openrpc_socket = "/s.sock",
        .tcp_port = 80,
    }};
    spec.input_schema = "{}";
    spec.interpreter = "exec";
    spec.is_process = true;
    spec.kill_other = KillOther{.action = "o", .port = std::vector<std::int64_t>{1, 2},
                                .process_filters = StringList{"f"}, .socket = StringList{"/k"}};
    spec.log_level_max = 7;
    spec.name = "n";
    spec.retry_policy = RetryPolicy{.backoff = false, .delay_ms = 1, .max_attempts = 2,
                                    .max_delay_ms = 3, .stability_period_ms = 4,
                                    .start_timeout_ms = 5};
    spec.schedule_policy = SchedulePolicy{.cron = "* * * * *", .end_time = 9, .interval_ms = 8,
                                          .nr_of_instances = 1, .start_time = 6};
    spec.script = "run";
    spec.stop_signal = "SIGTERM";
    spec.stop_timeout_ms = 100;
    spec.tags = StringList{"t1", "t2"};
    spec.timeout_ms = 200;
    spec.tty = false;
    return spec;
}

// Nested records such as health_checks, kill_other and retry_policy follow the same alphabetical
// order as the top level.
TEST(JsonWrite, FullActionSpecKeepsTheTableOrderEverywhere) {
    EXPECT_EQ(to_json_text(full_action()),
              R"({"ai_config":{"max_tokens":512,"model":"m","system_prompt":"p","temperature":0.7},)"
              R"("depends_on":[{"action":"a","dep_type":"hard"},{"action":"b"}],)"
              R"("description":"d","dir":"/w","env":{"K":"V"},)"
              R"("health_checks":[{"action":"x","health_check_policy":{"interval_ms":1,"retries":2,)"
              R"("start_period_ms":3,"timeout_ms":4},"http_url":"http://h/",)"
              R"("openrpc_http_url":"http://r/","openrpc_socket":"/s.sock","tcp_port":80}],)"
              R"("input_schema":"{}","interpreter":"exec","is_process":true,)"
              R"("kill_other":{"action":"o","port":[1,2],"process_filters":["f"],"socket":["/k"]},)"
              R"("log_level_max":7,"name":"n",)"
              R"("retry_policy":{"backoff":false,"delay_ms":1,"max_attempts":2,"max_delay_ms":3,)"
              R"("stability_period_ms":4,"start_timeout_ms":5},)"
              R"("schedule_policy":{"cron":"* * * * *","end_time":9,"interval_ms":8,)"
              R"("nr_of_instances":1,"start_time":6},)"
              R"("script":"run","stop_signal":"SIGTERM","stop_timeout_ms":100,)"
              R"("tags":["t1","t2"],"timeout_ms":200,"tty":false})");
}

// class_ and requires_ appear under their wire names, and the empty conflicts list is written as
// [].
TEST(JsonWrite, FullServiceSpecWritesClassUnderItsWireName) {
    ServiceSpec spec{.actions = StringList{"a"},
                     .class_ = "user",
                     .critical = false,
                     .dependencies = DependencyDef{.after = StringList{"x"},
                                                   .conflicts = StringList{},
                                                   .requires_ = StringList{"y"},
                                                   .wants = StringList{"z"}},
                     .description = "d",
                     .name = "svc",
                     .restart = "always",
                     .status = "start"};
    EXPECT_EQ(to_json_text(spec),
              R"({"actions":["a"],"class":"user","critical":false,)"
              R"("dependencies":{"after":["x"],"conflicts":[],"requires":["y"],"wants":["z"]},)"
              R"("description":"d","name":"svc","restart":"always","status":"start"})");
}

// context_name and service.name are plain strings, so they are written even when empty. Unset
// optionals are dropped, which gives "{}" for records made only of optionals.
TEST(JsonWrite, AbsentFieldsAreLeftOutAndPresentEmptyOnesKept) {
    EXPECT_EQ(to_json_text(ActionSpec{.name = "n", .script = "s"}), R"({"name":"n","script":"s"})");

    ActionSpec with_empty_env{.env = EnvMap{}, .name = "n", .script = "s", .tags = StringList{}};
    EXPECT_EQ(to_json_text(with_empty_env), R"({"env":{},"name":"n","script":"s","tags":[]})");

    EXPECT_EQ(to_json_text(DependencyDef{}), "{}");
    EXPECT_EQ(to_json_text(RetryPolicy{}), "{}");
    EXPECT_EQ(to_json_text(ServiceSpec{.name = ""}), R"({"name":""})");
    EXPECT_EQ(to_json_text(ServiceConfig{}), R"({"context_name":"","service":{"name":""}})");
}

// The int64 extremes are written in full decimal with no exponent.
TEST(JsonWrite, NumbersInDecimalAndNonFiniteFloatsAsNull) {
    constexpr auto min = std::numeric_limits<std::int64_t>::min();
    constexpr auto max = std::numeric_limits<std::int64_t>::max();
    EXPECT_EQ(to_json_text(HealthCheckPolicy{.interval_ms = -1, .retries = 0,
                                             .start_period_ms = min, .timeout_ms = max}),
              R"({"interval_ms":-1,"retries":0,"start_period_ms":-9223372036854775808,)"
              R"("timeout_ms":9223372036854775807})");

    struct FloatCase {
        double value;
        const char* text;
    };
    // Whole values keep ".0", including one near 3e16 written in full. The exponent form used for
    // 1e-7 has a sign and at least two digits.
    const FloatCase cases[] = {
        {0.1, "0.1"},
        {0.7, "0.7"},
        {1.5, "1.5"},
        {-2.25, "-2.25"},
        {1e-7, "1e-07"},
        {1.0, "1.0"},
        {-0.0, "-0.0"},
        {1e22, "1e+22"},
        // The shortest text that reads back: a longer form such as 4.1752050594835004e+78 also
        // reads back, but is not the shortest.
        {4.1752050594835004e+78, "4.1752050594835e+78"},
        {-2.5229237582082789e-228, "-2.522923758208279e-228"},
        {3.1322315702267408e+16, "31322315702267408.0"},
        {5e-324, "5e-324"},
        {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
        {std::numeric_limits<double>::quiet_NaN(), "null"},
        {std::numeric_limits<double>::infinity(), "null"},
        {-std::numeric_limits<double>::infinity(), "null"},
    };
    // temperature is the only field set, so the text holds just that one number.
    for (const auto& c : cases) {
        EXPECT_EQ(to_json_text(AiConfig{.temperature = c.value}),
                  std::string(R"({"temperature":)") + c.text + "}")
            << c.text;
    }
}

TEST(JsonWrite, StringsUseStandardEscaping) {
    ActionSpec spec{.name = "q\"b\\s/", .script = std::string("nl\n tab\t cr\r \x01 \x1f \x7f \xC3\xA9")};
    EXPECT_EQ(to_json_text(spec),
              "{\"name\":\"q\\\"b\\\\s/\",\"script\":\"nl\\n tab\\t cr\\r \\u0001 \\u001f \x7f \xC3\xA9\"}");
}

TEST(JsonWrite, ParamsRecordsUseTheirOwnMemberOrder) {
    // context follows spec even though it sorts first alphabetically, and it is dropped when
    // unset.
    EXPECT_EQ(to_rpc_json(ActionSetInput{.spec = {.name = "n", .script = "s"}, .context = "c"}).dump(),
              R"({"spec":{"name":"n","script":"s"},"context":"c"})");
    EXPECT_EQ(to_rpc_json(ActionSetInput{.spec = {.name = "n", .script = "s"}}).dump(),
              R"({"spec":{"name":"n","script":"s"}})");
    EXPECT_EQ(to_rpc_json(ServiceStopInput{.name = "svc", .context = "c", .remove_jobs = true}).dump(),
              R"({"name":"svc","context":"c","remove_jobs":true})");
    EXPECT_EQ(to_rpc_json(ServiceStopInput{.name = "svc"}).dump(), R"({"name":"svc"})");
    EXPECT_EQ(to_rpc_json(ServiceSetInput{.config = {.context_name = "core", .service = {.name = "svc"}}})
                  .dump(),
              R"({"config":{"context_name":"core","service":{"name":"svc"}}})");

    // Same fields, same text; only the method name tells them apart.
    EXPECT_EQ(to_rpc_json(ServiceStatusInput{.name = "svc", .context = "c"}).dump(),
              R"({"name":"svc","context":"c"})");
    EXPECT_EQ(to_rpc_json(ServiceRestartInput{.name = "svc", .context = "c"}).dump(),
              to_rpc_json(ServiceStatusInput{.name = "svc", .context = "c"}).dump());
    EXPECT_EQ(to_rpc_json(ServiceRestartInput{.name = "svc"}).dump(), R"({"name":"svc"})");
}

// For params, to_json_text gives the same text as dumping the value the transport builds.
TEST(JsonWrite, ToJsonTextMatchesTheTransportsDump) {
    const ActionSetInput params{.spec = full_action()};
    EXPECT_EQ(to_json_text(params), to_rpc_json(params).dump());
}

}  // namespace
}  // namespace mivo::proc

namespace mivo::proc {
namespace {

// A fixed seed makes the 200000 random bit patterns repeat on every run.
TEST(JsonWrite, EveryFiniteDoubleReadsBackExactly) {
    std::mt19937_64 bits(20261215);
    for (int i = 0; i < 200000; ++i) {
        const std::uint64_t raw = bits();
        double value = 0;
        // memcpy turns the raw bits into a double without breaking aliasing rules. Non-finite
        // patterns are skipped, because they are written as null.
        std::memcpy(&value, &raw, sizeof value);
        if (!std::isfinite(value)) {
            continue;
        }
        const std::string text = to_json_text(AiConfig{.temperature = value});
        const double back = nlohmann::json::parse(text).at("temperature").get<double>();
        // memcmp compares bits rather than values, so -0.0 read back as 0.0 would fail.
        ASSERT_EQ(std::memcmp(&back, &value, sizeof value), 0) << text;
    }
}

}  // namespace
}  // namespace mivo::proc
