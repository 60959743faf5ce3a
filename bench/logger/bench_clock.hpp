#pragma once
// A cheap cycle-counter clock for timing single calls, calibrated against steady_clock.

#include <cstdint>

namespace bench {

// Current tick count (the TSC on x86-64, steady_clock nanoseconds elsewhere).
std::uint64_t ticks();
// Nanoseconds per tick, measured once.
double ns_per_tick();

}  // namespace bench
