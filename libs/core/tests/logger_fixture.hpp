#pragma once
// Shared helpers for the logger's tests: a temporary root and readers for what was written.

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "core/logger/sink.hpp"
#include "temp_dir.hpp"

namespace mivo::logger::testing {

// Small, fast settings: no rate limit, tiny buffers, a short idle flush.
inline LoggerConfig test_config(const std::filesystem::path& root) {
  LoggerConfig config;
  config.root = root;
  config.rate_limit_per_sec = std::nullopt;
  config.flush_interval_ms = 5;
  config.buffer_bytes = 4096;
  config.channel_capacity = 1024;
  return config;
}

inline std::shared_ptr<Logger> make_logger(LoggerConfig config,
                                           OverflowPolicy policy = OverflowPolicy::DiscardDefault,
                                           std::shared_ptr<FileSystem> fs = nullptr) {
  auto logger = fs ? Logger::with_file_system(std::move(config), policy, std::move(fs))
                   : Logger::with_overflow(std::move(config), policy);
  if (!logger) std::abort();
  return *logger;
}

// The files of one log, oldest generation first, then the live file.
inline std::vector<std::filesystem::path> generations_oldest_first(const std::filesystem::path& live) {
  std::vector<std::filesystem::path> files;
  for (int gen = 1000; gen >= 1; --gen) {
    std::filesystem::path rotated = live.string() + "." + std::to_string(gen);
    if (std::filesystem::exists(rotated)) files.push_back(rotated);
  }
  if (std::filesystem::exists(live)) files.push_back(live);
  return files;
}

// Content column of every line under root, per log (keyed by the live file's path relative to
// root), reading each log's rotated generations oldest first and then the live file.
inline std::map<std::string, std::vector<std::string>> contents_by_file(
    const std::filesystem::path& root) {
  std::map<std::string, std::vector<std::string>> out;
  for (const auto& item : std::filesystem::recursive_directory_iterator(root)) {
    if (!item.is_regular_file()) continue;
    std::string name = item.path().string();
    std::filesystem::path live = name.substr(0, name.rfind(".log") + 4);
    auto key = std::filesystem::relative(live, root).string();
    if (out.contains(key)) continue;
    auto& lines = out[key];
    for (const auto& file : generations_oldest_first(live)) {
      for (auto& line : read_lines(file)) lines.push_back(line.substr(line.rfind('\t') + 1));
    }
  }
  return out;
}

inline std::string today_file(const std::string& src_dirs) {
  return src_dirs + "/" + std::string(current_date_label()) + ".log";
}

// Real file system whose first directory creation waits until the test opens the gate,
// so the writer thread can be held in place while the queue fills.
class GatedFiles : public FileSystem {
 public:
  std::error_code create_directories(const std::string& dir) override {
    std::unique_lock lock(mutex_);
    if (!used_) {
      used_ = true;
      entered_ = true;
      changed_.notify_all();
      changed_.wait(lock, [this] { return open_; });
    }
    lock.unlock();
    return FileSystem::create_directories(dir);
  }
  void wait_until_writer_is_held() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return entered_; });
  }
  void open_gate() {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool used_ = false, entered_ = false, open_ = false;
};

}  // namespace mivo::logger::testing
