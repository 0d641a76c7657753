#include "transform/passes/equality_penalty.h"

#include <cmath>

#include "transform/passes/substitution.h"

namespace vk::transform {

double max_bias(const Expression& objective) {
  double m = 0.0;
  for (const OneVarTerm& t : objective.linear.biases()) m = std::fmax(m, std::fabs(t.bias));
  if (objective.quadratic) {
    double q = 0.0;
    objective.quadratic->for_each(
        [&](std::uint32_t, std::uint32_t, double c) { q = std::fmax(q, std::fabs(c)); });
    m = std::fmax(m, q);
  }
  if (objective.higher_order) {
    double h = 0.0;
    for (const HigherOrderEntry& e : objective.higher_order->entries()) {
      h = std::fmax(h, std::fabs(e.bias));
    }
    m = std::fmax(m, h);
  }
  return m;
}

std::unique_ptr<AnalysisPass> MaxBiasAnalysis::clone_box() const {
  return std::make_unique<MaxBiasAnalysis>();
}

std::optional<AnalysisValue> MaxBiasAnalysis::run(const Model& model, const AnalysisCache&) const {
  return AnalysisValue(MaxBias{max_bias(model.objective)});
}

std::string EqualityConstraintsToQuadraticPenalty::debug_text() const {
  return "EqualityConstraintsToQuadraticPenalty { penalty_scaling: " +
         debug_float(penalty_scaling_) + " }";
}

std::unique_ptr<TransformationPass> EqualityConstraintsToQuadraticPenalty::clone_box() const {
  return std::make_unique<EqualityConstraintsToQuadraticPenalty>(*this);
}

TransformationOutcome EqualityConstraintsToQuadraticPenalty::run(Model model,
                                                                 const AnalysisCache& cache) const {
  const auto* bias = cache.get_as<MaxBias>("max-bias");
  if (bias == nullptr) {
    throw Error(ErrorKind::Internal,
                "expected cache entry 'max-bias' missing, requires 'MaxBiasAnalysis' to be "
                "executed first.");
  }
  const double m = bias->val == 0.0 ? 1.0 : bias->val;
  const double w = m * penalty_scaling_;
  if (model.constraints.empty()) {
    return TransformationOutcome{std::move(model), ActionType::DidNothing, std::nullopt};
  }
  std::vector<Expression> penalties;
  penalties.reserve(model.constraints.size());
  for (const ConstraintEntry& entry : model.constraints.entries()) {
    const Constraint& c = entry.constraint;
    if (c.comparator != Comparator::Eq) {
      throw Error(ErrorKind::Internal,
                  "cannot move inequality constraints to objective. Transform inequality "
                  "constraints to equality constraints using the 'GeToLeConstraintsPass' and "
                  "the 'LeToEqConstraintsPass' first.");
    }
    Expression penalty = c.lhs.sub_scalar(c.rhs);
    penalty.pow_assign(2);
    penalty.mul_assign_scalar(w);
    penalties.push_back(std::move(penalty));
  }
  add_each(model.objective, penalties);
  // Every constraint has moved; removing them one key at a time would cost O(n^2).
  model.constraints = ConstraintCollection();
  return TransformationOutcome{std::move(model), ActionType::DidTransform, std::nullopt};
}

Solution EqualityConstraintsToQuadraticPenalty::backwards(Solution solution,
                                                          const AnalysisCache&) const {
  return solution;
}

}  // namespace vk::transform
