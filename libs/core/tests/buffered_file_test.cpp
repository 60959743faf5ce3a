/*
 * Tests BufferedFile against a fake FileSystem that records each write call. The tests check when
 * the buffer is written out, that short or failed writes neither repeat nor lose bytes, and that
 * destruction writes what is left and closes exactly once.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/logger/buffered_file.hpp"

namespace mivo::logger {
namespace {

// Records each write call instead of touching a file; can be told to fail or write short.
class RecordingFiles : public FileSystem {
 public:
  std::expected<std::size_t, std::error_code> write(int, std::string_view bytes) override {
    if (fail) return std::unexpected(std::make_error_code(std::errc::no_space_on_device));
    // In short mode at most three bytes are accepted per call, so a flush has to loop to write
    // everything.
    std::size_t n = short_writes ? std::min<std::size_t>(bytes.size(), 3) : bytes.size();
    writes.emplace_back(bytes.substr(0, n));
    return n;
  }
  void close(int) override { ++closes; }

  std::vector<std::string> writes;
  bool fail = false;
  bool short_writes = false;
  int closes = 0;
};

std::string joined(const std::vector<std::string>& parts) {
  std::string all;
  for (const auto& p : parts) all += p;
  return all;
}

TEST(BufferedFileTest, WritesOutOnlyWhenTheNextLineDoesNotFit) {
  RecordingFiles fs;
  {
    BufferedFile file(fs, 3, 10);
    ASSERT_FALSE(file.append("aaaa"));
    ASSERT_FALSE(file.append("bbbb"));
    EXPECT_TRUE(fs.writes.empty());
    // After aaaa and bbbb, 8 of the 10 buffer bytes are in use.
    ASSERT_FALSE(file.append("ccc"));  // 3 > 2 left: the buffer goes first
    EXPECT_EQ(fs.writes, (std::vector<std::string>{"aaaabbbb"}));
    ASSERT_FALSE(file.append("0123456789"));  // as long as the buffer: flushed, then direct
    EXPECT_EQ(fs.writes, (std::vector<std::string>{"aaaabbbb", "ccc", "0123456789"}));
    ASSERT_FALSE(file.append("dd"));
    ASSERT_FALSE(file.flush());
    EXPECT_EQ(fs.writes.back(), "dd");
    ASSERT_FALSE(file.append("tail"));
  }
  EXPECT_EQ(fs.writes.back(), "tail");  // closing writes what is left
  EXPECT_EQ(fs.closes, 1);
}

TEST(BufferedFileTest, ShortWritesAndFailuresNeverDuplicateOrLoseBufferedBytes) {
  RecordingFiles fs;
  BufferedFile file(fs, 3, 16);
  ASSERT_FALSE(file.append("hello world\n"));
  fs.short_writes = true;
  ASSERT_FALSE(file.flush());
  EXPECT_EQ(joined(fs.writes), "hello world\n");

  fs.short_writes = false;
  ASSERT_FALSE(file.append("kept\n"));
  fs.fail = true;
  EXPECT_TRUE(file.flush());
  // While writes fail, the five bytes of "kept\n" stay buffered, so a 16-byte line cannot fit in
  // the 16-byte buffer and append reports the error.
  EXPECT_TRUE(file.append("0123456789abcdef"));  // cannot make room
  fs.fail = false;
  ASSERT_FALSE(file.flush());
  // "kept\n" is written exactly once after recovery, and the refused line never appears.
  EXPECT_EQ(joined(fs.writes), "hello world\nkept\n");
}

}  // namespace
}  // namespace mivo::logger
