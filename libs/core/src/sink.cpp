#include "core/logger/sink.hpp"

#include <pthread.h>

#include <algorithm>
#include <system_error>

namespace mivo::logger {

LogSink::~LogSink() = default;

std::expected<std::shared_ptr<Logger>, LoggerError> Logger::create(LoggerConfig config) {
  return with_overflow(std::move(config), OverflowPolicy::DiscardDefault);
}

std::expected<std::shared_ptr<Logger>, LoggerError> Logger::with_overflow(LoggerConfig config,
                                                                          OverflowPolicy policy) {
  return with_file_system(std::move(config), policy, std::make_shared<FileSystem>());
}

std::expected<std::shared_ptr<Logger>, LoggerError> Logger::with_file_system(
    LoggerConfig config, OverflowPolicy policy, std::shared_ptr<FileSystem> fs) {
  auto [sender, receiver] = make_channel<WriterMsg>(config.channel_capacity);
  auto logger = std::make_shared<Logger>(Passkey{}, config, policy, std::move(sender));
  try {
    logger->thread_ = std::thread(
        [queue = std::move(receiver), config = std::move(config), fs = std::move(fs),
         buffers = logger->buffers_]() mutable {
          ::pthread_setname_np(::pthread_self(), "mivo-logger");
          try {
            run(std::move(queue), config, *fs, buffers.get());
          } catch (...) {
            // A failure that ends the thread surfaces nowhere: the dropped queue makes later
            // sends fail (and counted) and releases any waiting shutdown.
          }
        });
  } catch (const std::system_error& e) {
    // The logger goes away with its sender; there is no thread to stop.
    logger->shut_down_.store(true);
    logger->sender_open_.store(false);
    return std::unexpected<LoggerError>(LoggerError::Io{e.code()});
  }
  return logger;
}

Logger::Logger(Passkey, LoggerConfig config, OverflowPolicy policy, Sender<WriterMsg> sender)
    : config_(std::move(config)),
      root_(config_.root.native()),
      limiter_(config_),
      policy_(policy),
      buffers_(std::make_shared<BufferPool>(std::min<std::uint64_t>(config_.channel_capacity, 8192))),
      sender_(std::move(sender)) {}

Logger::~Logger() { shutdown(); }

void Logger::count_full(std::uint8_t level) {
  if (level == 0) {
    count(dropped_full_level0_);
  } else if (level == 10) {
    count(dropped_full_level10_);
  } else {
    count(dropped_other_);
  }
}

void Logger::log(LogEntry entry) {
  if (shut_down_.load(std::memory_order_acquire)) return count(dropped_other_);
  if (entry.content.size() > kMaxContentBytes) return count(dropped_too_large_);
  if (limiter_.enabled() && limiter_.check(entry.src) != RateDecision::Allow) {
    return count(dropped_rate_limited_);
  }
  // Path and line go into one buffer: a single allocation per record.
  const std::string_view label = current_date_label();
  WriterMsg::Write write{take_buffer(*buffers_), 0};
  write.bytes.reserve(root_.size() + entry.src.size() + label.size() + 8 + line_size_hint(entry));
  if (!append_src_path_cached(write.bytes, root_, entry.src, label)) return count(dropped_other_);
  write.path_size = write.bytes.size();
  append_line(write.bytes, entry);
  WriterMsg msg{std::move(write)};
  const std::uint8_t level = entry.level;

  // The sender itself stays in place until the logger is destroyed, so a caller can send on
  // it without a lock or a handle copy once it has seen the slot open; a record that gets in
  // after the Shutdown item is simply not written, as with any send racing shutdown.
  if (!sender_open_.load(std::memory_order_acquire)) return count(dropped_other_);
  if (policy_ == OverflowPolicy::WaitForRoom) {
    if (!sender_.send(std::move(msg), Wake::Lazy)) count(dropped_other_);
    return;
  }
  auto sent = sender_.try_send(std::move(msg), Wake::Lazy);
  if (!sent) {
    if (sent.error() == SendError::Full) {
      count_full(level);
    } else {
      count(dropped_other_);
    }
  }
}

void Logger::flush() {
  std::lock_guard lock(sender_mutex_);
  if (sender_open_.load(std::memory_order_relaxed)) {
    (void)sender_.try_send(WriterMsg{WriterMsg::Flush{}});
  }
}

void Logger::shutdown() {
  bool expected = false;
  if (!shut_down_.compare_exchange_strong(expected, true)) return;

  bool was_open = false;
  {
    std::lock_guard lock(sender_mutex_);
    was_open = sender_open_.exchange(false, std::memory_order_acq_rel);
  }
  if (was_open) {
    std::promise<void> ack;
    std::future<void> acknowledged = ack.get_future();
    // If the writer is gone the message, and with it the promise, is dropped: the wait ends.
    (void)sender_.send(WriterMsg{WriterMsg::Shutdown{std::move(ack)}});
    acknowledged.wait();
  }

  std::thread writer;
  {
    std::lock_guard lock(thread_mutex_);
    writer.swap(thread_);
  }
  if (writer.joinable()) writer.join();
}

}  // namespace mivo::logger
