#pragma once
// The logger's settings and where its files live by default.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

namespace mivo::logger {

// Settings as the caller gave them; the parts that treat 0 as 1 do so when the logger is built.
struct LoggerConfig {
  std::filesystem::path root;                             // directory holding every log file
  std::optional<std::uint32_t> rate_limit_per_sec = 100;  // absent or 0: no rate limit
  std::uint32_t burst = 200;
  std::uint32_t mute_after_secs = 3;
  std::uint32_t mute_secs = 30;
  std::uint64_t max_sources = 4096;
  std::uint64_t channel_capacity = 100000;  // 0: every hand-over is a rendezvous
  std::uint64_t flush_interval_ms = 100;
  std::uint64_t buffer_bytes = 262144;
  std::uint64_t max_open_files = 128;
  std::uint64_t max_file_bytes = 268435456;
  std::uint64_t max_rotated_files = 8;
  bool fsync_on_shutdown = false;

  // The configuration the program runs with: the fields above and root = default_root().
  static LoggerConfig defaults();
};

// $HOME/mivo/var/logs, falling back to the password database's home and then to /tmp.
std::filesystem::path default_root();

// default_root's rule on given inputs: the first non-empty of the two homes, else /tmp.
std::filesystem::path root_under_home(std::string_view home_env, std::string_view passwd_home);

}  // namespace mivo::logger
