#pragma once

// A stable sort that answers Ctrl-C: the LP and MPS builders sort every quadratic term of a
// file at once, and the hash every higher-order term of an expression, which takes a tenth of
// a second per million terms.

#include <algorithm>
#include <cstddef>
#include <memory>
#include <utility>
#include <vector>

#include "error/fault.h"
#include "error/interrupt.h"

namespace vk {

/// std::stable_sort(v.begin(), v.end(), less), with `poll.tick(units)` (a JobTick, or
/// anything that counts work the same way) called about once per element moved: runs sorted on
/// their own, then merged in pairs, each merge taking the earlier run's element on a tie, so equal
/// keys keep their order as std::stable_sort keeps it. Throws Interrupted (v then holds its
/// elements in some order). Takes as much scratch as v.
template <class T, class A, class Less, class Poll>
void checked_stable_sort(std::vector<T, A>& v, Less less, Poll& poll) {
  const std::size_t n = v.size();
  // Runs of 4096 or 8192, whichever leaves an even number of merge rounds, so that the last
  // round writes into v.
  std::size_t run = std::size_t{1} << 12;
  std::size_t rounds = 0;
  for (std::size_t width = run; width < n; width *= 2) ++rounds;
  if (rounds % 2 == 1) run *= 2;
  for (std::size_t begin = 0; begin < n; begin += run) {
    const std::size_t end = std::min(n, begin + run);
    std::stable_sort(v.begin() + static_cast<std::ptrdiff_t>(begin),
                     v.begin() + static_cast<std::ptrdiff_t>(end), less);
    poll.tick(13 * (end - begin));  // about log2(run) moves each
  }
  if (n <= run) return;
  const std::unique_ptr<T[]> scratch = std::make_unique_for_overwrite<T[]>(n);
  T* from = v.data();
  T* to = scratch.get();
  constexpr std::size_t kStretch = std::size_t{1} << 12;
  for (std::size_t width = run; width < n; width *= 2) {
    for (std::size_t lo = 0; lo < n; lo += 2 * width) {
      const std::size_t mid = std::min(n, lo + width);
      const std::size_t hi = std::min(n, lo + 2 * width);
      std::size_t i = lo, j = mid, k = lo;
      while (i < mid && j < hi) {
        // A stretch of the merge between two ticks.
        const std::size_t stop = std::min(hi, k + kStretch);
        for (; k < stop && i < mid && j < hi; ++k) {
          if (less(from[j], from[i])) {
            to[k] = std::move(from[j++]);
          } else {
            to[k] = std::move(from[i++]);
          }
        }
        poll.tick(kStretch);
      }
      k = std::move(from + i, from + mid, to + k) - to;
      std::move(from + j, from + hi, to + k);
    }
    std::swap(from, to);
  }
  if (from != v.data()) fault("a sort's last merge round did not end in place");
}

}  // namespace vk
