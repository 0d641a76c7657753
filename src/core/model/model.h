#pragma once

// Models: a name, an objective, a sense and constraints over the variables of one environment.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/constraint_collection.h"
#include "model/expression.h"
#include "model/specs.h"
#include "model/types.h"

namespace vk {

/// An optimisation problem. The objective and every left side live on `environment`; the
/// setters below keep it so.
struct Model {
  /// "unnamed" unless given.
  std::string name;
  /// Empty (constant 0) at creation.
  Expression objective;
  /// Empty at creation.
  ConstraintCollection constraints;
  /// The environment of the model's variables, shared with other holders.
  ArcEnv environment;
  /// Min or Max.
  Sense sense = Sense::Min;

  /// The fields as given.
  Model(std::string model_name, Expression model_objective, ConstraintCollection model_constraints,
        ArcEnv model_environment, Sense model_sense);
  // Defined in model.cpp: a model's members are big to destroy and copy, and most units that
  // hold a model only pass it on.
  Model(const Model& other);
  Model(Model&& other) noexcept;
  Model& operator=(const Model& other);
  Model& operator=(Model&& other) noexcept;
  ~Model();

  /// An empty model on the environment, named "unnamed" when no name is given.
  static Model make(std::optional<std::string> name, Sense sense, ArcEnv environment);
  /// make() on a fresh, empty environment.
  static Model new_with_new_environment(std::optional<std::string> name, Sense sense);
  /// A copy on a deep clone of the environment (new id, same indices); shares nothing.
  Model deep_clone() const;
  /// A copy of the name, terms and sense on `env`, which holds the same indices.
  Model clone_into_environment(const ArcEnv& env) const;

  // ----- changes; each throws DifferentEnvironments for another environment's expression
  // ----- and leaves the model unchanged on failure

  /// Stores the sense (when given) and the objective.
  void set_objective_expression(Expression expression, std::optional<Sense> new_sense);
  /// Adds the expression into the objective in place (a copy first when it is the objective).
  void add_to_objective(const Expression& expression);
  /// Replaces the constraints; every left side must live on the model's environment.
  void set_constraints(ConstraintCollection collection);
  /// ConstraintCollection::add_constraint on the model's constraints, after the environment
  /// test. Throws also DuplicateConstraintName, ConstraintNameInvalid.
  void add_constraint(Constraint constraint, std::optional<std::string> key = std::nullopt);
  /// Replaces the target in the objective and every left side; all results are computed
  /// before any is stored. Afterwards the target leaves the environment unless the replacement
  /// uses it. Throws DifferentEnvironments, VariableNotExisting.
  void substitute(const VarRef& target, const Expression& replacement);

  // ----- variables

  /// Creates a variable in the model's environment; see ArcEnv::add_variable.
  VarRef add_variable(std::string_view var_name, Vtype vtype, const BoundSpec& spec) const;
  /// See ArcEnv::add_variable_with_fallback.
  VarRef add_variable_with_fallback(
      std::string_view var_name, Vtype vtype, const BoundSpec& spec,
      std::optional<std::vector<std::uint64_t>> numbers = std::nullopt) const {
    return environment.add_variable_with_fallback(var_name, vtype, spec, std::move(numbers));
  }
  /// Throws VariableNotExisting with the name.
  VarRef get_variable(std::string_view var_name) const;

  // ----- queries

  /// The distinct variables of the objective, then of each left side in collection order, at
  /// their first occurrence; InvertedBinary ones left out. Throws VariableNotExisting with the
  /// index of a variable no longer registered. O(terms).
  std::vector<VarRef> variables_iter() const;
  /// The indices of variables_iter(), in the same order, with no handle or name copied per
  /// variable. Throws VariableNotExisting as variables_iter() does. O(terms).
  std::vector<std::uint32_t> variable_indices() const;
  /// variables_iter() with each index read in `env` in place of its expression's environment.
  /// Throws VariableNotExisting with the index of a variable `env` does not hold.
  std::vector<VarRef> variables_iter_in(const ArcEnv& env) const;
  /// The types of variables_iter(), in the same order.
  std::vector<Vtype> vtypes_iter() const;
  /// The distinct types of vtypes_iter(), in first-seen order.
  std::vector<Vtype> unique_vtypes() const;
  /// The number of variables_iter(). Throws VariableNotExisting.
  std::uint64_t num_variables() const;
  /// Every field present: sense, the types of every used variable (InvertedBinary included),
  /// the constraint kinds, the degrees and the number of variables. Throws VariableNotExisting
  /// for a variable no longer registered.
  Specs get_specs() const;
  /// get_specs().satisfies(required).
  bool satisfies(const Specs& required) const;
  /// Names, the first environment contained in the second (names, types, bounds), objectives
  /// and constraints by contents, senses.
  static bool equal_contents(const Model& a, const Model& b);
};

}  // namespace vk
