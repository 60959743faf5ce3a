/*
 * Fluent builders: ActionBuilder fills one ActionSpec, and ServiceBuilder collects ActionSpecs and
 * service fields that build() turns into a ServiceBuildResult holding a ServiceConfig plus the
 * actions. Each setter has an lvalue form that edits in place and an rvalue form that calls it and
 * then moves the builder out, so chains work on both named builders and temporaries. build() is
 * rvalue-only and moves the gathered state out, which spends the builder.
 */
#include "mivo_proc_sdk/builders.hpp"

#include <optional>
#include <utility>

namespace mivo::proc {
namespace {

// Empty text becomes an absent field, so build() sends no empty strings or lists.
std::optional<std::string> unless_empty(std::string text) {
    if (text.empty()) {
        return std::nullopt;
    }
    return text;
}

std::optional<StringList> unless_empty(StringList list) {
    if (list.empty()) {
        return std::nullopt;
    }
    return list;
}

}  // namespace

ActionBuilder::ActionBuilder(std::string_view name, std::string_view script) {
    spec.name = name;
    spec.script = script;
}

ActionBuilder& ActionBuilder::interpreter(std::string_view text) & {
    spec.interpreter = std::string(text);
    return *this;
}

ActionBuilder ActionBuilder::interpreter(std::string_view text) && {
    interpreter(text);
    return std::move(*this);
}

ActionBuilder& ActionBuilder::stop_signal(std::string_view text) & {
    spec.stop_signal = std::string(text);
    return *this;
}

ActionBuilder ActionBuilder::stop_signal(std::string_view text) && {
    stop_signal(text);
    return std::move(*this);
}

ActionBuilder& ActionBuilder::env(std::string_view key, std::string_view value) & {
    if (!spec.env) {
        // The map is created on first use; a repeated key overwrites the earlier value.
        spec.env.emplace();
    }
    (*spec.env)[std::string(key)] = std::string(value);
    return *this;
}

ActionBuilder ActionBuilder::env(std::string_view key, std::string_view value) && {
    env(key, value);
    return std::move(*this);
}

ActionSpec ActionBuilder::build() && {
    return std::move(spec);
}

ServiceBuilder::ServiceBuilder(std::string_view name) : name(name) {}

ServiceBuilder& ServiceBuilder::action(ActionSpec spec) & {
    // The name is copied before the spec is moved, since a moved-from spec may have lost it.
    action_names.push_back(spec.name);
    actions.push_back(std::move(spec));
    return *this;
}

ServiceBuilder ServiceBuilder::action(ActionSpec spec) && {
    action(std::move(spec));
    return std::move(*this);
}

ServiceBuildResult ServiceBuilder::build() && {
    ServiceSpec service;
    service.actions = unless_empty(std::move(action_names));
    service.class_ = unless_empty(std::move(class_));
    if (critical) {
        service.critical = true;
    }
    // A DependencyDef is attached only when at least one of these lists has entries; conflicts and
    // wants stay unset.
    if (!requires_.empty() || !after.empty()) {
        DependencyDef dependencies;
        dependencies.after = unless_empty(std::move(after));
        dependencies.requires_ = unless_empty(std::move(requires_));
        service.dependencies = std::move(dependencies);
    }
    service.description = unless_empty(std::move(description));
    service.name = std::move(name);
    service.status = unless_empty(std::move(status));

    ServiceBuildResult result;
    // Sent as it is, even when empty: the context name is required on the wire.
    result.config.context_name = std::move(context_name);
    result.config.service = std::move(service);
    result.actions = std::move(actions);
    return result;
}

}  // namespace mivo::proc
