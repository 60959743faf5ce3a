#pragma once
// The few file-system calls the writer thread makes, behind one class so tests can replace
// single calls (an uncreatable directory, a failing rename, a write that stalls).

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace mivo::logger {

class FileSystem {
 public:
  virtual ~FileSystem() = default;

  // Creates the directory and every missing ancestor.
  virtual std::error_code create_directories(const std::string& dir);
  // Opens for appending, creating the file (0666 before the umask) if needed.
  virtual std::expected<int, std::error_code> open_append(const std::string& path);
  virtual std::optional<std::uint64_t> file_size(int fd);
  // One write call: the number of bytes taken, which may be fewer than given.
  virtual std::expected<std::size_t, std::error_code> write(int fd, std::string_view bytes);
  virtual std::error_code fsync(int fd);
  virtual void close(int fd);
  virtual bool exists(const std::string& path);
  virtual std::error_code rename(const std::string& from, const std::string& to);
  virtual std::error_code remove(const std::string& path);
};

}  // namespace mivo::logger
