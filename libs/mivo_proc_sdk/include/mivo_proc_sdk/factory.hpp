#pragma once

// The SDK's entry for programs that manage services: connect to the supervisor, register a
// service definition, (re)start it and wait until it runs, or stop it and wait until it exited.
// Every failure is one plain message; the progress lines go to standard output.

#include <cstdint>
#include <expected>
#include <string>
#include <variant>

#include <boost/asio/awaitable.hpp>

#include "mivo_proc_sdk/builders.hpp"
#include "mivo_proc_sdk/client.hpp"

namespace mivo::proc {

// Success, or the one message that says what failed.
using Outcome = std::expected<void, std::string>;

class MivoProcFactory;

// Chooses where the supervisor is reached: the default socket (no target), a socket path, or a
// URL. `connect` consumes the builder.
class MivoProcFactoryBuilder {
   public:
    MivoProcFactoryBuilder socket(std::string path) &&;
    MivoProcFactoryBuilder url(std::string url) &&;
    boost::asio::awaitable<std::expected<MivoProcFactory, std::string>> connect() &&;

   private:
    struct SocketTarget {
        std::string path;
    };
    struct UrlTarget {
        std::string url;
    };
    std::variant<std::monostate, SocketTarget, UrlTarget> target_;
};

class MivoProcFactory {
   public:
    static MivoProcFactoryBuilder builder() { return {}; }

    // Stores each action ("action.set", in order), then the service ("service.set").
    boost::asio::awaitable<Outcome> register_service_def(ServiceBuildResult definition,
                                                         std::string name) const;

    // Registers the definition, asks for a (re)start, then polls "service.status" every 500 ms
    // until the service runs, reports a failed start, or `timeout_secs` have passed since the
    // restart was accepted. Prints "{name} started (pid: {pid})" on success.
    boost::asio::awaitable<Outcome> restart_service(ServiceBuildResult definition, std::string name,
                                                    std::uint64_t timeout_secs) const;

    // Asks for the state; unless already stopped, asks for a stop and waits with `wait_exited`.
    // Prints "{name} is already stopped" or "{name} stopped" on success.
    boost::asio::awaitable<Outcome> stop_service(std::string name, std::uint64_t timeout_secs) const;

    const MivoProcRPCAPIClient& client() const { return client_; }

   private:
    friend class MivoProcFactoryBuilder;
    explicit MivoProcFactory(MivoProcRPCAPIClient client) : client_(std::move(client)) {}

    MivoProcRPCAPIClient client_;
};

// Polls "service.status" every 500 ms until the service reports "exited" or "halted" (success,
// printing "{name} stopped"), "error" or "failed", or `timeout_secs` have passed.
boost::asio::awaitable<Outcome> wait_exited(const MivoProcRPCAPIClient& client, std::string name,
                                            std::uint64_t timeout_secs);

}  // namespace mivo::proc
