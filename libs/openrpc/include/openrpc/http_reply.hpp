#pragma once

// What the transport does with an HTTP reply once its bytes are in: the status test, the UTF-8
// decoding and the texts of those failures. Pure functions, so raw server replies can be fed in
// without a socket.

#include <expected>
#include <string>
#include <string_view>

#include "openrpc/error.hpp"

namespace mivo::rpc {

struct HttpReply {
    unsigned status = 0;
    std::string body;
};

// "404 Not Found"; a code without a standard reason phrase reads "599 <unknown status code>".
std::string status_text(unsigned status);

// The body as text if it is valid UTF-8, else a description of the first bad sequence and its
// byte position.
std::expected<std::string, std::string> strict_utf8(std::string bytes);

// The body as text with every invalid sequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view bytes);

// Unix mode: a 2xx body as strict UTF-8 text, ready for the envelope reader. Any other status is
// Transport "HTTP {status} from {request_path}: {body}" with the body decoded lossily.
std::expected<std::string, OpenRpcError> unix_reply_text(HttpReply reply, std::string_view request_path);

// Unix mode from the raw bytes a server sent (the stream ending after them): the same HTTP parsing
// and classification as a live exchange, with the same error texts.
std::expected<std::string, OpenRpcError> unix_reply_text_from_bytes(std::string_view raw, std::string_view request_path);

}  // namespace mivo::rpc
