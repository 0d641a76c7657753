#pragma once
// Passes between Python and the framework: PyPass, a pass given from Python, with its
// conversions to and from the framework's pass nodes.
#include <Python.h>

#include <optional>
#include <vector>

#include "frame/class.h"
#include "frame/ref.h"
#include "transform/pass.h"

namespace vk::py {

/// A pass given from Python: a reference to the object, or for an if-else pass a copy of its
/// value.
struct PyPass {
  /// The forms, in the order extraction tries them.
  enum class Kind { Transformation, Analysis, MetaAnalysis, IfElse, Pipeline };
  Kind kind = Kind::Transformation;
  /// The object (all kinds but IfElse).
  Ref object;
  /// The copied value (IfElse only).
  std::optional<transform::IfElsePass> if_else;
};

/// One pass argument; TypeError "failed to extract enum PyPass (...)" with one line per form,
/// labelled with `param`. Throws PythonError.
PyPass extract_pass(PyObject* object, const char* param);

/// A sequence of passes (a str refused); TypeError labelled with `param`. Throws PythonError.
std::vector<PyPass> extract_passes(PyObject* object, const char* param);

/// The framework node of a pass; a pass written in Python must override its base's members
/// (RuntimeError otherwise). Throws PythonError.
transform::PassKind pass_into_native(const PyPass& pass);

/// The PyPass of a node: the Python object an adapter stands for, or a copy of an if-else pass;
/// TypeError for a natively built pass. Throws PythonError.
PyPass pass_from_native(const transform::PassKind& pass);

/// A list of the passes' objects (the objects themselves, a new PyIfElsePass per if-else pass).
/// Throws PythonError.
Ref passes_into_py(const std::vector<PyPass>& passes);

}  // namespace vk::py
