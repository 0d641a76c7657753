#pragma once

// The hash by which aggregation finds equal rows: the key of every value in one column order,
// mixed in turn. Rows equal by key get equal hashes whichever way they are computed.

#include <bit>
#include <cmath>
#include <cstdint>

#include "util/mix.h"

namespace vk::row_hash {

/// The key of a value: its bits, every NaN made one. Two values share a key exactly when
/// their shortest decimal texts are equal, so -0 and 0 stay apart and NaN matches NaN.
inline std::uint64_t key(double v) noexcept {
  if (std::isnan(v)) return 0x7ff8000000000000ull;
  return std::bit_cast<std::uint64_t>(v);
}

/// The state before the first column.
inline constexpr std::uint64_t kSeed = 0x9e3779b97f4a7c15ull;

/// The state after one more column's value.
inline std::uint64_t step(std::uint64_t h, double v) noexcept {
  h = (h ^ key(v)) * 0x9fb21c651e98df25ull;
  return (h << 29) | (h >> 35);
}

/// The hash of a row from its state after the last column.
inline std::uint64_t finish(std::uint64_t h) noexcept { return util::mix64(h); }

}  // namespace vk::row_hash
