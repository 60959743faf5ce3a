/*
 * Implements TestSupervisor with Boost.Asio coroutines on one io_context that a single background
 * thread runs. start() binds an acceptor and spawns accept_loop, which appends a
 * RecordedConnection for each accepted socket and spawns serve for it; serve reads one request,
 * records it, asks choose_reply and then acts out the reply's kind. Test threads and the server
 * thread share the records and scripts under one mutex, and changed is notified after every update
 * so the wait_for_ methods can block on it. stop() destroys the context and start() builds a new
 * one, leaving records and scripts untouched.
 */
#include "testing/test_supervisor.hpp"

#include <netinet/in.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/basic_socket_acceptor.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/generic/stream_protocol.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

namespace mivo::testing {

namespace asio = boost::asio;
using Protocol = asio::generic::stream_protocol;
using Acceptor = asio::basic_socket_acceptor<Protocol>;
// as_tuple makes each awaited operation yield its error code alongside its result instead of
// throwing, so every failure is handled where it happens.
constexpr auto as_result = asio::as_tuple(asio::use_awaitable);

namespace {

// Splits "line\r\nline\r\n..." (the head without its blank line) into lines.
std::vector<std::string> split_lines(std::string_view head) {
    // A last line without CRLF is kept whole and blank lines become empty strings, e.g. "A\r\nB"
    // gives {"A", "B"}.
    std::vector<std::string> lines;
    while (!head.empty()) {
        const auto end = head.find("\r\n");
        lines.emplace_back(head.substr(0, end));
        head.remove_prefix(end == head.npos ? head.size() : end + 2);
    }
    return lines;
}

// The first header whose name matches case-insensitively wins; strtoull skips leading blanks, so
// "Content-Length:  42" gives 42. Without that header, or with an unparsable value, the body
// length is 0.
std::size_t content_length(const std::vector<std::string>& header_lines) {
    for (const auto& line : header_lines) {
        std::string name = line.substr(0, line.find(':'));
        std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
        if (name == "content-length" && line.find(':') != std::string::npos) {
            return std::strtoull(line.c_str() + line.find(':') + 1, nullptr, 10);
        }
    }
    return 0;
}

RpcRequest read_rpc(const std::string& body) {
    RpcRequest request;
    request.body = body;
    // Parsing without exceptions yields a discarded value on invalid JSON, which is not an object,
    // so such a body keeps an empty method and null params and id; a non-string method is ignored
    // too.
    const auto parsed = nlohmann::json::parse(body, nullptr, false);
    if (parsed.is_object()) {
        if (auto method = parsed.find("method"); method != parsed.end() && method->is_string()) {
            request.method = *method;
        }
        request.params = parsed.value("params", nlohmann::json());
        request.id = parsed.value("id", nlohmann::json());
    }
    return request;
}

}  // namespace

struct TestSupervisor::Impl {
    Listen listen;
    std::string directory;
    std::string socket_path;
    // Zero lets the system pick a port; after the first start it holds the bound port, so a
    // restart binds the same one again.
    unsigned short port = 0;
    std::string failure;

    std::unique_ptr<asio::io_context> context;
    std::thread thread;

    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    // Indexed in accept order; each serve coroutine holds its index, not a reference, since the
    // vector grows as connections arrive.
    std::vector<RecordedConnection> connections;
    std::vector<RecordedRequest> requests;
    std::map<std::string, std::deque<Reply>> method_scripts;
    std::map<std::string, Responder> method_responders;
    std::deque<Reply> script;
    Responder responder;

