/*
 * A typed client over rpc::OpenRpcTransport. connect_socket awaits a Unix-socket transport, while
 * connect_http builds an HTTP one synchronously; both pass the transport error through unchanged.
 * Each supervisor method forwards its params record to transport_.call with a fixed method name
 * and the expected output type.
 */
#include "mivo_proc_sdk/client.hpp"

#include "mivo_proc_sdk/json_codec.hpp"

namespace mivo::proc {

using boost::asio::awaitable;

awaitable<RpcResult<MivoProcRPCAPIClient>> MivoProcRPCAPIClient::connect_socket(std::string path) {
    // Only the socket connect is awaited; the HTTP variant below returns at once.
    auto transport = co_await rpc::OpenRpcTransport::unix_socket(std::move(path));
    if (!transport) {
        co_return std::unexpected(std::move(transport.error()));
    }
    co_return MivoProcRPCAPIClient(std::move(*transport));
}

RpcResult<MivoProcRPCAPIClient> MivoProcRPCAPIClient::connect_http(std::string url) {
    auto transport = rpc::OpenRpcTransport::http(std::move(url));
    if (!transport) {
        return std::unexpected(std::move(transport.error()));
    }
    return MivoProcRPCAPIClient(std::move(*transport));
}

awaitable<RpcResult<ServiceSetOutput>> MivoProcRPCAPIClient::service_set(ServiceSetInput params) const {
    // This is not a coroutine itself: it returns the transport's awaitable, and the method name
    // string is what the supervisor dispatches on.
    return transport_.call<ServiceSetOutput>("service.set", std::move(params));
}

awaitable<RpcResult<ActionSetOutput>> MivoProcRPCAPIClient::action_set(ActionSetInput params) const {
    return transport_.call<ActionSetOutput>("action.set", std::move(params));
}

awaitable<RpcResult<ServiceRestartOutput>> MivoProcRPCAPIClient::service_restart(
    ServiceRestartInput params) const {
    return transport_.call<ServiceRestartOutput>("service.restart", std::move(params));
}

awaitable<RpcResult<ServiceStopOutput>> MivoProcRPCAPIClient::service_stop(ServiceStopInput params) const {
    return transport_.call<ServiceStopOutput>("service.stop", std::move(params));
}

awaitable<RpcResult<ServiceStatusOutput>> MivoProcRPCAPIClient::service_status(
    ServiceStatusInput params) const {
    return transport_.call<ServiceStatusOutput>("service.status", std::move(params));
}

}  // namespace mivo::proc
