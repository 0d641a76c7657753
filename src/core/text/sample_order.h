#pragma once

// The display order of the samples of a solution: feasible first, then the best objective
// value, the best raw energy and the largest count; ties keep their stored order.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "model/types.h"

namespace vk::text {

/// The per-sample series the order reads; an entry a series lacks decides nothing.
struct SampleKeys {
  std::size_t n = 0;
  Sense sense = Sense::Min;
  std::optional<std::span<const std::uint8_t>> feasible;  // nonzero: feasible
  std::optional<std::span<const double>> obj_values;
  std::optional<std::span<const double>> raw_energies;
  std::span<const std::uint64_t> counts;
};

/// The first min(limit, n) sample indices in display order. The order is that of a stable
/// merge sort under the rules above, well defined when a value is NaN (NaN decides nothing).
/// O(n + k log k) when no series holds NaN and limit is below n, else O(n log n).
/// A series shorter than n takes the O(n log n) way too.
std::vector<std::uint32_t> sorted_sample_order(const SampleKeys& keys, std::size_t limit);

}  // namespace vk::text
