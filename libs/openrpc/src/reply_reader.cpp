/*
 * Implements ReplyReader. Bytes collect in a flat buffer, and parse() hands them to an eager HTTP
 * response parser until it finishes or wants more. end_of_stream() and fail() settle the outcome,
 * and fail() words the failure by whether the head was complete. unix_reply_text_from_bytes runs
 * the same reader over one complete byte string, treats its end as the server closing, and passes
 * the reply to unix_reply_text.
 */
#include "reply_reader.hpp"

#include <boost/asio/buffer.hpp>
#include <boost/beast/http/error.hpp>

namespace mivo::rpc::detail {

namespace http = boost::beast::http;

ReplyReader::ReplyReader() {
    // Parse the body in the same pass as the head; limits stay at the HTTP layer's defaults.
    parser_.eager(true);
}

ReplyReader::Progress ReplyReader::parse() {
    // This flag is what lets end_of_stream tell a close with nothing received apart from a reply
    // cut short.
    if (pending_.size() > 0) {
        received_any_ = true;
    }
    while (pending_.size() > 0 && !parser_.is_done()) {
        boost::system::error_code error;
        // put may take only part of the buffer. The bytes it used are dropped, and the rest stay
        // for the next pass or the next parse() call.
        const std::size_t used = parser_.put(pending_.data(), error);
        pending_.consume(used);
        if (error == http::error::need_more) {
            break;
        }
        if (error) {
            return fail(error);
        }
        // Without an error, zero bytes used would repeat forever, so the loop stops and waits for
        // more input.
        if (used == 0) {
            break;
        }
    }
    return parser_.is_done() ? Progress::Done : Progress::NeedMore;
}

ReplyReader::Progress ReplyReader::feed(std::string_view bytes) {
    const auto room = pending_.prepare(bytes.size());
    boost::asio::buffer_copy(room, boost::asio::buffer(bytes.data(), bytes.size()));
    pending_.commit(bytes.size());
    return parse();
}

ReplyReader::Progress ReplyReader::end_of_stream() {
    if (parser_.is_done()) {
        return Progress::Done;
    }
    // A close before any byte arrived is worded as the HTTP layer's end-of-stream error, not left
    // to put_eof.
    if (!received_any_) {
        return fail(http::error::end_of_stream);
    }
    boost::system::error_code error;
    // put_eof lets a reply whose body runs until close finish. A reply still short of its declared
    // length fails here instead.
    parser_.put_eof(error);
    if (error) {
        return fail(error);
    }
    return Progress::Done;
}

ReplyReader::Progress ReplyReader::fail(boost::system::error_code error) {
    failure_description_ = error.message();
    failure_ = OpenRpcError::transport(
        (parser_.is_header_done() ? "Failed to read response body: " : "Request failed: ") + failure_description_);
    return Progress::Failed;
}

HttpReply ReplyReader::take() {
    // release moves the message out of the parser, so take() gives the reply only once.
    auto message = parser_.release();
    return {message.result_int(), std::move(message.body())};
}

}  // namespace mivo::rpc::detail

namespace mivo::rpc {

std::expected<std::string, OpenRpcError> unix_reply_text_from_bytes(std::string_view raw, std::string_view request_path) {
    detail::ReplyReader reader;
    auto progress = reader.feed(raw);
    // All the bytes went in with one feed, so a parser still wanting more means the raw text
    // ended. That is handled like the server closing.
    if (progress == detail::ReplyReader::Progress::NeedMore) {
        progress = reader.end_of_stream();
    }
    if (progress == detail::ReplyReader::Progress::Failed) {
        return std::unexpected(reader.failure());
    }
    return unix_reply_text(reader.take(), request_path);
}

}  // namespace mivo::rpc
