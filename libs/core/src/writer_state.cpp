/*
 * Keeps a bounded set of open log files for the writer thread. write_record finds or opens the
 * file for a path, appends through its BufferedFile, and rotates the file once it reaches
 * max_file_bytes. open_ maps each path to its open file, while recency_ lists the same paths with
 * the most recent first. Each OpenFile holds an iterator to its own slot in recency_, so touch and
 * close keep the two in step.
 */
#include "core/logger/writer.hpp"

namespace mivo::logger {

// Path app.log with generation 2 gives app.log.2.
std::string rotated_path(std::string_view path, std::uint64_t generation) {
  std::string rotated(path);
  rotated += '.';
  rotated += std::to_string(generation);
  return rotated;
}

WriterState::WriterState(LoggerConfig config, FileSystem& fs)
    : config_(std::move(config)),
      // Zero would evict the file about to be written; one open file is the least that works.
      max_open_files_(config_.max_open_files == 0 ? 1 : config_.max_open_files),
      fs_(fs) {}

WriterState::~WriterState() {
  open_.clear();  // each BufferedFile writes out its buffer and closes
}

std::expected<void, std::error_code> WriterState::write_record(std::string_view path,
                                                               std::string_view line) {
  auto file = open_.find(path);
  if (file != open_.end()) {
    touch(file->second);
  } else {
    auto opened = open(path);
    if (!opened) return std::unexpected(opened.error());
    file = *opened;
  }

  if (auto ec = file->second.writer.append(line)) return std::unexpected(ec);
  // size starts from the file's size on disk when opened, so rotation counts the bytes already
  // there.
  file->second.size += line.size();

  // A record that crosses the limit stays whole in the current file before rotation. With
  // max_file_bytes 0, the file rotates after every record.
  if (file->second.size >= config_.max_file_bytes) {
    if (auto ec = rotate(file)) return std::unexpected(ec);
  }
  return {};
}

std::expected<WriterState::FileMap::iterator, std::error_code> WriterState::open(
    std::string_view path_view) {
  std::string path(path_view);
  auto slash = path.rfind('/');
  // A path with no slash, or only a leading one, needs no directory created.
  if (slash != std::string::npos && slash != 0) {
    if (auto ec = fs_.create_directories(path.substr(0, slash))) return std::unexpected(ec);
  }
  auto fd = fs_.open_append(path);
  if (!fd) return std::unexpected(fd.error());
  // If fstat fails, the size counts from 0, so rotation comes later than the real size would call
  // for.
  std::uint64_t size = fs_.file_size(*fd).value_or(0);

  recency_.push_front(path);
  auto [file, inserted] = open_.try_emplace(
      path, OpenFile{BufferedFile(fs_, *fd, config_.buffer_bytes), size, recency_.begin()});
  (void)inserted;
  while (open_.size() > max_open_files_ && !recency_.empty()) evict_least_recent();
  return file;
}

void WriterState::touch(OpenFile& file) {
  // splice moves the slot to the front without invalidating the iterator stored in the OpenFile.
  if (file.recency_slot != recency_.begin()) {
    recency_.splice(recency_.begin(), recency_, file.recency_slot);
  }
}

void WriterState::close(FileMap::iterator file) {
  recency_.erase(file->second.recency_slot);
  open_.erase(file);  // the BufferedFile writes out its buffer and closes
}

void WriterState::evict_least_recent() {
  auto oldest = open_.find(recency_.back());
  // A path in recency_ that has no map entry is only dropped from the list.
  if (oldest == open_.end()) {
    recency_.pop_back();
    return;
  }
  close(oldest);
}

std::error_code WriterState::rotate(FileMap::iterator file) {
  const std::string path = file->first;
  // Closing first writes out the buffer and releases the descriptor before any rename.
  close(file);
  const std::uint64_t generations = config_.max_rotated_files;
  if (generations == 0) return {};  // reopened for appending by the next record

  // Shift every generation up by one, dropping the oldest. Failures here only lose history.
  if (auto oldest = rotated_path(path, generations); fs_.exists(oldest)) (void)fs_.remove(oldest);
  // With max_rotated_files 3, .3 has already been removed, then .2 becomes .3 and .1 becomes .2.
  // Going from the oldest down means no generation is overwritten before it has moved.
  for (std::uint64_t k = generations; k >= 2; --k) {
    auto older = rotated_path(path, k - 1);
    if (fs_.exists(older)) (void)fs_.rename(older, rotated_path(path, k));
  }
  // Only the failure of this last rename, of the live file to .1, is reported to the caller.
  if (fs_.exists(path)) return fs_.rename(path, rotated_path(path, 1));
  return {};
}

void WriterState::flush_all() {
  for (auto& [path, file] : open_) (void)file.writer.flush();
}

void WriterState::fsync_all() {
  for (auto& [path, file] : open_) (void)file.writer.sync();
}

std::vector<std::string> WriterState::open_files() const { return {recency_.begin(), recency_.end()}; }

}  // namespace mivo::logger
