/*
 * Buffers appended lines in a fixed-size heap buffer in front of one descriptor and hands them to
 * the FileSystem in bulk; `write_all` loops over short writes. A moved-from object holds fd -1, so
 * its destructor neither flushes nor closes.
 */
#include "core/logger/buffered_file.hpp"

#include <cstring>
#include <utility>

namespace mivo::logger {

BufferedFile::BufferedFile(FileSystem& fs, int fd, std::size_t capacity)
    : fs_(&fs), fd_(fd), capacity_(capacity), buffer_(std::make_unique_for_overwrite<char[]>(capacity)) {}

BufferedFile::BufferedFile(BufferedFile&& other) noexcept
    : fs_(other.fs_),
      fd_(std::exchange(other.fd_, -1)),
      capacity_(other.capacity_),
      used_(std::exchange(other.used_, 0)),
      buffer_(std::move(other.buffer_)) {}

BufferedFile::~BufferedFile() {
  if (fd_ < 0) return;
  (void)flush();
  fs_->close(fd_);
}

std::error_code BufferedFile::write_all(std::string_view bytes, std::size_t& written) {
  written = 0;
  while (written < bytes.size()) {
    auto n = fs_->write(fd_, bytes.substr(written));
    if (!n) return n.error();
    // A write that takes zero bytes would otherwise loop forever, so it is reported as an I/O
    // error.
    if (*n == 0) return std::make_error_code(std::errc::io_error);
    written += *n;
  }
  return {};
}

std::error_code BufferedFile::flush() {
  if (used_ == 0) return {};
  std::size_t written = 0;
  std::error_code ec = write_all({buffer_.get(), used_}, written);
  // Keep only what did not reach the file, so nothing is written twice.
  std::memmove(buffer_.get(), buffer_.get() + written, used_ - written);
  used_ -= written;
  return ec;
}

std::error_code BufferedFile::append(std::string_view line) {
  // Flushing first keeps the bytes in order. For example, with capacity 8 and 5 bytes used, a
  // 4-byte line exceeds the 3 free bytes, so the 5 bytes go out first. A line of at least capacity
  // then goes straight to the file.
  if (line.size() > capacity_ - used_) {
    if (auto ec = flush()) return ec;
  }
  if (line.size() >= capacity_) {
    std::size_t written = 0;
    return write_all(line, written);
  }
  std::memcpy(buffer_.get() + used_, line.data(), line.size());
  used_ += line.size();
  return {};
}

std::error_code BufferedFile::sync() {
  if (auto ec = flush()) return ec;
  return fs_->fsync(fd_);
}

}  // namespace mivo::logger
