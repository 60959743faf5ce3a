#pragma once

// The typed client of the supervisor's JSON-RPC API: one method per supervisor method, each one
// transport call with a fixed method name, its params record and its result record. It adds no
// context to errors, never retries and sets no time limit of its own.

#include <expected>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "mivo_proc_sdk/openrpc_client.hpp"
#include "openrpc/error.hpp"
#include "openrpc/transport.hpp"

namespace mivo::proc {

template <class T>
using RpcResult = std::expected<T, rpc::OpenRpcError>;

class MivoProcRPCAPIClient {
   public:
    // Unix mode: makes one trial connection to the socket (nothing is sent) and fails with the
    // transport's Connection error when nothing accepts it.
    static boost::asio::awaitable<RpcResult<MivoProcRPCAPIClient>> connect_socket(std::string path);
    // URL mode: no connection is made until the first call.
    static RpcResult<MivoProcRPCAPIClient> connect_http(std::string url);

    boost::asio::awaitable<RpcResult<ServiceSetOutput>> service_set(ServiceSetInput params) const;
    boost::asio::awaitable<RpcResult<ActionSetOutput>> action_set(ActionSetInput params) const;
    boost::asio::awaitable<RpcResult<ServiceRestartOutput>> service_restart(ServiceRestartInput params) const;
    boost::asio::awaitable<RpcResult<ServiceStopOutput>> service_stop(ServiceStopInput params) const;
    boost::asio::awaitable<RpcResult<ServiceStatusOutput>> service_status(ServiceStatusInput params) const;

   private:
    explicit MivoProcRPCAPIClient(rpc::OpenRpcTransport transport) : transport_(std::move(transport)) {}

    rpc::OpenRpcTransport transport_;
};

}  // namespace mivo::proc
