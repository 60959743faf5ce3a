/*
 * Checks the pure helpers behind a Unix-socket reply: `status_text` formatting, strict and lossy
 * UTF-8 decoding, and the two `unix_reply_text` forms that turn a status and body, or raw HTTP
 * bytes, into body text or a classified `OpenRpcError`. The cases show the order of checks. The
 * status comes first: a non-2xx status becomes a Transport error quoting the lossily decoded body.
 * Only a 2xx body is strictly decoded, and it fails as Deserialization. The raw-bytes form parses
 * HTTP before any of this, and its parser failures appear as "Request failed" or "Failed to read
 * response body".
 */
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "openrpc/http_reply.hpp"

namespace mivo::rpc {
namespace {

using testing::HasSubstr;

TEST(StatusText, UsesTheStandardReasonPhrase) {
    EXPECT_EQ(status_text(404), "404 Not Found");
    EXPECT_EQ(status_text(500), "500 Internal Server Error");
    EXPECT_EQ(status_text(503), "503 Service Unavailable");
    EXPECT_EQ(status_text(203), "203 Non-Authoritative Information");
    EXPECT_EQ(status_text(301), "301 Moved Permanently");
    // Codes with no known reason phrase, even inside a defined class such as 2xx or 5xx, still
    // format, with a placeholder after the number.
    EXPECT_EQ(status_text(599), "599 <unknown status code>");
    EXPECT_EQ(status_text(299), "299 <unknown status code>");
}

// Each message gives how many bytes the rejected sequence took and the zero-based offset where it
// starts. For example, "ok\xff" has two good bytes, so the bad one is at byte 2. A lead byte with
// one continuation broken by 'x' reports 2 bytes. A sequence cut off by the end of input is
// "incomplete" instead.
TEST(Utf8, StrictDecodingNamesTheFirstBadSequenceAndItsPosition) {
    const struct {
        std::string bytes;
        const char* error;
    } cases[] = {
        {"ok\xff", "invalid UTF-8 sequence of 1 bytes at byte 2"},
        {"\xc0\xaf", "invalid UTF-8 sequence of 1 bytes at byte 0"},       // overlong
        {"a\xed\xa0\x80", "invalid UTF-8 sequence of 1 bytes at byte 1"},  // surrogate
        {"\xe2\x82x", "invalid UTF-8 sequence of 2 bytes at byte 0"},
        {"\xf4\x90\x80\x80", "invalid UTF-8 sequence of 1 bytes at byte 0"},  // above U+10FFFF
        {"abc\xe2\x82", "incomplete UTF-8 sequence at byte 3"},
    };
    for (const auto& c : cases) {
        auto text = strict_utf8(c.bytes);
        // Stopping here keeps `error()` from being read on a result that holds a value.
        ASSERT_FALSE(text) << c.bytes;
        EXPECT_EQ(text.error(), c.error);
    }
    const std::string valid = "plain \xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80";
    // Well-formed sequences of two, three and four bytes come back unchanged.
    EXPECT_EQ(strict_utf8(valid), valid);
}

TEST(Utf8, LossyDecodingReplacesEachBadSequence) {
    EXPECT_EQ(lossy_utf8("a\xff" "b"), "a\xEF\xBF\xBD" "b");
    EXPECT_EQ(lossy_utf8("\xe2\x82x"), "\xEF\xBF\xBDx");
    // A sequence cut off by the end of input becomes a single replacement.
    EXPECT_EQ(lossy_utf8("end\xf0\x9f\x98"), "end\xEF\xBF\xBD");
    // Here each of the two bytes is replaced separately, while the broken three-byte sequence
    // above gives one replacement. This matches the byte counts strict decoding reports for the
    // same inputs ("1 bytes" against "2 bytes").
    EXPECT_EQ(lossy_utf8("\xc0\xaf"), "\xEF\xBF\xBD\xEF\xBF\xBD");
    EXPECT_EQ(lossy_utf8("fine \xc3\xa9"), "fine \xc3\xa9");
}

TEST(UnixReply, StatusAndEncodingDecideTheOutcome) {
    EXPECT_EQ(unix_reply_text({200, "{}"}, "/rpc"), "{}");
    // A 2xx reply with an empty body yields empty text, not an error.
    EXPECT_EQ(unix_reply_text({204, ""}, "/rpc"), "");

    // A non-2xx status wins even when the body holds a JSON-RPC error object (the 500 case), or
    // when it is empty (the 302 case). Such bodies are decoded lossily (the 599 case). A 200 body
    // is decoded strictly: the bad byte follows the six bytes `{"a":"`, hence "at byte 6".
    const struct {
        HttpReply reply;
        OpenRpcErrorKind kind;
        const char* display;
    } cases[] = {
        {{404, "not here"}, OpenRpcErrorKind::Transport, "Transport error: HTTP 404 Not Found from /rpc: not here"},
        {{500, R"({"jsonrpc":"2.0","error":{"code":1,"message":"m"},"id":1})"},
         OpenRpcErrorKind::Transport,
         R"(Transport error: HTTP 500 Internal Server Error from /rpc: {"jsonrpc":"2.0","error":{"code":1,"message":"m"},"id":1})"},
        {{302, ""}, OpenRpcErrorKind::Transport, "Transport error: HTTP 302 Found from /rpc: "},
        {{599, "x\xff"}, OpenRpcErrorKind::Transport, "Transport error: HTTP 599 <unknown status code> from /rpc: x\xEF\xBF\xBD"},
        {{200, "{\"a\":\"\xff\"}"}, OpenRpcErrorKind::Deserialization,
         "Deserialization error: Response is not valid UTF-8: invalid UTF-8 sequence of 1 bytes at byte 6"},
    };
    for (const auto& c : cases) {
        auto text = unix_reply_text(c.reply, "/rpc");
        ASSERT_FALSE(text) << c.display;
        EXPECT_EQ(text.error().kind(), c.kind);
        EXPECT_EQ(text.error().display(), c.display);
    }
}

TEST(UnixReply, RawServerRepliesGoThroughTheHttpParser) {
    // The body ends by Content-Length, by the end of the bytes when neither a length nor chunking
    // is given, or by the zero-size chunk.
    EXPECT_EQ(unix_reply_text_from_bytes("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n{}", "/rpc"), "{}");
    EXPECT_EQ(unix_reply_text_from_bytes("HTTP/1.1 200 OK\r\n\r\nuntil the end", "/rpc"), "until the end");
    EXPECT_EQ(unix_reply_text_from_bytes(
                  "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\n{}\r\n0\r\n\r\n", "/rpc"),
              "{}");
    // Bytes after a complete reply are not looked at.
    EXPECT_EQ(unix_reply_text_from_bytes("HTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\n1garbage", "/rpc"), "1");

    // Empty input fails as "end of stream" and a non-HTTP first line as "bad version". Headers
    // that stop midway are "partial message" under "Request failed". A body shorter than its
    // Content-Length fails while reading the body. A complete 404 reply reaches the status check.
    const struct {
        std::string raw;
        const char* display;
    } failures[] = {
        {"", "Transport error: Request failed: end of stream"},
        {"hello there\r\n\r\n", "Transport error: Request failed: bad version"},
        {"HTTP/1.1 200 OK\r\nContent-Le", "Transport error: Request failed: partial message"},
        {"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nshort", "Transport error: Failed to read response body: partial message"},
        {"HTTP/1.1 404 Not Found\r\nContent-Length: 8\r\n\r\nnot here", "Transport error: HTTP 404 Not Found from /rpc: not here"},
    };
    for (const auto& c : failures) {
        auto text = unix_reply_text_from_bytes(c.raw, "/rpc");
        ASSERT_FALSE(text) << c.raw;
        EXPECT_EQ(text.error().display(), c.display);
    }
}

TEST(UnixReply, BodiesBeyondTheHttpLayerLimitAreRefused) {
    // 9 MiB, 9437184 bytes, declared and actually sent, is more than the HTTP parser accepts, so
    // the read fails even though the reply is complete.
    const std::size_t size = 9 * 1024 * 1024;
    auto text = unix_reply_text_from_bytes(
        "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(size) + "\r\n\r\n" + std::string(size, ' '), "/rpc");
    ASSERT_FALSE(text);
    EXPECT_THAT(text.error().display(), HasSubstr("Failed to read response body: body limit exceeded"));
}

}  // namespace
}  // namespace mivo::rpc
