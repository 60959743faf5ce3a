/*
 * Builder steps choose where the factory connects: socket() and url() each store one target, with
 * a later call replacing an earlier one, and connect() turns the stored target into a
 * MivoProcFactory around a connected client. With no target set, connect() uses the default socket
 * path. Each failure becomes one message naming the target and the transport's error display.
 */
#include "mivo_proc_sdk/factory.hpp"
#include "mivo_proc_sdk/socket.hpp"
#include "mivo_proc_sdk/utf8.hpp"

namespace mivo::proc {

MivoProcFactoryBuilder MivoProcFactoryBuilder::socket(std::string path) && {
    target_ = SocketTarget{std::move(path)};
    return std::move(*this);
}

MivoProcFactoryBuilder MivoProcFactoryBuilder::url(std::string url) && {
    target_ = UrlTarget{std::move(url)};
    return std::move(*this);
}

boost::asio::awaitable<std::expected<MivoProcFactory, std::string>> MivoProcFactoryBuilder::connect() && {
    if (auto* target = std::get_if<UrlTarget>(&target_)) {
        // connect_http is not awaited, so a URL target connects without suspending.
        auto client = MivoProcRPCAPIClient::connect_http(target->url);
        if (!client) {
            co_return std::unexpected("failed to connect to " + target->url + ": " + client.error().display());
        }
        co_return MivoProcFactory(std::move(*client));
    }
    if (auto* target = std::get_if<SocketTarget>(&target_)) {
        auto client = co_await MivoProcRPCAPIClient::connect_socket(target->path);
        if (!client) {
            co_return std::unexpected("failed to connect to socket " + target->path + ": " +
                                      client.error().display());
        }
        co_return MivoProcFactory(std::move(*client));
    }
    // No target: the default socket, computed from the environment as it is right now.
    const std::string path = utf8_lossy(socket::default_path());
    auto client = co_await MivoProcRPCAPIClient::connect_socket(path);
    if (!client) {
        co_return std::unexpected("failed to connect to default socket " + path + ": " +
                                  client.error().display());
    }
    co_return MivoProcFactory(std::move(*client));
}

}  // namespace mivo::proc
