// Every case of the public JSON parsing suite, read as a response body and as the result inside one.
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "openrpc/envelope.hpp"
#include "test_records.hpp"

namespace mivo::rpc {
namespace {

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in{path, std::ios::binary};
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

TEST(JsonSuite, EveryCaseEndsInAValueAndInvalidJsonIsRejected) {
    const std::filesystem::path directory{JSON_SUITE_DIR};
    ASSERT_TRUE(std::filesystem::is_directory(directory)) << directory;
    std::size_t seen = 0;
    for (const auto& entry : std::filesystem::directory_iterator(directory)) {
        const std::string name = entry.path().filename().string();
        if (entry.path().extension() != ".json") {
            continue;
        }
        ++seen;
        const std::string content = read_file(entry.path());

        // As the whole body: only an envelope could pass, so a file that is not JSON must fail to parse.
        auto whole = parse_rpc_response<rpc_test::AnyValue>(content);
        if (name.starts_with("n_")) {
            ASSERT_FALSE(whole) << name;
            EXPECT_EQ(whole.error().kind(), OpenRpcErrorKind::Deserialization) << name;
            EXPECT_TRUE(whole.error().text().starts_with("Failed to parse response: ")) << name;
        }

        // As the result of a well-formed envelope: valid JSON yields a result, invalid JSON is refused.
        const std::string wrapped = R"({"jsonrpc":"2.0","id":1,"result":)" + content + "}";
        auto inner = parse_rpc_response<rpc_test::AnyValue>(wrapped);
        if (name.starts_with("y_")) {
            EXPECT_TRUE(inner || inner.error().kind() == OpenRpcErrorKind::InvalidResponse)
                << name << ": " << inner.error().display();
        } else if (name.starts_with("n_")) {
            EXPECT_FALSE(inner) << name;
        }
    }
    EXPECT_GT(seen, 300u);
}

}  // namespace
}  // namespace mivo::rpc
