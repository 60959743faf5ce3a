/*
 * Thin POSIX wrappers for the file operations the logger's writer needs. Each reports failure as a
 * std::error_code built from errno instead of throwing, and open_append and write retry when
 * interrupted by EINTR.
 */
#include "core/logger/file_system.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>

namespace mivo::logger {
namespace {

// Must run straight after the failing call, before anything else can overwrite errno.
std::error_code last_error() { return {errno, std::system_category()}; }

}  // namespace

std::error_code FileSystem::create_directories(const std::string& dir) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  return ec;
}

std::expected<int, std::error_code> FileSystem::open_append(const std::string& path) {
  int fd;
  do {
    // New files get mode 0666, trimmed by the process umask. O_APPEND makes every write land at
    // the current end of the file.
    fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return std::unexpected(last_error());
  return fd;
}

std::optional<std::uint64_t> FileSystem::file_size(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::nullopt;
  return static_cast<std::uint64_t>(st.st_size);
}

std::expected<std::size_t, std::error_code> FileSystem::write(int fd, std::string_view bytes) {
  for (;;) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    // A short count is returned as it is, and the caller must write the remainder itself.
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return std::unexpected(last_error());
  }
}

std::error_code FileSystem::fsync(int fd) {
  if (::fsync(fd) != 0) return last_error();
  return {};
}

void FileSystem::close(int fd) { ::close(fd); }

bool FileSystem::exists(const std::string& path) {
  struct stat st {};
  // Uses lstat, so a dangling symbolic link still counts as existing.
  return ::lstat(path.c_str(), &st) == 0;
}

std::error_code FileSystem::rename(const std::string& from, const std::string& to) {
  if (std::rename(from.c_str(), to.c_str()) != 0) return last_error();
  return {};
}

std::error_code FileSystem::remove(const std::string& path) {
  if (::unlink(path.c_str()) != 0) return last_error();
  return {};
}

}  // namespace mivo::logger
