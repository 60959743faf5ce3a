/*
 * Splits a byte stream into lines with a size cap: LineSplitter keeps the unfinished line in
 * `pending_`, feed hands on each line as its "\n" arrives, emit cuts lines over the cap into
 * pieces, and finish flushes the remainder. utf8_safe_cut chooses every cut point so pieces do not
 * split a UTF-8 character.
 */
#include "line_splitter.hpp"

#include <utility>

namespace mivo::proc_dev {

// Example: bytes 61 C3 A9 with max_bytes 2: byte 2 is a continuation, so the cut moves to 1, where
// C3 starts a sequence; the result is 1.
std::size_t utf8_safe_cut(std::string_view text, std::size_t max_bytes) {
    if (text.size() <= max_bytes) {
        return text.size();
    }
    // Step back over at most three continuation bytes to the start of the cut sequence.
    std::size_t cut = max_bytes;
    for (int steps = 0; steps < 3 && cut > 0; ++steps) {
        const auto byte = static_cast<unsigned char>(text[cut]);
        if ((byte & 0xC0) != 0x80) {
            return cut;
        }
        --cut;
    }
    const auto byte = static_cast<unsigned char>(text[cut]);
    // After three continuation bytes, or on reaching 0, the fallback is the plain cut at
    // max_bytes.
    return (byte & 0xC0) != 0x80 && cut > 0 ? cut : max_bytes;
}

LineSplitter::LineSplitter(std::size_t max_line_bytes, LineHandler on_line)
    : max_line_bytes_(max_line_bytes == 0 ? 1 : max_line_bytes), on_line_(std::move(on_line)) {}

void LineSplitter::feed(std::string_view chunk) {
    while (!chunk.empty()) {
        const std::size_t newline = chunk.find('\n');
        if (newline == std::string_view::npos) {
            pending_.append(chunk);
            // Keep the buffer bounded: a line that never ends is handed on in pieces.
            while (pending_.size() > max_line_bytes_) {
                const std::size_t cut = utf8_safe_cut(pending_, max_line_bytes_);
                on_line_(std::string_view(pending_).substr(0, cut));
                pending_.erase(0, cut);
            }
            return;
        }
        pending_.append(chunk.substr(0, newline));
        chunk.remove_prefix(newline + 1);
        // Only a "\r" right before the "\n" is dropped; one elsewhere stays in the line.
        if (!pending_.empty() && pending_.back() == '\r') {
            pending_.pop_back();
        }
        emit(pending_);
        pending_.clear();
    }
}

void LineSplitter::finish() {
    if (!pending_.empty()) {
        emit(pending_);
        pending_.clear();
    }
}

void LineSplitter::emit(std::string_view line) {
    while (line.size() > max_line_bytes_) {
        const std::size_t cut = utf8_safe_cut(line, max_line_bytes_);
        on_line_(line.substr(0, cut));
        line.remove_prefix(cut);
    }
    on_line_(line);
}

}  // namespace mivo::proc_dev
