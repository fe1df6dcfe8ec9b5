// The measuring the benchmarks share: a piece of work's wall time and the
// median of repeated runs (the middle one stands up to a loaded machine
// better than the mean).
#pragma once

#include <algorithm>
#include <chrono>
#include <vector>

namespace kvo::bench {

template <class F>
double Milliseconds(F&& work) {
  const auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

inline double Median(std::vector<double> times) {
  if (times.empty()) return 0;
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

}  // namespace kvo::bench
