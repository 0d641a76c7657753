#pragma once

// The change-sense transformation and the two analyses of what a model uses.

#include <memory>
#include <string>
#include <vector>

#include "model/specs.h"
#include "transform/pass.h"

namespace vk::transform {

/// "change-sense": brings the model into `sense` by negating its objective.
class ChangeSensePass : public TransformationPass {
 public:
  explicit ChangeSensePass(Sense sense) : sense_(sense) {}
  /// The sense the model has after the pass.
  Sense sense() const noexcept { return sense_; }

  /// ChangeSensePass { sense: Min }.
  std::string debug_text() const override;
  std::string name() const override { return "change-sense"; }
  std::unique_ptr<TransformationPass> clone_box() const override;
  /// Runs no foreign code and changes the model only when it reports so.
  bool self_contained() const override { return true; }
  /// ["specs"].
  std::vector<std::string> invalidates() const override { return {"specs"}; }
  /// DidNothing when the sense is right already; else the objective times -1 and the sense
  /// set, DidTransform. Never fails.
  TransformationOutcome run(Model model, const AnalysisCache& cache) const override;
  /// Negates the objective values (when present) and flips the solution's sense. Never fails.
  Solution backwards(Solution solution, const AnalysisCache& cache) const override;

 private:
  Sense sense_;
};

/// "specs": caches the model's Specs, every entry present.
class SpecsAnalysis : public AnalysisPass {
 public:
  /// SpecsAnalysis.
  std::string debug_text() const override { return "SpecsAnalysis"; }
  std::string name() const override { return "specs"; }
  std::unique_ptr<AnalysisPass> clone_box() const override;
  /// Runs no foreign code and changes the model only when it reports so.
  bool self_contained() const override { return true; }
  /// The model's specs. Throws VariableNotExisting for a term of a removed variable.
  std::optional<AnalysisValue> run(const Model& model, const AnalysisCache& cache) const override;
};

/// "check-specs": stops a run when the model's specs do not meet the requirement.
class CheckModelSpecsAnalysis : public AnalysisPass {
 public:
  explicit CheckModelSpecsAnalysis(Specs specs) : specs_(specs) {}
  /// The requirement.
  const Specs& specs() const noexcept { return specs_; }

  /// CheckModelSpecsAnalysis { specs: Specs { ... } }.
  std::string debug_text() const override;
  std::string name() const override { return "check-specs"; }
  std::unique_ptr<AnalysisPass> clone_box() const override;
  /// Runs no foreign code and changes the model only when it reports so.
  bool self_contained() const override { return true; }
  /// Nothing to cache. Throws AnalysisPass ("check-specs", "model specs do not match the
  /// requirements.") when an entry of the requirement is not met.
  std::optional<AnalysisValue> run(const Model& model, const AnalysisCache& cache) const override;

 private:
  Specs specs_;
};

/// Specs { sense: Some(Min), vtypes: Some(VtypeSet(Binary | Spin)), ... }: each entry None or
/// Some(value), sets as the set word and the member names in ascending order.
std::string specs_debug_text(const Specs& specs);

}  // namespace vk::transform
