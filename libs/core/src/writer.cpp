#include <unistd.h>

#include <algorithm>
#include <chrono>

#include "core/logger/writer.hpp"
#include "overloaded.hpp"

namespace mivo::logger {
namespace {

constexpr std::chrono::microseconds kLinger{5000};

// One write call per message so lines from several threads never interleave.
void report(std::string_view prefix, const std::error_code& error) {
  std::string text(prefix);
  text += error.message();
  text += '\n';
  (void)!::write(STDERR_FILENO, text.data(), text.size());
}

std::chrono::milliseconds idle_interval(const LoggerConfig& config) {
  // 0 means 1; the upper clamp (a day) only keeps deadline arithmetic from overflowing.
  constexpr std::uint64_t kMaxMs = 24ull * 60 * 60 * 1000;
  auto ms = std::clamp<std::uint64_t>(config.flush_interval_ms, 1, kMaxMs);
  return std::chrono::milliseconds(static_cast<std::int64_t>(ms));
}

void finish(WriterState& state, const LoggerConfig& config) {
  state.flush_all();
  if (config.fsync_on_shutdown) state.fsync_all();
}

void acknowledge(std::promise<void>& ack) {
  try {
    ack.set_value();
  } catch (const std::future_error&) {
    // Nobody can be waiting on an acknowledgement that was already given.
  }
}

// Collects written records' buffers and hands them back in batches.
class Recycler {
 public:
  explicit Recycler(BufferPool* pool) : pool_(pool) {}
  ~Recycler() { flush(); }
  void keep(std::string&& buffer) {
    if (pool_ == nullptr) return;
    done_.push_back(std::move(buffer));
    if (done_.size() >= kBatch) flush();
  }
  void flush() {
    if (pool_ != nullptr && !done_.empty()) pool_->give_back(done_);
  }

 private:
  static constexpr std::size_t kBatch = 64;
  BufferPool* pool_;
  std::vector<std::string> done_;
};

// Everything still queued after a Shutdown; later Shutdown requests are answered at once.
void drain(Receiver<WriterMsg>& queue, WriterState& state) {
  for (auto item = queue.try_recv(); item; item = queue.try_recv()) {
    std::visit(Overloaded{
                   [&](WriterMsg::Write& write) {
                     if (auto ok = state.write_record(write.path(), write.line()); !ok) {
                       report("mivo-logger: write failed during drain: ", ok.error());
                     }
                   },
                   [&](WriterMsg::Flush&) { state.flush_all(); },
                   [&](WriterMsg::Shutdown& shutdown) { acknowledge(shutdown.ack); },
               },
               item->msg);
  }
}

}  // namespace

void run(Receiver<WriterMsg> queue, const LoggerConfig& config, FileSystem& fs,
         BufferPool* recycle) {
  WriterState state(config, fs);
  Recycler recycler(recycle);
  const auto idle = idle_interval(config);
  // While records keep coming, sleep on a short timer rather than have every sender pay for
  // waking this thread; lines only reach the files at the idle flush anyway.
  queue.set_linger(std::min<std::chrono::microseconds>(kLinger, idle));
  for (;;) {
    auto item = queue.recv_timeout(idle);
    if (!item) {
      recycler.flush();
      if (item.error() == RecvError::Timeout) {
        state.flush_all();
        continue;
      }
      finish(state, config);  // every sender is gone
      return;
    }
    bool stop = false;
    std::visit(Overloaded{
                   [&](WriterMsg::Write& write) {
                     if (auto ok = state.write_record(write.path(), write.line()); !ok) {
                       report("mivo-logger: write failed: ", ok.error());
                     }
                     recycler.keep(std::move(write.bytes));
                   },
                   [&](WriterMsg::Flush&) { state.flush_all(); },
                   [&](WriterMsg::Shutdown& shutdown) {
                     drain(queue, state);
                     finish(state, config);
                     acknowledge(shutdown.ack);
                     stop = true;
                   },
               },
               item->msg);
    if (stop) return;
  }
}

}  // namespace mivo::logger
