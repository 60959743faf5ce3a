// Nothing queued is lost: many threads, rotation under load, shutdown and destruction,
// failing directories, and more sources than open files.
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "logger_fixture.hpp"

namespace mivo::logger {
namespace {

using namespace testing;
namespace fs = std::filesystem;

// Content "<thread>:<seq>" padded, so order and identity can be read back.
std::string record(int thread, int seq) {
  // The fixed padding lengthens each line, so the small file-size limits used below are reached
  // after fewer records.
  return std::to_string(thread) + ":" + std::to_string(seq) + " payload-payload-payload";
}

void log_from_threads(Logger& logger, int threads, int per_thread, int sources) {
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([&logger, t, per_thread, sources] {
      for (int i = 0; i < per_thread; ++i) {
        // Each thread cycles through the sources. With three sources, thread 2 at record 5 logs to
        // src1, since (2 + 5) % 3 = 1. With one source, every line goes to src0.
        logger.log(LogEntry("src" + std::to_string((t + i) % sources), 10, record(t, i)));
      }
    });
  }
  for (auto& w : workers) w.join();
}

// For each thread, the sequence numbers found, in file order (all sources merged).
std::vector<std::vector<int>> sequences_by_thread(
    const std::map<std::string, std::vector<std::string>>& files, int threads) {
  // at() turns a thread number outside 0..threads-1 into an exception instead of an out-of-range
  // write.
  std::vector<std::vector<int>> seqs(threads);
  // Logs are visited in key order, so lines from different logs are joined one log after another,
  // not interleaved by time. The result is the true write order only when there is a single log.
  for (const auto& [name, lines] : files) {
    for (const auto& line : lines) {
      auto colon = line.find(':');
      int t = std::stoi(line.substr(0, colon));
      seqs.at(t).push_back(std::stoi(line.substr(colon + 1)));
    }
  }
  return seqs;
}

// Every line of each thread present exactly once, and in order within each file.
void expect_all_lines_once_in_order(const fs::path& root, int threads, int per_thread) {
  auto files = contents_by_file(root);
  for (const auto& [name, lines] : files) {
    std::vector<int> last(threads, -1);
    for (const auto& line : lines) {
      auto colon = line.find(':');
      int t = std::stoi(line.substr(0, colon));
      int seq = std::stoi(line.substr(colon + 1));
      // Order is checked per file because lines in different logs have no ordering relative to
      // each other.
      ASSERT_GT(seq, last.at(t)) << name;  // a thread's lines keep their order
      last[t] = seq;
    }
  }
  auto seqs = sequences_by_thread(files, threads);
  for (int t = 0; t < threads; ++t) {
    // After sorting, requiring exactly per_thread values equal to 0..per_thread-1 catches both a
    // lost line and a duplicated one.
    std::sort(seqs[t].begin(), seqs[t].end());
    ASSERT_EQ(seqs[t].size(), static_cast<std::size_t>(per_thread)) << "thread " << t;
    for (int i = 0; i < per_thread; ++i) ASSERT_EQ(seqs[t][i], i) << "thread " << t;
  }
}

class LoggerReliabilityTest : public ::testing::Test {
 protected:
  TempDir dir;
};

TEST_F(LoggerReliabilityTest, ManyThreadsWaitingForRoomLoseNothing) {
  LoggerConfig config = test_config(dir.path());
  config.channel_capacity = 64;  // small, so senders really wait
  auto logger = make_logger(config, OverflowPolicy::WaitForRoom);
  // With WaitForRoom a full queue blocks the sender instead of dropping, so both drop counters
  // must stay at zero.
  log_from_threads(*logger, 4, 5000, 1);
  logger->shutdown();
  expect_all_lines_once_in_order(dir.path(), 4, 5000);
  EXPECT_EQ(logger->dropped_other() + logger->dropped_full_level10(), 0u);
}

TEST_F(LoggerReliabilityTest, RotationUnderLoadKeepsEveryLineAcrossGenerations) {
  LoggerConfig config = test_config(dir.path());
  config.max_file_bytes = 16 * 1024;
  // generations_oldest_first looks for generation numbers up to 1000, which matches this limit.
  config.max_rotated_files = 1000;  // enough to keep every generation
  auto logger = make_logger(config, OverflowPolicy::WaitForRoom);
  log_from_threads(*logger, 3, 4000, 2);
  logger->shutdown();
  expect_all_lines_once_in_order(dir.path(), 3, 4000);
  EXPECT_TRUE(fs::exists(dir / (today_file("src0") + ".10")));  // it did rotate, often
}

TEST_F(LoggerReliabilityTest, RotationUnderLoadKeepsAtMostMaxRotatedFiles) {
  LoggerConfig config = test_config(dir.path());
  config.max_file_bytes = 8 * 1024;
  config.max_rotated_files = 3;
  auto logger = make_logger(config, OverflowPolicy::WaitForRoom);
  log_from_threads(*logger, 3, 3000, 1);
  logger->shutdown();

  const std::string live = dir / today_file("src0");
  // Generation .3 must exist and .4 must not, so the number of rotated files stops at the
  // configured three.
  EXPECT_TRUE(fs::exists(live + ".3"));
  EXPECT_FALSE(fs::exists(live + ".4"));
  // What is kept is the newest part of the stream: every thread that still has lines there has
  // them without gaps up to its last one (a thread that finished early may have none left).
  auto seqs = sequences_by_thread(contents_by_file(dir.path()), 3);
  std::size_t kept = 0;
  for (int t = 0; t < 3; ++t) {
    kept += seqs[t].size();
    if (seqs[t].empty()) continue;
    // Each thread's last record, 2999, must survive, since only the oldest part of the stream is
    // lost.
    EXPECT_EQ(seqs[t].back(), 2999);
    for (std::size_t i = 1; i < seqs[t].size(); ++i) ASSERT_EQ(seqs[t][i], seqs[t][i - 1] + 1);
  }
  EXPECT_GT(kept, 0u);
  // Fewer than the 3 × 3000 = 9000 lines written shows that some generations were in fact removed.
  EXPECT_LT(kept, 9000u);
}

TEST_F(LoggerReliabilityTest, ShutdownWritesEverythingQueuedBeforeReturning) {
  LoggerConfig config = test_config(dir.path());
  config.flush_interval_ms = 600000;  // only shutdown can flush
  config.buffer_bytes = 1 << 20;
  // The queue has room for all 20000 records, so senders never wait, and records may still be
  // queued when shutdown is called.
  config.channel_capacity = 100000;
  auto logger = make_logger(config, OverflowPolicy::WaitForRoom);
  log_from_threads(*logger, 1, 20000, 1);
  logger->shutdown();
  expect_all_lines_once_in_order(dir.path(), 1, 20000);
}

TEST_F(LoggerReliabilityTest, ReleasingTheLastHandleWritesEverythingQueued) {
  LoggerConfig config = test_config(dir.path());
  config.flush_interval_ms = 600000;
  config.buffer_bytes = 1 << 20;
  {
    auto logger = make_logger(config, OverflowPolicy::WaitForRoom);
    // The logger is released only when both copies leave the block, and that release alone must
    // write everything.
    auto second_handle = logger;
    log_from_threads(*logger, 2, 5000, 3);
  }
  expect_all_lines_once_in_order(dir.path(), 2, 5000);
}

TEST_F(LoggerReliabilityTest, WriteFailuresGoToStandardErrorAndTheWriterGoesOn) {
  { std::ofstream(dir / "plain") << "a file where a directory is needed"; }
  // Today's file for the source dir already exists as a directory, so opening it for writing
  // fails.
  fs::create_directories(dir / today_file("dir"));  // a directory where a file is needed
  auto logger = make_logger(test_config(dir.path()), OverflowPolicy::WaitForRoom);
  ::testing::internal::CaptureStderr();
  // The source plain.x needs a directory named plain, which is a regular file here, so creating
  // its directory fails.
  logger->log(LogEntry("plain.x", 10, "lost: no directory"));
  logger->log(LogEntry("dir", 10, "lost: no file"));
  logger->log(LogEntry("ok", 10, "kept"));
  logger->shutdown();
  std::string err = ::testing::internal::GetCapturedStderr();
  // Each failed write gives one line on standard error, and the writer goes on to the next record.
  EXPECT_EQ(err,
            "mivo-logger: write failed: Not a directory\n"
            "mivo-logger: write failed: Is a directory\n");
  EXPECT_EQ(contents_by_file(dir.path() / "ok").begin()->second,
            std::vector<std::string>{"kept"});
}

TEST_F(LoggerReliabilityTest, MoreSourcesThanOpenFilesLoseNothing) {
  LoggerConfig config = test_config(dir.path());
  config.max_open_files = 3;
  auto logger = make_logger(config, OverflowPolicy::WaitForRoom);
  log_from_threads(*logger, 3, 3000, 17);
  logger->shutdown();
  // Seventeen logs with at most three open files make the writer close and reopen files while
  // lines keep arriving.
  EXPECT_EQ(contents_by_file(dir.path()).size(), 17u);
  expect_all_lines_once_in_order(dir.path(), 3, 3000);
}

// The loop itself, driven by hand through the queue.
TEST_F(LoggerReliabilityTest, RunDrainsAfterShutdownAndAnswersLaterShutdowns) {
  { std::ofstream(dir / "plain") << "x"; }
  // Capacity 16 holds all five messages, so everything is queued before run starts on this thread.
  auto channel = make_channel<WriterMsg>(16);
  auto& tx = channel.first;
  std::promise<void> first, second;
  auto first_done = first.get_future(), second_done = second.get_future();
  const std::string path = dir / "s/01-01.log";
  ASSERT_TRUE(tx.try_send({WriterMsg::Write::of(path, "before\n")}));
  // This shutdown is queued ahead of more writes, so run must still write the later records and
  // answer both promises.
  ASSERT_TRUE(tx.try_send({WriterMsg::Shutdown{std::move(first)}}));
  ASSERT_TRUE(tx.try_send({WriterMsg::Write::of(path, "after\n")}));
  // plain is a regular file, so this write fails, and because it comes after a shutdown it is
  // reported with the drain wording.
  ASSERT_TRUE(tx.try_send({WriterMsg::Write::of(dir / "plain/x/01-01.log", "lost\n")}));
  ASSERT_TRUE(tx.try_send({WriterMsg::Shutdown{std::move(second)}}));

  FileSystem files;
  ::testing::internal::CaptureStderr();
  // run executes on the test thread, so the checks below happen only after it has returned.
  run(std::move(channel.second), test_config(dir.path()), files);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "mivo-logger: write failed during drain: Not a directory\n");
  EXPECT_EQ(read_file(path), "before\nafter\n");
  EXPECT_EQ(first_done.wait_for(std::chrono::seconds(0)), std::future_status::ready);
  EXPECT_EQ(second_done.wait_for(std::chrono::seconds(0)), std::future_status::ready);
}

TEST_F(LoggerReliabilityTest, RunEndsWhenEverySenderIsGone) {
  auto channel = make_channel<WriterMsg>(16);
  const std::string path = dir / "s/01-01.log";
  // Dropping the only sender afterwards closes the channel, which is how run learns that no more
  // messages can come.
  ASSERT_TRUE(channel.first.try_send({WriterMsg::Write::of(path, "last words\n")}));
  { auto gone = std::move(channel.first); }
  FileSystem files;
  LoggerConfig config = test_config(dir.path());
  // A long idle interval shows that the final write is caused by the closing, not by an idle
  // flush.
  config.flush_interval_ms = 600000;
  run(std::move(channel.second), config, files);  // returns instead of waiting
  EXPECT_EQ(read_file(path), "last words\n");
}

}  // namespace
}  // namespace mivo::logger
