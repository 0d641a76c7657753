#pragma once
// What the native pass and analysis classes share. Each class is described by a struct `C`:
// kName, the framework type Pass, cell(), kParamCount, the constructor's kNewSig and
// build(args) making the pass from the parsed constructor arguments.
#include <Python.h>

#include <memory>
#include <utility>

#include "api/analysis_cache.h"
#include "api/model.h"
#include "frame/args.h"
#include "frame/boundary.h"
#include "frame/class.h"
#include "frame/convert.h"

namespace vk::py::native {

/// The `name` getter: the held pass's own name.
template <class C>
Ref name(PyObject* self, void*) {
  auto pass = borrow_ref<typename C::Pass>(C::cell(), self);
  return in_body([&] { return to_py(pass->name()); });
}

/// The tp_new slot: the constructor's arguments matched against C::kNewSig, then C::build.
template <class C>
PyObject* make(PyTypeObject*, PyObject* args, PyObject* kwargs) {
  return run_entry<PyObject*>(nullptr, [&] {
    PyObject* a[C::kParamCount + 1];
    parse_args_tuple(C::kNewSig, args, kwargs, a);
    typename C::Pass pass = C::build(a);
    return create_object(C::cell(), std::move(pass)).release();
  });
}

/// run(model, cache) of every class: the arguments matched, the held pass, the model and the
/// cache borrowed, and Answer(pass, model, cache) the result.
template <class C,
          Ref (*Answer)(const typename C::Pass&, const Model&, const transform::AnalysisCache&)>
Ref run(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr const char* kParams[] = {"model", "cache"};
  static constexpr Signature kSig{C::kName, "run", kParams, 2};
  PyObject* a[2];
  parse_args(kSig, args, nargs, kwnames, a);
  auto pass = borrow_ref<typename C::Pass>(C::cell(), self);
  const auto model = model_of(a[0], "model");
  auto cache = borrow_ref<PyAnalysisCacheData>(analysis_cache_type, a[1], "cache");
  return Answer(*pass, *model, cache->cache);
}

/// The class spec of `C`, its members from Members<C>::block.
template <class C, template <class> class Members>
constexpr ClassSpec spec(const char* doc) {
  return {
      C::kName,          doc, false, sizeof(Object<typename C::Pass>), &dealloc<typename C::Pass>,
      &Members<C>::block};
}

/// The description of a class whose constructor takes no arguments.
template <class P, const char* Name, TypeCell& Cell>
struct NoArgs {
  using Pass = P;
  static constexpr const char* kName = Name;
  static constexpr int kParamCount = 0;
  static constexpr Signature kNewSig{kName, "__new__", {}, 0};
  static TypeCell& cell() { return Cell; }
  static Pass build(PyObject**) { return Pass(); }
};

}  // namespace vk::py::native
