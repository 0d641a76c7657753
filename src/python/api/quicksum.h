#pragma once
// quicksum: many terms added in place into one expression.
#include <Python.h>

namespace vk::py {

/// The method definition of the module function quicksum(iterable, start=None).
PyMethodDef* quicksum_definition() noexcept;

}  // namespace vk::py
