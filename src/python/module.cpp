// The module `_vk`: its definition, initialisation and body.
#include <Python.h>

#include <atomic>
#include <cstdint>

#include "api/quicksum.h"
#include "error/fault.h"
#include "error/interrupt.h"
#include "frame/boundary.h"
#include "frame/exceptions.h"
#include "frame/messages.h"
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

// Pending signals run their handlers here; a handler that raised stops the core's loop.
bool signals_raised() { return PyErr_CheckSignals() != 0; }

void module_body(PyObject* module) {
  vk::set_interrupt_hook(&signals_raised);
  add_attribute(module, "__version__", "0.5.6");
  add_function(module, quicksum_definition());
  // The classes, in the order of the places their files register (ClassPlace).
  add_placed_classes(module);
  for (int i = 0; i < kExcClassCount; ++i) {
    const auto cls = static_cast<ExcClass>(i);
    add_exception_class(module, exception_name(cls), exception_type(cls));
  }
}

PyObject* make_module() {
  const std::int64_t id = PyInterpreterState_GetID(PyInterpreterState_Get());
  if (id == -1) {
    if (!PyErr_Occurred()) {
      PyErr_SetString(PyExc_SystemError, kNoErrorSet);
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
