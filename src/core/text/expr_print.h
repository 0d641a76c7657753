#pragma once

// The one-line texts of expressions, constraints, constraint collections, environments and
// models.

#include <string>

#include "text/options.h"

namespace vk {
struct Expression;
struct Constraint;
class ConstraintCollection;
class Environment;
struct Model;
}  // namespace vk

namespace vk::text {

/// "2 x + 3 y - z + 5"; "0" when nothing is printed. Faults when a term names a variable
/// that is no longer registered. O(terms + text).
std::string expression_text(const Expression& expr);

/// "{lhs} {comparator} {rhs}", the right-hand side in value text; the name is not shown.
/// Faults on a selector other than Plain and on unregistered variables.
std::string constraint_text(const Constraint& constraint,
                            const SolutionPrintOptions& options = plain_options());

/// "{}" when empty, else "{c0: x <= 1, c1: ...}" in insertion order. Faults on a selector
/// other than Plain and on unregistered variables.
std::string collection_text(const ConstraintCollection& collection,
                            const SolutionPrintOptions& options = plain_options());

/// "Environment {id}\n  a, b" with the names in registry order. Faults on a selector other
/// than Plain.
std::string environment_text(const Environment& env,
                             const SolutionPrintOptions& options = plain_options());

/// "Model(name=demo, sense=Minimize, objective=x + 1, constraints={c0: x <= 1})". Faults on a
/// selector other than Plain and on unregistered variables.
std::string model_repr(const Model& model, const SolutionPrintOptions& options = plain_options());

}  // namespace vk::text
