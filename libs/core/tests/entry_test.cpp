/*
 * Tests the helpers behind each log line: the UTC month-day label that names a daily file, the
 * mapping from a dotted source name to nested directories with its errors, the cached path
 * builder, content and tag cleaning, and the five-column line format. Each helper is checked
 * against literal expected strings. The content cleaner and the path cache are also compared with
 * a plain derivation over many generated inputs.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/logger/entry.hpp"

namespace mivo::logger {
namespace {

TEST(DateLabelTest, UtcMonthAndDay) {
  struct Case {
    std::uint64_t secs;
    const char* label;
  };
  const Case cases[] = {
      {0, "01-01"},
      {1699920000, "11-14"},          // 2023-11-14 00:00:00
      {1699920000 + 86399, "11-14"},  // its last second
      {1709164800, "02-29"},          // 2024-02-29 00:00:00
      {1709164800 + 43200, "02-29"},
      {1735603200 + 86399, "12-31"},  // 2024-12-31 23:59:59
      {1735603200 + 86400, "01-01"},  // the next second is 2025-01-01
      {4102444800, "01-01"},          // 2100-01-01, beyond 32-bit time
  };
  for (const auto& c : cases) EXPECT_EQ(epoch_to_date_label(c.secs), c.label) << c.secs;
  // Any input yields a well-formed label.
  EXPECT_EQ(epoch_to_date_label(~std::uint64_t{0}).size(), 5u);
}

TEST(SourcePathTest, ValidSourcesMapToNestedDirectories) {
  EXPECT_EQ(src_to_path_for_date("/tmp/mivo/var/logs", "tarnwell", "11-14").value(),
            "/tmp/mivo/var/logs/tarnwell/11-14.log");
  // Each dot-separated part becomes one directory level below the root.
  EXPECT_EQ(src_to_dir("/r", "a.b.c").value(), "/r/a/b/c");
  // A trailing slash on the root is not doubled, and an empty root gives a path relative to the
  // working directory.
  EXPECT_EQ(src_to_dir("/r/", "a.b").value(), "/r/a/b");
  EXPECT_EQ(src_to_dir("", "a").value(), "a");
  auto today = src_to_path("/r", "x.y").value();
  // src_to_path takes its label from epoch_now, so the expected path is built with today's label
  // computed the same way.
  EXPECT_EQ(today, "/r/x/y/" + epoch_to_date_label(static_cast<std::uint64_t>(epoch_now())) + ".log");
}

TEST(SourcePathTest, InvalidSourcesAreRejectedInCheckOrder) {
  struct Case {
    const char* src;
    std::string display;
  };
  // Empty parts, slashes and backslashes are each rejected as invalid. The limit of three parts is
  // checked only once every part is valid, as the last two cases show.
  const Case cases[] = {
      {"", "invalid log src ''"},
      {"a.", "invalid log src 'a.'"},
      {".a", "invalid log src '.a'"},
      {"a..b", "invalid log src 'a..b'"},
      {"a/b", "invalid log src 'a/b'"},
      {"a\\b", "invalid log src 'a\\b'"},
      {"a.b.c.d", "log src 'a.b.c.d' has 4 parts, max is 3"},
      {"a.b.c.d.e", "log src 'a.b.c.d.e' has 5 parts, max is 3"},
      // An invalid part wins over too many parts.
      {"a..b.c.d", "invalid log src 'a..b.c.d'"},
      {"a.b.c/x.d", "invalid log src 'a.b.c/x.d'"},
  };
  for (const auto& c : cases) {
    auto dir = src_to_dir("/r", c.src);
    ASSERT_FALSE(dir.has_value()) << c.src;
    EXPECT_EQ(dir.error().display(), c.display);
    auto path = src_to_path_for_date("/r", c.src, "01-01");
    ASSERT_FALSE(path.has_value()) << c.src;
    EXPECT_EQ(path.error().display(), c.display);
  }
  // The too-deep error keeps the part count as a field, so callers can read the number without
  // parsing the message.
  auto deep = src_to_dir("/r", "a.b.c.d");
  ASSERT_TRUE(deep.error().is<LoggerError::SrcTooDeep>());
  EXPECT_EQ(std::get<LoggerError::SrcTooDeep>(deep.error().kind()).parts, 4u);
}

// The remembered form must give what the plain derivation gives, whatever was asked before:
// same source under another root or date, many sources sharing few slots, invalid sources.
TEST(SourcePathTest, CachedPathsMatchTheDerivation) {
  auto cached = [](std::string_view root, std::string_view src, std::string_view label) {
    std::string out = "prefix:";
    // Appending after an existing prefix checks that the cached form adds to the buffer rather
    // than replacing it. A false result means the source was invalid.
    if (!append_src_path_cached(out, root, src, label)) return std::string("error");
    return out;
  };
  auto derived = [](std::string_view root, std::string_view src, std::string_view label) {
    auto path = src_to_path_for_date(std::string(root), src, label);
    return path ? "prefix:" + path->native() : std::string("error");
  };
  std::vector<std::string> sources = {"a", "a.b", "a.b.c", "", "a..b", "a.b.c.d", "x/y", "a.b/"};
  for (int i = 0; i < 100; ++i) sources.push_back("s" + std::to_string(i) + ".t");
  // The second round repeats every question, so its answers come from whatever the first round
  // left remembered, after root and label changed in between.
  for (int round = 0; round < 2; ++round) {
    for (const char* root : {"/r", "/r/", "/other", ""}) {
      for (const char* label : {"01-01", "12-31"}) {
        for (const auto& src : sources) {
          EXPECT_EQ(cached(root, src, label), derived(root, src, label)) << root << " " << src;
        }
      }
    }
  }
}

TEST(SanitizeContentTest, ReplacesTabsAndLineBreaksOnly) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"plain text", "plain text"},
      {"a\tb", "a b"},
      {"a\nb", "a[BR]b"},
      {"a\r\nb", "a[BR]b"},
      {"a\rb", "a[BR]b"},
      {"end\r", "end[BR]"},
      {"a\n\nb", "a[BR][BR]b"},
      {"a\r\r\nb", "a[BR][BR]b"},
      {"\v\f stay", "\v\f stay"},
      {"caf\xC3\xA9 \xFF", "caf\xC3\xA9 \xFF"},
      {"", ""},
  };
  // Each \r\n pair becomes one [BR], but \r\r\n gives two because the first \r has no \n right
  // after it. Vertical tab, form feed and bytes that are not UTF-8 are left untouched.
  for (const auto& c : cases) EXPECT_EQ(sanitize_content(c.in), c.out) << c.in;
  std::string big(5000, 'x');  // never shortened here
  EXPECT_EQ(sanitize_content(big), big);
}

// Straightforward byte-by-byte form of the rule, to check the word-at-a-time scan against.
std::string reference_sanitize(const std::string& in) {
  std::string out;
  for (std::size_t i = 0; i < in.size(); ++i) {
    if (in[i] == '\t') {
      out += ' ';
    } else if (in[i] == '\n') {
      out += "[BR]";
    } else if (in[i] == '\r') {
      out += "[BR]";
      // Consuming the \n here makes a CRLF pair a single break. A lone \r, or one at the end of
      // the input, still gives one [BR].
      if (i + 1 < in.size() && in[i + 1] == '\n') ++i;
    } else {
      out += in[i];
    }
  }
  return out;
}

TEST(SanitizeContentTest, LongContentWithBreaksAtEveryOffset) {
  // The base is 41 bytes and ends in \r, so the last byte of every input is a carriage return with
  // nothing after it.
  const std::string base = "0123456789abcdefghijklmnopqrstuvwxyz\xC3\xA9\x7F\x0E\x0D";
  for (std::size_t pos = 0; pos + 2 <= 40; ++pos) {
    // \x0B is included to confirm that a control byte near the handled ones is copied unchanged.
    for (const char* special : {"\t", "\n", "\r", "\r\n", "\x0B"}) {
      std::string in = base;
      // Replacing as many bytes as the special string holds keeps the length at 41, so each offset
      // from 0 to 38 puts the special inside the string.
      in.replace(pos, std::strlen(special), special);
      // A second newline moves with the offset. For pos 5 it lands at (5 * 7 + 3) % 41 = 38, so
      // the input has two breaks at varying distances.
      in[(pos * 7 + 3) % in.size()] = '\n';
      EXPECT_EQ(sanitize_content(in), reference_sanitize(in)) << pos << " " << int(special[0]);
    }
  }
}

TEST(CleanTagTest, RemovesUnicodeWhiteSpaceAndCommas) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"build 7", "build7"},
      {"x,y", "xy"},
      {" \t\n\v\f\r", ""},
      {"a\xC2\x85" "b\xC2\xA0" "c", "abc"},                       // U+0085, U+00A0
      {"a\xE1\x9A\x80" "b\xE2\x80\x80" "c\xE2\x80\x8A" "d", "abcd"},  // U+1680, U+2000, U+200A
      {"a\xE2\x80\xA8" "b\xE2\x80\xA9" "c\xE2\x80\xAF" "d", "abcd"},  // U+2028, U+2029, U+202F
      {"a\xE2\x81\x9F" "b\xE3\x80\x80" "c", "abc"},                // U+205F, U+3000
      {"zero\xE2\x80\x8Bwidth", "zero\xE2\x80\x8Bwidth"},          // U+200B is not White_Space
      {"caf\xC3\xA9", "caf\xC3\xA9"},
      // Bytes that are not UTF-8 pass through, even ones that look like a space's encoding.
      {"a\xFF" "b", "a\xFF" "b"},
      {"a\xC2", "a\xC2"},
      {"a\xE2\x80", "a\xE2\x80"},
      {"\xC0\xA0x", "\xC0\xA0x"},  // overlong encoding of a space
  };
  // Only whole, valid encodings of White_Space code points, and commas, are dropped. Truncated or
  // overlong sequences are copied byte for byte.
  for (const auto& c : cases) EXPECT_EQ(clean_tag(c.in), c.out) << c.in;
}

TEST(FormatLineTest, FiveTabSeparatedColumns) {
  LogEntry plain("tarnwell", 10, "tarnwell started");
  plain.timestamp = 1699920000;
  // The columns are timestamp, aux_id, level, tags and sanitized content. An entry with no tags
  // has - in its tags column.
  EXPECT_EQ(format_line(plain), "1699920000\t0\t10\t-\ttarnwell started\n");

  LogEntry tagged("tarnwell", 254, "one\r\ntwo\tthree");
  tagged.timestamp = 7;
  tagged.aux_id = 42;
  tagged.tags = {"build 7", "x,y"};
  EXPECT_EQ(format_line(tagged), "7\t42\t254\tbuild7,xy\tone[BR]two three\n");

  LogEntry spaces_only("a", 0, "");
  spaces_only.timestamp = 1;
  spaces_only.tags = {"   "};
  // Tags that clean down to nothing leave the tags column empty rather than writing -, so - marks
  // only an entry with no tags at all.
  EXPECT_EQ(format_line(spaces_only), "1\t0\t0\t\t\n");

  LogEntry empty_tags("a", 1, "c");
  empty_tags.timestamp = 1;
  empty_tags.tags = {"", "t", ""};
  // Empty tags are kept as empty items, so the commas between them still appear.
  EXPECT_EQ(format_line(empty_tags), "1\t0\t1\t,t,\tc\n");
}

// Numbers of every width, and timestamps that change back and forth between records, are
// written exactly as their decimal forms.
TEST(FormatLineTest, NumericColumnsOfEveryWidth) {
  const std::uint32_t numbers[] = {0, 9, 10, 99, 100, 255, 1000, 1699920000, 4294967295u, 1, 1699920000};
  for (std::uint32_t ts : numbers) {
    for (std::uint32_t aux : numbers) {
      // The level is the aux value cut to eight bits, so aux 1000 is written with level 1000 &
      // 0xFF = 232.
      LogEntry entry("a", static_cast<std::uint8_t>(aux), "c");
      // Zero is mapped to 1 because format_line puts the current time in place of a zero
      // timestamp, which the next test checks.
      entry.timestamp = ts == 0 ? 1 : ts;
      entry.aux_id = aux;
      EXPECT_EQ(format_line(entry), std::to_string(entry.timestamp) + "\t" + std::to_string(aux) + "\t" +
                                        std::to_string(aux & 0xFF) + "\t-\tc\n");
    }
  }
}

TEST(FormatLineTest, ZeroTimestampIsReplacedByTheCurrentTime) {
  LogEntry entry("a", 10, "x");
  entry.timestamp = 0;
  auto before = epoch_now();
  std::string line = format_line(entry);
  auto after = epoch_now();
  // The timestamp column runs up to the first tab, and its value must fall between the clock
  // readings taken around the call.
  auto written = std::stoul(line.substr(0, line.find('\t')));
  EXPECT_GE(written, before);
  EXPECT_LE(written, after);
}

}  // namespace
}  // namespace mivo::logger
