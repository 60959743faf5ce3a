#include "core/logger/entry.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <cstring>
#include <ctime>

namespace mivo::logger {
namespace {

constexpr std::size_t kMaxSrcParts = 3;

std::uint64_t wall_clock_secs() {
  auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count();
  return secs < 0 ? 0 : static_cast<std::uint64_t>(secs);
}

// Joins two path pieces with one "/" unless the left one is empty or already ends in "/".
void join_onto(std::string& path, std::string_view piece) {
  if (!path.empty() && path.back() != '/') path += '/';
  path += piece;
}

// A plain loop: std::string_view::find_first_of tests every byte against the whole set,
// which is several times slower on this hot path.
bool has_separator(std::string_view part) {
  for (char c : part) {
    if (c == '/' || c == '\\') return true;
  }
  return false;
}

// Checks the source and appends its parts to `path`.
std::expected<void, LoggerError> append_src_dirs(std::string& path, std::string_view src) {
  if (src.empty()) return std::unexpected<LoggerError>(LoggerError::InvalidSrc{std::string(src)});
  std::array<std::string_view, kMaxSrcParts> parts{};
  std::uint64_t count = 0;
  bool invalid = false;
  std::size_t start = 0;
  for (;;) {
    std::size_t dot = src.find('.', start);
    std::string_view part = src.substr(start, dot == std::string_view::npos ? dot : dot - start);
    if (part.empty() || has_separator(part)) invalid = true;
    if (count < kMaxSrcParts) parts[count] = part;
    ++count;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  if (invalid) return std::unexpected<LoggerError>(LoggerError::InvalidSrc{std::string(src)});
  if (count > kMaxSrcParts) return std::unexpected<LoggerError>(LoggerError::SrcTooDeep{std::string(src), count});
  for (std::size_t i = 0; i < count; ++i) join_onto(path, parts[i]);
  return {};
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

// Decodes one well-formed UTF-8 sequence at the start of `text`; 0 when it is not one.
std::size_t decode_utf8(std::string_view text, char32_t& out) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  unsigned char lead = byte(0);
  std::size_t len;
  char32_t min;
  if (lead < 0x80) {
    out = lead;
    return 1;
  } else if (lead >= 0xC2 && lead <= 0xDF) {
    len = 2, min = 0x80, out = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    len = 3, min = 0x800, out = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    len = 4, min = 0x10000, out = lead & 0x07;
  } else {
    return 0;
  }
  if (text.size() < len) return 0;
  for (std::size_t i = 1; i < len; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return 0;
    out = (out << 6) | (byte(i) & 0x3F);
  }
  if (out < min || out > 0x10FFFF || (out >= 0xD800 && out <= 0xDFFF)) return 0;
  return len;
}

// True when one of the eight bytes is below 0x0E, the range holding tab, LF and CR
// (the classic "has a byte less than n" bit trick).
bool may_hold_control(std::uint64_t word) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ull, kHighs = 0x8080808080808080ull;
  return ((word - kOnes * 0x0E) & ~word & kHighs) != 0;
}

// Copies runs of ordinary bytes in one go; only tab, LF and CR are rewritten. Eight bytes
// are tested at a time, since most content has none of the three: clean words are skipped in
// a tight loop and only a suspicious word is looked at byte by byte.
void append_sanitized(std::string& out, std::string_view content) {
  const std::size_t n = content.size();
  const char* data = content.data();
  std::size_t run_start = 0;
  std::size_t i = 0;
  while (i < n) {
    while (i + 8 <= n) {
      std::uint64_t word;
      std::memcpy(&word, data + i, sizeof word);
      if (may_hold_control(word)) break;
      i += 8;
    }
    const std::size_t stop = std::min(n, i + 8);
    for (; i < stop; ++i) {
      const char c = data[i];
      if (static_cast<unsigned char>(c) > '\r' || (c != '\t' && c != '\n' && c != '\r')) continue;
      out.append(data + run_start, i - run_start);
      if (c == '\t') {
        out += ' ';
      } else {
        if (c == '\r' && i + 1 < n && data[i + 1] == '\n') ++i;  // CRLF is one break
        out += "[BR]";
      }
      run_start = i + 1;
    }
  }
  out.append(data + run_start, n - run_start);
}

// A few recently derived paths of the calling thread. A source's path only changes with the
// root or the date, so a busy source is checked and joined once a day instead of per record.
class SrcPathCache {
 public:
  // Appends the path of `src`; false (with `out` unchanged) for an invalid source.
  bool append(std::string& out, std::string_view root, std::string_view src, std::string_view label) {
    Slot& slot = slots_[slot_of(src)];
    if (slot.valid && slot.src == src && slot.label == label && slot.root == root) {
      out += slot.path;
      return true;
    }
    slot.valid = false;
    slot.path.clear();
    if (!append_src_path(slot.path, root, src, label)) return false;  // errors are never cached
    slot.src.assign(src);
    slot.label.assign(label);
    slot.root.assign(root);
    slot.valid = true;
    out += slot.path;
    return true;
  }

