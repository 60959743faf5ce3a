/*
 * Tests how MivoProcFactory::builder() reaches the supervisor through each target. The default
 * target reads MIVO_PROC_SOCKET when connect runs; with that and MIVO_SOCKET_DIR unset, it falls
 * back to a path under HOME. A socket target connects at once, while a url target opens nothing
 * until the first call. When several targets are set, the last one wins. Connect failures are
 * prefixed with "failed to connect to ..." followed by the client's error display.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "mivo_proc_sdk/factory.hpp"
#include "testing/run_coroutine.hpp"
#include "testing/scoped_env.hpp"
#include "testing/test_supervisor.hpp"

namespace mivo::proc {
namespace {

using mivo::testing::run;
using mivo::testing::ScopedEnv;
using mivo::testing::TestSupervisor;
using ::testing::MatchesRegex;
using ::testing::StartsWith;

// With both socket variables unset, the path is HOME followed by
// "/mivo/var/sockets/mivo_proc/rpc.sock". The factory's prefix and the client's message each name
// it.
TEST(FactoryConnect, DefaultTargetFailureNamesTheDefaultPathTwice) {
    ScopedEnv env;
    env.set("MIVO_PROC_SOCKET", std::nullopt);
    env.set("MIVO_SOCKET_DIR", std::nullopt);
    env.set("HOME", "/nonexistent-home/u");
    const auto factory = run(MivoProcFactory::builder().connect());
    ASSERT_FALSE(factory);
    const std::string path = "/nonexistent-home/u/mivo/var/sockets/mivo_proc/rpc.sock";
    EXPECT_EQ(factory.error(), "failed to connect to default socket " + path +
                                   ": Connection error: Failed to connect to " + path +
                                   ": No such file or directory");
}

// The variable changes after builder() but before connect(). Reaching the server proves the value
// is read at connect time.
TEST(FactoryConnect, DefaultTargetReadsTheEnvironmentWhenConnecting) {
    TestSupervisor server;
    ASSERT_TRUE(server.ready()) << server.failure();
    ScopedEnv env;
    env.set("MIVO_PROC_SOCKET", "/nonexistent/rpc.sock");
    MivoProcFactoryBuilder builder = MivoProcFactory::builder();
    env.set("MIVO_PROC_SOCKET", server.socket_path());

    const auto factory = run(std::move(builder).connect());
    ASSERT_TRUE(factory) << factory.error();
    ASSERT_TRUE(server.wait_for_connections(1));
    ASSERT_EQ(server.connections().size(), 1u);
    // A factory connect, like the client's, sends nothing over the connection.
    EXPECT_FALSE(server.connections()[0].sent_anything);
}

TEST(FactoryConnect, SocketTargetFailureMessage) {
    const auto factory = run(MivoProcFactory::builder().socket("/nonexistent/s.sock").connect());
    ASSERT_FALSE(factory);
    EXPECT_THAT(factory.error(), StartsWith("failed to connect to socket /nonexistent/s.sock: Connection error: "
                                            "Failed to connect to /nonexistent/s.sock: "));
}

TEST(FactoryConnect, SocketTargetReachesThatSocket) {
    TestSupervisor server;
    ASSERT_TRUE(server.ready()) << server.failure();
    server.on_method("service.status", mivo::testing::answer_result({{"state", "halted"}}));
    const auto factory = run(MivoProcFactory::builder().socket(server.socket_path()).connect());
    ASSERT_TRUE(factory) << factory.error();
    EXPECT_TRUE(run(factory->client().service_status({"svc", std::nullopt})));
}

// connect succeeds even though nothing answers. The failure surfaces only on the first call, with
// the Connection kind.
TEST(FactoryConnect, UrlTargetMakesNoConnectionUntilTheFirstCall) {
    // Port 9 on loopback: nothing answers there.
    const auto factory = run(MivoProcFactory::builder().url("http://127.0.0.1:9/rpc").connect());
    ASSERT_TRUE(factory) << factory.error();
    const auto status = run(factory->client().service_status({"svc", std::nullopt}));
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().kind(), rpc::OpenRpcErrorKind::Connection);
}

// A url target would not connect by itself, so a connection reaching the server shows the later
// socket target was used.
TEST(FactoryConnect, LaterTargetReplacesEarlierOne) {
    TestSupervisor server;
    ASSERT_TRUE(server.ready()) << server.failure();
    const auto factory =
        run(MivoProcFactory::builder().url("http://127.0.0.1:9/rpc").socket(server.socket_path()).connect());
    ASSERT_TRUE(factory) << factory.error();
    EXPECT_TRUE(server.wait_for_connections(1));
}

}  // namespace
}  // namespace mivo::proc