    bool start() {
        // A fresh context on every start, because stop() destroys the previous one.
        context = std::make_unique<asio::io_context>();
        Acceptor acceptor{*context};
        boost::system::error_code error;
        Protocol::endpoint endpoint;
        if (listen == Listen::UnixSocket) {
            ::unlink(socket_path.c_str());
            endpoint = Protocol::endpoint(asio::local::stream_protocol::endpoint(socket_path));
        } else {
            endpoint = Protocol::endpoint(asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), port));
        }
        acceptor.open(endpoint.protocol(), error);
        if (!error && listen == Listen::LoopbackTcp) {
            // reuse_address lets a restart bind the same port while earlier connections linger in
            // TIME_WAIT.
            acceptor.set_option(asio::socket_base::reuse_address(true), error);
        }
        if (!error) acceptor.bind(endpoint, error);
        if (!error) acceptor.listen(asio::socket_base::max_listen_connections, error);
        if (error) {
            failure = "cannot listen: " + error.message();
            // Resetting the context makes ready() report false, with failure holding the reason.
            context.reset();
            return false;
        }
        if (listen == Listen::LoopbackTcp) {
            const auto bound = acceptor.local_endpoint();
            // Reads the port the system assigned; the cast holds because this endpoint is always
            // IPv4.
            port = ntohs(reinterpret_cast<const sockaddr_in*>(bound.data())->sin_port);
        }
        asio::co_spawn(*context, accept_loop(std::move(acceptor)), asio::detached);
        // The thread captures this, which stays valid because Impl lives on the heap behind a
        // unique_ptr.
        thread = std::thread([this] { context->run(); });
        return true;
    }

    void stop() {
        if (!context) {
            return;
        }
        // Stopping first makes run() return even while NeverAnswer connections wait forever, so
        // join cannot hang.
        context->stop();
        thread.join();
        // Destroying the context destroys the pending coroutines and with them every open socket.
        context.reset();
        // Removing the socket file makes a client's connect fail outright after stop, as the tests
        // expect.
        if (listen == Listen::UnixSocket) {
            ::unlink(socket_path.c_str());
        }
    }

    asio::awaitable<void> accept_loop(Acceptor acceptor) {
        for (;;) {
            auto [error, socket] = co_await acceptor.async_accept(as_result);
            // Any accept error ends the loop, including the acceptor's destruction together with
            // the context.
            if (error) {
                co_return;
            }
            std::size_t index = 0;
            {
                std::lock_guard lock{mutex};
                // The record is added before serve starts, so its index is always valid when serve
                // updates it.
                index = connections.size();
                connections.emplace_back();
            }
            asio::co_spawn(acceptor.get_executor(), serve(std::move(socket), index), asio::detached);
        }
    }

    // The change runs under the lock and the notification after it, so waiters see the new state
    // when they wake.
    void update(std::size_t index, auto change) {
        {
            std::lock_guard lock{mutex};
            change(connections[index]);
        }
        changed.notify_all();
    }

    // Priority order: the method's queue, the method's callback, the general queue, the catch-all
    // callback. A queued reply is used once and removed, a callback stays. A body that is not
    // JSON-RPC looks up the empty method name.
    Reply choose_reply(const RpcRequest& request) {
        Responder chosen;
        {
            std::lock_guard lock{mutex};
            // A method whose queue has run empty falls through to the next source.
            if (auto queued = method_scripts.find(request.method); queued != method_scripts.end() && !queued->second.empty()) {
                Reply reply = std::move(queued->second.front());
                queued->second.pop_front();
                return reply;
            }
            if (auto found = method_responders.find(request.method); found != method_responders.end()) {
                chosen = found->second;
            } else if (!script.empty()) {
                Reply reply = std::move(script.front());
                script.pop_front();
                return reply;
            } else {
                chosen = responder;
            }
        }
        // Called without the lock so that a callback may use the server.
        if (chosen) {
            // The callback is copied under the lock and called after releasing it, so it may call
            // on_method or script without deadlock, and replacing it meanwhile cannot destroy it
            // mid-call.
            return chosen(request);
        }
        return Reply::error(request.id, -32601, "Method not found");
    }

    asio::awaitable<void> serve(Protocol::socket socket, std::size_t index) {
        std::string received;
        char chunk[4096];
        std::size_t head_end = std::string::npos;
        std::size_t wanted = 0;
        bool complete = false;
        while (!complete) {
            // A read may return bytes and an error together, e.g. the last bytes with EOF, so
            // bytes are appended and completion checked before the error is acted on.
            auto [error, count] = co_await socket.async_read_some(asio::buffer(chunk), as_result);
            received.append(chunk, count);
            if (count > 0) {
                update(index, [](RecordedConnection& connection) { connection.sent_anything = true; });
            }
            // The head is located once; wanted is head end plus 4 plus the body length, e.g. a
            // head ending at offset 40 with Content-Length 12 gives 56.
            if (head_end == std::string::npos && (head_end = received.find("\r\n\r\n")) != std::string::npos) {
                wanted = head_end + 4 + content_length(split_lines(received.substr(0, head_end)));
            }
            // Bytes past wanted are dropped: each connection serves exactly one request.
            complete = head_end != std::string::npos && received.size() >= wanted;
            if (error && !complete) {
                // A client that leaves before a full request gives a finished connection with no
                // request.
                update(index, [](RecordedConnection& connection) { connection.finished = true; });
                co_return;
            }
        }

        const auto lines = split_lines(received.substr(0, head_end));
        RecordedRequest request{lines.front(), {lines.begin() + 1, lines.end()},
                                received.substr(head_end + 4, wanted - head_end - 4)};
        const RpcRequest rpc = read_rpc(request.body);
        {
            std::lock_guard lock{mutex};
            connections[index].request = request;
            requests.push_back(std::move(request));
        }
        changed.notify_all();

        const Reply reply = choose_reply(rpc);
        if (reply.delay().count() > 0) {
            // A timer instead of a sleep keeps the single thread serving other connections during
            // the delay.
            asio::steady_timer pause{socket.get_executor(), reply.delay()};
            co_await pause.async_wait(as_result);
        }
        switch (reply.kind()) {
            case Reply::Kind::Http:
            case Reply::Kind::Raw:
                // The write result is ignored; the socket is closed below either way.
                co_await asio::async_write(socket, asio::buffer(reply.bytes()), as_result);
                break;
            case Reply::Kind::Trickle:
                // Each byte is written and then followed by a gap pause, the last one included;
                // the first write error ends the loop.
                for (const char byte : reply.bytes()) {
                    auto [error, count] = co_await asio::async_write(socket, asio::buffer(&byte, 1), as_result);
                    if (error) {
                        break;
                    }
                    asio::steady_timer pause{socket.get_executor(), reply.gap()};
                    co_await pause.async_wait(as_result);
                }
                break;
            case Reply::Kind::CloseAfterRequest:
                break;
            case Reply::Kind::HalfClose:
            case Reply::Kind::NeverAnswer:
                if (reply.kind() == Reply::Kind::HalfClose) {
                    co_await asio::async_write(socket, asio::buffer(reply.bytes()), as_result);
                    boost::system::error_code ignored;
                    // Shutting down only the sending side lets the client read EOF while its own
                    // side stays open.
                    socket.shutdown(Protocol::socket::shutdown_send, ignored);
                }
                // Hold the connection until the client leaves (or stop() destroys this coroutine).
                for (;;) {
                    // Only an error, such as the client's EOF, ends this wait.
                    auto [error, count] = co_await socket.async_read_some(asio::buffer(chunk), as_result);
                    if (error) {
                        break;
                    }
                }
                break;
        }
        // Connections whose coroutine stop() destroys never get here, so they stay unfinished in
        // the records.
        boost::system::error_code ignored;
        socket.shutdown(Protocol::socket::shutdown_both, ignored);
        socket.close(ignored);
        update(index, [](RecordedConnection& connection) { connection.finished = true; });
    }
};

