#pragma once

// The integer-to-binary transformation: bounded integer variables become weighted sums of
// binary variables.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "transform/pass.h"

namespace vk::transform {

/// The weights of the binary variables of a range r >= 1: 1, 2, 4, ... and last the rest, so
/// that they sum to r and every whole number from 0 to r is a sum of some of them. Empty for 0.
std::vector<std::uint64_t> binary_weights(std::uint64_t range);

/// "integer-to-binary": every Integer variable x of the environment becomes lower bound +
/// sum of w_i x_b{i} over new Binary variables.
class IntegerToBinaryPass : public TransformationPass {
 public:
  /// IntegerToBinaryPass.
  std::string debug_text() const override { return "IntegerToBinaryPass"; }
  std::string name() const override { return "integer-to-binary"; }
  std::unique_ptr<TransformationPass> clone_box() const override;
  /// Runs no foreign code and changes the model only when it reports so.
  bool self_contained() const override { return true; }
  /// ["specs"].
  std::vector<std::string> invalidates() const override { return {"specs"}; }
  /// DidTransform with an IntegerToBinaryInfo when a variable was replaced, else DidNothing.
  /// Throws Internal for an unbounded side, an upper bound below the lower one or a range of
  /// 2^62 or more; VariableExists for a taken binary name.
  TransformationOutcome run(Model model, const AnalysisCache& cache) const override;
  /// Rebuilds the integer columns from the binary ones and aggregates; unchanged without an
  /// IntegerToBinaryInfo under "integer-to-binary". Throws TransformationPass when a binary
  /// column is missing or of the wrong length, SampleIncompatibleVtype for a value beyond the
  /// integer range.
  Solution backwards(Solution solution, const AnalysisCache& cache) const override;
};

}  // namespace vk::transform
