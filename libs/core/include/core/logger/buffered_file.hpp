#pragma once
// An open log file with a fixed-size write buffer in front of it.

#include <cstddef>
#include <memory>
#include <string_view>
#include <system_error>

#include "core/logger/file_system.hpp"

namespace mivo::logger {

class BufferedFile {
 public:
  BufferedFile(FileSystem& fs, int fd, std::size_t capacity);
  BufferedFile(BufferedFile&& other) noexcept;
  BufferedFile& operator=(BufferedFile&&) = delete;
  // Writes out what is buffered (errors ignored) and closes the file.
  ~BufferedFile();

  // Buffers the line. A line that does not fit in the space left first writes the buffer out;
  // a line at least as long as the whole buffer goes straight to the file.
  std::error_code append(std::string_view line);
  // Writes the buffer out; on an error the unwritten rest stays buffered.
  std::error_code flush();
  // flush, then force the file to stable storage.
  std::error_code sync();

 private:
  std::error_code write_all(std::string_view bytes, std::size_t& written);

  FileSystem* fs_;
  int fd_;
  std::size_t capacity_;
  std::size_t used_ = 0;
  std::unique_ptr<char[]> buffer_;
};

}  // namespace mivo::logger
