/*
 * Adapts the supervisor's JSON-RPC calls to the ServiceRegistry. Each handler reads its params
 * record, returns an RpcFailure when that fails, calls the registry, turns any RegistryError into
 * an RpcFailure and writes its output record. add_supervisor_methods binds the handlers to the
 * dispatcher through a raw pointer to the registry, so the registry must stay alive as long as the
 * dispatcher can call them.
 */
#include "supervisor_methods.hpp"

#include "mivo_proc_sdk/json_codec.hpp"

namespace mivo::proc_dev {
namespace {

namespace proc = mivo::proc;

// Missing params are refused before decoding; decode errors keep their text behind an "Invalid
// params: " prefix.
template <class Params>
std::expected<Params, RpcFailure> read_params(const nlohmann::json& params) {
    if (params.is_null()) {
        return std::unexpected(RpcFailure{rpc_code::invalid_params, "Invalid params: params are required"});
    }
    auto read = proc::read_record<Params>(params);
    if (!read) {
        return std::unexpected(RpcFailure{rpc_code::invalid_params, "Invalid params: " + read.error()});
    }
    return std::move(*read);
}

// Only a bad definition is the caller's params fault; unknown_service and not_runnable become a
// server error carrying the bare message.
RpcFailure failure_of(const RegistryError& error) {
    if (error.kind == RegistryError::Kind::invalid_definition) {
        return RpcFailure{rpc_code::invalid_params, "Invalid params: " + error.message};
    }
    return RpcFailure{rpc_code::server_error, error.message};
}

MethodResult action_set(ServiceRegistry& registry, const nlohmann::json& raw) {
    auto params = read_params<proc::ActionSetInput>(raw);
    if (!params) {
        return std::unexpected(params.error());
    }
    if (auto stored = registry.set_action(params->spec); !stored) {
        return std::unexpected(failure_of(stored.error()));
    }
    return proc::write_record(proc::ActionSetOutput{true});
}

MethodResult service_set(ServiceRegistry& registry, const nlohmann::json& raw) {
    auto params = read_params<proc::ServiceSetInput>(raw);
    if (!params) {
        return std::unexpected(params.error());
    }
    // set_service reports no error, so the empty name has to be refused here.
    if (params->config.service.name.empty()) {
        return std::unexpected(RpcFailure{rpc_code::invalid_params,
                                          "Invalid params: field \"config.service.name\" must not be empty"});
    }
    registry.set_service(params->config);
    return proc::write_record(proc::ServiceSetOutput{true});
}

MethodResult service_restart(ServiceRegistry& registry, const nlohmann::json& raw) {
    auto params = read_params<proc::ServiceRestartInput>(raw);
    if (!params) {
        return std::unexpected(params.error());
    }
    auto run = registry.restart(params->name);
    if (!run) {
        return std::unexpected(failure_of(run.error()));
    }
    return proc::write_record(proc::ServiceRestartOutput{*run, true});
}

MethodResult service_stop(ServiceRegistry& registry, const nlohmann::json& raw) {
    auto params = read_params<proc::ServiceStopInput>(raw);
    if (!params) {
        return std::unexpected(params.error());
    }
    auto signalled = registry.stop(params->name);
    if (!signalled) {
        return std::unexpected(failure_of(signalled.error()));
    }
    return proc::write_record(proc::ServiceStopOutput{*signalled, true});
}

MethodResult service_status(ServiceRegistry& registry, const nlohmann::json& raw) {
    auto params = read_params<proc::ServiceStatusInput>(raw);
    if (!params) {
        return std::unexpected(params.error());
    }
    auto status = registry.status(params->name);
    if (!status) {
        return std::unexpected(failure_of(status.error()));
    }
    proc::ServiceStatusOutput output;
    // A run_id of 0 means the service was never restarted, so current_run_id is left unset; pid
    // likewise appears only when status gave one.
    if (status->run_id > 0) {
        output.current_run_id = status->run_id;
    }
    output.name = params->name;
    if (status->pid) {
        output.pid = *status->pid;
    }
    output.restarts = status->restarts;
    output.state = status->state;
    return proc::write_record(output);
}

}  // namespace

void add_supervisor_methods(RpcDispatcher& dispatcher, ServiceRegistry& registry) {
    ServiceRegistry* r = &registry;
    dispatcher.add("action.set", [r](const nlohmann::json& p) { return action_set(*r, p); });
    dispatcher.add("service.set", [r](const nlohmann::json& p) { return service_set(*r, p); });
    dispatcher.add("service.restart", [r](const nlohmann::json& p) { return service_restart(*r, p); });
    dispatcher.add("service.stop", [r](const nlohmann::json& p) { return service_stop(*r, p); });
    dispatcher.add("service.status", [r](const nlohmann::json& p) { return service_status(*r, p); });
}

}  // namespace mivo::proc_dev
