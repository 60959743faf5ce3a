#pragma once
// The supervisor's five JSON-RPC methods: "action.set", "service.set", "service.restart",
// "service.stop" and "service.status". Each reads its params record, asks the registry and
// writes its result record.

#include "rpc_dispatch.hpp"
#include "service_registry.hpp"

namespace mivo::proc_dev {

// Registers the five methods; the registry must outlive the dispatcher's use.
void add_supervisor_methods(RpcDispatcher& dispatcher, ServiceRegistry& registry);

}  // namespace mivo::proc_dev
