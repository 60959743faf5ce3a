/*
 * Runs the logger end to end against a temporary root. Records passed to log go to a background
 * writer thread, which writes one daily file per source. Shutdown, flush and the idle interval
 * decide when lines reach disk. The tests cover each way a record can be refused and the counter
 * it lands in, the overflow policies including a zero-capacity queue, the writer thread's lifetime
 * and fsync at shutdown. Checks made while the logger is still running poll the file, because the
 * writing happens on the other thread.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "logger_fixture.hpp"

namespace mivo::logger {
namespace {

using namespace std::chrono_literals;
using namespace testing;
namespace fs = std::filesystem;

class LoggerTest : public ::testing::Test {
 protected:
  TempDir dir;
};

// Polls until the file holds `expected` or a generous deadline passes.
bool eventually_holds(const fs::path& file, const std::string& expected) {
  // The file is re-read every 2 ms for up to 5 seconds, and false means it never matched.
  auto deadline = std::chrono::steady_clock::now() + 5s;
  while (std::chrono::steady_clock::now() < deadline) {
    if (read_file(file) == expected) return true;
    std::this_thread::sleep_for(2ms);
  }
  return false;
}

TEST_F(LoggerTest, WritesFormattedLinesToTheSourcesDailyFile) {
  auto logger = make_logger(test_config(dir.path()));
  LogEntry entry("tarnwell", 10, "tarnwell started");
  entry.timestamp = 1699920000;
  logger->log(entry);
  LogEntry nested("a.b.c", 254, "x\ty");
  nested.timestamp = 5;
  nested.tags = {"t 1"};
  logger->log(nested);
  logger->shutdown();
  EXPECT_EQ(read_file(dir / today_file("tarnwell")), "1699920000\t0\t10\t-\ttarnwell started\n");
  // Source a.b.c lands under a/b/c. The tag loses its space, and the tab in the content becomes a
  // space.
  EXPECT_EQ(read_file(dir / today_file("a/b/c")), "5\t0\t254\tt1\tx y\n");
}

TEST_F(LoggerTest, CreateUsesTheDiscardingPolicyAndWorks) {
  auto created = Logger::create(test_config(dir.path()));
  ASSERT_TRUE(created.has_value());
  (*created)->log(LogEntry("s", 10, "hello"));
  (*created)->shutdown();
  EXPECT_EQ(contents_by_file(dir.path())[today_file("s")], std::vector<std::string>{"hello"});
}

TEST_F(LoggerTest, ContentLongerThan2048BytesIsDiscardedAndCounted) {
  auto logger = make_logger(test_config(dir.path()));
  // 2048 bytes is accepted and 2049 is not, so the limit includes its end.
  logger->log(LogEntry("s", 10, std::string(2048, 'a')));
  logger->log(LogEntry("s", 10, std::string(2049, 'b')));
  logger->shutdown();
  EXPECT_EQ(logger->dropped_too_large(), 1u);
  auto lines = contents_by_file(dir.path())[today_file("s")];
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], std::string(2048, 'a'));
}

TEST_F(LoggerTest, InvalidSourcesAreCountedAndCreateNothing) {
  auto logger = make_logger(test_config(dir.path()));
  for (const char* src : {"a..b", "a.b.c.d", "", "x/y"}) logger->log(LogEntry(src, 10, "lost"));
  logger->shutdown();
  EXPECT_EQ(logger->dropped_other(), 4u);
  // Invalid sources are refused before any directory is made, so the root stays empty.
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST_F(LoggerTest, AfterShutdownRecordsAreCountedAndFlushAndShutdownDoNothing) {
  auto logger = make_logger(test_config(dir.path()));
  logger->shutdown();
  logger->log(LogEntry("s", 10, "late"));
  logger->flush();
  logger->shutdown();  // returns at once
  // Only the late record is counted; the flush and the second shutdown after shutdown add nothing.
  EXPECT_EQ(logger->dropped_other(), 1u);
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST_F(LoggerTest, FullQueueCountsDiscardsByLevel) {
  LoggerConfig config = test_config(dir.path());
  config.channel_capacity = 1;
  auto gate = std::make_shared<GatedFiles>();
  auto logger = make_logger(config, OverflowPolicy::DiscardDefault, gate);
  logger->log(LogEntry("s", 10, "held by the writer"));
  gate->wait_until_writer_is_held();
  // With capacity 1, the writer already holds the first record and waits at the gate. This record
  // fills the only slot, so every later send finds the queue full.
  logger->log(LogEntry("s", 10, "fills the queue"));
  logger->log(LogEntry("s", 10, "full 10"));
  logger->log(LogEntry("s", 0, "full 0"));
  logger->log(LogEntry("s", 0, "full 0 again"));
  // Full-queue drops are split by level: 10 and 0 have their own counters, and any other level,
  // such as 254, counts as other.
  logger->log(LogEntry("s", 254, "full other"));
  logger->flush();  // also lost, silently
  EXPECT_EQ(logger->dropped_full_level10(), 1u);
  EXPECT_EQ(logger->dropped_full_level0(), 2u);
  // The lost flush request adds nothing here; dropped_other holds only the level-254 record.
  EXPECT_EQ(logger->dropped_other(), 1u);
  gate->open_gate();
  logger->shutdown();
  EXPECT_EQ(contents_by_file(dir.path())[today_file("s")],
            (std::vector<std::string>{"held by the writer", "fills the queue"}));
}

TEST_F(LoggerTest, RateLimitedRecordsAreCounted) {
  LoggerConfig config = test_config(dir.path());
  config.rate_limit_per_sec = 1;
  config.burst = 2;
  auto logger = make_logger(config);
  for (int i = 0; i < 20; ++i) logger->log(LogEntry("s", 10, "r"));
  logger->shutdown();
  // At most the burst plus one refill fits even if a second boundary passes meanwhile.
  EXPECT_GE(logger->dropped_rate_limited(), 17u);
  // Every record not counted as rate-limited must be in the file, so the counter and the output
  // agree exactly.
  EXPECT_EQ(contents_by_file(dir.path())[today_file("s")].size(),
            20u - logger->dropped_rate_limited());
}

TEST_F(LoggerTest, FlushRequestMakesBufferedLinesVisible) {
  LoggerConfig config = test_config(dir.path());
  config.flush_interval_ms = 600000;  // no idle flush during the test
  auto logger = make_logger(config);
  LogEntry entry("s", 10, "visible");
  entry.timestamp = 1;
  logger->log(entry);
  // Only this request can write the buffered line, and polling covers the delay on the writer
  // thread.
  logger->flush();
  EXPECT_TRUE(eventually_holds(dir / today_file("s"), "1\t0\t10\t-\tvisible\n"));
}

TEST_F(LoggerTest, IdleQueueFlushesOnItsOwn) {
  auto logger = make_logger(test_config(dir.path()));  // 5 ms idle interval
  LogEntry entry("s", 10, "idle");
  entry.timestamp = 1;
  logger->log(entry);
  EXPECT_TRUE(eventually_holds(dir / today_file("s"), "1\t0\t10\t-\tidle\n"));
}

TEST_F(LoggerTest, CapacityZeroHandsRecordsDirectlyToTheWriter) {
  LoggerConfig config = test_config(dir.path());
  config.channel_capacity = 0;
  auto waiting = make_logger(config, OverflowPolicy::WaitForRoom);
  // With no queue slots, WaitForRoom makes each send wait until the writer takes it, so all 200
  // records arrive.
  for (int i = 0; i < 200; ++i) waiting->log(LogEntry("w", 10, std::to_string(i)));
  waiting->shutdown();
  EXPECT_EQ(contents_by_file(dir.path())[today_file("w")].size(), 200u);

  auto discarding = make_logger(config, OverflowPolicy::Discard);
  for (int i = 0; i < 200; ++i) discarding->log(LogEntry("d", 10, std::to_string(i)));
  discarding->shutdown();
  // Discard with no slots drops whatever the writer is not ready to take. The split depends on
  // timing, but written plus dropped must be 200.
  EXPECT_EQ(contents_by_file(dir.path())[today_file("d")].size() +
                discarding->dropped_full_level10(),
            200u);
}

TEST_F(LoggerTest, WriterThreadIsNamedAndGoneAfterShutdown) {
  auto count_named = [] {
    int named = 0;
    for (const auto& task : fs::directory_iterator("/proc/self/task")) {
      std::ifstream comm(task.path() / "comm");
      std::string name;
      std::getline(comm, name);
      // Threads are counted by the name in /proc/self/task, which is Linux-specific, and the count
      // is compared with a baseline of threads already carrying that name.
      named += name == "mivo-logger";
    }
    return named;
  };
  int before = count_named();
  auto logger = make_logger(test_config(dir.path()));
  // The thread names itself as it starts.
  auto deadline = std::chrono::steady_clock::now() + 5s;
  while (count_named() == before && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(1ms);
  }
  EXPECT_EQ(count_named(), before + 1);
  logger->shutdown();
  // Shutdown returns only after the writer thread has ended, so the count is back at the baseline
  // immediately.
  EXPECT_EQ(count_named(), before);
}

TEST_F(LoggerTest, FsyncOnShutdownSyncsOpenFiles) {
  struct CountingFiles : FileSystem {
    std::error_code fsync(int fd) override {
      ++fsyncs;
      return FileSystem::fsync(fd);
    }
    // The counter is atomic because fsync runs on the writer thread while the test reads the count
    // from its own thread.
    std::atomic<int> fsyncs{0};
  };
  auto files = std::make_shared<CountingFiles>();
  LoggerConfig config = test_config(dir.path());
  config.fsync_on_shutdown = true;
  auto logger = make_logger(config, OverflowPolicy::DiscardDefault, files);
  logger->log(LogEntry("a", 10, "1"));
  logger->log(LogEntry("b", 10, "2"));
  logger->shutdown();
  // Two sources mean two open files, each synced once at shutdown.
  EXPECT_EQ(files->fsyncs.load(), 2);
}

}  // namespace
}  // namespace mivo::logger
