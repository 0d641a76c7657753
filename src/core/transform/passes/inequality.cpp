#include "transform/passes/inequality.h"

#include <span>

namespace vk::transform {

std::unique_ptr<TransformationPass> GeToLeConstraintsPass::clone_box() const {
  return std::make_unique<GeToLeConstraintsPass>();
}

TransformationOutcome GeToLeConstraintsPass::run(Model model, const AnalysisCache&) const {
  bool turned = false;
  for (ConstraintEntry& entry : model.constraints.mutable_entries()) {
    Constraint& c = entry.constraint;
    if (c.comparator != Comparator::Ge) continue;
    c.lhs.mul_assign_scalar(-1.0);
    c.rhs = -c.rhs;
    c.comparator = Comparator::Le;
    turned = true;
  }
  return TransformationOutcome{
      std::move(model), turned ? ActionType::DidTransform : ActionType::DidNothing, std::nullopt};
}

Solution GeToLeConstraintsPass::backwards(Solution solution, const AnalysisCache&) const {
  return solution;
}

double min_value(const Expression& lhs) {
  double acc = -0.0;
  lhs.for_each_term([&](std::span<const std::uint32_t>, double c) {
    if (c < 0.0) acc += c;
  });
  return acc;
}

std::unique_ptr<AnalysisPass> MinValueForConstraintAnalysis::clone_box() const {
  return std::make_unique<MinValueForConstraintAnalysis>();
}

std::optional<AnalysisValue> MinValueForConstraintAnalysis::run(const Model& model,
                                                                const AnalysisCache&) const {
  MinConstraintValues out;
  for (const ConstraintEntry& entry : model.constraints.entries()) {
    out.vals.insert_or_assign(entry.key, min_value(entry.constraint.lhs));
  }
  return AnalysisValue(std::move(out));
}

std::unique_ptr<TransformationPass> LeToEqConstraintsPass::clone_box() const {
  return std::make_unique<LeToEqConstraintsPass>();
}

TransformationOutcome LeToEqConstraintsPass::run(Model model, const AnalysisCache& cache) const {
  const auto* minima = cache.get_as<MinConstraintValues>("min-value-for-constraint");
  if (minima == nullptr) {
    throw Error(ErrorKind::Internal, "required cache does not exist or is malformed.");
  }
  Names slacks;
  for (ConstraintEntry& entry : model.constraints.mutable_entries()) {
    Constraint& c = entry.constraint;
    if (c.comparator != Comparator::Le) continue;
    const double* lower = minima->vals.find(entry.key);
    if (lower == nullptr) {
      throw Error(ErrorKind::NoConstraintForKey,
                  "cache does not contain an entry for constraint '" + entry.key + "'");
    }
    const VarRef slack = model.environment.add_variable_with_fallback(
        "slack_" + entry.key, Vtype::Integer,
        BoundSpec::of(BoundSideSpec::of(*lower), BoundSideSpec::of(c.rhs)));
    c.lhs.sub_assign_var(slack);
    c.rhs = 0.0;
    c.comparator = Comparator::Eq;
    slacks.names.push_back(slack.name());
  }
  const ActionType action =
      slacks.names.empty() ? ActionType::DidNothing : ActionType::DidTransform;
  return TransformationOutcome{std::move(model), action, AnalysisValue(std::move(slacks))};
}

Solution LeToEqConstraintsPass::backwards(Solution solution, const AnalysisCache& cache) const {
  const auto* slacks = cache.get_as<Names>(name());
  if (slacks == nullptr) return solution;
  for (const std::string& n : slacks->names) solution.remove_column(n);
  solution.aggregate();
  return solution;
}

}  // namespace vk::transform
