#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/logger/ratelimit.hpp"

namespace mivo::logger {
namespace {

constexpr std::uint64_t kT = 1'700'000'000;

// A limiter with the default settings on a clock the test moves by hand.
class RateLimiterTest : public ::testing::Test {
 protected:
  RateLimiter make(LoggerConfig config = {}) {
    return RateLimiter(config, [now = now_] { return *now; });
  }
  void set_time(std::uint64_t secs) { *now_ = secs; }

  // Calls check `n` times and counts each outcome.
  struct Tally {
    int allow = 0, limited = 0, muted = 0;
  };
  static Tally check_n(RateLimiter& limiter, const std::string& src, int n) {
    Tally tally;
    for (int i = 0; i < n; ++i) {
      switch (limiter.check(src)) {
        case RateDecision::Allow: ++tally.allow; break;
        case RateDecision::Limited: ++tally.limited; break;
        case RateDecision::Muted: ++tally.muted; break;
      }
    }
    return tally;
  }

  std::shared_ptr<std::uint64_t> now_ = std::make_shared<std::uint64_t>(kT);
};

TEST_F(RateLimiterTest, SwitchedOffWhenAbsentOrZero) {
  for (std::optional<std::uint32_t> rate : {std::optional<std::uint32_t>{}, std::optional<std::uint32_t>{0}}) {
    LoggerConfig config;
    config.rate_limit_per_sec = rate;
    RateLimiter limiter = make(config);
    EXPECT_FALSE(limiter.enabled());
    EXPECT_EQ(check_n(limiter, "a", 1000).allow, 1000);
    EXPECT_EQ(limiter.tracked_sources(), 0u);
  }
}

TEST_F(RateLimiterTest, BurstThenRefillAtTheConfiguredRate) {
  RateLimiter limiter = make();
  Tally first = check_n(limiter, "a", 201);
  EXPECT_EQ(first.allow, 200);
  EXPECT_EQ(first.limited, 1);

  set_time(kT + 1);  // one second later: 100 new tokens
  Tally second = check_n(limiter, "a", 101);
  EXPECT_EQ(second.allow, 100);
  EXPECT_EQ(second.limited, 1);

  set_time(kT + 60);  // a long pause never fills past the burst
  EXPECT_EQ(check_n(limiter, "a", 250).allow, 200);

  // Other sources have their own buckets.
  EXPECT_EQ(check_n(limiter, "b", 200).allow, 200);
}

TEST_F(RateLimiterTest, RefusalsInThreeConsecutiveSecondsMuteForThirtySeconds) {
  // Refusals in three distinct seconds with nothing allowed between them can only happen
  // while no tokens are earned; with whole-second refills that is a clock behind the bucket's
  // last refill, so the bucket is drained at t+2 and the clock then runs t, t+1, t+2.
  RateLimiter limiter = make();
  set_time(kT + 2);
  EXPECT_EQ(check_n(limiter, "a", 200).allow, 200);
  set_time(kT);
  EXPECT_EQ(limiter.check("a"), RateDecision::Limited);
  set_time(kT + 1);
  EXPECT_EQ(limiter.check("a"), RateDecision::Limited);
  set_time(kT + 2);
  EXPECT_EQ(limiter.check("a"), RateDecision::Muted);  // third second of the run
  EXPECT_EQ(limiter.bucket("a")->muted_until, kT + 32);

  for (std::uint64_t t : {kT + 3, kT + 20, kT + 31}) {
    set_time(t);
    EXPECT_EQ(limiter.check("a"), RateDecision::Muted) << t - kT;
  }
  set_time(kT + 32);  // the mute is over: a full bucket again
  EXPECT_EQ(check_n(limiter, "a", 201).allow, 200);
}

TEST_F(RateLimiterTest, AnAllowedRecordRestartsTheRefusalRun) {
  LoggerConfig config;
  config.rate_limit_per_sec = 1;
  config.burst = 1;
  RateLimiter limiter = make(config);
  for (std::uint64_t t = kT; t < kT + 5; ++t) {
    set_time(t);
    // Each second earns one token: allowed, then refused; the run never reaches three seconds.
    EXPECT_EQ(limiter.check("a"), RateDecision::Allow);
    EXPECT_EQ(limiter.check("a"), RateDecision::Limited);
    EXPECT_EQ(limiter.bucket("a")->refused_since, t);
  }
}

TEST_F(RateLimiterTest, MuteAfterOneSecondMutesOnTheFirstRefusal) {
  LoggerConfig config;
  config.burst = 0;  // treated as 1
  config.mute_after_secs = 0;  // treated as 1
  config.mute_secs = 0;        // treated as 1
  RateLimiter limiter = make(config);
  EXPECT_EQ(limiter.check("a"), RateDecision::Allow);
  EXPECT_EQ(limiter.check("a"), RateDecision::Muted);
  set_time(kT + 1);
  EXPECT_EQ(limiter.check("a"), RateDecision::Allow);  // mute over, bucket reset to one token
}

TEST_F(RateLimiterTest, EvictsTheSourceSeenLeastRecently) {
  LoggerConfig config;
  config.max_sources = 3;
  RateLimiter limiter = make(config);
  set_time(kT);
  check_n(limiter, "old", 150);
  set_time(kT + 1);
  limiter.check("mid");
  limiter.check("new");
  set_time(kT + 2);
  limiter.check("mid");
  limiter.check("new");
  limiter.check("fourth");  // full map: "old" was seen least recently
  EXPECT_EQ(limiter.tracked_sources(), 3u);
  EXPECT_FALSE(limiter.bucket("old").has_value());
  EXPECT_TRUE(limiter.bucket("mid").has_value());
  EXPECT_TRUE(limiter.bucket("fourth").has_value());

  // Coming back after removal starts with a full bucket (it had spent 150 before).
  limiter.check("old");
  EXPECT_DOUBLE_EQ(limiter.bucket("old")->tokens, 199.0);
  EXPECT_EQ(limiter.tracked_sources(), 3u);
}

TEST_F(RateLimiterTest, ClockSteppingBackEarnsNothingAndKeepsTheMute) {
  RateLimiter limiter = make();
  check_n(limiter, "a", 200);
  set_time(kT - 10);
  EXPECT_EQ(limiter.check("a"), RateDecision::Limited);  // no tokens for going back
  EXPECT_EQ(limiter.bucket("a")->refused_since, kT - 10);
  set_time(kT - 20);  // earlier than the run's start: counted as one second
  EXPECT_EQ(limiter.check("a"), RateDecision::Limited);

  LoggerConfig instant;
  instant.mute_after_secs = 1;
  RateLimiter muting = make(instant);
  set_time(kT);
  check_n(muting, "a", 200);
  EXPECT_EQ(muting.check("a"), RateDecision::Muted);
  set_time(kT - 100);  // a step back does not end the mute early
  EXPECT_EQ(muting.check("a"), RateDecision::Muted);
  set_time(kT + 29);
  EXPECT_EQ(muting.check("a"), RateDecision::Muted);
  set_time(kT + 30);
  EXPECT_EQ(muting.check("a"), RateDecision::Allow);
}

}  // namespace
}  // namespace mivo::logger