TestSupervisor::TestSupervisor(Listen listen) : impl_(std::make_unique<Impl>()) {
    impl_->listen = listen;
    if (listen == Listen::UnixSocket) {
        // Unix mode puts the socket in a fresh directory; if it cannot be created, start() is
        // never called and ready() stays false.
        std::string pattern = (std::filesystem::temp_directory_path() / "mivo-test-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            impl_->failure = "cannot create a temporary directory";
            return;
        }
        impl_->directory = pattern;
        impl_->socket_path = pattern + "/supervisor.sock";
    }
    impl_->start();
}

TestSupervisor::~TestSupervisor() {
    // Stopping first lets stop() unlink the socket before the directory is removed.
    impl_->stop();
    if (!impl_->directory.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(impl_->directory, ignored);
    }
}

// False after a failed start and after stop(), true again after a successful restart().
bool TestSupervisor::ready() const { return impl_->context != nullptr; }
const std::string& TestSupervisor::failure() const { return impl_->failure; }
const std::string& TestSupervisor::socket_path() const { return impl_->socket_path; }
unsigned short TestSupervisor::port() const { return impl_->port; }
std::string TestSupervisor::url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(impl_->port) + path;
}

void TestSupervisor::respond_with(Responder responder) {
    std::lock_guard lock{impl_->mutex};
    impl_->responder = std::move(responder);
}

void TestSupervisor::on_method(std::string method, Responder responder) {
    std::lock_guard lock{impl_->mutex};
    impl_->method_responders[std::move(method)] = std::move(responder);
}

void TestSupervisor::script(std::vector<Reply> replies) {
    std::lock_guard lock{impl_->mutex};
    // Appends, so replies scripted earlier are still used first.
    for (auto& reply : replies) {
        impl_->script.push_back(std::move(reply));
    }
}

void TestSupervisor::script_method(std::string method, std::vector<Reply> replies) {
    std::lock_guard lock{impl_->mutex};
    auto& queue = impl_->method_scripts[std::move(method)];
    for (auto& reply : replies) {
        queue.push_back(std::move(reply));
    }
}

std::vector<RecordedConnection> TestSupervisor::connections() const {
    std::lock_guard lock{impl_->mutex};
    return impl_->connections;
}

std::vector<RecordedRequest> TestSupervisor::requests() const {
    std::lock_guard lock{impl_->mutex};
    return impl_->requests;
}

bool TestSupervisor::wait_for_connections(std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock{impl_->mutex};
    // Counts finished connections, not accepted ones; the predicate form ignores spurious wakeups
    // and returns its final value at the timeout.
    return impl_->changed.wait_for(lock, timeout, [&] {
        return static_cast<std::size_t>(std::count_if(impl_->connections.begin(), impl_->connections.end(),
                                                      [](const auto& c) { return c.finished; })) >= count;
    });
}

bool TestSupervisor::wait_for_requests(std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock{impl_->mutex};
    return impl_->changed.wait_for(lock, timeout, [&] { return impl_->requests.size() >= count; });
}

void TestSupervisor::stop() { impl_->stop(); }

bool TestSupervisor::restart() {
    impl_->stop();
    // start() reuses the stored path or port and never clears the records, so both survive a
    // restart.
    return impl_->start();
}

}  // namespace mivo::testing
