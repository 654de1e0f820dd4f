#pragma once
// Timing two ways of doing the same thing in one run: each index measured
// by both, the order alternating so that neither side always runs second,
// over two rounds of which the first warms up. Medians compare them.
#include <algorithm>
#include <cstddef>
#include <optional>
#include <vector>

namespace bench {

inline double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

struct PairedTimes {
  std::vector<double> first;
  std::vector<double> second;
};

// `first(i)` and `second(i)` return microseconds, or a negative value when
// the operation failed; nothing then.
template <class First, class Second>
std::optional<PairedTimes> paired_rounds(std::size_t count, First first, Second second) {
  PairedTimes times;
  for (int round = 0; round < 2; ++round) {
    times.first.clear();
    times.second.clear();
    for (std::size_t i = 0; i < count; ++i) {
      double a = 0;
      double b = 0;
      if (i % 2 == 0) {
        a = first(i);
        b = second(i);
      } else {
        b = second(i);
        a = first(i);
      }
      if (a < 0 || b < 0) return std::nullopt;
      times.first.push_back(a);
      times.second.push_back(b);
    }
  }
  return times;
}

}  // namespace bench
