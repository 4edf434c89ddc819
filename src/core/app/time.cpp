/*
 * Turns clock readings into whole epoch seconds and hands out one shared system clock and one
 * shared stopwatch, both built on first use.
 */
#include "core/app/time.h"

namespace tovali {

const Clock& system_clock() {
  static const SystemClock clock;
  return clock;
}

const Stopwatch& steady_stopwatch() {
  static const SteadyStopwatch stopwatch;
  return stopwatch;
}

std::uint64_t secs_since_epoch(std::chrono::system_clock::time_point t) {
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
  // Cast to unsigned, a negative count would wrap to a huge time.
  if (ns < 0) return 0;
  return static_cast<std::uint64_t>(ns / 1'000'000'000);
}

std::uint64_t now_secs(const Clock& clock) { return secs_since_epoch(clock.now()); }
std::uint64_t now_secs() { return now_secs(system_clock()); }

}  // namespace tovali
