#pragma once
// The info classes through which the native analyses' values reach Python (IfElseInfo,
// MaxBias, PyBinarySpinInfo, MinConstraintValues, IntegerToBinaryInfo; each defined in the file
// of its name): read-only, built on first use, not added to the module. Each instance holds its
// value as its payload.
#include <Python.h>

#include "frame/class.h"

namespace vk::py {

extern TypeCell if_else_info_type, max_bias_type, binary_spin_info_type, min_constraint_values_type,
    integer_to_binary_info_type;

/// The value of an info object; the cast error naming the class for another object. Info
/// objects are never borrowed exclusively, so reading needs no borrow count.
template <class T>
const T& info_of(TypeCell& cell, PyObject* self) {
  if (!is_instance(self, cell)) cast_error(self, cell.name());
  return payload<T>(self);
}

}  // namespace vk::py
