#pragma once
// The sink interface and the file logger behind it.

#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "core/logger/buffer_pool.hpp"
#include "core/logger/config.hpp"
#include "core/logger/entry.hpp"
#include "core/logger/errors.hpp"
#include "core/logger/file_system.hpp"
#include "core/logger/ratelimit.hpp"
#include "core/logger/writer.hpp"

namespace mivo::logger {

class LogSink {
 public:
  virtual ~LogSink();
  // Queues the record or discards and counts it; never fails, never touches the disk.
  virtual void log(LogEntry entry) = 0;
  // Asks for buffered lines to be written out; does not wait for it.
  virtual void flush() = 0;
  // Stops taking records and returns once everything queued so far is written.
  virtual void shutdown() = 0;
};

// What `log` does when the queue is full.
enum class OverflowPolicy : std::uint8_t {
  Discard = 0,         // drop the record and count it
  WaitForRoom = 1,     // wait until the writer thread makes room
  DiscardDefault = 2,  // as Discard; the policy `create` uses
};

class Logger final : public LogSink {
 public:
  // Longest content accepted, in bytes.
  static constexpr std::size_t kMaxContentBytes = 2048;

  static std::expected<std::shared_ptr<Logger>, LoggerError> create(LoggerConfig config);
  static std::expected<std::shared_ptr<Logger>, LoggerError> with_overflow(LoggerConfig config,
                                                                           OverflowPolicy policy);
  // As with_overflow, with the writer thread's file-system calls going through `fs`.
  static std::expected<std::shared_ptr<Logger>, LoggerError> with_file_system(
      LoggerConfig config, OverflowPolicy policy, std::shared_ptr<FileSystem> fs);

  ~Logger() override;  // runs shutdown, so everything queued is written

  void log(LogEntry entry) override;
  void flush() override;
  void shutdown() override;

  // Discard counters; they only grow.
  std::uint64_t dropped_full_level0() const { return dropped_full_level0_.load(); }
  std::uint64_t dropped_full_level10() const { return dropped_full_level10_.load(); }
  std::uint64_t dropped_other() const { return dropped_other_.load(); }
  std::uint64_t dropped_rate_limited() const { return dropped_rate_limited_.load(); }
  std::uint64_t dropped_too_large() const { return dropped_too_large_.load(); }

  struct Passkey {
    explicit Passkey() = default;
  };
  Logger(Passkey, LoggerConfig config, OverflowPolicy policy, Sender<WriterMsg> sender);

 private:
  static void count(std::atomic<std::uint64_t>& counter) {
    counter.fetch_add(1, std::memory_order_relaxed);
  }
  void count_full(std::uint8_t level);

  const LoggerConfig config_;
  const std::string root_;
  RateLimiter limiter_;
  const OverflowPolicy policy_;
  // Shared with the writer thread, which returns written records' buffers here.
  std::shared_ptr<BufferPool> buffers_;

  // The sender slot: open from creation until shutdown closes it. The sender lives as long as
  // the logger, so `log` sends on it directly; the lock only orders flush against shutdown.
  std::mutex sender_mutex_;
  Sender<WriterMsg> sender_;
  std::atomic<bool> sender_open_{true};
  std::mutex thread_mutex_;
  std::thread thread_;

  std::atomic<bool> shut_down_{false};
  std::atomic<std::uint64_t> dropped_full_level0_{0};
  std::atomic<std::uint64_t> dropped_full_level10_{0};
  std::atomic<std::uint64_t> dropped_other_{0};
  std::atomic<std::uint64_t> dropped_rate_limited_{0};
  std::atomic<std::uint64_t> dropped_too_large_{0};
};

}  // namespace mivo::logger
