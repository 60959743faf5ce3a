#pragma once

// Shared pieces of the client and factory tests: a test supervisor with a connected client, and
// the JSON-RPC method and params of each recorded request.

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "mivo_proc_sdk/client.hpp"
#include "testing/run_coroutine.hpp"
#include "testing/test_supervisor.hpp"

namespace mivo::proc::sdk_test {

struct SentRequest {
    std::string method;
    std::string params_text;  // compact, as sent
    nlohmann::json id;
};

inline std::vector<SentRequest> sent(const mivo::testing::TestSupervisor& server) {
    std::vector<SentRequest> out;
    for (const auto& request : server.requests()) {
        const nlohmann::ordered_json body = nlohmann::ordered_json::parse(request.body);
        out.push_back({body.at("method").get<std::string>(), body.at("params").dump(), body.at("id")});
    }
    return out;
}

inline std::vector<std::string> methods(const mivo::testing::TestSupervisor& server) {
    std::vector<std::string> out;
    for (const SentRequest& request : sent(server)) {
        out.push_back(request.method);
    }
    return out;
}

class SupervisorTest : public ::testing::Test {
   protected:
    void SetUp() override {
        ASSERT_TRUE(server.ready()) << server.failure();
        auto connected = mivo::testing::run(MivoProcRPCAPIClient::connect_socket(server.socket_path()));
        ASSERT_TRUE(connected) << connected.error().display();
        client.emplace(std::move(*connected));
    }

    mivo::testing::TestSupervisor server;
    std::optional<MivoProcRPCAPIClient> client;
};

}  // namespace mivo::proc::sdk_test
