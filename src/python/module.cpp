// The module `_vk`: its definition, initialisation and body.
#include <Python.h>

#include <atomic>
#include <cstdint>

#include "api/bounds.h"
#include "api/enums.h"
#include "api/environment.h"
#include "api/expression.h"
#include "api/quicksum.h"
#include "api/variable.h"
#include "error/fault.h"
#include "frame/boundary.h"
#include "frame/class.h"
#include "frame/exceptions.h"
#include "frame/module_add.h"

namespace vk::py {
namespace {

PyModuleDef g_definition = {
    PyModuleDef_HEAD_INIT,
    "_vk",
    "",  // __doc__ is the empty string
    0,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

std::atomic<std::int64_t> g_interpreter_id{-1};
PyObject* g_module = nullptr;  // the finished module, kept for the life of the process

void module_body(PyObject* module) {
  add_attribute(module, "__version__", "0.5.6");
  add_function(module, quicksum_definition());
  // The classes, in this order; each later class is inserted at its place with
  // add_class(module, its_type_cell).
  add_class(module, enum_type(PyEnum::ValueSource));
  add_class(module, enum_type(PyEnum::Vtype));
  add_class(module, enum_type(PyEnum::Sense));
  add_class(module, enum_type(PyEnum::Ctype));
  add_class(module, enum_type(PyEnum::Comparator));
  add_class(module, enum_type(PyEnum::TranslationTarget));
  add_class(module, unbounded_type);
  add_class(module, expression_type);
  add_class(module, variable_type);
  add_class(module, environment_type);
  add_class(module, bounds_type);
  // PyModel ... PyConstraintCollectionIterator go here.
  add_class(module, expression_iterator_type());
  for (int arity = 0; arity < 4; ++arity) add_class(module, term_key_type(arity));
  // PyLpTranslator ... PyLogElement go here.
  add_class(module, enum_type(PyEnum::ActionType));
  // PyTransformationOutcome ... PySpecsAnalysis, then PyCheckModelSpecsAnalysis again.
  for (int i = 0; i < kExcClassCount; ++i) {
    const auto cls = static_cast<ExcClass>(i);
    add_exception_class(module, exception_name(cls), exception_type(cls));
  }
}

PyObject* make_module() {
  const std::int64_t id = PyInterpreterState_GetID(PyInterpreterState_Get());
  if (id == -1) {
    if (!PyErr_Occurred()) {
      PyErr_SetString(PyExc_SystemError, "attempted to fetch exception but none was set");
    }
    throw PythonError{};
  }
  std::int64_t expected = -1;
  if (!g_interpreter_id.compare_exchange_strong(expected, id) && expected != id) {
    throw Raise{PyExc_ImportError, "the module _vk does not support sub-interpreters"};
  }
  if (!g_module) {
    PyObject* module = check(PyModule_Create2(&g_definition, 1013));
    try {
      module_body(module);
    } catch (...) {
      Py_DECREF(module);
      throw;
    }
    g_module = module;
  }
  Py_INCREF(g_module);
  return g_module;
}

}  // namespace
}  // namespace vk::py

extern "C" PyMODINIT_FUNC PyInit__vk() {
  return vk::py::run_entry<PyObject*>(nullptr, [] { return vk::py::make_module(); });
}
