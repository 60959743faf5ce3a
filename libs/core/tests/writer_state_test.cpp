/*
 * Tests WriterState against the real file system through a FileSystem subclass that can make
 * chosen renames fail and that counts fsync calls. Each test writes records with write_record and
 * checks the files with read_file. The tests cover buffering until flush_all or destruction,
 * size-based rotation into numbered generations, retrying a failed rename, closing the least
 * recently used file beyond max_open_files, and errors for paths that cannot be created.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "core/logger/writer.hpp"
#include "temp_dir.hpp"

namespace mivo::logger {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;

// Real file system calls, with renames to chosen targets failing and fsync calls counted.
class FaultyFiles : public FileSystem {
 public:
  std::error_code rename(const std::string& from, const std::string& to) override {
    // Only the exact target text is compared, so a test inserts the path as rotated_path builds
    // it, e.g. path + ".1".
    if (failing_rename_targets.contains(to)) {
      ++failed_renames;
      return std::make_error_code(std::errc::permission_denied);
    }
    // Every other rename reaches the base class, so those rotations still move real files.
    return FileSystem::rename(from, to);
  }
  std::error_code fsync(int fd) override {
    ++fsyncs;
    return FileSystem::fsync(fd);
  }
  std::set<std::string> failing_rename_targets;
  int failed_renames = 0;
  int fsyncs = 0;
};

LoggerConfig small_config() {
  LoggerConfig config;
  config.buffer_bytes = 1024;
  return config;
}

// Gives a line of exactly `bytes` bytes including its newline, e.g. line_of(60, 'a') is 59 'a'
// plus "\n"; bytes must be at least 1.
std::string line_of(std::size_t bytes, char fill) { return std::string(bytes - 1, fill) + "\n"; }

class WriterStateTest : public ::testing::Test {
 protected:
  // The directory is declared before files, and each test's WriterState is a local in the test
  // body, so the directory is removed only after every writer is gone.
  TempDir dir;
  FaultyFiles files;
};

TEST_F(WriterStateTest, CreatesMissingDirectoriesAndAppendsToExistingFiles) {
  const std::string path = dir / "a/b/c/01-01.log";
  {
    WriterState state(small_config(), files);
    ASSERT_TRUE(state.write_record(path, "first\n"));
    EXPECT_EQ(read_file(path), "");  // still buffered
    state.flush_all();
    EXPECT_EQ(read_file(path), "first\n");
  }
  {
    WriterState reopened(small_config(), files);
    ASSERT_TRUE(reopened.write_record(path, "second\n"));
  }
  // Closing wrote out the buffer; the old content stays in front.
  EXPECT_EQ(read_file(path), "first\nsecond\n");
}

TEST_F(WriterStateTest, RotatesOnceTheSizeReachesTheLimitCountingExistingBytes) {
  LoggerConfig config = small_config();
  config.max_file_bytes = 100;
  const std::string path = dir / "src/03-07.log";
  WriterState state(config, files);
  ASSERT_TRUE(state.write_record(path, line_of(60, 'a')));
  ASSERT_TRUE(state.write_record(path, line_of(60, 'b')));  // 120 >= 100: rotated
  ASSERT_TRUE(state.write_record(path, line_of(60, 'c')));
  state.flush_all();
  // The record that reaches the limit is written before the rename, so .1 holds both lines and the
  // third line starts a fresh file.
  EXPECT_EQ(read_file(path + ".1"), line_of(60, 'a') + line_of(60, 'b'));
  EXPECT_EQ(read_file(path), line_of(60, 'c'));

  // A file that already holds 60 bytes reaches the limit with one more 60-byte line.
  const std::string existing = dir / "src/03-08.log";
  { std::ofstream(existing) << line_of(60, 'x'); }
  // The 60 bytes already on disk count toward the limit: 60 + 60 = 120 rotates at once. No current
  // file is left, since nothing follows.
  ASSERT_TRUE(state.write_record(existing, line_of(60, 'y')));
  EXPECT_EQ(read_file(existing + ".1"), line_of(60, 'x') + line_of(60, 'y'));
  EXPECT_FALSE(fs::exists(existing));
}

TEST_F(WriterStateTest, KeepsAtMostMaxRotatedFilesGenerations) {
  LoggerConfig config = small_config();
  config.max_file_bytes = 1;  // every line rotates
  const std::string path = dir / "r/01-01.log";
  WriterState state(config, files);
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(state.write_record(path, "L" + std::to_string(i) + "\n"));
  EXPECT_FALSE(fs::exists(path));
  // The default config keeps 8 generations: .1 holds the newest rotated line, L9, and .8 holds L2,
  // while L0 and L1 fell off the end.
  for (int gen = 1; gen <= 8; ++gen) {
    EXPECT_EQ(read_file(rotated_path(path, gen)), "L" + std::to_string(10 - gen) + "\n") << gen;
  }
  EXPECT_FALSE(fs::exists(rotated_path(path, 9)));
  EXPECT_EQ(rotated_path("/x/03-07.log", 1), "/x/03-07.log.1");
}

TEST_F(WriterStateTest, NoGenerationsMeansCloseAndReopen) {
  LoggerConfig config = small_config();
  config.max_file_bytes = 1;
  config.max_rotated_files = 0;
  const std::string path = dir / "r/01-01.log";
  WriterState state(config, files);
  // With no generations to keep, reaching the limit only closes the file. The next record reopens
  // it for appending, so all lines stay in one file.
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(state.write_record(path, "L\n"));
  EXPECT_EQ(read_file(path), "L\nL\nL\n");
  EXPECT_FALSE(fs::exists(path + ".1"));
}

TEST_F(WriterStateTest, FailedRenameIsReportedAndRetriedOnTheNextRecord) {
  LoggerConfig config = small_config();
  config.max_file_bytes = 10;
  const std::string path = dir / "r/01-01.log";
  // The rename of the current file into .1 fails each time it is attempted.
  files.failing_rename_targets.insert(path + ".1");
  WriterState state(config, files);
  auto result = state.write_record(path, "0123456789\n");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), std::make_error_code(std::errc::permission_denied));
  EXPECT_EQ(read_file(path), "0123456789\n");  // the record itself was written
  EXPECT_TRUE(state.open_files().empty());     // and the file closed

  EXPECT_FALSE(state.write_record(path, "x\n"));  // reopened, still over the limit
  // There is one failed rename per record, the first one and the retry after reopening.
  EXPECT_EQ(files.failed_renames, 2);
  files.failing_rename_targets.clear();
  EXPECT_TRUE(state.write_record(path, "y\n"));
  // Once the rename succeeds, all three records move into .1 together, since each is written
  // before the rotation is tried.
  EXPECT_EQ(read_file(path + ".1"), "0123456789\nx\ny\n");
}

TEST_F(WriterStateTest, EvictsTheLeastRecentlyUsedFileBeyondMaxOpenFiles) {
  LoggerConfig config = small_config();
  config.max_open_files = 2;
  const std::string a = dir / "a/01-01.log", b = dir / "b/01-01.log", c = dir / "c/01-01.log";
  WriterState state(config, files);
  ASSERT_TRUE(state.write_record(a, "a1\n"));
  ASSERT_TRUE(state.write_record(b, "b1\n"));
  // open_files lists the most recently used file first.
  EXPECT_EQ(state.open_files(), (std::vector<std::string>{b, a}));
  ASSERT_TRUE(state.write_record(c, "c1\n"));  // a is evicted, its line written
  EXPECT_EQ(state.open_files(), (std::vector<std::string>{c, b}));
  EXPECT_EQ(read_file(a), "a1\n");
  // b is still open, so its line is still in the buffer.
  EXPECT_EQ(read_file(b), "");
  ASSERT_TRUE(state.write_record(b, "b2\n"));  // touching b makes c the oldest
  ASSERT_TRUE(state.write_record(a, "a2\n"));  // reopened for appending, c evicted
  EXPECT_EQ(state.open_files(), (std::vector<std::string>{a, b}));
  EXPECT_EQ(read_file(c), "c1\n");
  state.flush_all();
  EXPECT_EQ(read_file(a), "a1\na2\n");
  EXPECT_EQ(read_file(b), "b1\nb2\n");
}

TEST_F(WriterStateTest, ZeroMaxOpenFilesKeepsOneFileOpen) {
  LoggerConfig config = small_config();
  // A limit of 0 acts as 1: opening b closes a and writes out its buffer.
  config.max_open_files = 0;
  const std::string a = dir / "a/01-01.log", b = dir / "b/01-01.log";
  WriterState state(config, files);
  ASSERT_TRUE(state.write_record(a, "a\n"));
  ASSERT_TRUE(state.write_record(b, "b\n"));
  EXPECT_EQ(state.open_files(), (std::vector<std::string>{b}));
  state.flush_all();
  EXPECT_EQ(read_file(a), "a\n");
  EXPECT_EQ(read_file(b), "b\n");
}

TEST_F(WriterStateTest, UncreatableDirectoryOrUnopenableFileIsAnError) {
  { std::ofstream(dir / "plain") << "not a directory"; }
  WriterState state(small_config(), files);
  auto no_dir = state.write_record(dir / "plain/x/01-01.log", "lost\n");
  ASSERT_FALSE(no_dir);
  // A path component that is a plain file makes directory creation fail with not_a_directory.
  EXPECT_TRUE(no_dir.error() == std::errc::not_a_directory) << no_dir.error().message();

  fs::create_directories(dir / "d/01-01.log");  // a directory where the file should be
  auto no_file = state.write_record(dir / "d/01-01.log", "lost\n");
  ASSERT_FALSE(no_file);
  EXPECT_TRUE(no_file.error() == std::errc::is_a_directory) << no_file.error().message();
  EXPECT_TRUE(state.open_files().empty());

  // The earlier failures leave no open entry behind, so a valid path is still written normally.
  EXPECT_TRUE(state.write_record(dir / "ok/01-01.log", "kept\n"));  // still working
}

TEST_F(WriterStateTest, FsyncAllWritesOutAndSyncsEveryOpenFile) {
  WriterState state(small_config(), files);
  ASSERT_TRUE(state.write_record(dir / "a/01-01.log", "a\n"));
  ASSERT_TRUE(state.write_record(dir / "b/01-01.log", "b\n"));
  // Each open file's buffer is written out and then synced, giving one fsync per file.
  state.fsync_all();
  EXPECT_EQ(files.fsyncs, 2);
  EXPECT_EQ(read_file(dir / "a/01-01.log"), "a\n");
  EXPECT_EQ(read_file(dir / "b/01-01.log"), "b\n");
}

}  // namespace
}  // namespace mivo::logger
