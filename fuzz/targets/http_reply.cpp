// The Unix mode's handling of a server's whole reply, fed as raw bytes (the stream ending after
// them). The outcome must be response text that is valid UTF-8, or Transport with one of its
// three texts, or Deserialization for a 2xx body that is not UTF-8. Text that comes through is
// then read as a status result, as a live call would.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "check.hpp"
#include "mivo_proc_sdk/openrpc_client.hpp"
#include "openrpc/envelope.hpp"
#include "openrpc/http_reply.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using mivo::fuzz::check;
    using mivo::rpc::OpenRpcErrorKind;

    const std::string_view raw{reinterpret_cast<const char*>(data), size};
    auto text = mivo::rpc::unix_reply_text_from_bytes(raw, "/rpc");
    if (!text) {
        const auto& error = text.error();
        const std::string& said = error.text();
        if (error.kind() == OpenRpcErrorKind::Transport) {
            check(said.starts_with("Request failed: ") || said.starts_with("Failed to read response body: ") ||
                      (said.starts_with("HTTP ") && said.find(" from /rpc: ") != std::string::npos),
                  "Transport text has an unknown form");
        } else {
            check(error.kind() == OpenRpcErrorKind::Deserialization &&
                      said.starts_with("Response is not valid UTF-8: "),
                  "reply handling returned an error kind it never produces");
        }
        // A lossily decoded body in the Transport text is always valid UTF-8.
        check(mivo::rpc::strict_utf8(said).has_value(), "error text is not valid UTF-8");
        return 0;
    }
    check(mivo::rpc::strict_utf8(*text).has_value(), "reply text passed on is not valid UTF-8");
    (void)mivo::rpc::parse_rpc_response<mivo::proc::ServiceStatusOutput>(*text);
    return 0;
}
