#pragma once
// Cuts a byte stream into lines. A process writes its output in arbitrary chunks; each complete
// line (without its "\n" or "\r\n") is handed on once, an over-long line in pieces no longer
// than the limit, and whatever is left when the stream ends is handed on as a last line.

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace mivo::proc_dev {

class LineSplitter {
public:
    using LineHandler = std::function<void(std::string_view line)>;

    LineSplitter(std::size_t max_line_bytes, LineHandler on_line);

    // Feeds the next chunk of the stream.
    void feed(std::string_view chunk);
    // The stream ended: hands on an unfinished last line, if any.
    void finish();

private:
    void emit(std::string_view line);

    std::size_t max_line_bytes_;
    LineHandler on_line_;
    std::string pending_;
};

// The longest prefix of `text` of at most `max_bytes` that does not cut a UTF-8 sequence in two
// (falls back to a plain cut when the text is not UTF-8 near the limit).
std::size_t utf8_safe_cut(std::string_view text, std::size_t max_bytes);

}  // namespace mivo::proc_dev
