#pragma once
// A log record, where its file lives and how it becomes one text line.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/logger/errors.hpp"

namespace mivo::logger {

struct LogEntry {
  std::string src;  // dotted source, one to three parts; checked when logged
  std::uint8_t level;
  std::vector<std::string> tags;
  std::string content;
  std::uint32_t aux_id = 0;
  std::uint32_t timestamp;  // seconds since the epoch; 0 means "now" when formatted

  LogEntry(std::string src, std::uint8_t level, std::string content);
};

// Wall-clock seconds since the epoch, low 32 bits; 0 before the epoch.
std::uint32_t epoch_now();

// root/part1[/part2[/part3]] for a source of one to three non-empty parts without "/" or "\".
std::expected<std::filesystem::path, LoggerError> src_to_dir(const std::filesystem::path& root,
                                                             std::string_view src);
// The source's directory joined with "<label>.log".
std::expected<std::filesystem::path, LoggerError> src_to_path_for_date(
    const std::filesystem::path& root, std::string_view src, std::string_view date_label);
// The source's file for today's UTC date.
std::expected<std::filesystem::path, LoggerError> src_to_path(const std::filesystem::path& root,
                                                              std::string_view src);

// "MM-DD" of the UTC date containing the given moment.
std::string epoch_to_date_label(std::uint64_t epoch_secs);

// timestamp \t aux_id \t level \t tags \t content \n
std::string format_line(const LogEntry& entry);

// Tab becomes a space; LF, CRLF and a lone CR become "[BR]".
std::string sanitize_content(std::string_view content);

// The tag without Unicode White_Space characters and without ",".
std::string clean_tag(std::string_view tag);

// Hot-path forms that append to a caller's buffer, so one allocation can hold both the path
// and the line (a std::filesystem::path would also split itself into components).
// append_src_path: the same path as src_to_path_for_date; on an error `out` is unspecified.
std::expected<void, LoggerError> append_src_path(std::string& out, std::string_view root,
                                                 std::string_view src, std::string_view date_label);
// append_src_path_cached: the path of src_to_path_for_date appended to `out` (true on
// success; `out` unchanged on an error), remembering the last few paths of the calling thread.
bool append_src_path_cached(std::string& out, std::string_view root, std::string_view src,
                            std::string_view date_label);
// append_line: the same bytes as format_line.
void append_line(std::string& out, const LogEntry& entry);
// The line's length for reserving: exact unless the content has line breaks.
std::size_t line_size_hint(const LogEntry& entry);

// Today's label, recomputed at most once per second per thread.
std::string_view current_date_label();

}  // namespace mivo::logger
