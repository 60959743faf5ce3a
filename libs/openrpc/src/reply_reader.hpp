#pragma once

// Turns the bytes a server sends into one HTTP reply, with the HTTP layer's failures already worded
// as the transport reports them. Holds no socket: a live exchange reads into buffer() and calls
// parse(); raw bytes can be fed the same way without one.

#include <string>
#include <string_view>

#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/system/error_code.hpp>

#include "openrpc/error.hpp"
#include "openrpc/http_reply.hpp"

namespace mivo::rpc::detail {

class ReplyReader {
public:
    enum class Progress { NeedMore, Done, Failed };

    ReplyReader();

    // Where the next bytes from the server go (commit them, then call parse()).
    boost::beast::flat_buffer& buffer() { return pending_; }
    Progress parse();
    Progress feed(std::string_view bytes);
    // The server closed its side (or the raw bytes ended).
    Progress end_of_stream();
    // Reading from the connection failed.
    Progress fail(boost::system::error_code error);

    // After Done.
    HttpReply take();
    // After Failed: "Request failed: ..." before a complete head, "Failed to read response body: ..."
    // after it; and the HTTP layer's bare description for the connection-error line.
    const OpenRpcError& failure() const { return failure_; }
    const std::string& failure_description() const { return failure_description_; }

private:
    boost::beast::http::response_parser<boost::beast::http::string_body> parser_;
    boost::beast::flat_buffer pending_;
    bool received_any_ = false;
    OpenRpcError failure_ = OpenRpcError::transport({});
    std::string failure_description_;
};

}  // namespace mivo::rpc::detail
