#pragma once

// Uniform draws over inclusive ranges from a ChaCha generator. The set-up checks and the
// order in which generator words are consumed are fixed, so a seed fixes every value.

#include <bit>
#include <cstdint>

#include "util/chacha.h"

namespace vk {

/// Uniform signed 64-bit integers in [lower, upper].
class UniformInt {
 public:
  /// Throws RandomSampling (empty range) when upper < lower.
  static UniformInt inclusive(std::int64_t lower, std::int64_t upper);

  /// One value; takes 64-bit outputs until one is accepted.
  std::int64_t sample(ChaChaRng& rng) const noexcept {
    return sample_from([&rng] { return rng.next_u64(); });
  }
  /// As sample(), with next() giving the generator's 64-bit outputs in order.
  template <typename Next>
  std::int64_t sample_from(Next&& next) const noexcept {
    const std::uint64_t v0 = next();
    if (span_ == 0) return static_cast<std::int64_t>(v0);
    std::uint64_t v = v0;
    for (;;) {
      __extension__ using U128 = unsigned __int128;
      const U128 product = static_cast<U128>(v) * span_;
      if (static_cast<std::uint64_t>(product) >= threshold_) {
        return static_cast<std::int64_t>(low_ + static_cast<std::uint64_t>(product >> 64));
      }
      v = next();
    }
  }

 private:
  std::uint64_t low_ = 0;
  std::uint64_t span_ = 0;       // upper - lower + 1 modulo 2^64; 0 is the whole range
  std::uint64_t threshold_ = 0;  // low products below it are drawn again
};

/// Uniform 64-bit floats in [lower, upper].
class UniformReal {
 public:
  /// Throws RandomSampling: empty range when not lower <= upper, non-finite range when the
  /// width does not fit a finite float.
  static UniformReal inclusive(double lower, double upper);

  /// One value from one 64-bit output (its top 52 bits).
  double sample(ChaChaRng& rng) const noexcept { return from_bits(rng.next_u64()); }
  /// The value sample() gives when the generator's 64-bit output is bits.
  double from_bits(std::uint64_t bits) const noexcept {
    const double one_two = std::bit_cast<double>((bits >> 12) | kOneBits);
    return low_ + scale_ * (one_two - 1.0);
  }

 private:
  static constexpr std::uint64_t kOneBits = 0x3ff0000000000000ull;
  double low_ = 0.0;
  double scale_ = 0.0;
};

}  // namespace vk
