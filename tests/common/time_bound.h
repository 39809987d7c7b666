// The one source of the time bounds that tests are about: a limit that is the point of a test
// (a grace period, "answers within"), stretched for sanitizer builds, which run several times
// slower. Tests wait for signals, sockets or exits; they never sleep to let things happen.
// A cost that is the point of a test is compared with another cost of the same run, in the
// processor time of the thread that pays it, never with a figure of the clock.
#pragma once

#include <time.h>

#include <algorithm>
#include <limits>

namespace quorvel::test {

inline int time_bound_ms(int ms) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  return ms * 5;
#else
  return ms;
#endif
}

// Processor seconds that `run` takes on the calling thread: what other processes take from the
// machine meanwhile does not count, nor does waiting to be scheduled.
template <class Run>
double cpu_seconds_of(Run&& run) {
  auto now = [] {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
  };
  const double start = now();
  run();
  return now() - start;
}

// How much more processor time `large` takes than `small`, each the best of up to `tries` runs
// taken in turns. Stops early once the ratio is below `enough`: on a quiet machine one run of
// each decides.
template <class Small, class Large>
double cost_ratio(Small&& small, Large&& large, double enough, int tries = 5) {
  double best_small = std::numeric_limits<double>::infinity(), best_large = best_small;
  for (int i = 0; i < tries; ++i) {
    best_large = std::min(best_large, cpu_seconds_of(large));
    best_small = std::min(best_small, cpu_seconds_of(small));
    if (best_large < enough * best_small) break;
  }
  return best_large / std::max(best_small, 1e-9);
}

}  // namespace quorvel::test
