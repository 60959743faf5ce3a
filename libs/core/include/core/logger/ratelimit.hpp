#pragma once
// Per-source token buckets that keep one source from flooding the log.

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "core/logger/config.hpp"

namespace mivo::logger {

enum class RateDecision { Allow, Limited, Muted };

// One source's state; times are whole seconds since the epoch.
struct Bucket {
  double tokens;
  std::uint64_t last_refill;
  std::uint64_t last_seen;
  std::uint64_t muted_until;                  // 0: no mute since the last reset
  std::optional<std::uint64_t> refused_since;  // first refusal of the current unbroken run
};

class RateLimiter {
 public:
  // Wall-clock seconds since the epoch; replaceable so tests can step time by hand.
  using Clock = std::function<std::uint64_t()>;
  static std::uint64_t wall_clock_secs();

  explicit RateLimiter(const LoggerConfig& config, Clock clock = &RateLimiter::wall_clock_secs);

  bool enabled() const { return enabled_; }
  RateDecision check(std::string_view src);

  // Inspection for tests.
  std::size_t tracked_sources() const;
  std::optional<Bucket> bucket(std::string_view src) const;

 private:
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  using BucketMap = std::unordered_map<std::string, Bucket, Hash, std::equal_to<>>;

  Bucket& bucket_for(std::string_view src, std::uint64_t now);
  RateDecision refuse(Bucket& bucket, std::uint64_t now) const;

  bool enabled_;
  double rate_;
  std::uint64_t max_sources_;
  std::uint32_t burst_;
  std::uint32_t mute_after_secs_;
  std::uint32_t mute_secs_;
  Clock clock_;
  mutable std::mutex mutex_;
  BucketMap buckets_;
};

}  // namespace mivo::logger
