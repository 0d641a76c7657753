#pragma once

// The max-bias analysis and the pass that moves equality constraints into the objective as
// quadratic penalties.

#include <memory>
#include <string>
#include <vector>

#include "transform/pass.h"

namespace vk::transform {

/// The largest absolute coefficient of the expression's stored terms, NaN passed over, the
/// constant left out; 0.0 without terms.
double max_bias(const Expression& objective);

/// "max-bias": caches MaxBias of the objective.
class MaxBiasAnalysis : public AnalysisPass {
 public:
  /// MaxBiasAnalysis.
  std::string debug_text() const override { return "MaxBiasAnalysis"; }
  std::string name() const override { return "max-bias"; }
  std::unique_ptr<AnalysisPass> clone_box() const override;
  /// Runs no foreign code and changes the model only when it reports so.
  bool self_contained() const override { return true; }
  /// MaxBias {max_bias(objective)}. Never fails.
  std::optional<AnalysisValue> run(const Model& model, const AnalysisCache& cache) const override;
};

/// "equality-constraints-to-quadratic-penalty": every equality L == r leaves the constraints
/// and adds w (L - r)^2 to the objective, w = cached max bias (1.0 for 0.0) x penalty_scaling.
class EqualityConstraintsToQuadraticPenalty : public TransformationPass {
 public:
  explicit EqualityConstraintsToQuadraticPenalty(double penalty_scaling)
      : penalty_scaling_(penalty_scaling) {}
  /// The factor on the cached max bias.
  double penalty_scaling() const noexcept { return penalty_scaling_; }

  /// EqualityConstraintsToQuadraticPenalty { penalty_scaling: 2.0 }.
  std::string debug_text() const override;
  std::string name() const override { return "equality-constraints-to-quadratic-penalty"; }
  /// ["max-bias"].
  std::vector<std::string> requirements() const override { return {"max-bias"}; }
  std::unique_ptr<TransformationPass> clone_box() const override;
  /// Runs no foreign code and changes the model only when it reports so.
  bool self_contained() const override { return true; }
  /// ["specs"].
  std::vector<std::string> invalidates() const override { return {"specs"}; }
  /// The model without constraints, DidTransform (DidNothing without constraints). Throws
  /// Internal without MaxBias in the cache or for a constraint that is not an equality.
  TransformationOutcome run(Model model, const AnalysisCache& cache) const override;
  /// The solution unchanged.
  Solution backwards(Solution solution, const AnalysisCache& cache) const override;

 private:
  double penalty_scaling_;
};

}  // namespace vk::transform
