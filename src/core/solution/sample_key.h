#pragma once

// Keys by which a caller names the variables of the samples it hands in: a name, or a
// variable whose name is looked up in its environment.

#include <span>
#include <string>
#include <variant>

#include "model/environment.h"
#include "model/types.h"
#include "util/ordered_map.h"

namespace vk {

/// A variable named by text or by reference.
struct SampleKey {
  std::variant<std::string, VarRef> key;

  /// The text, or the variable's name; throws VariableNotExisting (the decimal index) for a
  /// variable no longer registered.
  std::string name() const;
};

/// Per key's name, an empty list, in the order of first occurrence (a repeated name keeps
/// its place). The first key whose name cannot be found ends the walk with its error.
util::OrderedMap<std::vector<double>> column_lists(std::span<const SampleKey> keys);

/// Keys' names paired with types by position up to the shorter list; a repeated name takes
/// the later type. The first key whose name cannot be found ends the walk with its error.
util::OrderedMap<Vtype> vtype_map(std::span<const SampleKey> keys, std::span<const Vtype> types);

}  // namespace vk
