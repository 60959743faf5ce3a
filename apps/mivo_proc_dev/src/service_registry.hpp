#pragma once
// The definitions the supervisor was given, kept in memory by name (a later definition of the
// same name replaces the earlier one), and a runner for every service that was defined.

#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <string>

#include "action_settings.hpp"
#include "mivo_proc_sdk/openrpc_client.hpp"
#include "service_runner.hpp"

namespace mivo::proc_dev {

// Why a request about services could not be carried out.
struct RegistryError {
    enum class Kind {
        invalid_definition,  // the definition cannot be run by this supervisor
        unknown_service,
        not_runnable,  // the service names a missing action, or no process action at all
    };
    Kind kind;
    std::string message;
};

class ServiceRegistry {
public:
    explicit ServiceRegistry(Supervision supervision);

    std::expected<void, RegistryError> set_action(const mivo::proc::ActionSpec& spec);
    void set_service(const mivo::proc::ServiceConfig& config);

    // Returns the run number of the new start.
    std::expected<std::int64_t, RegistryError> restart(const std::string& name);
    // Returns how many process groups were sent their stop signal.
    std::expected<std::int64_t, RegistryError> stop(const std::string& name);
    std::expected<ServiceStatus, RegistryError> status(const std::string& name) const;

    // Stops every service (for the supervisor's own shutdown).
    void stop_all();
    bool has_processes() const;

private:
    struct Service {
        mivo::proc::ServiceSpec spec;
        std::shared_ptr<ServiceRunner> runner;
    };

    Supervision supervision_;
    std::map<std::string, ActionSettings> actions_;
    std::map<std::string, Service> services_;
};

}  // namespace mivo::proc_dev
