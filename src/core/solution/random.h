#pragma once

// Seeded random solutions: every variable of an environment drawn uniformly within its
// type and bounds.

#include <cstdint>
#include <optional>
#include <utility>

#include "model/types.h"
#include "solution/solution.h"

namespace vk {

class ArcEnv;

/// The inclusive integer range of bounds: unbounded sides are the 64-bit extremes, bounded
/// ones truncated. Throws RandomSampling "unexpected bounds." for NaN or a side outside
/// [-2^63, 2^63).
std::pair<std::int64_t, std::int64_t> integer_draw_range(const Bounds& bounds);

/// The inclusive float range of bounds: unbounded sides are the finite float extremes.
std::pair<double, double> real_draw_range(const Bounds& bounds) noexcept;

/// n_samples samples over the environment's variables in registry order, each column drawn
/// whole before the next, from ChaCha12 seeded from `seed` (operating-system randomness
/// without one); counts of 1, the drawing's timing, the sense, then aggregated. No column
/// for InvertedBinary variables. Throws RandomSampling for unusable bounds and the lookup
/// errors of the variables; nothing is returned then. A model's caller passes the model's
/// environment and sense and evaluates the result. O(n_samples x variables).
Solution from_random(std::uint64_t n_samples, std::optional<std::uint64_t> seed, const ArcEnv& env,
                     Sense sense = Sense::Min);

}  // namespace vk
