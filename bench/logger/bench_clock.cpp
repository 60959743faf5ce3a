/*
 * Supplies the benchmark's tick source and its scale. On x86-64 it reads the raw TSC, with
 * nanoseconds per tick measured once as steady_clock time over tick count across a 50 ms sleep.
 * Elsewhere it uses steady_clock's own count with a factor of 1.0.
 */
#include "bench_clock.hpp"

#include <chrono>
#include <thread>

#if defined(__x86_64__)
#include <x86intrin.h>
#endif

namespace bench {

std::uint64_t ticks() {
#if defined(__x86_64__)
  return __rdtsc();
#else
  return static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
#endif
}

double ns_per_tick() {
#if defined(__x86_64__)
  static const double value = [] {
    auto t0 = std::chrono::steady_clock::now();
    auto c0 = ticks();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    auto c1 = ticks();
    auto t1 = std::chrono::steady_clock::now();
    return std::chrono::duration<double, std::nano>(t1 - t0).count() / static_cast<double>(c1 - c0);
  }();
  return value;
#else
  return 1.0;
#endif
}

}  // namespace bench
