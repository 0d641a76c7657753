#pragma once

// The binary-spin transformation: the variables of one two-valued type become variables of
// the other.

#include <memory>
#include <optional>
#include <string>

#include "transform/pass.h"

namespace vk::transform {

/// "binary-spin": with target Binary every Spin variable s becomes 1 - 2 x_s, with target
/// Spin every Binary variable b becomes 0.5 - 0.5 s_b (prefix "x" or "s" unless given).
class BinarySpinPass : public TransformationPass {
 public:
  BinarySpinPass(Vtype vtype, std::optional<std::string> prefix)
      : vtype_(vtype), prefix_(std::move(prefix)) {}
  /// The target type.
  Vtype vtype() const noexcept { return vtype_; }
  /// The start of the new names, when given.
  const std::optional<std::string>& prefix() const noexcept { return prefix_; }

  /// BinarySpinPass { vtype: Binary, prefix: Some("b") }.
  std::string debug_text() const override;
  std::string name() const override { return "binary-spin"; }
  std::unique_ptr<TransformationPass> clone_box() const override;
  /// Runs no foreign code and changes the model only when it reports so.
  bool self_contained() const override { return true; }
  /// DidTransform with a BinarySpinInfo when a variable was converted, else DidNothing.
  /// Every failure is TransformationPass ("binary-spin", the underlying text), among them
  /// "Vtype '{}' not supported." for a target other than Binary or Spin.
  TransformationOutcome run(Model model, const AnalysisCache& cache) const override;
  /// Rebuilds the old columns from the new ones; unchanged without a BinarySpinInfo under
  /// "binary-spin". Never fails.
  Solution backwards(Solution solution, const AnalysisCache& cache) const override;

 private:
  TransformationOutcome convert(Model model) const;

  Vtype vtype_;
  std::optional<std::string> prefix_;
};

}  // namespace vk::transform
