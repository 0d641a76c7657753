#pragma once

// The passes that bring inequality constraints into equality form, and the analysis of the
// smallest value of each constraint's left side.

#include <memory>
#include <string>
#include <vector>

#include "transform/pass.h"

namespace vk::transform {

/// "ge-to-le-constraints": every >= constraint L >= r becomes -L <= -r.
class GeToLeConstraintsPass : public TransformationPass {
 public:
  /// GeToLeConstraintsPass.
  std::string debug_text() const override { return "GeToLeConstraintsPass"; }
  std::string name() const override { return "ge-to-le-constraints"; }
  std::unique_ptr<TransformationPass> clone_box() const override;
  /// Runs no foreign code and changes the model only when it reports so.
  bool self_contained() const override { return true; }
  /// ["specs"].
  std::vector<std::string> invalidates() const override { return {"specs"}; }
  /// DidTransform when a constraint was turned, else DidNothing; never an info value.
  TransformationOutcome run(Model model, const AnalysisCache& cache) const override;
  /// The solution unchanged.
  Solution backwards(Solution solution, const AnalysisCache& cache) const override;
};

/// "min-value-for-constraint": per constraint, a lower bound of its left side within the
/// variables' bounds (from -0.0): each term's negative minimum over those bounds.
class MinValueForConstraintAnalysis : public AnalysisPass {
 public:
  /// MinValueForConstraintAnalysis.
  std::string debug_text() const override { return "MinValueForConstraintAnalysis"; }
  std::string name() const override { return "min-value-for-constraint"; }
  std::unique_ptr<AnalysisPass> clone_box() const override;
  /// Runs no foreign code and changes the model only when it reports so.
  bool self_contained() const override { return true; }
  /// MinConstraintValues with one entry per constraint, in collection order. Never fails.
  std::optional<AnalysisValue> run(const Model& model, const AnalysisCache& cache) const override;
};

/// The sum, from -0.0 in term order, of each term's smallest value over its variables' bounds
/// where that is negative (-inf for a term unbounded below). Throws VariableNotExisting.
double min_value(const Expression& lhs);

/// "le-to-eq-constraints": every <= constraint with key K becomes L - slack_K == 0 with a new
/// Integer variable slack_K bounded by the recorded minimum (unbounded for -inf) and the right
/// side.
class LeToEqConstraintsPass : public TransformationPass {
 public:
  /// LeToEqConstraintsPass.
  std::string debug_text() const override { return "LeToEqConstraintsPass"; }
  std::string name() const override { return "le-to-eq-constraints"; }
  /// ["min-value-for-constraint"].
  std::vector<std::string> requirements() const override { return {"min-value-for-constraint"}; }
  std::unique_ptr<TransformationPass> clone_box() const override;
  /// Runs no foreign code and changes the model only when it reports so.
  bool self_contained() const override { return true; }
  /// ["specs", "min-value-for-constraint"].
  std::vector<std::string> invalidates() const override {
    return {"specs", "min-value-for-constraint"};
  }
  /// The slack names as Names (also when empty); DidTransform when a slack was added, else
  /// DidNothing. Throws Internal without MinConstraintValues in the cache, NoConstraintForKey
  /// for a constraint they lack, and the errors of creating the slack variable
  /// (InvalidBounds, VariableExists, VariableNameInvalid).
  TransformationOutcome run(Model model, const AnalysisCache& cache) const override;
  /// Removes the slack columns and aggregates; unchanged without Names under
  /// "le-to-eq-constraints".
  Solution backwards(Solution solution, const AnalysisCache& cache) const override;
};

}  // namespace vk::transform
