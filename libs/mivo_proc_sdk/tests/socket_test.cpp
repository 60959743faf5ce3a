/*
 * Checks how the socket helpers derive paths from MIVO_PROC_SOCKET, MIVO_SOCKET_DIR and HOME. A
 * table of environments runs through a value-parameterised suite, and each case compares the base
 * directory, the rpc path, and the default and user paths. A last test changes variables between
 * calls to show that no result is kept from one call to the next.
 */
#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>

#include "mivo_proc_sdk/socket.hpp"
#include "testing/scoped_env.hpp"

namespace mivo::proc {
namespace {

using Var = std::optional<std::string>;
// Marks a variable as absent in the case table; handed to ScopedEnv::set for a variable that must
// not be set.
constexpr auto unset = std::nullopt;

// One environment and its four expected results. default_path is compared with both
// socket::default_path and socket::user_path, so the override shows up only there, never in
// base_dir or rpc_path.
struct SocketCase {
    const char* what;
    Var proc_socket;  // MIVO_PROC_SOCKET
    Var socket_dir;   // MIVO_SOCKET_DIR
    Var home;         // HOME
    std::string base_dir;
    std::string rpc_path;
    std::string default_path;
};

// Bytes that are not valid UTF-8, used in each variable to show that such a value counts as not
// set.
const std::string kNotUtf8 = "/x\xFF";

// An empty value is still present and stops the search. So an empty MIVO_SOCKET_DIR gives base ""
// and, joined without a slash, rpc path "mivo_proc/rpc.sock", even though HOME is set. No value is
// trimmed, expanded or normalised.
const SocketCase kCases[] = {
    {"socket override wins", "/srv/s.sock", "/run/sk", "/home/u", "/run/sk",
     "/run/sk/mivo_proc/rpc.sock", "/srv/s.sock"},
    {"socket dir", unset, "/run/sk", "/home/u", "/run/sk", "/run/sk/mivo_proc/rpc.sock",
     "/run/sk/mivo_proc/rpc.sock"},
    {"home", unset, unset, "/home/u", "/home/u/mivo/var/sockets",
     "/home/u/mivo/var/sockets/mivo_proc/rpc.sock", "/home/u/mivo/var/sockets/mivo_proc/rpc.sock"},
    {"nothing set", unset, unset, unset, "/tmp/mivo/var/sockets",
     "/tmp/mivo/var/sockets/mivo_proc/rpc.sock", "/tmp/mivo/var/sockets/mivo_proc/rpc.sock"},
    {"empty socket override is used as it is", "", "/run/sk", "/home/u", "/run/sk",
     "/run/sk/mivo_proc/rpc.sock", ""},
    {"relative socket override unchanged", "run/s.sock", unset, unset, "/tmp/mivo/var/sockets",
     "/tmp/mivo/var/sockets/mivo_proc/rpc.sock", "run/s.sock"},
    {"non-UTF-8 socket override ignored", kNotUtf8, "/run/sk", unset, "/run/sk",
     "/run/sk/mivo_proc/rpc.sock", "/run/sk/mivo_proc/rpc.sock"},
    {"socket dir ending in slash", unset, "/run/sk/", unset, "/run/sk/",
     "/run/sk/mivo_proc/rpc.sock", "/run/sk/mivo_proc/rpc.sock"},
    {"empty socket dir", unset, "", "/home/u", "", "mivo_proc/rpc.sock", "mivo_proc/rpc.sock"},
    {"non-UTF-8 socket dir ignored", unset, kNotUtf8, "/home/u", "/home/u/mivo/var/sockets",
     "/home/u/mivo/var/sockets/mivo_proc/rpc.sock", "/home/u/mivo/var/sockets/mivo_proc/rpc.sock"},
    {"empty home", unset, unset, "", "mivo/var/sockets", "mivo/var/sockets/mivo_proc/rpc.sock",
     "mivo/var/sockets/mivo_proc/rpc.sock"},
    {"home ending in slash", unset, unset, "/home/u/", "/home/u/mivo/var/sockets",
     "/home/u/mivo/var/sockets/mivo_proc/rpc.sock", "/home/u/mivo/var/sockets/mivo_proc/rpc.sock"},
    {"non-UTF-8 home counts as absent", unset, unset, kNotUtf8, "/tmp/mivo/var/sockets",
     "/tmp/mivo/var/sockets/mivo_proc/rpc.sock", "/tmp/mivo/var/sockets/mivo_proc/rpc.sock"},
    {"values used as read", unset, " ~/a/../b", unset, " ~/a/../b",
     " ~/a/../b/mivo_proc/rpc.sock", " ~/a/../b/mivo_proc/rpc.sock"},
};

void PrintTo(const SocketCase& c, std::ostream* out) {
    *out << c.what;
}

class SocketPaths : public ::testing::TestWithParam<SocketCase> {};

TEST_P(SocketPaths, FollowTheEnvironmentPrecedence) {
    const SocketCase& c = GetParam();
    SCOPED_TRACE(c.what);
    // Every case sets or unsets all three variables, so nothing from the runner's environment or
    // an earlier case reaches the result.
    mivo::testing::ScopedEnv env;
    env.set("MIVO_PROC_SOCKET", c.proc_socket);
    env.set("MIVO_SOCKET_DIR", c.socket_dir);
    env.set("HOME", c.home);

    EXPECT_EQ(socket::socket_base_dir(), c.base_dir);
    EXPECT_EQ(socket::rpc_path(), c.rpc_path);
    EXPECT_EQ(socket::default_path(), c.default_path);
    EXPECT_EQ(socket::user_path(), c.default_path);
}

// Cases are named by index because gtest names allow only letters, digits and underscores; PrintTo
// still shows the description on failure.
INSTANTIATE_TEST_SUITE_P(Environments, SocketPaths, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return "case" + std::to_string(info.index); });

TEST(SocketPathsFresh, EveryCallReadsTheEnvironmentAgain) {
    mivo::testing::ScopedEnv env;
    env.set("MIVO_PROC_SOCKET", unset);
    env.set("MIVO_SOCKET_DIR", "/run/a");
    EXPECT_EQ(socket::default_path(), "/run/a/mivo_proc/rpc.sock");
    env.set("MIVO_SOCKET_DIR", "/run/b");
    EXPECT_EQ(socket::default_path(), "/run/b/mivo_proc/rpc.sock");
    env.set("MIVO_PROC_SOCKET", "/srv/c.sock");
    EXPECT_EQ(socket::default_path(), "/srv/c.sock");
}

}  // namespace
}  // namespace mivo::proc
