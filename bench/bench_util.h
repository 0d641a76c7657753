#pragma once
// Shared by the C++ benchmarks.

#include <algorithm>
#include <chrono>

namespace vk::bench {

/// The best wall time of `reps` runs of f, in milliseconds.
template <typename F>
double best_ms(int reps, F&& f) {
  double best = 1e300;
  for (int r = 0; r < reps; ++r) {
    auto t0 = std::chrono::steady_clock::now();
    f();
    auto t1 = std::chrono::steady_clock::now();
    best = std::min(best, std::chrono::duration<double, std::milli>(t1 - t0).count());
  }
  return best;
}

}  // namespace vk::bench
