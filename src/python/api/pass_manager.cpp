// PyPassManager: passes in order, run over deep copies of models, and solutions translated back
// through the record of a run.
#include "api/pass_manager.h"

#include <Python.h>

#include <memory>
#include <utility>
#include <vector>

#include "api/ir.h"
#include "api/model.h"
#include "api/pass_convert.h"
#include "api/solution.h"
#include "frame/args.h"
#include "frame/class.h"
#include "frame/collect.h"
#include "frame/convert.h"
#include "transform/pass_manager.h"

namespace vk::py {
namespace {

struct PyPassManagerData {
  static constexpr const char* kThreadPath =
      "zivodudad_avedar::transform::pass_manager::PyPassManager";
  transform::PassManager manager;
};

constexpr const char* kNewParams[] = {"passes"};
constexpr Signature kNewSig{"PyPassManager", "__new__", kNewParams, 1};

PyObject* manager_new(PyTypeObject*, PyObject* args, PyObject* kwargs) {
  return run_entry<PyObject*>(nullptr, [&] {
    PyObject* a[1];
    parse_args_tuple(kNewSig, args, kwargs, a);
    std::vector<PyPass> passes;
    if (a[0] != Py_None) passes = extract_passes(a[0], "passes");
    std::vector<transform::PassKind> natives = in_body([&] {
      return try_collect<transform::PassKind>(passes,
                                              [](const PyPass& p) { return pass_into_native(p); });
    });
    return create_object(pass_manager_type,
                         PyPassManagerData{transform::PassManager(std::move(natives))})
        .release();
  });
}

constexpr const char* kAddParams[] = {"pass"};
constexpr Signature kAddSig{"PyPassManager", "add", kAddParams, 1};

Ref manager_add(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* a[1];
  parse_args(kAddSig, args, nargs, kwnames, a);
  auto data = borrow_mut<PyPassManagerData>(pass_manager_type, self);
  PyPass pass = extract_pass(a[0], "pass");
  in_body([&] { data->manager.add(pass_into_native(pass)); });
  return none();
}

constexpr const char* kRunParams[] = {"model"};
constexpr Signature kRunSig{"PyPassManager", "run", kRunParams, 1};

Ref manager_run(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* a[1];
  parse_args(kRunSig, args, nargs, kwnames, a);
  auto data = borrow_ref<PyPassManagerData>(pass_manager_type, self);
  // Not pinned: the run copies the record before any Python code runs (see below).
  std::shared_ptr<Model> model = model_unpinned(a[0], "model");
  // The working model lives in an environment of its own: passes that add variables never
  // reach the caller's environment. It is copied straight from the caller's record: no Python
  // code runs before the copy is done, and when every pass is native none runs before the
  // record is copied again or, in a run that asks for signal handlers, before they run.
  transform::IR ir = in_body([&] { return data->manager.run_clone_of(*model); });
  return new_ir(std::move(ir));
}

constexpr const char* kBackwardsParams[] = {"solution", "ir"};
constexpr Signature kBackwardsSig{"PyPassManager", "backwards", kBackwardsParams, 2};

Ref manager_backwards(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* a[2];
  parse_args(kBackwardsSig, args, nargs, kwnames, a);
  auto data = borrow_ref<PyPassManagerData>(pass_manager_type, self);
  std::shared_ptr<Solution> record = solution_unpinned(a[0], "solution");
  auto ir = ir_ref(a[1], "ir");
  Solution translated = in_body([&] {
    // Pinned while it is copied; the passes' own code runs on the copy.
    Solution copy = *Held<Solution>(std::move(record));
    return data->manager.backwards(std::move(copy), ir->ir);
  });
  return new_solution(std::move(translated));
}

Ref manager_str(PyObject* self) {
  auto data = borrow_ref<PyPassManagerData>(pass_manager_type, self);
  return to_py(in_body([&] { return data->manager.display_text(); }));
}

Ref manager_repr(PyObject* self) {
  auto data = borrow_ref<PyPassManagerData>(pass_manager_type, self);
  return to_py(in_body([&] { return data->manager.debug_text(); }));
}

PyMethodDef manager_methods[] = {
    method<&manager_add>("add", "add($self, pass)\n--\n\n"),
    method<&manager_run>("run", "run($self, model)\n--\n\n"),
    method<&manager_backwards>("backwards", "backwards($self, solution, ir)\n--\n\n"),
};
PyType_Slot manager_slots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&manager_new)},
    slot<Py_tp_str, &manager_str>(),
    slot<Py_tp_repr, &manager_repr>(),
};
const MethodBlock manager_block{manager_methods, {}, manager_slots, {}};

}  // namespace

constinit TypeCell pass_manager_type{{"PyPassManager", "PyPassManager(passes)\n--\n\n", false,
                                      sizeof(Object<PyPassManagerData>),
                                      &dealloc<PyPassManagerData>, &manager_block}};

}  // namespace vk::py
