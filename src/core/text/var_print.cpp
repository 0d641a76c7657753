/*
 * Builds one-line texts for variables, bounds and model specs by joining strings. The variable
 * printers take print options only to reject table layouts, then check that the variable still
 * exists before reading it. Bounds arrive in two forms: resolved ones, where a side is a value or
 * unbounded, and requested ones, where a side may also be absent. The two forms go through
 * different number formatters, so one number need not read the same in both.
 */
#include "text/var_print.h"

#include "error/fault.h"
#include "model/environment.h"
#include "model/specs.h"
#include "util/number_text.h"

namespace vk::text {
namespace {

std::string side_text(const BoundSideSpec& side) {
  switch (side.kind) {
    case BoundSideSpec::Kind::NotGiven:
      return "None";
    case BoundSideSpec::Kind::Unbounded:
      return "Unbounded";
    case BoundSideSpec::Kind::Value:
      return util::number_text(side.value);
  }
  // Reached only by a kind outside the three cases, which faults rather than printing a misleading
  // side.
  fault("unknown bound side kind");
}

std::string resolved_side_text(const Bound& side) {
  return side.is_unbounded() ? std::string("Unbounded") : util::value_text(side.value);
}

std::string lazy_sides(const BoundSideSpec& lower, const BoundSideSpec& upper) {
  return "(lower=" + side_text(lower) + ", upper=" + side_text(upper) + ")";
}

// Tests the enum values 0 to count - 1, so the output follows the enum's numbering, not the order
// of insertion. The enumerators must be numbered from 0 without gaps, and a member numbered count
// or higher would be left out. Enum is named by the caller because it cannot be deduced from the
// arguments.
template <typename Set, typename Enum, typename TextFn>
std::string set_text(const std::optional<Set>& set, int count, TextFn text) {
  if (!set) return "None";
  std::string out;
  for (int i = 0; i < count; ++i) {
    Enum e = static_cast<Enum>(i);
    if (!set->contains(e)) continue;
    // The separator goes before each member but the first: members 0 and 2 give two texts with one
    // " | " between them.
    if (!out.empty()) out += " | ";
    out += text(e);
  }
  return out;
}

std::string optional_number(const std::optional<std::uint64_t>& n) {
  return n ? std::to_string(*n) : std::string("None");
}

}  // namespace

void require_plain(const SolutionPrintOptions& options) {
  if (options.layout != PrintSelector::Plain) fault("a table layout reached a plain printer");
}

std::string variable_repr(const VarRef& var, const SolutionPrintOptions& options) {
  require_plain(options);
  // Must come before the reads below, so that a removed variable is reported by its own error.
  var.check_exists();
  std::string name = var.name();
  Vtype vtype = var.vtype();
  std::string out = "Variable(name=\"";
  out += name;
  out += "\", vtype=";
  out += vtype_text(vtype);
  out += ", id=" + std::to_string(var.index());
  out += ", env=" + std::to_string(var.env().id()) + ")";
  return out;
}

std::string variable_str(const VarRef& var, const SolutionPrintOptions& options) {
  require_plain(options);
  var.check_exists();
  // Name, type and bounds all come from this one entry. It is empty if the variable disappears
  // after the check above, and that case faults.
  std::optional<VariableEntry> entry = var.entry_snapshot();
  if (!entry) fault("variable vanished between check and snapshot");
  std::string out = entry->name + ": ";
  out += vtype_text(entry->vtype);
  // Other types print no bounds at all. An unbounded side is left out: lower 0 with no upper gives
  // "(lower=0)", and two unbounded sides give no parentheses.
  if (entry->vtype == Vtype::Integer || entry->vtype == Vtype::Real) {
    const Bound& lo = entry->bounds.lower;
    const Bound& up = entry->bounds.upper;
    if (!lo.is_unbounded() && !up.is_unbounded()) {
      out += "(lower=" + util::value_text(lo.value) + ", upper=" + util::value_text(up.value) + ")";
    } else if (!lo.is_unbounded()) {
      out += "(lower=" + util::value_text(lo.value) + ")";
    } else if (!up.is_unbounded()) {
      out += "(upper=" + util::value_text(up.value) + ")";
    }
  }
  return out;
}

std::string bounds_repr(const Bounds& bounds) {
  return "Bounds(lower=" + resolved_side_text(bounds.lower) +
         ", upper=" + resolved_side_text(bounds.upper) + ")";
}

std::string lazy_bounds_repr(const BoundSideSpec& lower, const BoundSideSpec& upper) {
  return "LazyBounds" + lazy_sides(lower, upper);
}

std::string lazy_bounds_str(const BoundSideSpec& lower, const BoundSideSpec& upper) {
  return "Bounds" + lazy_sides(lower, upper);
}

std::string specs_repr(const Specs& specs) {
  std::string out = "ModelSpecs(sense=";
  out += specs.sense ? std::string(sense_text(*specs.sense)) : std::string("None");
  out += ", vtype=";
  out += set_text<VtypeSet, Vtype>(specs.vtypes, kVtypeCount,
                                   [](Vtype v) { return std::string(vtype_text(v)); });
  out += ", constraints=";
  // The count 5 limits the scan to the constraint types numbered 0 to 4, so it has to grow with
  // the enum.
  out += set_text<CtypeSet, Ctype>(specs.constraints, 5,
                                   [](Ctype c) { return std::string(ctype_text(c)); });
  out += ", max_degree=" + optional_number(specs.max_degree);
  out += ", max_constraint_degree=" + optional_number(specs.max_constraint_degree);
  out += ", max_num_variables=" + optional_number(specs.max_num_variables) + ")";
  return out;
}

}  // namespace vk::text
