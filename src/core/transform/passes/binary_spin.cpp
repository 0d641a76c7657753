/*
 * Converts a model's variables between the two-valued types by replacing each variable of the
 * source type with a linear expression in a new variable. The forward step first settles the new
 * names, then builds the replacements and applies them as one batch. Its old-to-new name map is
 * returned as the analysis; backwards() reads it from the cache under the pass's name to rebuild
 * the old sample columns and drop the new ones.
 */
#include "transform/passes/binary_spin.h"

#include <cstdint>
#include <vector>

#include "solution/solution.h"
#include "transform/passes/substitution.h"
#include "util/sqids.h"

namespace vk::transform {

std::string BinarySpinPass::debug_text() const {
  std::string out = "BinarySpinPass { vtype: ";
  out += vtype_text(vtype_);
  out += ", prefix: ";
  out += prefix_ ? "Some(" + debug_quote(*prefix_) + ")" : std::string("None");
  out += " }";
  return out;
}

std::unique_ptr<TransformationPass> BinarySpinPass::clone_box() const {
  return std::make_unique<BinarySpinPass>(*this);
}

TransformationOutcome BinarySpinPass::run(Model model, const AnalysisCache&) const {
  if (vtype_ != Vtype::Binary && vtype_ != Vtype::Spin) {
    // Thrown outside the try block, so this message is not wrapped a second time.
    throw error("Vtype '" + std::string(vtype_text(vtype_)) + "' not supported.");
  }
  try {
    return convert(std::move(model));
  } catch (const Error& e) {
    throw error(e.display());
  }
}

TransformationOutcome BinarySpinPass::convert(Model model) const {
  // The source is the opposite of the target: target Binary converts Spin variables, and the other
  // way round.
  const Vtype source = vtype_ == Vtype::Binary ? Vtype::Spin : Vtype::Binary;
  const std::string prefix = prefix_ ? *prefix_ : (vtype_ == Vtype::Binary ? "x" : "s");
  const ArcEnv env = model.environment;
  const std::vector<std::uint32_t> snapshot(env->indices().begin(), env->indices().end());

  BinarySpinInfo info;
  info.old_vtype = source;
  info.new_vtype = vtype_;
  for (std::uint32_t index : snapshot) {
    const VariableEntry& entry = env->variable_entry(index);
    // Only variables of the source type get a new name.
    if (entry.vtype != source) continue;
    std::string fresh = prefix + "_" + entry.name;
    // With prefix "x", variable "a" becomes "x_a"; if that name is taken, the encoded variable
    // index is appended after another underscore.
    if (env.contains_name(fresh)) {
      const std::uint64_t number[1] = {index};
      fresh += "_" + util::sqids_encode(number);
    }
    info.map.insert_or_assign(entry.name, std::move(fresh));
  }

  // The target's value in terms of the new variable: binary b = (1 - s) / 2, spin s = 1 - 2b.
  const double constant = vtype_ == Vtype::Spin ? 0.5 : 1.0;
  // Target Spin: s = 1 gives 0.5 - 0.5 = 0 and s = -1 gives 1. Target Binary: b = 0 gives 1 and b
  // = 1 gives 1 - 2 = -1.
  const double slope = vtype_ == Vtype::Spin ? -0.5 : -2.0;
  SubstitutionBatch batch(model);
  for (const auto& [old_name, new_name] : info.map) {
    VarRef old_var = env.get_variable(old_name);
    batch.make_room(std::span<const std::string>(&new_name, 1));
    VarRef fresh = env.add_variable(new_name, vtype_, BoundSpec::absent());
    Expression replacement = Expression::constant(env, constant);
    replacement.linear.add(fresh.index(), slope);
    batch.add(Replacement{std::move(old_var), std::move(replacement)}, old_name);
  }
  batch.apply();
  // An empty map means that no variable was added and no replacement queued, so DidNothing is
  // accurate.
  if (info.map.empty()) {
    return TransformationOutcome{std::move(model), ActionType::DidNothing, std::nullopt};
  }
  return TransformationOutcome{std::move(model), ActionType::DidTransform,
                               AnalysisValue(std::move(info))};
}

Solution BinarySpinPass::backwards(Solution solution, const AnalysisCache& cache) const {
  const auto* info = cache.get_as<BinarySpinInfo>(name());
  // Without the map there is nothing to undo.
  if (info == nullptr) return solution;
  const ColKind old_kind = info->old_vtype == Vtype::Spin ? ColKind::Spin : ColKind::Binary;
  const ColKind new_kind = old_kind == ColKind::Spin ? ColKind::Binary : ColKind::Spin;
  for (const auto& [old_name, new_name] : info->map) {
    const SampleCol* col = solution.samples.find(new_name);
    // A column is converted only if it exists and has the type the forward step created; otherwise
    // no old column is added.
    if (col != nullptr && col->kind() == new_kind &&
        (info->old_vtype == Vtype::Spin || info->old_vtype == Vtype::Binary)) {
      std::vector<double> values;
      values.reserve(col->size());
      for (std::size_t s = 0; s < col->size(); ++s) {
        const double v = (*col)[s];
        // Same formulas as in convert(): for an old binary variable a sample of -1 gives (1 + 1) /
        // 2 = 1, for an old spin variable a sample of 1 gives 1 - 2 = -1.
        values.push_back(old_kind == ColKind::Binary ? (1.0 - v) / 2.0 : 1.0 - 2.0 * v);
      }
      solution.add_column(old_name, info->old_vtype, values);
    }
    // Done even when no old column could be rebuilt, so the new name does not stay in the result.
    solution.remove_column(new_name);
  }
  return solution;
}

}  // namespace vk::transform
