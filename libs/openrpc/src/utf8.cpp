/*
 * Checks and repairs UTF-8 byte by byte. One scanner, next_sequence, classifies the character that
 * starts at an offset. strict_utf8 walks the input with it and stops at the first bad sequence,
 * naming its offset. lossy_utf8 walks the same way but swaps each bad sequence for one fixed
 * replacement and goes on.
 */
#include <cstddef>
#include <cstdint>

#include <fmt/format.h>

#include "openrpc/http_reply.hpp"

namespace mivo::rpc {

namespace {

// The length is never 0, so both loops always move forward.
struct Sequence {
    std::size_t length;  // bytes taken: the whole character, or the maximal invalid prefix (at least 1)
    bool valid;
    bool truncated;      // invalid only because the input ended inside the character
};

// Reads one UTF-8 sequence at `at` (RFC 3629: no overlong forms, no surrogates, at most U+10FFFF).
Sequence next_sequence(std::string_view bytes, std::size_t at) {
    // The cast keeps bytes at or above 0x80 large where char is signed, so the range checks below
    // hold.
    const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(bytes[i]); };
    const std::uint8_t lead = byte(at);
    if (lead < 0x80) {
        return {1, true, false};
    }
    std::size_t needed = 0;
    std::uint8_t second_low = 0x80;
    std::uint8_t second_high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        needed = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        needed = 2;
        // Only the second byte's range depends on the lead. Here it refuses overlong three-byte
        // forms and, after ED, surrogates. The F0 and F4 bounds below refuse overlong four-byte
        // forms and values past U+10FFFF.
        second_low = lead == 0xE0 ? 0xA0 : 0x80;
        second_high = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        needed = 3;
        second_low = lead == 0xF0 ? 0x90 : 0x80;
        second_high = lead == 0xF4 ? 0x8F : 0xBF;
    } else {
        return {1, false, false};
    }
    for (std::size_t i = 1; i <= needed; ++i) {
        // The input ended inside the character. For example, E2 82 as the last two bytes returns
        // {2, false, true}.
        if (at + i >= bytes.size()) {
            return {i, false, true};
        }
        const std::uint8_t low = i == 1 ? second_low : 0x80;
        const std::uint8_t high = i == 1 ? second_high : 0xBF;
        // For example, E0 80 returns {1, false, false}. Only the lead is taken, and 80 is then
        // scanned alone as another invalid sequence.
        if (byte(at + i) < low || byte(at + i) > high) {
            return {i, false, false};
        }
    }
    return {needed + 1, true, false};
}

}  // namespace

std::expected<std::string, std::string> strict_utf8(std::string bytes) {
    for (std::size_t at = 0; at < bytes.size();) {
        const Sequence sequence = next_sequence(bytes, at);
        if (!sequence.valid) {
            if (sequence.truncated) {
                return std::unexpected(fmt::format("incomplete UTF-8 sequence at byte {}", at));
            }
            return std::unexpected(
                fmt::format("invalid UTF-8 sequence of {} bytes at byte {}", sequence.length, at));
        }
        at += sequence.length;
    }
    return bytes;
}

std::string lossy_utf8(std::string_view bytes) {
    std::string text;
    text.reserve(bytes.size());
    for (std::size_t at = 0; at < bytes.size();) {
        const Sequence sequence = next_sequence(bytes, at);
        if (sequence.valid) {
            text.append(bytes.substr(at, sequence.length));
        } else {
            // Each invalid sequence, whatever its length, becomes one replacement, so E0 80 gives
            // two.
            text.append("\xEF\xBF\xBD");
        }
        at += sequence.length;
    }
    return text;
}

}  // namespace mivo::rpc
