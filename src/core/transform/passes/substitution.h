#pragma once

// Replacing many variables of a model, each by an affine expression of new variables, in one
// sweep over the model instead of one sweep per variable.

#include <cstdint>
#include <span>
#include <string>
#include <unordered_set>
#include <vector>

#include "model/model.h"

namespace vk::transform {

/// One variable to replace and its replacement: a constant plus linear terms over variables
/// that are not replaced in the same batch.
struct Replacement {
  VarRef target;
  Expression expression;
};

/// Replaces every target as Model::substitute called once per replacement, in order, would,
/// with the same coefficients bit for bit, and removes the targets from the environment.
/// Targets must be distinct registered variables of the model's environment. O(model size +
/// replaced occurrences x replacement size) when no term of degree 3 or more holds a target;
/// such an expression is rewritten target by target. Throws the errors of the arithmetic.
void substitute_each(Model& model, const std::vector<Replacement>& replacements);

/// Adds the parts into the target in order as Expression::add_assign one part at a time
/// would, with the same coefficients bit for bit, in one sweep: O(total size x log). When the
/// target or a part holds terms of degree 3 or more the parts are added one at a time, with
/// Interrupted between them on a stop (the target then holds the earlier ones). Throws
/// DifferentEnvironments before anything changes.
void add_each(Expression& target, const std::vector<Expression>& parts);

/// Replacements collected while the new variables are created, applied in batches. A batch
/// goes early when a name about to be created is a pending target's: replacing one variable
/// at a time would have freed that name by then.
class SubstitutionBatch {
 public:
  explicit SubstitutionBatch(Model& model) : model_(model) {}
  /// Applies the pending replacements when one of the names is a pending target's name.
  void make_room(std::span<const std::string> names);
  /// Room for `n` replacements.
  void reserve(std::size_t n) {
    pending_.reserve(n);
    names_.reserve(n);
  }
  /// Adds a replacement of the variable named `target_name`.
  void add(Replacement replacement, std::string target_name);
  /// Applies the pending replacements (substitute_each).
  void apply();

 private:
  Model& model_;
  std::vector<Replacement> pending_;
  std::unordered_set<std::string> names_;
};

/// Removes the variables (registered indices, any order), keeping the order of the others,
/// in one rebuild of the registry. O(environment size). Throws VariableNotExisting.
void remove_variables(const ArcEnv& env, const std::vector<std::uint32_t>& indices);

}  // namespace vk::transform
