#include "transform/passes/inequality.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <span>

#include "solution/solution.h"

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

namespace {

// The values a term or a variable can take, an unbounded side as an infinity.
struct Range {
  double lo;
  double hi;
};

Range range_of(const Bounds& b) {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  return {b.lower.is_unbounded() ? -kInf : b.lower.value,
          b.upper.is_unbounded() ? kInf : b.upper.value};
}

// A factor pinned at 0 keeps the product at 0, also against an unbounded one.
double times(double a, double b) { return a == 0.0 || b == 0.0 ? 0.0 : a * b; }

Range product(Range a, Range b) {
  const double c[4] = {times(a.lo, b.lo), times(a.lo, b.hi), times(a.hi, b.lo), times(a.hi, b.hi)};
  return {*std::min_element(c, c + 4), *std::max_element(c, c + 4)};
}

}  // namespace

// Each term counts with its smallest value over its variables' bounds when that is negative.
// For variables in {0, 1} that is the negative coefficient itself; an integer, spin or real
// variable counts with the bound its coefficient pulls towards, so the result stays a lower
// bound of the left side and a slack bounded by it keeps every feasible point.
double min_value(const Expression& lhs) {
  const Environment& env = lhs.env.get();
  double acc = -0.0;
  lhs.for_each_term([&](std::span<const std::uint32_t> vars, double c) {
    Range r{c, c};
    for (std::uint32_t v : vars) r = product(r, range_of(env.variable_entry(v).bounds));
    if (r.lo < 0.0) acc += r.lo;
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
    throw err::internal("required cache does not exist or is malformed.");
  }
  Names slacks;
  for (ConstraintEntry& entry : model.constraints.mutable_entries()) {
    Constraint& c = entry.constraint;
    if (c.comparator != Comparator::Le) continue;
    const double* lower = minima->vals.find(entry.key);
    if (lower == nullptr) {
      throw err::no_constraint_for_key("cache does not contain an entry for constraint '" +
                                       entry.key + "'");
    }
    const VarRef slack = model.environment.add_variable_with_fallback(
        "slack_" + entry.key, Vtype::Integer,
        BoundSpec::of(std::isinf(*lower) ? BoundSideSpec::unbounded() : BoundSideSpec::of(*lower),
                      BoundSideSpec::of(c.rhs)));
    c.lhs.subtract_assign_var(slack);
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
