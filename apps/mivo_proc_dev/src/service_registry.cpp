/*
 * Keeps action definitions and services by name, each service with its own ServiceRunner built
 * from the shared Supervision, and forwards restart, stop and status to that runner. Actions are
 * converted to ActionSettings when they are set; services name them and are resolved only at
 * restart, so an action may be defined before or after a service that uses it. Unknown names and
 * unusable definitions come back as RegistryError values.
 */
#include "service_registry.hpp"

#include <fmt/format.h>

namespace mivo::proc_dev {

ServiceRegistry::ServiceRegistry(Supervision supervision) : supervision_(std::move(supervision)) {}

std::expected<void, RegistryError> ServiceRegistry::set_action(const mivo::proc::ActionSpec& spec) {
    // An invalid spec is rejected before anything is stored, so the earlier definition under that
    // name stays in place.
    auto settings = settings_from_spec(spec);
    if (!settings) {
        return std::unexpected(
            RegistryError{RegistryError::Kind::invalid_definition, std::move(settings.error())});
    }
    // Replacing an action affects only later restarts; restart hands copies of the settings to the
    // runner.
    actions_.insert_or_assign(spec.name, std::move(*settings));
    return {};
}

void ServiceRegistry::set_service(const mivo::proc::ServiceConfig& config) {
    const std::string& name = config.service.name;
    auto found = services_.find(name);
    if (found == services_.end()) {
        // A service gets its runner once, on its first definition, and keeps it across
        // redefinitions, so processes it started stay tracked.
        auto runner = std::make_shared<ServiceRunner>(name, supervision_);
        services_.emplace(name, Service{config.service, std::move(runner)});
        return;
    }
    // What runs keeps running; the new definition is used from the next restart on.
    found->second.spec = config.service;
}

std::expected<std::int64_t, RegistryError> ServiceRegistry::restart(const std::string& name) {
    auto found = services_.find(name);
    if (found == services_.end()) {
        return std::unexpected(RegistryError{RegistryError::Kind::unknown_service,
                                             fmt::format("service '{}' is not defined", name)});
    }
    std::vector<ActionSettings> to_run;
    // A missing actions list counts as empty and so ends in the no-process error. One undefined
    // action fails the whole restart before the runner is touched; actions that are not processes
    // are skipped, so ["build", "server"] with only server a process hands the runner just server.
    for (const std::string& action : found->second.spec.actions.value_or(mivo::proc::StringList{})) {
        auto settings = actions_.find(action);
        if (settings == actions_.end()) {
            return std::unexpected(RegistryError{
                RegistryError::Kind::not_runnable,
                fmt::format("service '{}' names action '{}', which is not defined", name, action)});
        }
        if (settings->second.is_process) {
            to_run.push_back(settings->second);
        }
    }
    if (to_run.empty()) {
        return std::unexpected(
            RegistryError{RegistryError::Kind::not_runnable,
                          fmt::format("service '{}' has no process action to run", name)});
    }
    // The runner's result is passed back unchanged.
    return found->second.runner->restart(std::move(to_run));
}

std::expected<std::int64_t, RegistryError> ServiceRegistry::stop(const std::string& name) {
    auto found = services_.find(name);
    if (found == services_.end()) {
        return std::unexpected(RegistryError{RegistryError::Kind::unknown_service,
                                             fmt::format("service '{}' is not defined", name)});
    }
    return found->second.runner->stop();
}

std::expected<ServiceStatus, RegistryError> ServiceRegistry::status(const std::string& name) const {
    auto found = services_.find(name);
    if (found == services_.end()) {
        return std::unexpected(RegistryError{RegistryError::Kind::unknown_service,
                                             fmt::format("service '{}' is not defined", name)});
    }
    return found->second.runner->status();
}

// Only asks each runner to stop; processes may still run after this returns, which is why
// shut_down polls has_processes.
void ServiceRegistry::stop_all() {
    for (auto& [name, service] : services_) {
        service.runner->stop();
    }
}

// True as soon as any one runner reports a process.
bool ServiceRegistry::has_processes() const {
    for (const auto& [name, service] : services_) {
        if (service.runner->has_processes()) {
            return true;
        }
    }
    return false;
}

}  // namespace mivo::proc_dev
