// The test server itself, driven with plain blocking sockets so that its recording is checked
// independently of the transport.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "testing/test_supervisor.hpp"

namespace mivo::testing {
namespace {

int connect_to(const std::string& path) {
    // Returns -1 when nothing listens on the path, as after stop().
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Copies at most one byte less than the buffer, so the zeroed address keeps a terminating NUL.
    std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Reads until the server closes the socket, which every closing reply kind does; a NeverAnswer
// reply would block here. A failed connect returns a marker string instead.
std::string round_trip(const std::string& path, const std::string& request) {
    const int fd = connect_to(path);
    if (fd < 0) {
        return "<no connection>";
    }
    ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    std::string reply;
    char chunk[4096];
    for (ssize_t n; (n = ::recv(fd, chunk, sizeof(chunk), 0)) > 0;) {
        reply.append(chunk, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return reply;
}

TEST(TestSupervisor, RecordsTheRequestAsReceivedAndAnswersFromTheScript) {
    TestSupervisor server;
    ASSERT_TRUE(server.ready()) << server.failure();
    // The method callback outranks the general script, so the first request gets the result and
    // the queued 404 is kept for the second.
    server.on_method("service.status", answer_result({{"state", "running"}}));
    server.script({Reply::http(404, "not here")});

    const std::string body = R"({"jsonrpc":"2.0","method":"service.status","params":{},"id":7})";
    // Two spaces after the colon check that the length is still parsed while the recorded header
    // line stays verbatim.
    const std::string request = "POST /rpc HTTP/1.1\r\nhost: x\r\nContent-Length:  " + std::to_string(body.size()) +
                                "\r\n\r\n" + body;
    const std::string first = round_trip(server.socket_path(), request);
    EXPECT_NE(first.find("\r\n\r\n{\"jsonrpc\":\"2.0\",\"result\":{\"state\":\"running\"},\"id\":7}"), std::string::npos)
        << first;
    const std::string other = R"({"method":"action.set","id":8})";
    // action.set has no callback or queue of its own, so it takes the scripted 404.
    const std::string second = round_trip(
        server.socket_path(), "POST /x HTTP/1.1\r\nContent-Length: " + std::to_string(other.size()) + "\r\n\r\n" + other);
    EXPECT_TRUE(second.starts_with("HTTP/1.1 404 Not Found\r\n")) << second;
    EXPECT_TRUE(second.ends_with("\r\n\r\nnot here")) << second;

    ASSERT_TRUE(server.wait_for_connections(2));
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].request_line, "POST /rpc HTTP/1.1");
    EXPECT_EQ(requests[0].header_lines, (std::vector<std::string>{"host: x", "Content-Length:  " + std::to_string(body.size())}));
    EXPECT_EQ(requests[0].body, body);
    EXPECT_EQ(requests[1].request_line, "POST /x HTTP/1.1");
}

TEST(TestSupervisor, RecordsSilentConnectionsAndComesBackOnTheSamePath) {
    TestSupervisor server;
    ASSERT_TRUE(server.ready()) << server.failure();
    ::close(connect_to(server.socket_path()));
    ASSERT_TRUE(server.wait_for_connections(1));
    EXPECT_FALSE(server.connections()[0].sent_anything);
    EXPECT_FALSE(server.connections()[0].request);

    server.stop();
    EXPECT_EQ(connect_to(server.socket_path()), -1);
    ASSERT_TRUE(server.restart()) << server.failure();
    // An empty body is not JSON-RPC and nothing is scripted, so the reply is the Method not found
    // error; two connections show that records survive stop and restart.
    const std::string reply = round_trip(server.socket_path(), "POST /rpc HTTP/1.1\r\n\r\n");
    EXPECT_NE(reply.find("Method not found"), std::string::npos) << reply;
    EXPECT_EQ(server.connections().size(), 2u);
}

}  // namespace
}  // namespace mivo::testing
