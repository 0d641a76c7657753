/*
 * Queues ten analyses and transformations in a fixed order and wraps them in a named Pipeline
 * without running them; the order matters, since a pass meets the model as its predecessors have
 * rewritten it.
 */
#include "transform/passes/to_unconstrained.h"

#include <memory>
#include <vector>

#include "transform/passes/binary_spin.h"
#include "transform/passes/change_sense.h"
#include "transform/passes/equality_penalty.h"
#include "transform/passes/inequality.h"
#include "transform/passes/integer_to_binary.h"

namespace vk::transform {

Pipeline ToUnconstrainedBinaryPipeline::create(double penalty_factor) {
  Specs accepted;
  VtypeSet types;
  types.insert(Vtype::Binary);
  types.insert(Vtype::Spin);
  types.insert(Vtype::Integer);
  accepted.vtypes = types;
  accepted.max_constraint_degree = 1;

  std::vector<PassKind> passes;
  passes.reserve(10);
  auto analysis = [&](std::unique_ptr<AnalysisPass> p) { passes.emplace_back(std::move(p)); };
  auto transformation = [&](std::unique_ptr<TransformationPass> p) {
    passes.emplace_back(std::move(p));
  };
  analysis(std::make_unique<CheckModelSpecsAnalysis>(accepted));
  transformation(std::make_unique<BinarySpinPass>(Vtype::Binary, "b"));
  transformation(std::make_unique<ChangeSensePass>(Sense::Min));
  analysis(std::make_unique<SpecsAnalysis>());
  transformation(std::make_unique<GeToLeConstraintsPass>());
  analysis(std::make_unique<MinValueForConstraintAnalysis>());
  transformation(std::make_unique<LeToEqConstraintsPass>());
  // Comes after the inequality passes, so an Integer variable they leave in the model is replaced
  // as well.
  transformation(std::make_unique<IntegerToBinaryPass>());
  // Follows the integer substitution because that multiplies coefficients by the binary weights:
  // over a range of 10, a coefficient of 3 becomes 3, 6, 12 and 9.
  analysis(std::make_unique<MaxBiasAnalysis>());
  transformation(std::make_unique<EqualityConstraintsToQuadraticPenalty>(penalty_factor));
  return Pipeline(std::move(passes), "constrained-to-unconstrained");
}

}  // namespace vk::transform