 private:
  static constexpr std::size_t kSlots = 32;  // a power of two
  struct Slot {
    bool valid = false;
    std::string src, label, root, path;
  };
  static std::size_t slot_of(std::string_view src) {
    std::size_t h = src.size();
    for (char c : src) h = h * 31 + static_cast<unsigned char>(c);
    return h & (kSlots - 1);
  }
  std::array<Slot, kSlots> slots_;
};

// Writes `value` in decimal at `at` (room for ten digits) and returns the end.
char* put_decimal(char* at, std::uint32_t value) {
  char digits[10];
  const char* end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  const auto n = static_cast<std::size_t>(end - digits);
  std::memcpy(at, digits, n);
  return at + n;
}

// As put_decimal, for small numbers (aux ids and levels) mostly without converting at all.
char* put_small_decimal(char* at, std::uint32_t value) {
  if (value < 10) {
    *at = static_cast<char>('0' + value);
    return at + 1;
  }
  if (value < 100) {
    at[0] = static_cast<char>('0' + value / 10);
    at[1] = static_cast<char>('0' + value % 10);
    return at + 2;
  }
  return put_decimal(at, value);
}

// As put_decimal, remembering the last timestamp's digits: records logged close together
// share their second.
char* put_timestamp(char* at, std::uint32_t secs) {
  thread_local std::uint32_t cached_secs = 0;
  thread_local char cached_digits[10] = {'0'};
  thread_local std::size_t cached_size = 1;
  if (secs != cached_secs) {
    cached_size = static_cast<std::size_t>(put_decimal(cached_digits, secs) - cached_digits);
    cached_secs = secs;
  }
  std::memcpy(at, cached_digits, cached_size);
  return at + cached_size;
}

}  // namespace

LogEntry::LogEntry(std::string src_, std::uint8_t level_, std::string content_)
    : src(std::move(src_)), level(level_), content(std::move(content_)), timestamp(epoch_now()) {}

std::uint32_t epoch_now() { return static_cast<std::uint32_t>(wall_clock_secs()); }

std::expected<void, LoggerError> append_src_path(std::string& out, std::string_view root,
                                                 std::string_view src, std::string_view date_label) {
  out += root;
  if (auto ok = append_src_dirs(out, src); !ok) return ok;
  join_onto(out, date_label);
  out += ".log";
  return {};
}

std::expected<std::filesystem::path, LoggerError> src_to_dir(const std::filesystem::path& root,
                                                             std::string_view src) {
  std::string path = root.native();
  if (auto ok = append_src_dirs(path, src); !ok) return std::unexpected(std::move(ok.error()));
  return std::filesystem::path(std::move(path));
}

std::expected<std::filesystem::path, LoggerError> src_to_path_for_date(
    const std::filesystem::path& root, std::string_view src, std::string_view date_label) {
  std::string path;
  if (auto ok = append_src_path(path, root.native(), src, date_label); !ok) {
    return std::unexpected(std::move(ok.error()));
  }
  return std::filesystem::path(std::move(path));
}

std::expected<std::filesystem::path, LoggerError> src_to_path(const std::filesystem::path& root,
                                                              std::string_view src) {
  return src_to_path_for_date(root, src, epoch_to_date_label(wall_clock_secs()));
}

std::string epoch_to_date_label(std::uint64_t epoch_secs) {
  using namespace std::chrono;
  // The Gregorian calendar repeats every 146097 days, so reducing keeps month and day exact
  // while keeping the year arithmetic in range for any input.
  constexpr std::uint64_t kDaysPer400Years = 146097;
  auto day_number = static_cast<int>((epoch_secs / 86400) % kDaysPer400Years);
  year_month_day date{sys_days{days{day_number}}};
  unsigned month = static_cast<unsigned>(date.month());
  unsigned day = static_cast<unsigned>(date.day());
  std::string label = "00-00";
  label[0] = static_cast<char>('0' + month / 10);
  label[1] = static_cast<char>('0' + month % 10);
  label[3] = static_cast<char>('0' + day / 10);
  label[4] = static_cast<char>('0' + day % 10);
  return label;
}

std::string_view current_date_label() {
  thread_local std::uint64_t cached_secs = ~std::uint64_t{0};
  thread_local std::string cached_label;
  // The coarse clock costs a few nanoseconds instead of tens; its resolution (a few
  // milliseconds) is far finer than the one-second steps the label needs.
  timespec ts{};
  ::clock_gettime(CLOCK_REALTIME_COARSE, &ts);
  std::uint64_t now = ts.tv_sec < 0 ? 0 : static_cast<std::uint64_t>(ts.tv_sec);
  if (now != cached_secs) {
    cached_label = epoch_to_date_label(now);
    cached_secs = now;
  }
  return cached_label;
}

std::string clean_tag(std::string_view tag) {
  std::string out;
  out.reserve(tag.size());
  std::size_t i = 0;
  while (i < tag.size()) {
    char32_t code = 0;
    std::size_t len = decode_utf8(tag.substr(i), code);
    if (len == 0) {  // not UTF-8: the byte passes through as it is
      out += tag[i++];
      continue;
    }
    if (!is_white_space(code) && code != U',') out.append(tag.substr(i, len));
    i += len;
  }
  return out;
}

std::string sanitize_content(std::string_view content) {
  std::string out;
  out.reserve(content.size());
  append_sanitized(out, content);
  return out;
}

std::size_t line_size_hint(const LogEntry& entry) {
  // Exact for content without line breaks; each "[BR]" may add three bytes more.
  std::size_t size = 40 + entry.content.size();
  for (const auto& tag : entry.tags) size += tag.size() + 1;
  return size;
}

std::string format_line(const LogEntry& entry) {
  std::string line;
  line.reserve(line_size_hint(entry));
  append_line(line, entry);
  return line;
}

void append_line(std::string& line, const LogEntry& entry) {
  // The three numeric columns are built on the stack and appended in one go.
  char head[40];  // three numbers of at most ten digits, three tabs, "-" and a tab
  char* at = put_timestamp(head, entry.timestamp != 0 ? entry.timestamp : epoch_now());
  *at++ = '\t';
  at = put_small_decimal(at, entry.aux_id);
  *at++ = '\t';
  at = put_small_decimal(at, entry.level);
  *at++ = '\t';
  if (entry.tags.empty()) {
    *at++ = '-';
    *at++ = '\t';
    line.append(head, at);
  } else {
    line.append(head, at);
    for (std::size_t i = 0; i < entry.tags.size(); ++i) {
      if (i != 0) line += ',';
      line += clean_tag(entry.tags[i]);
    }
    line += '\t';
  }
  append_sanitized(line, entry.content);
  line += '\n';
}

bool append_src_path_cached(std::string& out, std::string_view root, std::string_view src,
                            std::string_view date_label) {
  thread_local SrcPathCache cache;
  return cache.append(out, root, src, date_label);
}

}  // namespace mivo::logger
