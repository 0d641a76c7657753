#pragma once

// Texts of variables, bounds and model specs.

#include <string>

#include "model/types.h"
#include "text/options.h"

namespace vk {
class VarRef;
struct Specs;
}  // namespace vk

namespace vk::text {

/// `Variable(name="x", vtype=Binary, id=0, env=3)`; the name unescaped. Throws
/// VariableNotExisting when the variable is no longer registered; faults on a selector
/// other than Plain.
std::string variable_repr(const VarRef& var, const SolutionPrintOptions& options = plain_options());

/// `x: Binary`, or `n: Integer(lower=0)` with the numeric sides of Integer and Real
/// variables. Throws VariableNotExisting; faults on a selector other than Plain.
std::string variable_str(const VarRef& var, const SolutionPrintOptions& options = plain_options());

/// `Bounds(lower=0, upper=Unbounded)`; numbers in value text (a zero of either sign is "0").
std::string bounds_repr(const Bounds& bounds);

/// `LazyBounds(lower=None, upper=5)`: a side not given is "None", numbers in plain text.
std::string lazy_bounds_repr(const BoundSideSpec& lower, const BoundSideSpec& upper);

/// `Bounds(lower=None, upper=5)`: the sides as lazy_bounds_repr writes them.
std::string lazy_bounds_str(const BoundSideSpec& lower, const BoundSideSpec& upper);

/// `ModelSpecs(sense=..., vtype=Binary | Integer, constraints=..., max_degree=..., ...)`;
/// absent fields print "None", an empty set nothing.
std::string specs_repr(const Specs& specs);

/// Faults unless the selector is Plain; the printers of single objects know no other.
void require_plain(const SolutionPrintOptions& options);

}  // namespace vk::text
