// The logger's line format and file layout on hostile records and sources.
//
// Input: one byte level, four bytes aux_id, four bytes timestamp, then pieces separated by the
// byte 0x1F: the source, the content, then any number of tags.
//
// A line must hold exactly four tabs and one line feed (its last byte) and no carriage return;
// column 4 must be the cleaned tags, one per tag; column 5 the sanitized content. A source must
// map to one to three plain directories under the root, or be refused.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "check.hpp"
#include "core/logger/entry.hpp"

namespace {

using mivo::fuzz::check;
namespace logger = mivo::logger;

std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> pieces;
    for (;;) {
        const auto at = text.find(separator);
        pieces.push_back(text.substr(0, at));
        if (at == text.npos) {
            return pieces;
        }
        text.remove_prefix(at + 1);
    }
}

bool has_ascii_break(std::string_view text) { return text.find_first_of("\t\n\r") != text.npos; }

// A timestamp of 0 stands for "now", so two lines of the same record may be a second apart; the
// rest of the line must not differ.
std::string_view after_first_column(std::string_view line) { return line.substr(line.find('\t')); }

void check_line(const logger::LogEntry& entry) {
    const std::uint32_t before = logger::epoch_now();
    const std::string line = logger::format_line(entry);
    std::string appended;
    logger::append_line(appended, entry);
    const std::uint32_t after = logger::epoch_now();
    if (entry.timestamp != 0) {
        check(appended == line, "append_line differs from format_line");
    } else {
        check(after_first_column(appended) == after_first_column(line), "append_line differs from format_line");
        for (const std::string_view written : {std::string_view(line), std::string_view(appended)}) {
            const auto secs = std::stoull(std::string(written.substr(0, written.find('\t'))));
            check(secs >= before && secs <= after, "a timestamp of 0 is not written as the current time");
        }
    }

    check(!line.empty() && line.back() == '\n', "line does not end in a line feed");
    const std::string_view body{line.data(), line.size() - 1};
    check(body.find('\n') == body.npos && body.find('\r') == body.npos, "line break before the end");
    const auto columns = split(body, '\t');
    check(columns.size() == 5, "line does not have exactly five columns");

    check(columns[1] == std::to_string(entry.aux_id), "column 2 is not aux_id");
    check(columns[2] == std::to_string(entry.level), "column 3 is not the level");
    if (entry.timestamp != 0) {
        check(columns[0] == std::to_string(entry.timestamp), "column 1 is not the timestamp");
    }
    if (entry.tags.empty()) {
        check(columns[3] == "-", "no tags but column 4 is not -");
    } else {
        const auto tags = split(columns[3], ',');
        check(tags.size() == entry.tags.size(), "column 4 does not hold one piece per tag");
        for (std::size_t i = 0; i < tags.size(); ++i) {
            check(tags[i] == logger::clean_tag(entry.tags[i]), "tag not cleaned as clean_tag does");
            check(tags[i].find_first_of(" \t\n\v\f\r") == tags[i].npos, "white space left in a tag");
        }
    }
    const std::string content = logger::sanitize_content(entry.content);
    check(columns[4] == content, "column 5 is not the sanitized content");
    check(!has_ascii_break(content), "sanitized content holds a tab or line break");
    if (!has_ascii_break(entry.content)) {
        check(content == entry.content, "content without breaks was changed");
    }
}

void check_source(std::string_view root, std::string_view src) {
    auto dir = logger::src_to_dir(std::string(root), src);
    auto file = logger::src_to_path_for_date(std::string(root), src, "01-02");
    check(dir.has_value() == file.has_value(), "directory and file disagree on the source");
    if (!dir) {
        check(dir.error().is<logger::LoggerError::InvalidSrc>() || dir.error().is<logger::LoggerError::SrcTooDeep>(),
              "source refused with an unexpected error kind");
        return;
    }
    const std::string path = dir->native();
    std::string prefix{root};
    if (prefix.back() != '/') {
        prefix += '/';
    }
    check(path.starts_with(prefix), "directory is not under the root");
    const auto parts = split(std::string_view(path).substr(prefix.size()), '/');
    check(!parts.empty() && parts.size() <= 3, "not one to three directories");
    std::string rejoined;
    for (const auto part : parts) {
        check(!part.empty() && part != "." && part != ".." && part.find('\\') == part.npos,
              "a directory part that could leave the root");
        rejoined += rejoined.empty() ? "" : ".";
        rejoined += part;
    }
    check(rejoined == src, "directories do not spell the source");
    check(file->native() == path + "/01-02.log", "file is not the day's file in the directory");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 9) {
        return 0;
    }
    std::uint32_t aux_id = 0;
    std::uint32_t timestamp = 0;
    std::memcpy(&aux_id, data + 1, 4);
    std::memcpy(&timestamp, data + 5, 4);
    const auto pieces = split({reinterpret_cast<const char*>(data) + 9, size - 9}, '\x1f');

    logger::LogEntry entry{std::string(pieces[0]), data[0], pieces.size() > 1 ? std::string(pieces[1]) : ""};
    entry.aux_id = aux_id;
    entry.timestamp = timestamp;
    for (std::size_t i = 2; i < pieces.size(); ++i) {
        entry.tags.emplace_back(pieces[i]);
    }
    check_line(entry);
    check_source("/var/mivo/logs", entry.src);
    check_source("/var/mivo/logs/", entry.src);
    return 0;
}
