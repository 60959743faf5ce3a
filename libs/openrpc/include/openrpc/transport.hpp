#pragma once

// OpenRpcTransport: JSON-RPC 2.0 calls carried as one HTTP/1.1 POST each, either over a new
// Unix-socket connection per call (POST /rpc, Host "localhost", no time limit) or to an http(s) URL
// (30 s limit for the whole exchange). Calls run on the executor of the awaiting coroutine; any
// number may run at once on one transport, which must outlive them.

#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "openrpc/codec.hpp"
#include "openrpc/envelope.hpp"
#include "openrpc/error.hpp"

namespace mivo::rpc {

namespace detail {
class UrlClient;
struct TransportFactory;
}  // namespace detail

class OpenRpcTransport {
public:
    // Unix mode. Makes one trial connection (closed at once, nothing sent) so that a path where
    // nothing listens fails here. Named unix_socket because `unix` is a predefined macro in GNU
    // language modes.
    static boost::asio::awaitable<std::expected<OpenRpcTransport, OpenRpcError>> unix_socket(std::string socket_path);

    // URL mode (http or https). Connects to nothing: a malformed URL is reported by the first call.
    static std::expected<OpenRpcTransport, OpenRpcError> http(std::string url);

    OpenRpcTransport(OpenRpcTransport&& other) noexcept;
    OpenRpcTransport& operator=(OpenRpcTransport&& other) noexcept;
    ~OpenRpcTransport();

    // Sends `method` with the params record and reads the result record. Every call takes the next
    // request number (1, 2, ...), also when it fails.
// GCC 12 takes the coroutine frame's own operator delete for a mismatched one (a false positive).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
    template <RpcResult R, RpcParams P>
    boost::asio::awaitable<std::expected<R, OpenRpcError>> call(std::string method, P params) const {
        const std::uint64_t id = take_request_id();
        JsonRpcRequest request{std::move(method), to_rpc_json(params), id};
        auto text = co_await exchange(std::move(request));
        if (!text) {
            co_return std::unexpected(std::move(text.error()));
        }
        co_return parse_rpc_response<R>(*text);
    }
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

    // Unix mode: the socket path as given; URL mode: empty.
    const std::optional<std::string>& socket_path() const { return socket_path_; }
    // URL mode: the URL as given; Unix mode: empty.
    const std::string& url() const { return url_; }

private:
    OpenRpcTransport() = default;

    std::uint64_t take_request_id() const;
    // Writes the request, carries it, and hands back the response text for the envelope reader.
    boost::asio::awaitable<std::expected<std::string, OpenRpcError>> exchange(JsonRpcRequest request) const;

    std::optional<std::string> socket_path_;
    std::string request_path_;
    std::string url_;
    std::shared_ptr<const detail::UrlClient> client_;
    mutable std::atomic<std::uint64_t> next_id_{1};

    friend struct detail::TransportFactory;
};

}  // namespace mivo::rpc
