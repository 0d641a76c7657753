#pragma once
// PyIfElsePass: a framework if-else pass owned by a Python object bound to its thread, with a
// Python callable as its condition.
#include <Python.h>

#include "frame/class.h"
#include "frame/ref.h"
#include "transform/pass.h"

namespace vk::py {

/// The payload of a PyIfElsePass object.
struct PyIfElseData {
  static constexpr const char* kThreadPath = "zivodudad_avedar::transform::ifelse::PyIfElsePass";
  transform::IfElsePass pass;
};

extern TypeCell if_else_type;

/// A new PyIfElsePass (exact class) holding the pass.
Ref new_if_else(transform::IfElsePass pass);

/// A copy of the pass of a PyIfElsePass object (the callable and branches shared); the cast
/// error naming `param` otherwise, a fault from another thread.
transform::IfElsePass if_else_of(PyObject* object, const char* param);

}  // namespace vk::py
