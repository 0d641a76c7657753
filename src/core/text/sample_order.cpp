#include "text/sample_order.h"

#include <algorithm>
#include <cmath>

#include "error/fault.h"

namespace vk::text {
namespace {

// -1: a before b, 1: b before a, 0: undecided. Not a strict weak order once NaN appears.
struct Rules {
  const SampleKeys& k;
  double s;

  int compare(std::uint32_t a, std::uint32_t b) const noexcept {
    // An entry a list lacks decides nothing, as NaN does.
    if (k.feasible && a < k.feasible->size() && b < k.feasible->size()) {
      bool fa = (*k.feasible)[a] != 0, fb = (*k.feasible)[b] != 0;
      if (fa != fb) return fa ? -1 : 1;
    }
    if (int c = compare_series(k.obj_values, a, b)) return c;
    if (int c = compare_series(k.raw_energies, a, b)) return c;
    if (a < k.counts.size() && b < k.counts.size()) {
      std::uint64_t ca = k.counts[a], cb = k.counts[b];
      if (ca != cb) return ca > cb ? -1 : 1;
    }
    return 0;
  }

  int compare_series(const std::optional<std::span<const double>>& series, std::uint32_t a,
                     std::uint32_t b) const noexcept {
    if (!series || a >= series->size() || b >= series->size()) return 0;
    double va = s * (*series)[a], vb = s * (*series)[b];
    if (va > vb) return -1;
    if (va < vb) return 1;
    return 0;
  }
};

// Bottom-up merge sort: a later element moves ahead of an earlier one only when the rules
// place it strictly before, so equal and undecided pairs keep their order.
void merge_sort(std::vector<std::uint32_t>& items, const Rules& rules) {
  std::size_t n = items.size();
  std::vector<std::uint32_t> buf(n);
  for (std::size_t width = 1; width < n; width *= 2) {
    for (std::size_t lo = 0; lo < n; lo += 2 * width) {
      std::size_t mid = std::min(lo + width, n), hi = std::min(lo + 2 * width, n);
      std::size_t i = lo, j = mid, o = lo;
      while (i < mid && j < hi) {
        buf[o++] = rules.compare(items[j], items[i]) < 0 ? items[j++] : items[i++];
      }
      while (i < mid) buf[o++] = items[i++];
      while (j < hi) buf[o++] = items[j++];
    }
    items.swap(buf);
  }
}

bool has_nan(const std::optional<std::span<const double>>& series) {
  return series &&
         std::any_of(series->begin(), series->end(), [](double v) { return std::isnan(v); });
}

template <class T>
bool covers(const std::optional<std::span<const T>>& series, std::size_t n) {
  return !series || series->size() >= n;
}

}  // namespace

std::vector<std::uint32_t> sorted_sample_order(const SampleKeys& keys, std::size_t limit) {
  std::size_t n = keys.n;
  if (n > UINT32_MAX) fault("too many samples to order");
  // A short list leaves pairs undecided, like NaN, so only complete ones take the selection.
  const bool complete = keys.counts.size() >= n && covers(keys.feasible, n) &&
                        covers(keys.obj_values, n) && covers(keys.raw_energies, n);

  Rules rules{keys, keys.sense == Sense::Min ? -1.0 : 1.0};
  std::vector<std::uint32_t> order(n);
  for (std::size_t i = 0; i < n; ++i) order[i] = static_cast<std::uint32_t>(i);

  if (limit < n && complete && !has_nan(keys.obj_values) && !has_nan(keys.raw_energies)) {
    // Without NaN the rules are a strict weak order, and breaking ties by index makes it the
    // total order that the stable sort yields; selecting the first k of it gives the same lines.
    auto total = [&rules](std::uint32_t a, std::uint32_t b) {
      int c = rules.compare(a, b);
      return c != 0 ? c < 0 : a < b;
    };
    auto kth = order.begin() + static_cast<std::ptrdiff_t>(limit);
    std::nth_element(order.begin(), kth, order.end(), total);
    order.resize(limit);
    std::sort(order.begin(), order.end(), total);
    return order;
  }
  merge_sort(order, rules);
  if (limit < n) order.resize(limit);
  return order;
}

}  // namespace vk::text
