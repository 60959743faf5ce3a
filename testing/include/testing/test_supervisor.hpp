#pragma once

// TestSupervisor: a scripted JSON-RPC server reached over HTTP/1.1, standing in for mivo_proc in
// tests. It listens on a Unix socket in a fresh temporary directory (or on 127.0.0.1 for URL-mode
// tests), serves from its own background thread, records every connection and every request
// exactly as received, and answers from a script.
//
//   mivo::testing::TestSupervisor server;
//   ASSERT_TRUE(server.ready()) << server.failure();
//   server.on_method("service.status", [](const RpcRequest& request) {
//       return Reply::result(request.id, {{"state", "running"}});
//   });
//   server.script({Reply::http(404, "not here"), Reply::close_after_request()});
//   ... the code under test talks to server.socket_path() ...
//   ASSERT_TRUE(server.wait_for_requests(2));
//   server.requests()[0].request_line == "POST /rpc HTTP/1.1"
//
// A request is answered by the first of: the queued replies for its method, the callback for its
// method, the queued replies for any method, the catch-all callback; with none of these it gets a
// JSON-RPC error -32601 "Method not found". stop() closes the listener and every open connection
// (also unanswered ones); restart() listens again on the same path or port. Records survive both.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace mivo::testing {

// One request exactly as it arrived: request line and header lines without their CRLF, body bytes.
struct RecordedRequest {
    std::string request_line;
    std::vector<std::string> header_lines;
    std::string body;
};

struct RecordedConnection {
    bool sent_anything = false;               // any byte arrived on it
    bool finished = false;                    // the server is done with it (answered or closed)
    std::optional<RecordedRequest> request;   // a complete request was read
};

// The request body read as JSON-RPC; method empty and params/id null when it is not.
struct RpcRequest {
    std::string method;
    nlohmann::json params;
    nlohmann::json id;
    std::string body;
};

class Reply {
public:
    enum class Kind { Http, Raw, CloseAfterRequest, NeverAnswer, Trickle, HalfClose };

    // Status line, Content-Type application/json, Content-Length, Connection: close, then the body.
    static Reply http(unsigned status, std::string body);
    static Reply json(const nlohmann::json& body, unsigned status = 200);
    // {"jsonrpc":"2.0","result":...,"id":...} with status 200.
    static Reply result(const nlohmann::json& id, const nlohmann::json& result);
    // {"jsonrpc":"2.0","error":{"code":...,"message":...[,"data":...]},"id":...} with status 200.
    static Reply error(const nlohmann::json& id, std::int64_t code, std::string message,
                       std::optional<nlohmann::json> data = std::nullopt);
    // These bytes and nothing else (not even a status line), then the connection is closed.
    static Reply raw(std::string bytes);
    static Reply close_after_request();
    // Keeps the connection open without a byte until the client leaves or the server stops.
    static Reply never_answer();
    // These bytes one at a time with a pause after each, then the connection is closed.
    static Reply trickle(std::string bytes, std::chrono::milliseconds gap);
    // These bytes, then only the sending side is shut down: the connection stays open until the
    // client leaves (or the server stops).
    static Reply half_close(std::string bytes);

    // Waits this long after reading the request before answering.
    Reply after(std::chrono::milliseconds delay) &&;

    Kind kind() const { return kind_; }
    const std::string& bytes() const { return bytes_; }
    std::chrono::milliseconds delay() const { return delay_; }
    std::chrono::milliseconds gap() const { return gap_; }

private:
    Reply(Kind kind, std::string bytes) : kind_(kind), bytes_(std::move(bytes)) {}

    Kind kind_;
    std::string bytes_;
    std::chrono::milliseconds delay_{0};
    std::chrono::milliseconds gap_{0};
};

using Responder = std::function<Reply(const RpcRequest&)>;

// A responder that answers every request with this result, echoing its id.
Responder answer_result(nlohmann::json result);

class TestSupervisor {
public:
    enum class Listen { UnixSocket, LoopbackTcp };

    explicit TestSupervisor(Listen listen = Listen::UnixSocket);
    ~TestSupervisor();
    TestSupervisor(const TestSupervisor&) = delete;
    TestSupervisor& operator=(const TestSupervisor&) = delete;

    bool ready() const;
    const std::string& failure() const;
    // Unix socket mode.
    const std::string& socket_path() const;
    // Loopback TCP mode: the port, and "http://127.0.0.1:{port}{path}".
    unsigned short port() const;
    std::string url(const std::string& path = "/rpc") const;

    void respond_with(Responder responder);
    void on_method(std::string method, Responder responder);
    void script(std::vector<Reply> replies);
    void script_method(std::string method, std::vector<Reply> replies);

    std::vector<RecordedConnection> connections() const;
    std::vector<RecordedRequest> requests() const;
    // True once that many connections are finished / that many requests are recorded.
    bool wait_for_connections(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;
    bool wait_for_requests(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;

    void stop();
    bool restart();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace mivo::testing
