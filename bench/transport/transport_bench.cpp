// Calls per second of OpenRpcTransport in Unix mode, one at a time and 16 in flight, against a
// server thread that answers at once; the floor is the same exchange done with blocking calls.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include <benchmark/benchmark.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "openrpc/transport.hpp"

// GCC 12 takes the coroutine frame's own operator delete for a mismatched one (a false positive).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

namespace {

namespace asio = boost::asio;

// Params carries nothing. Its JSON form is the same params object that the floor's hand-written
// request sends, so both benchmarks ask the server the same question.
struct Params {};
nlohmann::ordered_json to_rpc_json(const Params&) { return {{"name", "tarnwell"}}; }

struct State {
    std::string state;
};
// Only an object whose "state" is a string is accepted. The fixed reply's result
// {"state":"running"} reads as State{"running"}, and anything else gives the error "no state".
std::expected<State, std::string> from_rpc_json(const nlohmann::json& value, std::type_identity<State>) {
    if (!value.is_object() || !value.contains("state") || !value["state"].is_string()) {
        return std::unexpected(std::string("no state"));
    }
    return State{value["state"].get<std::string>()};
}

const std::string reply_body = R"({"jsonrpc":"2.0","result":{"state":"running"},"id":1})";
// Content-Length is computed from reply_body, so every request gets these exact bytes whatever it
// asked.
const std::string reply = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                          std::to_string(reply_body.size()) + "\r\n\r\n" + reply_body;

sockaddr_un address_of(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Copying at most sizeof(sun_path) - 1 bytes into the zero-initialised address keeps the path
    // null-terminated; a longer path is cut short.
    std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
    return address;
}

// Reads one HTTP message (head and Content-Length body) from a blocking socket.
bool read_message(int fd, std::string& data) {
    char chunk[4096];
    // wanted stays npos until the header block's end is seen. After that it is the total size the
    // whole message must reach.
    std::size_t wanted = std::string::npos;
    while (wanted == std::string::npos || data.size() < wanted) {
        const ssize_t n = ::recv(fd, chunk, sizeof(chunk), 0);
        if (n <= 0) {
            return false;
        }
        data.append(chunk, static_cast<std::size_t>(n));
        if (const auto head_end = data.find("\r\n\r\n"); wanted == std::string::npos && head_end != std::string::npos) {
            const auto length = data.find("Content-Length: ");
            // Worked example: if the blank line starts at index 70 and Content-Length is 52, then
            // wanted = 70 + 4 + 52 = 126, and reading stops once 126 bytes are held.
            wanted = head_end + 4 + std::strtoull(data.c_str() + length + 16, nullptr, 10);
        }
    }
    return true;
}

// Accepts connections one after another and answers each request at once.
class Server {
public:
    Server() {
        char pattern[] = "/tmp/mivo-bench-XXXXXX";
        directory_ = ::mkdtemp(pattern);
        path = directory_ + "/rpc.sock";
        listener_ = ::socket(AF_UNIX, SOCK_STREAM, 0);
        const sockaddr_un address = address_of(path);
        ::bind(listener_, reinterpret_cast<const sockaddr*>(&address), sizeof(address));
        ::listen(listener_, 128);
        thread_ = std::thread([this] { serve(); });
    }
    ~Server() {
        // The flag is set before shutdown. That way the accept which then fails sees it and serve
        // leaves its loop instead of retrying.
        stopping_ = true;
        ::shutdown(listener_, SHUT_RDWR);
        // Joining before close keeps serve from using a closed listener.
        thread_.join();
        ::close(listener_);
        ::unlink(path.c_str());
        ::rmdir(directory_.c_str());
    }

    std::string path;

private:
    void serve() {
        while (!stopping_) {
            // Each connection carries exactly one request and one reply, then it is closed.
            // Callers therefore need a new connection per exchange.
            const int fd = ::accept(listener_, nullptr, nullptr);
            if (fd < 0) {
                continue;
            }
            std::string request;
            if (read_message(fd, request)) {
                ::send(fd, reply.data(), reply.size(), MSG_NOSIGNAL);
            }
            ::close(fd);
        }
    }

    std::string directory_;
    int listener_ = -1;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

void BM_BlockingSocketFloor(benchmark::State& state) {
    Server server;
    const std::string body = R"({"jsonrpc":"2.0","method":"service.status","params":{"name":"tarnwell"},"id":1})";
    const std::string request = "POST /rpc HTTP/1.1\r\nContent-Type: application/json\r\nHost: localhost\r\n"
                                "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    const sockaddr_un address = address_of(server.path);
    // Each iteration opens a fresh connection, because the server closes it after answering.
    for (auto _ : state) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address));
        ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
        std::string response;
        if (!read_message(fd, response)) {
            state.SkipWithError("exchange failed");
        }
        ::close(fd);
        benchmark::DoNotOptimize(response);
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_TransportCalls(benchmark::State& state) {
    Server server;
    const int in_flight = static_cast<int>(state.range(0));
    asio::io_context context;
    std::optional<mivo::rpc::OpenRpcTransport> transport;
    asio::co_spawn(
        context,
        [&]() -> asio::awaitable<void> {
            auto made = co_await mivo::rpc::OpenRpcTransport::unix_socket(server.path);
            if (made) {
                transport.emplace(std::move(*made));
            }
        },
        asio::detached);
    // run returns once the connecting coroutine finishes. If unix_socket fails, transport stays
    // empty.
    context.run();
    if (!transport) {
        state.SkipWithError("no transport");
        return;
    }
    int failures = 0;
    for (auto _ : state) {
        // The previous run stopped the context when it ran out of work. Without restart, the next
        // run would return at once and no calls would run.
        context.restart();
        for (int i = 0; i < in_flight; ++i) {
            asio::co_spawn(
                context,
                [&]() -> asio::awaitable<void> {
                    auto result = co_await transport->call<State>("service.status", Params{});
                    // failures needs no atomic, because every coroutine runs on this thread inside
                    // context.run.
                    failures += result ? 0 : 1;
                },
                asio::detached);
        }
        // run returns only after all in_flight calls have finished. So one iteration times one
        // whole batch.
        context.run();
    }
    if (failures > 0) {
        state.SkipWithError("calls failed");
    }
    // Counting in_flight items per iteration makes the reported rate calls per second for both
    // Arg(1) and Arg(16).
    state.SetItemsProcessed(state.iterations() * in_flight);
}

BENCHMARK(BM_BlockingSocketFloor)->UseRealTime();
BENCHMARK(BM_TransportCalls)->Arg(1)->Arg(16)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
