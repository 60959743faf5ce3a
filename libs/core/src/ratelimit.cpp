/*
 * Rate-limits records per source with token buckets. check finds or creates the source's bucket
 * under the mutex, refills it by the whole seconds elapsed, and spends one token for each record
 * it allows. A source refused for a long enough run is muted for a fixed time and afterwards
 * restarts with a full bucket. The number of tracked sources is capped by evicting the one seen
 * least recently.
 */
#include "core/logger/ratelimit.hpp"

#include <algorithm>
#include <chrono>
#include <limits>

namespace mivo::logger {
namespace {

template <class T>
T at_least_one(T value) {
  // A zero setting becomes 1, so a zero burst still lets one record through and a zero cap still
  // tracks one source.
  return value == 0 ? T{1} : value;
}

}  // namespace

std::uint64_t RateLimiter::wall_clock_secs() {
  auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count();
  // A clock set before the epoch reads as 0.
  return secs < 0 ? 0 : static_cast<std::uint64_t>(secs);
}

RateLimiter::RateLimiter(const LoggerConfig& config, Clock clock)
    : enabled_(config.rate_limit_per_sec.value_or(0) != 0),
      rate_(static_cast<double>(config.rate_limit_per_sec.value_or(0))),
      max_sources_(at_least_one(config.max_sources)),
      burst_(at_least_one(config.burst)),
      mute_after_secs_(at_least_one(config.mute_after_secs)),
      mute_secs_(at_least_one(config.mute_secs)),
      clock_(std::move(clock)) {}

RateDecision RateLimiter::check(std::string_view src) {
  // Disabled when rate_limit_per_sec is unset or 0, in which case no bucket is ever created.
  if (!enabled_) return RateDecision::Allow;
  const std::uint64_t now = clock_();
  std::lock_guard lock(mutex_);
  Bucket& bucket = bucket_for(src, now);
  bucket.last_seen = now;

  // A muted source is refused without touching its tokens. last_seen was still updated above, so
  // it keeps its place against eviction.
  if (bucket.muted_until > now) return RateDecision::Muted;
  if (bucket.muted_until != 0) {  // a mute has just run out: start afresh
    bucket = Bucket{static_cast<double>(burst_), now, now, 0, std::nullopt};
  } else if (now > bucket.last_refill) {
    // With rate 5 and 2 seconds since the last refill, 10 tokens are earned, capped at burst. A
    // clock that went backwards earns nothing.
    double earned = static_cast<double>(now - bucket.last_refill) * rate_;
    bucket.tokens = std::min(bucket.tokens + earned, static_cast<double>(burst_));
    bucket.last_refill = now;
  }

  if (bucket.tokens >= 1.0) {
    bucket.tokens -= 1.0;
    bucket.refused_since.reset();
    return RateDecision::Allow;
  }
  return refuse(bucket, now);
}

Bucket& RateLimiter::bucket_for(std::string_view src, std::uint64_t now) {
  if (auto found = buckets_.find(src); found != buckets_.end()) return found->second;
  if (buckets_.size() >= max_sources_) {
    // Make room by forgetting the source seen least recently (first met on a tie).
    auto oldest = buckets_.begin();
    for (auto it = buckets_.begin(); it != buckets_.end(); ++it) {
      if (it->second.last_seen < oldest->second.last_seen) oldest = it;
    }
    buckets_.erase(oldest);
  }
  Bucket fresh{static_cast<double>(burst_), now, now, 0, std::nullopt};
  return buckets_.emplace(std::string(src), fresh).first->second;
}

RateDecision RateLimiter::refuse(Bucket& bucket, std::uint64_t now) const {
  if (!bucket.refused_since) bucket.refused_since = now;
  std::uint64_t since = *bucket.refused_since;
  // Counts the run inclusively: first refused at second 100 and now at 102 gives 3, which mutes
  // when mute_after_secs is 3. A clock gone backwards counts as 1.
  std::uint64_t run_secs = now < since ? 1 : now - since + 1;
  if (run_secs < mute_after_secs_) return RateDecision::Limited;

  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  // Saturates instead of wrapping, so a huge mute length cannot produce an end time in the past.
  bucket.muted_until = now > kMax - mute_secs_ ? kMax : now + mute_secs_;
  bucket.tokens = 0;
  bucket.refused_since.reset();
  return RateDecision::Muted;
}

std::size_t RateLimiter::tracked_sources() const {
  std::lock_guard lock(mutex_);
  return buckets_.size();
}

std::optional<Bucket> RateLimiter::bucket(std::string_view src) const {
  std::lock_guard lock(mutex_);
  auto found = buckets_.find(src);
  if (found == buckets_.end()) return std::nullopt;
  return found->second;
}

}  // namespace mivo::logger
