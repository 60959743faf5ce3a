/*
 * Checks the logger's configuration defaults, how the log root is chosen from HOME, the password
 * database and a /tmp fallback, and that a new log entry starts with no tags and the current time.
 * ScopedHome changes HOME only for one test scope, so any test that reads HOME builds one before
 * calling default_root or LoggerConfig::defaults.
 */
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>

#include "core/logger/config.hpp"
#include "core/logger/entry.hpp"

namespace mivo::logger {
namespace {

// Sets or clears HOME for one test and puts the old value back afterwards.
class ScopedHome {
 public:
  explicit ScopedHome(const char* value) {
    // An unset HOME is remembered as an empty optional, so the destructor unsets it again instead
    // of setting it to an empty string.
    if (const char* old = std::getenv("HOME")) saved_ = old;
    if (value) {
      ::setenv("HOME", value, 1);
    } else {
      ::unsetenv("HOME");
    }
  }
  ~ScopedHome() {
    if (saved_) {
      ::setenv("HOME", saved_->c_str(), 1);
    } else {
      ::unsetenv("HOME");
    }
  }

 private:
  std::optional<std::string> saved_;
};

// Returns an empty string when getpwuid finds no entry or the entry has no home directory; the
// fallback test below then expects /tmp.
std::string passwd_home_of_current_user() {
  passwd* entry = ::getpwuid(::getuid());
  return entry && entry->pw_dir ? entry->pw_dir : "";
}

TEST(LoggerConfigTest, DefaultsMatchTheDocumentedValues) {
  ScopedHome home("/home/op");
  LoggerConfig config = LoggerConfig::defaults();
  EXPECT_EQ(config.root, "/home/op/mivo/var/logs");
  EXPECT_EQ(config.rate_limit_per_sec, std::optional<std::uint32_t>(100));
  EXPECT_EQ(config.burst, 200u);
  EXPECT_EQ(config.mute_after_secs, 3u);
  EXPECT_EQ(config.mute_secs, 30u);
  EXPECT_EQ(config.max_sources, 4096u);
  EXPECT_EQ(config.channel_capacity, 100000u);
  EXPECT_EQ(config.flush_interval_ms, 100u);
  EXPECT_EQ(config.buffer_bytes, 262144u);
  EXPECT_EQ(config.max_open_files, 128u);
  EXPECT_EQ(config.max_file_bytes, 268435456u);
  EXPECT_EQ(config.max_rotated_files, 8u);
  EXPECT_FALSE(config.fsync_on_shutdown);
}

TEST(DefaultRootTest, UsesHomeWhenSet) {
  ScopedHome home("/home/op");
  EXPECT_EQ(default_root(), "/home/op/mivo/var/logs");
}

TEST(DefaultRootTest, EmptyOrMissingHomeFallsBackToThePasswordDatabase) {
  const std::string pw_home = passwd_home_of_current_user();
  const std::string expected = (pw_home.empty() ? std::string("/tmp") : pw_home);
  // An empty HOME and an unset HOME must both be passed over in favour of the password database.
  for (const char* value : {"", static_cast<const char*>(nullptr)}) {
    ScopedHome home(value);
    EXPECT_EQ(default_root(), std::filesystem::path(expected) / "mivo" / "var" / "logs");
  }
}

TEST(DefaultRootTest, FallbackOrderOfTheHomeSources) {
  // The first argument wins when it is non-empty and a trailing slash on it is not doubled; the
  // second argument is used when the first is empty, and /tmp when both are.
  EXPECT_EQ(root_under_home("/home/op", "/root"), "/home/op/mivo/var/logs");
  EXPECT_EQ(root_under_home("/home/op/", ""), "/home/op/mivo/var/logs");
  EXPECT_EQ(root_under_home("", "/var/lib/svc"), "/var/lib/svc/mivo/var/logs");
  EXPECT_EQ(root_under_home("", ""), "/tmp/mivo/var/logs");
}

TEST(LogEntryTest, NewEntryHasNoTagsNoAuxIdAndTheCurrentTime) {
  auto before = epoch_now();
  LogEntry entry("tarnwell", 10, "tarnwell started");
  auto after = epoch_now();
  EXPECT_EQ(entry.src, "tarnwell");
  EXPECT_EQ(entry.level, 10);
  EXPECT_EQ(entry.content, "tarnwell started");
  EXPECT_TRUE(entry.tags.empty());
  EXPECT_EQ(entry.aux_id, 0u);
  EXPECT_GE(entry.timestamp, before);
  EXPECT_LE(entry.timestamp, after);
  auto system_secs = std::chrono::duration_cast<std::chrono::seconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
  // Comparing with the wall clock shows the timestamp counts seconds since the epoch rather than
  // coming from some other clock.
  EXPECT_LE(static_cast<std::uint32_t>(system_secs) - entry.timestamp, 1u);
}

}  // namespace
}  // namespace mivo::logger
