// The module `_vk`: its definition, initialisation and body.
#include <Python.h>

#include <atomic>
#include <cstdint>

#include "api/abstract_passes.h"
#include "api/analysis_cache.h"
#include "api/bounds.h"
#include "api/bqm.h"
#include "api/constraint.h"
#include "api/constraint_collection.h"
#include "api/enums.h"
#include "api/environment.h"
#include "api/expression.h"
#include "api/if_else.h"
#include "api/ir.h"
#include "api/log_element.h"
#include "api/lp_mps_translator.h"
#include "api/model.h"
#include "api/model_metadata.h"
#include "api/model_specs.h"
#include "api/native_analyses.h"
#include "api/native_passes.h"
#include "api/outcome.h"
#include "api/pass_manager.h"
#include "api/pipeline.h"
#include "api/qubo.h"
#include "api/quicksum.h"
#include "api/solution.h"
#include "api/timing.h"
#include "api/to_unconstrained_binary_pipeline.h"
#include "api/variable.h"
#include "error/fault.h"
#include "error/interrupt.h"
#include "frame/boundary.h"
#include "frame/class.h"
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

// Pending signals run their handlers here, as between two bytecodes: a handler that raised
// stops the core's loop with its exception, one that did not lets it go on.
bool signals_raised() { return PyErr_CheckSignals() != 0; }

// Around a system call that may block: other Python threads run meanwhile.
void* let_threads_run() noexcept { return PyEval_SaveThread(); }
void take_thread_back(void* state) { PyEval_RestoreThread(static_cast<PyThreadState*>(state)); }

void module_body(PyObject* module) {
  vk::set_interrupt_hook(&signals_raised);
  vk::set_blocking_hooks(&let_threads_run, &take_thread_back);
  add_attribute(module, "__version__", "0.5.6");
  add_function(module, quicksum_definition());
  // The module's classes, in the order of its attributes and __all__. Classes not listed
  // (views, iterators of solutions, info classes, PyTiming) are built on first use only.
  TypeCell* const classes[] = {
      &enum_type(PyEnum::ValueSource),
      &enum_type(PyEnum::Vtype),
      &enum_type(PyEnum::Sense),
      &enum_type(PyEnum::Ctype),
      &enum_type(PyEnum::Comparator),
      &enum_type(PyEnum::TranslationTarget),
      &unbounded_type,
      &expression_type,
      &variable_type,
      &environment_type,
      &bounds_type,
      &model_type,
      &model_metadata_type,
      &constraint_type,
      &model_specs_type,
      &constraint_collection_type,
      &solution_type,
      &timer_type,
      &constraint_collection_iterator_type(),
      &expression_iterator_type(),
      &term_key_type(0),  // PyConstant
      &term_key_type(1),  // PyLinear
      &term_key_type(2),  // PyQuadratic
      &term_key_type(3),  // PyHigherOrder
      &lp_translator_type,
      &mps_translator_type,
      &bqm_translator_type,
      &qubo_translator_type,
      &qubo_type,
      &pass_manager_type,
      &pipeline_type,
      &if_else_type,
      &ir_type,
      &analysis_cache_type,
      &log_element_type,
      &enum_type(PyEnum::ActionType),
      &outcome_type,
      &transformation_pass_type,
      &analysis_pass_type,
      &meta_analysis_pass_type,
      &change_sense_pass_type,
      &max_bias_analysis_type,
      &binary_spin_pass_type,
      &to_unconstrained_binary_pipeline_type,
      &integer_to_binary_pass_type,
      &check_specs_analysis_type,
      &equality_penalty_pass_type,
      &ge_to_le_pass_type,
      &le_to_eq_pass_type,
      &min_value_analysis_type,
      &specs_analysis_type,
      &check_specs_analysis_type,  // a second time: __all__ has always named it twice
  };
  for (TypeCell* cell : classes) add_class(module, *cell);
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
