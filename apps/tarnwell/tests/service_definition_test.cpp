/*
 * Pins the exact params that build_service_definition produces for the two actions, server then
 * UI, and for the service, across environments that vary HOME and the executable path. Each action
 * spec is dumped through to_rpc_json, and its env object is cut out and compared as parsed JSON.
 * The remaining text is compared byte for byte with hand-written templates that hold ENV in its
 * place. Supervisor and tool variables are set to values that must not reach the definition, and
 * executable_dir is checked to give the parent directory or ".".
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include <mivo_proc_sdk/openrpc_client.hpp>

#include "tarnwell/service_definition.hpp"
#include "testing/scoped_env.hpp"

namespace tarnwell {
namespace {

using Var = std::optional<std::string>;

using mivo::testing::ScopedEnv;

// The params text of "action.set" split into the `env` object (its member order is free) and
// the rest of the text with the object replaced by ENV, which must match byte for byte.
struct SplitParams {
    std::string text_without_env;
    nlohmann::json env;
};

// Takes the first "env":{ and the first '}' after it, and open is the index of that '{'. For
// {"spec":{"env":{"A":"1"},"x":1}} this returns {"spec":{"env":ENV,"x":1}} and {"A":"1"}. Text
// without the marker comes back whole with a null env.
SplitParams split_env(const std::string& text) {
    const std::string marker = "\"env\":{";
    const std::size_t start = text.find(marker);
    if (start == std::string::npos) {
        return {text, nullptr};
    }
    const std::size_t open = start + marker.size() - 1;
    const std::size_t close = text.find('}', open);  // the env values hold no braces
    return {text.substr(0, open) + "ENV" + text.substr(close + 1),
            nlohmann::json::parse(text.substr(open, close - open + 1))};
}

// The dump is compact, so the templates below carry no whitespace. nlohmann's default object type
// keeps keys sorted, which is why the templates list members alphabetically.
std::string action_set_params(const mivo::proc::ActionSpec& spec) {
    return to_rpc_json(mivo::proc::ActionSetInput{.spec = spec}).dump();
}

// The socket appears twice, as the health check's openrpc_socket and in kill_other's socket list.
// The UI template differs in its health-check timings, in a retry policy without max_delay_ms or
// start_timeout_ms, and in a 5000 ms stop timeout.
std::string server_params(const std::string& script, const std::string& socket) {
    return R"({"spec":{"env":ENV,"health_checks":[{"action":"tarnwell_server",)"
           R"("health_check_policy":{"interval_ms":2000,"retries":3,"start_period_ms":3000,)"
           R"("timeout_ms":5000},"openrpc_socket":")" + socket + R"("}],"interpreter":"exec",)"
           R"("is_process":true,"kill_other":{"socket":[")" + socket + R"("]},)"
           R"("name":"tarnwell_server","retry_policy":{"backoff":true,"delay_ms":2000,)"
           R"("max_attempts":5,"max_delay_ms":60000,"start_timeout_ms":30000},)"
           R"("script":")" + script + R"(","stop_signal":"SIGTERM","stop_timeout_ms":10000}})";
}

std::string ui_params(const std::string& script, const std::string& socket) {
    return R"({"spec":{"env":ENV,"health_checks":[{"action":"tarnwell_ui",)"
           R"("health_check_policy":{"interval_ms":3000,"retries":3,"start_period_ms":5000,)"
           R"("timeout_ms":5000},"openrpc_socket":")" + socket + R"("}],"interpreter":"exec",)"
           R"("is_process":true,"kill_other":{"socket":[")" + socket + R"("]},)"
           R"("name":"tarnwell_ui","retry_policy":{"backoff":true,"delay_ms":2000,)"
           R"("max_attempts":3},)"
           R"("script":")" + script + R"(","stop_signal":"SIGTERM","stop_timeout_ms":5000}})";
}

// The service.set params take nothing from the case, so every case expects this same text.
const std::string kServiceSetParams =
    R"({"config":{"context_name":"core","service":{"actions":["tarnwell_server","tarnwell_ui"],)"
    R"("class":"user","description":"Tarnwell — pre-fork Rhai script worker pool + admin UI",)"
    R"("name":"tarnwell","status":"start"}}})";

// exe_dir and socket_dir end in a slash and are prefixed to the file names. socket_dir is relative
// when HOME is empty, unset or not UTF-8, and a HOME ending in a slash gives no doubled slash.
struct DefinitionCase {
    const char* what;
    Var exe_path;
    Var home;
    std::string exe_dir;     // as it appears in the scripts
    std::string socket_dir;  // as it appears in the socket paths
};

// With no executable path the scripts sit under "./". An executable in the root gives "/", so the
// script is "/tarnwell_server" with no doubled slash.
const DefinitionCase kCases[] = {
    {"home set", "/opt/x/bin/tarnwell", "/home/u", "/opt/x/bin/", "/home/u/mivo/var/sockets/tarnwell/"},
    {"home ending in slash", "/opt/x/bin/tarnwell", "/home/u/", "/opt/x/bin/",
     "/home/u/mivo/var/sockets/tarnwell/"},
    {"home empty", "/opt/x/bin/tarnwell", "", "/opt/x/bin/", "mivo/var/sockets/tarnwell/"},
    {"home unset", "/opt/x/bin/tarnwell", std::nullopt, "/opt/x/bin/", "mivo/var/sockets/tarnwell/"},
    {"home not UTF-8", "/usr/bin/tarnwell", "/home/\xFF", "/usr/bin/", "mivo/var/sockets/tarnwell/"},
    {"executable path unavailable", std::nullopt, "/home/u", "./", "/home/u/mivo/var/sockets/tarnwell/"},
    {"executable in the root", "/tarnwell", "/root", "/", "/root/mivo/var/sockets/tarnwell/"},
    {"executable path not UTF-8", "/opt/\xFF\xC3/tarnwell", "/home/u",
     "/opt/\xEF\xBF\xBD\xEF\xBF\xBD/", "/home/u/mivo/var/sockets/tarnwell/"},
};

// Lets GoogleTest print a failing parameter by its description.
void PrintTo(const DefinitionCase& c, std::ostream* out) {
    *out << c.what;
}

class ServiceDefinition : public ::testing::TestWithParam<DefinitionCase> {};

TEST_P(ServiceDefinition, SendsTheseExactParams) {
    const DefinitionCase& c = GetParam();
    SCOPED_TRACE(c.what);
    ScopedEnv env;
    env.set("HOME", c.home);
    // Neither the supervisor's socket settings nor the tool's own copies of the managed programs'
    // variables change the definition.
    env.set("MIVO_SOCKET_DIR", "/run/elsewhere");
    env.set("MIVO_PROC_SOCKET", "/run/elsewhere/s.sock");
    // The env compared below expects 4 workers, forwarded logs on and RUST_LOG info, so these
    // values show that the definition writes fixed values of its own.
    env.set("TARNWELL_WORKERS", "16");
    env.set("TARNWELL_FORWARD_LOGS", "0");
    env.set("RUST_LOG", "trace");

    const mivo::proc::ServiceBuildResult definition = build_service_definition(c.exe_path);

    ASSERT_EQ(definition.actions.size(), 2u);
    const SplitParams server = split_env(action_set_params(definition.actions[0]));
    EXPECT_EQ(server.text_without_env,
              server_params(c.exe_dir + "tarnwell_server", c.socket_dir + "rpc.sock"));
    // Compared as parsed JSON, so the order of the env members does not matter.
    EXPECT_EQ(server.env, nlohmann::json::parse(
                              R"({"RUST_LOG":"info","TARNWELL_WORKERS":"4","TARNWELL_FORWARD_LOGS":"1"})"));

    const SplitParams ui = split_env(action_set_params(definition.actions[1]));
    EXPECT_EQ(ui.text_without_env, ui_params(c.exe_dir + "tarnwell_ui", c.socket_dir + "ui.sock"));
    EXPECT_EQ(ui.env, nlohmann::json::parse(R"({"RUST_LOG":"info"})"));

    EXPECT_EQ(to_rpc_json(mivo::proc::ServiceSetInput{.config = definition.config}).dump(),
              kServiceSetParams);
}

// Tests are named by index, case0 to case7, since the descriptions hold spaces. PrintTo supplies
// the description when a case is printed.
INSTANTIATE_TEST_SUITE_P(Environments, ServiceDefinition, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return "case" + std::to_string(info.index); });

// /proc/self/exe links to the running test binary, so the no-argument overload must equal a call
// given that path, with the server script beside it.
TEST(ServiceDefinitionExe, TakesTheRunningExecutablesDirectory) {
    const std::string exe = std::filesystem::read_symlink("/proc/self/exe").native();
    const mivo::proc::ServiceBuildResult definition = build_service_definition();
    EXPECT_EQ(definition, build_service_definition(exe));
    ASSERT_EQ(definition.actions.size(), 2u);
    EXPECT_EQ(definition.actions[0].script,
              std::filesystem::path(exe).parent_path().native() + "/tarnwell_server");
}

// Doubled slashes inside the path are kept, and "/tarnwell" gives "/". A bare name, "/", an empty
// path and no path all give ".".
TEST(ServiceDefinitionExe, DirectoryIsTheParentOrDot) {
    struct Case {
        Var exe_path;
        std::string dir;
    };
    const Case cases[] = {
        {"/opt/x/bin/tarnwell", "/opt/x/bin"},
        {"/opt//x/bin//tarnwell", "/opt//x/bin"},
        {"/tarnwell", "/"},
        {"bin/tarnwell", "bin"},
        {"tarnwell", "."},
        {"/", "."},
        {"", "."},
        {std::nullopt, "."},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(executable_dir(c.exe_path), c.dir) << c.exe_path.value_or("(none)");
    }
}

}  // namespace
}  // namespace tarnwell
