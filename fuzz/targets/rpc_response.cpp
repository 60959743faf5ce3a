// The response reader on hostile text: parse_rpc_response for each of the five supervisor result
// records, once on the input as the whole body and once with the input as the "result" value of
// an otherwise valid envelope (so plain JSON documents reach the record readers). Every outcome
// must be a record or one of the reader's three error kinds with its fixed text prefix.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "check.hpp"
#include "mivo_proc_sdk/openrpc_client.hpp"
#include "openrpc/envelope.hpp"

namespace {

using mivo::fuzz::check;
using mivo::rpc::OpenRpcErrorKind;

template <class R>
void read_as(std::string_view text) {
    auto outcome = mivo::rpc::parse_rpc_response<R>(text);
    if (outcome) {
        return;
    }
    const auto& error = outcome.error();
    const std::string shown = error.display();
    switch (error.kind()) {
        case OpenRpcErrorKind::Deserialization:
            check(error.text().starts_with("Failed to parse response: ") ||
                      error.text().starts_with("Failed to deserialize result: "),
                  "Deserialization text has an unknown prefix");
            break;
        case OpenRpcErrorKind::InvalidResponse:
            check(error.text() == "Response contains neither result nor error", "InvalidResponse text");
            break;
        case OpenRpcErrorKind::Rpc:
            check(shown.starts_with("RPC error "), "Rpc display");
            break;
        default:
            check(false, "the response reader returned an error kind it never produces");
    }
}

void read_all(std::string_view text) {
    read_as<mivo::proc::ServiceSetOutput>(text);
    read_as<mivo::proc::ActionSetOutput>(text);
    read_as<mivo::proc::ServiceStopOutput>(text);
    read_as<mivo::proc::ServiceRestartOutput>(text);
    read_as<mivo::proc::ServiceStatusOutput>(text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input{reinterpret_cast<const char*>(data), size};
    read_all(input);
    const std::string wrapped = R"({"jsonrpc":"2.0","result":)" + std::string(input) + R"(,"id":1})";
    read_all(wrapped);
    return 0;
}
