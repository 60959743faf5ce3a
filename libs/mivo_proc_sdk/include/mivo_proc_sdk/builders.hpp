#pragma once

// Fluent builders for the supervisor definitions. They validate nothing and cannot fail: they
// copy what they are given and fill in fixed defaults. Their fields are open, so anything without
// a builder operation is set directly between calls.

#include <string>
#include <string_view>
#include <vector>

#include "mivo_proc_sdk/openrpc_client.hpp"

namespace mivo::proc {

// Assembles one ActionSpec. Operations chain both on temporaries (moving the builder along) and
// on named builders (returning a reference); build() hands the ActionSpec over whole.
class ActionBuilder {
public:
    // A builder whose spec has this name and script and every other field absent.
    ActionBuilder(std::string_view name, std::string_view script);

    ActionBuilder& interpreter(std::string_view text) &;
    ActionBuilder interpreter(std::string_view text) &&;

    ActionBuilder& stop_signal(std::string_view text) &;
    ActionBuilder stop_signal(std::string_view text) &&;

    // Puts key = value into `env`, creating the map when absent; a repeated key takes the new
    // value.
    ActionBuilder& env(std::string_view key, std::string_view value) &;
    ActionBuilder env(std::string_view key, std::string_view value) &&;

    ActionSpec build() &&;

    // The record under construction, open to direct changes.
    ActionSpec spec;
};

// Everything registering a service takes: the params of "service.set" and the actions, in the
// order they were added, for one "action.set" each.
struct ServiceBuildResult {
    ServiceConfig config;
    std::vector<ActionSpec> actions;
    bool operator==(const ServiceBuildResult&) const = default;
};

// Collects a service's settings and actions. Empty texts and lists are left out of the
// ServiceSpec at build(); `critical` is sent only when true.
class ServiceBuilder {
public:
    explicit ServiceBuilder(std::string_view name);

    // Appends the action and lists its name in the service; names are not compared.
    ServiceBuilder& action(ActionSpec spec) &;
    ServiceBuilder action(ActionSpec spec) &&;

    ServiceBuildResult build() &&;

    std::string context_name = "core";
    std::string name;
    std::string description;
    std::string status = "start";
    std::string class_ = "user";
    std::vector<std::string> action_names;
    std::vector<ActionSpec> actions;
    std::vector<std::string> requires_;
    std::vector<std::string> after;
    bool critical = false;
};

}  // namespace mivo::proc
