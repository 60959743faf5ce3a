// A supervisor stand-in for timing whole runs of the tool: it answers every "service.status"
// with the state given on the command line and every other method with a plain success, at
// once. It prints its socket path on the first line, then serves until standard input closes.
#include <cstdio>
#include <iostream>
#include <string>

#include "testing/test_supervisor.hpp"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <state answered to service.status>\n", argv[0]);
        return 2;
    }
    mivo::testing::TestSupervisor server;
    if (!server.ready()) {
        std::fprintf(stderr, "answering_supervisor: %s\n", server.failure().c_str());
        return 1;
    }
    server.on_method("service.status", mivo::testing::answer_result({{"state", argv[1]}, {"pid", 4242}}));
    server.on_method("service.stop", mivo::testing::answer_result({{"cancelled", 0}, {"ok", true}}));
    server.on_method("service.restart", mivo::testing::answer_result({{"job_id", 1}, {"ok", true}}));
    server.respond_with(mivo::testing::answer_result({{"ok", true}}));
    std::cout << server.socket_path() << std::endl;
    std::string ignored;
    while (std::getline(std::cin, ignored)) {
    }
    return 0;
}
