#pragma once
// Recycles the line buffers of written records from the writer thread back to the callers.
//
// Without it every record is allocated by a caller and freed by the writer thread; with the
// allocator's per-thread caches that pattern makes the heap grow and shrink under load
// (page faults, arena lock contention) and dominated the cost of `log`.

#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

namespace mivo::logger {

class BufferPool {
 public:
  // Buffers larger than this are freed rather than kept.
  static constexpr std::size_t kMaxKeptCapacity = 1024;

  explicit BufferPool(std::size_t max_spare) : max_spare_(max_spare) {}

  // Moves up to `count` spare buffers into `out`.
  void take(std::vector<std::string>& out, std::size_t count);
  // Keeps what fits (cleared) and frees the rest; `buffers` is left empty.
  void give_back(std::vector<std::string>& buffers);

 private:
  const std::size_t max_spare_;
  std::mutex mutex_;
  std::vector<std::string> spare_;
};

// A cleared buffer for the calling thread, from its own small stash, refilled from `pool`
// in batches so the pool's lock is taken rarely.
std::string take_buffer(BufferPool& pool);

}  // namespace mivo::logger
