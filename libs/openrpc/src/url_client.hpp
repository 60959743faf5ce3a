#pragma once

// The HTTP(S) client behind a URL-mode transport: one per transport, shared by its calls. Each call
// opens its own connection; the time limit covers the whole exchange.

#include <chrono>
#include <expected>
#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "openrpc/error.hpp"
#include "openrpc/transport.hpp"

namespace mivo::rpc::detail {

struct UrlClientSettings {
    std::chrono::steady_clock::duration total_limit = std::chrono::seconds(30);
    // PEM certificates trusted in addition to the system's roots (tests only; empty in the product).
    std::string extra_trusted_roots_pem;
};

class UrlClient {
public:
    // Fails (Connection, the TLS layer's description) when the certificate store cannot be set up.
    static std::expected<std::shared_ptr<const UrlClient>, OpenRpcError> create(UrlClientSettings settings);

    ~UrlClient();
    UrlClient(const UrlClient&) = delete;
    UrlClient& operator=(const UrlClient&) = delete;

    // POST the body as application/json; the 2xx body decoded lossily, or the classified failure.
    boost::asio::awaitable<std::expected<std::string, OpenRpcError>> post(const std::string& url, std::string body) const;

private:
    struct Tls;
    UrlClient(UrlClientSettings settings, std::unique_ptr<Tls> tls);

    UrlClientSettings settings_;
    std::unique_ptr<Tls> tls_;
};

// A URL-mode transport on a client with other settings than the product's (tests only).
std::expected<OpenRpcTransport, OpenRpcError> http_transport_with(std::string url, UrlClientSettings settings);

}  // namespace mivo::rpc::detail
