/*
 * Tests settings_from_spec turning an ActionSpec into ActionSettings: values carried over,
 * defaults for omitted fields, and refusal of specs the supervisor cannot run, with the error text
 * checked. It also tests signal_from_name and restart_delay. Each settings test starts from
 * process_action, a minimal valid exec spec, and changes only the fields under test.
 */
#include "action_settings.hpp"

#include <gtest/gtest.h>

#include <csignal>

#include "signal_names.hpp"

namespace mivo::proc_dev {
namespace {

using mivo::proc::ActionSpec;

// The smallest spec that settings_from_spec accepts; each test changes it from here.
ActionSpec process_action() {
    ActionSpec spec;
    spec.name = "worker";
    spec.script = "/usr/bin/worker";
    spec.interpreter = "exec";
    spec.is_process = true;
    return spec;
}

TEST(ActionSettings, TakesTheDefinitionsValues) {
    ActionSpec spec = process_action();
    spec.env = mivo::proc::EnvMap{{"A", "1"}};
    spec.dir = "/srv";
    spec.stop_signal = "SIGINT";
    spec.stop_timeout_ms = 2500;
    // The positional values are told apart by the checks below: backoff true, delay 200,
    // max_attempts 4, max_delay 1000 and stability_period 60000. The HealthCheckPolicy gives
    // interval 2000, retries 3, start_period 3000 and timeout 5000.
    spec.retry_policy = mivo::proc::RetryPolicy{true, 200, 4, 1000, 60000, std::nullopt};
    mivo::proc::HealthCheck check;
    check.openrpc_socket = "/run/w.sock";
    check.health_check_policy = mivo::proc::HealthCheckPolicy{2000, 3, 3000, 5000};
    spec.health_checks = std::vector{check};

    const auto settings = settings_from_spec(spec);
    ASSERT_TRUE(settings.has_value()) << settings.error();
    EXPECT_EQ(settings->script, "/usr/bin/worker");
    EXPECT_EQ(settings->env.at("A"), "1");
    EXPECT_EQ(settings->dir, "/srv");
    EXPECT_TRUE(settings->is_process);
    EXPECT_EQ(settings->stop_signal, SIGINT);
    EXPECT_EQ(settings->stop_timeout, Millis(2500));
    EXPECT_TRUE(settings->restart.backoff);
    EXPECT_EQ(settings->restart.delay, Millis(200));
    EXPECT_EQ(settings->restart.max_attempts, 4);
    EXPECT_EQ(settings->restart.max_delay, Millis(1000));
    EXPECT_EQ(settings->restart.stability_period, Millis(60000));
    ASSERT_EQ(settings->checks.size(), 1u);
    EXPECT_EQ(settings->checks[0].socket_path, "/run/w.sock");
    EXPECT_EQ(settings->checks[0].interval, Millis(2000));
    EXPECT_EQ(settings->checks[0].retries, 3);
    EXPECT_EQ(settings->checks[0].start_period, Millis(3000));
    EXPECT_EQ(settings->checks[0].timeout, Millis(5000));
}

TEST(ActionSettings, DefaultsForWhatIsLeftOut) {
    const auto settings = settings_from_spec(process_action());
    ASSERT_TRUE(settings.has_value());
    EXPECT_EQ(settings->stop_signal, SIGTERM);
    EXPECT_EQ(settings->stop_timeout, Millis(10000));
    // With this default, the runner's after_exit fails the service on the action's first exit.
    EXPECT_EQ(settings->restart.max_attempts, 0);
    EXPECT_FALSE(settings->dir.has_value());
    EXPECT_TRUE(settings->checks.empty());
}

TEST(ActionSettings, RefusesWhatThisSupervisorCannotRun) {
    struct Case {
        const char* what;
        void (*change)(ActionSpec&);
        const char* message_part;
    };
    // Each case changes one field of a valid spec, so the refusal can only come from that field;
    // the message is matched by substring.
    const Case cases[] = {
        {"shell interpreter", [](ActionSpec& s) { s.interpreter = "sh"; }, "\"sh\" is not supported"},
        {"unknown signal", [](ActionSpec& s) { s.stop_signal = "SIGNOPE"; }, "unknown signal \"SIGNOPE\""},
        {"negative stop timeout", [](ActionSpec& s) { s.stop_timeout_ms = -1; },
         "\"spec.stop_timeout_ms\" must not be negative"},
        {"negative delay",
         [](ActionSpec& s) { s.retry_policy = mivo::proc::RetryPolicy{{}, -5, {}, {}, {}, {}}; },
         "\"spec.retry_policy.delay_ms\" must not be negative"},
        {"empty script", [](ActionSpec& s) { s.script.clear(); }, "\"spec.script\" must not be empty"},
        {"empty name", [](ActionSpec& s) { s.name.clear(); }, "\"spec.name\" must not be empty"},
        {"tcp health check",
         [](ActionSpec& s) {
             mivo::proc::HealthCheck check;
             check.tcp_port = 80;
             s.health_checks = std::vector{check};
         },
         "only \"openrpc_socket\" health checks"},
    };
    for (const Case& c : cases) {
        ActionSpec spec = process_action();
        c.change(spec);
        const auto settings = settings_from_spec(spec);
        ASSERT_FALSE(settings.has_value()) << c.what;
        EXPECT_NE(settings.error().find(c.message_part), std::string::npos)
            << c.what << ": " << settings.error();
    }
}

TEST(ActionSettings, SignalNamesWithOrWithoutPrefix) {
    EXPECT_EQ(signal_from_name("SIGTERM"), SIGTERM);
    EXPECT_EQ(signal_from_name("TERM"), SIGTERM);
    EXPECT_EQ(signal_from_name("SIGKILL"), SIGKILL);
    EXPECT_EQ(signal_from_name("SIGHUP"), SIGHUP);
    EXPECT_EQ(signal_from_name("sigterm"), std::nullopt);  // names are exact
    EXPECT_EQ(signal_from_name("15"), std::nullopt);
    EXPECT_EQ(signal_from_name(""), std::nullopt);
}

TEST(RestartDelay, DoublesWithBackoffUpToTheCap) {
    RestartSettings restart;
    restart.delay = Millis(2000);
    restart.backoff = true;
    restart.max_delay = Millis(60000);
    // 2000 ms doubles for each restart; attempt 5 would be 64000 ms, so the 60000 ms cap applies
    // from there on.
    const std::int64_t expected[] = {2000, 4000, 8000, 16000, 32000, 60000, 60000};
    for (std::int64_t i = 0; i < 7; ++i) {
        EXPECT_EQ(restart_delay(restart, i), Millis(expected[i])) << "restart " << i;
    }
    restart.backoff = false;
    EXPECT_EQ(restart_delay(restart, 5), Millis(2000));
}

TEST(RestartDelay, NeverOverflowsWithoutACap) {
    RestartSettings restart;
    restart.delay = Millis(1000);
    restart.backoff = true;
    // Without max_delay, a huge attempt count still gives a positive delay of at most one day, and
    // a zero delay stays zero.
    const Millis late = restart_delay(restart, 1'000'000);
    EXPECT_GT(late, Millis(0));
    EXPECT_LE(late, Millis(24LL * 60 * 60 * 1000));
    restart.delay = Millis(0);
    EXPECT_EQ(restart_delay(restart, 1'000'000'000'000), Millis(0));
}

}  // namespace
}  // namespace mivo::proc_dev
