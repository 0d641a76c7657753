/*
 * Checks a range once and turns it into the constants that the header's inline samplers use, so a
 * draw needs no check or division.
 */
#include "util/random_uniform.h"

#include <cmath>

#include "error/error.h"

namespace vk {

UniformInt UniformInt::inclusive(std::int64_t lower, std::int64_t upper) {
  if (upper < lower) throw from_random_error(RandomErrorKind::EmptyRange);
  UniformInt u;
  u.low_ = static_cast<std::uint64_t>(lower);
  // Unsigned, so no signed overflow: -3 to 2 gives 6, and the full 64-bit range wraps to 0.
  u.span_ = static_cast<std::uint64_t>(upper) - static_cast<std::uint64_t>(lower) + 1u;
  // (2^64 - span) mod span, written with unsigned wrap-around.
  u.threshold_ = u.span_ == 0 ? 0 : (std::uint64_t{0} - u.span_) % u.span_;
  return u;
}

UniformReal UniformReal::inclusive(double lower, double upper) {
  // Negated so that a NaN bound is refused too.
  if (!(lower <= upper)) throw from_random_error(RandomErrorKind::EmptyRange);
  // The largest fraction from_bits() can form from 52 bits.
  constexpr double kMaxFraction = 1.0 - 0x1p-52;
  double scale = (upper - lower) / kMaxFraction;
  // Infinite bounds end here, as do finite ones whose difference overflows, such as -1e308 and
  // 1e308.
  if (!std::isfinite(scale)) throw from_random_error(RandomErrorKind::NonFinite);
  // The largest fraction must not carry a value past upper.
  while (lower + scale * kMaxFraction > upper) scale = std::nextafter(scale, -INFINITY);
  UniformReal u;
  u.low_ = lower;
  u.scale_ = scale;
  return u;
}

}  // namespace vk
