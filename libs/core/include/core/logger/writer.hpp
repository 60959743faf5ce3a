#pragma once
// The writer thread: takes finished lines off the queue and appends them to their files
// through a cache of open, buffered files, rotating files that reach the size limit.

#include <cstdint>
#include <expected>
#include <future>
#include <list>
#include <string>
#include <string_view>
#include <system_error>
#include <unordered_map>
#include <variant>
#include <vector>

#include "core/logger/buffer_pool.hpp"
#include "core/logger/buffered_file.hpp"
#include "core/logger/channel.hpp"
#include "core/logger/config.hpp"
#include "core/logger/file_system.hpp"

namespace mivo::logger {

// One queue item.
struct WriterMsg {
  // The target file's path and the finished line (with its final line feed), kept in one
  // buffer so that queuing a record costs a single allocation. Paths are plain byte strings:
  // they are only handed to the system.
  struct Write {
    std::string bytes;  // path, then line
    std::size_t path_size;

    static Write of(std::string_view path, std::string_view line) {
      return {std::string(path).append(line), path.size()};
    }
    std::string_view path() const { return std::string_view(bytes).substr(0, path_size); }
    std::string_view line() const { return std::string_view(bytes).substr(path_size); }
  };
  struct Flush {};
  struct Shutdown {
    std::promise<void> ack;  // set once everything queued before has been written and flushed
  };
  std::variant<Write, Flush, Shutdown> msg;
};

// "<path>.<generation>"; generation 1 is the most recent.
std::string rotated_path(std::string_view path, std::uint64_t generation);

// The writer thread's open files, most recently used first. Owned by that thread alone.
class WriterState {
 public:
  WriterState(LoggerConfig config, FileSystem& fs);
  WriterState(const WriterState&) = delete;
  WriterState& operator=(const WriterState&) = delete;
  ~WriterState();  // closing writes out every buffer; errors are ignored

  // Appends the line to its file, opening (and creating) it if needed and rotating it once it
  // reaches max_file_bytes.
  std::expected<void, std::error_code> write_record(std::string_view path, std::string_view line);
  void flush_all();
  void fsync_all();

  // The open files, most recently used first.
  std::vector<std::string> open_files() const;

 private:
  struct OpenFile {
    BufferedFile writer;
    std::uint64_t size;
    std::list<std::string>::iterator recency_slot;
  };
  struct PathHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  using FileMap = std::unordered_map<std::string, OpenFile, PathHash, std::equal_to<>>;

  std::expected<FileMap::iterator, std::error_code> open(std::string_view path);
  void touch(OpenFile& file);
  void close(FileMap::iterator file);
  void evict_least_recent();
  std::error_code rotate(FileMap::iterator file);

  LoggerConfig config_;
  std::uint64_t max_open_files_;
  FileSystem& fs_;
  std::list<std::string> recency_;  // front: most recently used
  FileMap open_;
};

// The writer thread's loop; returns when the thread is to end. Written records' buffers go
// back to `recycle` when one is given.
void run(Receiver<WriterMsg> queue, const LoggerConfig& config, FileSystem& fs,
         BufferPool* recycle = nullptr);

}  // namespace mivo::logger
