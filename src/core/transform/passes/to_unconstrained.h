#pragma once

// The ready-made pipeline from constrained models over binary, spin and integer variables to
// unconstrained binary models.

#include "transform/pipeline.h"

namespace vk::transform {

/// The pipeline "constrained-to-unconstrained".
struct ToUnconstrainedBinaryPipeline {
  /// check-specs, binary-spin (Binary, "b"), change-sense (Min), specs, ge-to-le-constraints,
  /// min-value-for-constraint, le-to-eq-constraints, integer-to-binary, max-bias and
  /// equality-constraints-to-quadratic-penalty with the factor as its scaling. Takes one
  /// value of the pipeline counter. Never fails.
  static Pipeline create(double penalty_factor);
};

}  // namespace vk::transform
