#include "mivo_proc_sdk/utf8.hpp"

#include <cstddef>

namespace mivo::proc {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Length of the well-formed sequence starting at `pos`, or, when it is ill-formed, the negated
// length of its maximal subpart (at least one byte), following the ranges of the Unicode table
// of well-formed byte sequences.
std::ptrdiff_t sequence_length(std::string_view bytes, std::size_t pos) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
    const unsigned char lead = byte(pos);
    if (lead < 0x80) {
        return 1;
    }
    std::size_t needed = 0;
    unsigned char second_low = 0x80;
    unsigned char second_high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        needed = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        needed = 2;
        if (lead == 0xE0) second_low = 0xA0;   // no overlong forms
        if (lead == 0xED) second_high = 0x9F;  // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        needed = 3;
        if (lead == 0xF0) second_low = 0x90;   // no overlong forms
        if (lead == 0xF4) second_high = 0x8F;  // nothing above U+10FFFF
    } else {
        return -1;
    }
    for (std::size_t k = 1; k <= needed; ++k) {
        const std::size_t i = pos + k;
        const unsigned char low = k == 1 ? second_low : 0x80;
        const unsigned char high = k == 1 ? second_high : 0xBF;
        if (i >= bytes.size() || byte(i) < low || byte(i) > high) {
            return -static_cast<std::ptrdiff_t>(k);
        }
    }
    return static_cast<std::ptrdiff_t>(needed + 1);
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
    std::size_t pos = 0;
    while (pos < bytes.size()) {
        const std::ptrdiff_t length = sequence_length(bytes, pos);
        if (length < 0) {
            return false;
        }
        pos += static_cast<std::size_t>(length);
    }
    return true;
}

std::string utf8_lossy(std::string_view bytes) {
    std::string text;
    text.reserve(bytes.size());
    std::size_t pos = 0;
    while (pos < bytes.size()) {
        const std::ptrdiff_t length = sequence_length(bytes, pos);
        if (length < 0) {
            text += kReplacement;
            pos += static_cast<std::size_t>(-length);
        } else {
            text += bytes.substr(pos, static_cast<std::size_t>(length));
            pos += static_cast<std::size_t>(length);
        }
    }
    return text;
}

}  // namespace mivo::proc
