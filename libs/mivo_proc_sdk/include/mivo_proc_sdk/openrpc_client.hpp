/*
 * Declares the typed records a client exchanges with the supervisor and the free functions that
 * convert them to and from JSON. Definition records nest: an ActionSpec carries its health checks
 * and its kill, retry and schedule policies, a ServiceSpec carries a DependencyDef and the names
 * of its actions, and a ServiceConfig places a ServiceSpec in a named context. Each supervisor
 * method takes one *Input record and yields one *Output record, converted by the matching
 * to_rpc_json and from_rpc_json overloads declared below. Optional members model fields that may
 * have no value; plain members always have one. Defaulted operator== makes two records equal only
 * when every member is equal.
 */
#pragma once

// The records exchanged with the supervisor mivo_proc: service and action definitions, and the
// params and result record of each supervisor method. Every record lists its fields once, in the
// order they go on the wire (BOOST_DESCRIBE_STRUCT); the one codec in json_codec.hpp writes and
// reads all of them. A member named with a trailing "_" (`class_`, a C++ keyword) goes on the wire
// without it.

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include <boost/describe/class.hpp>
#include <nlohmann/json_fwd.hpp>

namespace mivo::proc {

using StringList = std::vector<std::string>;
using EnvMap = std::map<std::string, std::string>;

// ---- Definitions sent to the supervisor (members in alphabetical order) ----

struct DependencyDef {
    // Each list is optional, so "no value" and "empty list" are distinct states; ServiceBuilder
    // never produces the empty-list form.
    std::optional<StringList> after{};
    std::optional<StringList> conflicts{};
    // ServiceBuilder fills only this list and after, never conflicts or wants.
    std::optional<StringList> requires_{};
    std::optional<StringList> wants{};
    bool operator==(const DependencyDef&) const = default;
};
// Boost.Describe exposes only the members listed here, so a member added to the struct but not to
// this list is invisible to a describe-based codec and is never written or read.
BOOST_DESCRIBE_STRUCT(DependencyDef, (), (after, conflicts, requires_, wants))

struct ServiceSpec {
    // ServiceBuilder fills this from the name of each added ActionSpec, in the order the actions
    // were added.
    std::optional<StringList> actions{};
    std::optional<std::string> class_{};
    // ServiceBuilder only ever sets this to true; false is expressed by leaving it empty.
    std::optional<bool> critical{};
    std::optional<DependencyDef> dependencies{};
    std::optional<std::string> description{};
    // The only member of ServiceSpec that always has a value.
    std::string name{};
    std::optional<std::string> restart{};
    std::optional<std::string> status{};
    bool operator==(const ServiceSpec&) const = default;
};
BOOST_DESCRIBE_STRUCT(ServiceSpec, (),
                      (actions, class_, critical, dependencies, description, name, restart, status))

struct ActionDep {
    std::string action{};
    std::optional<std::string> dep_type{};
    bool operator==(const ActionDep&) const = default;
};
BOOST_DESCRIBE_STRUCT(ActionDep, (), (action, dep_type))

struct AiConfig {
    std::optional<std::int64_t> max_tokens{};
    std::optional<std::string> model{};
    std::optional<std::string> system_prompt{};
    std::optional<double> temperature{};
    bool operator==(const AiConfig&) const = default;
};
BOOST_DESCRIBE_STRUCT(AiConfig, (), (max_tokens, model, system_prompt, temperature))

// Timing of a health probe; all values in milliseconds except `retries`.
struct HealthCheckPolicy {
    std::optional<std::int64_t> interval_ms{};
    std::optional<std::int64_t> retries{};
    std::optional<std::int64_t> start_period_ms{};
    std::optional<std::int64_t> timeout_ms{};
    bool operator==(const HealthCheckPolicy&) const = default;
};
BOOST_DESCRIBE_STRUCT(HealthCheckPolicy, (), (interval_ms, retries, start_period_ms, timeout_ms))

// One health probe of an action; one of the target fields names what is probed.
struct HealthCheck {
    std::optional<std::string> action{};
    std::optional<HealthCheckPolicy> health_check_policy{};
    std::optional<std::string> http_url{};
    std::optional<std::string> openrpc_http_url{};
    std::optional<std::string> openrpc_socket{};
    std::optional<std::int64_t> tcp_port{};
    bool operator==(const HealthCheck&) const = default;
};
BOOST_DESCRIBE_STRUCT(HealthCheck, (),
                      (action, health_check_policy, http_url, openrpc_http_url, openrpc_socket,
                       tcp_port))

// Other processes to be terminated for an action.
struct KillOther {
    std::optional<std::string> action{};
    std::optional<std::vector<std::int64_t>> port{};
    std::optional<StringList> process_filters{};
    std::optional<StringList> socket{};
    bool operator==(const KillOther&) const = default;
};
BOOST_DESCRIBE_STRUCT(KillOther, (), (action, port, process_filters, socket))

// Restart behaviour; all durations in milliseconds.
struct RetryPolicy {
    std::optional<bool> backoff{};
    std::optional<std::int64_t> delay_ms{};
    std::optional<std::int64_t> max_attempts{};
    std::optional<std::int64_t> max_delay_ms{};
    std::optional<std::int64_t> stability_period_ms{};
    std::optional<std::int64_t> start_timeout_ms{};
    bool operator==(const RetryPolicy&) const = default;
};
BOOST_DESCRIBE_STRUCT(RetryPolicy, (),
                      (backoff, delay_ms, max_attempts, max_delay_ms, stability_period_ms,
                       start_timeout_ms))

struct SchedulePolicy {
    std::optional<std::string> cron{};
    std::optional<std::int64_t> end_time{};
    std::optional<std::int64_t> interval_ms{};
    std::optional<std::int64_t> nr_of_instances{};
    std::optional<std::int64_t> start_time{};
    bool operator==(const SchedulePolicy&) const = default;
};
BOOST_DESCRIBE_STRUCT(SchedulePolicy, (),
                      (cron, end_time, interval_ms, nr_of_instances, start_time))

// One action: a unit of work the supervisor runs for a service.
struct ActionSpec {
    std::optional<AiConfig> ai_config{};
    std::optional<std::vector<ActionDep>> depends_on{};
    std::optional<std::string> description{};
    std::optional<std::string> dir{};
    // A std::map, so keys are unique and kept sorted; ActionBuilder::env replaces the value of a
    // repeated key.
    std::optional<EnvMap> env{};
    std::optional<std::vector<HealthCheck>> health_checks{};
    std::optional<std::string> input_schema{};
    std::optional<std::string> interpreter{};
    std::optional<bool> is_process{};
    std::optional<KillOther> kill_other{};
    std::optional<std::int64_t> log_level_max{};
    // name and script are the only ActionSpec members without std::optional; ActionBuilder's
    // constructor sets both.
    std::string name{};
    std::optional<RetryPolicy> retry_policy{};
    std::optional<SchedulePolicy> schedule_policy{};
    std::string script{};
    std::optional<std::string> stop_signal{};
    std::optional<std::int64_t> stop_timeout_ms{};
    std::optional<StringList> tags{};
    std::optional<std::int64_t> timeout_ms{};
    std::optional<bool> tty{};
    bool operator==(const ActionSpec&) const = default;
};
BOOST_DESCRIBE_STRUCT(ActionSpec, (),
                      (ai_config, depends_on, description, dir, env, health_checks, input_schema,
                       interpreter, is_process, kill_other, log_level_max, name, retry_policy,
                       schedule_policy, script, stop_signal, stop_timeout_ms, tags, timeout_ms,
                       tty))

// A service definition in its supervisor context.
struct ServiceConfig {
    // Always present, even when empty; ServiceBuilder passes it through without the
    // empty-to-absent conversion it applies to other fields.
    std::string context_name{};
    ServiceSpec service{};
    bool operator==(const ServiceConfig&) const = default;
};
BOOST_DESCRIBE_STRUCT(ServiceConfig, (), (context_name, service))

// ---- Params of the supervisor methods ----

struct ServiceSetInput {
    // service.set receives the whole ServiceConfig nested under this one member.
    ServiceConfig config{};
    bool operator==(const ServiceSetInput&) const = default;
};
BOOST_DESCRIBE_STRUCT(ServiceSetInput, (), (config))

struct ActionSetInput {
    // Unlike the definition records above, the params records are not in alphabetical order; the
    // describe list still fixes the wire order.
    ActionSpec spec{};
    // register_service_def always leaves this empty.
    std::optional<std::string> context{};
    bool operator==(const ActionSetInput&) const = default;
};
BOOST_DESCRIBE_STRUCT(ActionSetInput, (), (spec, context))

struct ServiceStopInput {
    std::string name{};
    std::optional<std::string> context{};
    // stop_service leaves this empty.
    std::optional<bool> remove_jobs{};
    bool operator==(const ServiceStopInput&) const = default;
};
BOOST_DESCRIBE_STRUCT(ServiceStopInput, (), (name, context, remove_jobs))

struct ServiceStatusInput {
    std::string name{};
    std::optional<std::string> context{};
    bool operator==(const ServiceStatusInput&) const = default;
};
BOOST_DESCRIBE_STRUCT(ServiceStatusInput, (), (name, context))

struct ServiceRestartInput {
    std::string name{};
    std::optional<std::string> context{};
    bool operator==(const ServiceRestartInput&) const = default;
};
BOOST_DESCRIBE_STRUCT(ServiceRestartInput, (), (name, context))

// ---- Results of the supervisor methods ----

struct ServiceSetOutput {
    // false by default, so a default-constructed result reads as not ok.
    bool ok = false;
    bool operator==(const ServiceSetOutput&) const = default;
};
BOOST_DESCRIBE_STRUCT(ServiceSetOutput, (), (ok))

struct ActionSetOutput {
    bool ok = false;
    bool operator==(const ActionSetOutput&) const = default;
};
BOOST_DESCRIBE_STRUCT(ActionSetOutput, (), (ok))

struct ServiceStopOutput {
    std::int64_t cancelled = 0;
    bool ok = false;
    bool operator==(const ServiceStopOutput&) const = default;
};
BOOST_DESCRIBE_STRUCT(ServiceStopOutput, (), (cancelled, ok))

struct ServiceRestartOutput {
    std::int64_t job_id = 0;
    bool ok = false;
    bool operator==(const ServiceRestartOutput&) const = default;
};
BOOST_DESCRIBE_STRUCT(ServiceRestartOutput, (), (job_id, ok))

struct ServiceStatusOutput {
    std::optional<std::int64_t> current_run_id{};
    std::optional<std::string> name{};
    // restart_service prints this as "Some(n)" or "None".
    std::optional<std::int64_t> pid{};
    std::optional<std::int64_t> restarts{};
    // The lifecycle code compares this exactly against fixed strings: "running" or "ok" ends a
    // restart wait with success, "exited" or "halted" ends a stop wait with success, "error" or
    // "failed" ends either wait with failure, and "created" also counts as stopped before a stop
    // is requested. An absent state matches none of these.
    std::optional<std::string> state{};
    bool operator==(const ServiceStatusOutput&) const = default;
};
BOOST_DESCRIBE_STRUCT(ServiceStatusOutput, (), (current_run_id, name, pid, restarts, state))

// ---- How the transport writes params and reads results (found by argument-dependent lookup) ----

nlohmann::ordered_json to_rpc_json(const ServiceSetInput& params);
// One overload per params record, chosen by the params type; nlohmann::ordered_json keeps object
// keys in insertion order, so the fields stay in their declared order.
nlohmann::ordered_json to_rpc_json(const ActionSetInput& params);
nlohmann::ordered_json to_rpc_json(const ServiceStopInput& params);
nlohmann::ordered_json to_rpc_json(const ServiceStatusInput& params);
nlohmann::ordered_json to_rpc_json(const ServiceRestartInput& params);

// The std::type_identity tag selects the overload by the wanted result type, because functions
// that differ only in return type cannot be overloaded; a decoding failure comes back as the error
// string.
std::expected<ServiceSetOutput, std::string> from_rpc_json(const nlohmann::json& result,
                                                           std::type_identity<ServiceSetOutput>);
std::expected<ActionSetOutput, std::string> from_rpc_json(const nlohmann::json& result,
                                                          std::type_identity<ActionSetOutput>);
std::expected<ServiceStopOutput, std::string> from_rpc_json(const nlohmann::json& result,
                                                            std::type_identity<ServiceStopOutput>);
std::expected<ServiceRestartOutput, std::string> from_rpc_json(
    const nlohmann::json& result, std::type_identity<ServiceRestartOutput>);
std::expected<ServiceStatusOutput, std::string> from_rpc_json(
    const nlohmann::json& result, std::type_identity<ServiceStatusOutput>);

}  // namespace mivo::proc
