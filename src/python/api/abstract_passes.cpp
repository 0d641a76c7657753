// The members that the three abstract pass classes share.
#include "api/abstract_passes.h"

#include "api/analysis_cache.h"
#include "api/model.h"

namespace vk::py::abstract_pass {

// Gives the abstract pass classes their constructor and default `run`. Constructor arguments are
// ignored, so a subclass may take its own in `__init__`; `run` checks its receiver and arguments,
// then raises.
PyObject* base_new(PyTypeObject* type, PyObject*, PyObject*) {
  return run_entry<PyObject*>(nullptr,
                              [&] { return create_object_of_type(type, PassBase{}).release(); });
}

[[noreturn]] void not_implemented_error(const char* text) {
  in_body([&] { throw Raise{PyExc_NotImplementedError, text}; });
  // Falling off the end of a [[noreturn]] function is undefined behaviour, so this closes the path
  // past in_body.
  throw PythonError{};
}

[[noreturn]] void model_run(TypeCell& cell, const Signature& sig, PyObject* self,
                            PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* a[2];
  parse_args(sig, args, nargs, kwnames, a);
  auto receiver = borrow_ref<PassBase>(cell, self);
  { Model dropped = model_snapshot(a[0], "model"); }
  { auto dropped = analysis_cache_of(a[1], "cache"); }
  not_implemented_error(kRunNotImplemented);
}

}  // namespace vk::py::abstract_pass
