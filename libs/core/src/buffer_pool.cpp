#include "core/logger/buffer_pool.hpp"

#include <algorithm>

namespace mivo::logger {
namespace {

constexpr std::size_t kStashRefill = 32;

}  // namespace

void BufferPool::take(std::vector<std::string>& out, std::size_t count) {
  std::lock_guard lock(mutex_);
  count = std::min(count, spare_.size());
  for (std::size_t i = 0; i < count; ++i) {
    out.push_back(std::move(spare_.back()));
    spare_.pop_back();
  }
}

void BufferPool::give_back(std::vector<std::string>& buffers) {
  {
    std::lock_guard lock(mutex_);
    for (auto& buffer : buffers) {
      if (spare_.size() >= max_spare_) break;
      if (buffer.capacity() > kMaxKeptCapacity) continue;
      buffer.clear();
      spare_.push_back(std::move(buffer));
    }
  }
  buffers.clear();  // whatever was not kept is freed here, outside the lock
}

std::string take_buffer(BufferPool& pool) {
  // Buffers are plain strings, so one stash per thread serves every logger.
  thread_local std::vector<std::string> stash;
  if (stash.empty()) pool.take(stash, kStashRefill);
  if (stash.empty()) return {};
  std::string buffer = std::move(stash.back());
  stash.pop_back();
  return buffer;
}

}  // namespace mivo::logger
