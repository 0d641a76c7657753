#pragma once
// The abstract pass classes PyTransformationPass, PyAnalysisPass and PyMetaAnalysisPass, from
// which passes written in Python derive (each defined in the file of its name), and what the
// three share: an empty payload, `__new__`, and members that a subclass must override.
#include <Python.h>

#include "frame/args.h"
#include "frame/class.h"
#include "frame/ref.h"

namespace vk::py {

extern TypeCell transformation_pass_type, analysis_pass_type, meta_analysis_pass_type;

namespace abstract_pass {

/// The payload: nothing; subclasses keep their state in the instance dictionary.
struct PassBase {};

/// The parameters of `run` on a model.
inline constexpr const char* kModelCache[] = {"model", "cache"};

/// The error text of `run` for every class.
inline constexpr const char* kRunNotImplemented = "'run' method is not implemented.";

/// The classes' Py_tp_new: a new instance of the type given (a subclass).
PyObject* base_new(PyTypeObject* type, PyObject* args, PyObject* kwargs);

/// Raises NotImplementedError(text) under the failure capture.
[[noreturn]] void not_implemented_error(const char* text);

/// `run(model, cache)` of a class that does not override it: the receiver and both arguments
/// checked, then NotImplementedError kRunNotImplemented.
[[noreturn]] void model_run(TypeCell& cell, const Signature& sig, PyObject* self,
                            PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);

/// The `name` property: NotImplementedError "'name' property is not implemented.".
template <TypeCell& Cell>
Ref base_name(PyObject* self, void*) {
  auto receiver = borrow_ref<PassBase>(Cell, self);
  not_implemented_error("'name' property is not implemented.");
}

/// The `requires` and `invalidates` properties: an empty list.
template <TypeCell& Cell>
Ref base_empty_list(PyObject* self, void*) {
  auto receiver = borrow_ref<PassBase>(Cell, self);
  return Ref::steal(check(PyList_New(0)));
}

}  // namespace abstract_pass
}  // namespace vk::py
