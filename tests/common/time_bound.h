// The one source of the time bounds that tests are about: a limit that is the point of a test
// (a grace period, "answers within"), stretched for sanitizer builds, which run several times
// slower. Tests wait for signals, sockets or exits; they never sleep to let things happen.
// A cost that is the point of a test is compared with another cost of the same run, never with
// a figure of the clock: a machine busy with other work slows both alike.
#pragma once

#include <algorithm>
#include <chrono>
#include <limits>

namespace quorvel::test {

inline int time_bound_ms(int ms) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  return ms * 5;
#else
  return ms;
#endif
}

// Seconds that `run` takes.
template <class Run>
double seconds_of(Run&& run) {
  const auto start = std::chrono::steady_clock::now();
  run();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// How much longer `large` takes than `small`, each the best of up to `tries` runs taken in
// turns, so that a pause of the whole machine inflates neither. Stops early once the ratio is
// below `enough`: on a quiet machine one run of each decides.
template <class Small, class Large>
double cost_ratio(Small&& small, Large&& large, double enough, int tries = 5) {
  double best_small = std::numeric_limits<double>::infinity(), best_large = best_small;
  for (int i = 0; i < tries; ++i) {
    best_large = std::min(best_large, seconds_of(large));
    best_small = std::min(best_small, seconds_of(small));
    if (best_large < enough * best_small) break;
  }
  return best_large / std::max(best_small, 1e-9);
}

}  // namespace quorvel::test
