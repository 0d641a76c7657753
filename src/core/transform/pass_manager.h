#pragma once

// The pass manager, and the forward and backward steps it shares with pipelines and if-else
// passes.

#include <vector>

#include "transform/pass.h"

namespace vk::transform {

/// An ordered list of passes, run on a model any number of times.
class PassManager {
 public:
  PassManager() = default;
  /// A manager of these passes, in order.
  explicit PassManager(std::vector<PassKind> passes) : passes_(std::move(passes)) {}

  /// Appends a pass; nothing is checked.
  void add(PassKind pass) { passes_.push_back(std::move(pass)); }
  /// The passes in execution order.
  const std::vector<PassKind>& passes() const noexcept { return passes_; }

  /// Deep-copies the model as the input model, checks the requirements, then runs every
  /// pass on the model. Throws Compilation for an unmet requirement, else the first error
  /// of a pass.
  IR run(Model model) const;
  /// run() on a deep clone of `source`, which nothing but the host's code may change until the
  /// call returns. When every pass is self-contained the input model is copied later instead:
  /// from `source` before the interrupt hook first runs the host's code (BeforeHostCode), or
  /// after the passes when a pass transformed, else not at all (IR::input_environment).
  /// Environment ids are drawn as by run() on a fresh clone. Throws as run().
  IR run_clone_of(const Model& source) const;
  /// Every pass is self-contained (BasePass::self_contained).
  bool self_contained() const;
  /// Translates a solution of the transformed model back through the passes in reverse,
  /// fills missing raw energies from the objective values, and evaluates it against the
  /// record's input model when it has one (its model in input_environment when that is set).
  /// Throws the first error of a pass or of the evaluation.
  Solution backwards(Solution solution, const IR& ir) const;
  /// Throws Compilation "Dependency issue: Pass '{}' requires '{}', which is not
  /// satisfied." for the first requirement that no earlier pass satisfies.
  static void check_requirements(const std::vector<PassKind>& passes);

  /// "PassManager\n" and the passes' display texts joined by "\n".
  std::string display_text() const;
  /// PassManager { passes: [...] }.
  std::string debug_text() const;

 private:
  std::vector<PassKind> passes_;
};

namespace execution {

/// Runs the passes in order on the model with the cache, logging each; `top` goes to
/// meta-analyses. The record has no input model. Throws the first error of a pass; a
/// transformation reporting an action other than DidTransform or DidNothing is a fault.
/// Pass lists nested more than kMaxNesting deep throw Internal.
IR run_passes(const std::vector<PassKind>& passes, Model model, AnalysisCache cache,
              const std::vector<PassKind>& top);

/// Pairs pass i with log entry i (the components when given, else the record's log) for the
/// shorter of the two lists, from the last down, and lets transformations, if-else passes
/// and pipelines translate the solution back with the top-level record. Throws the first
/// error; Internal for pass lists nested more than kMaxNesting deep.
Solution run_backwards(const std::vector<PassKind>& passes, Solution solution, const IR& top,
                       const std::vector<LogElement>* components);

}  // namespace execution

}  // namespace vk::transform
