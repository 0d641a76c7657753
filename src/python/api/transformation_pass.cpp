// PyTransformationPass: the base of transformation passes written in Python.
#include "api/abstract_passes.h"
#include "api/analysis_cache.h"
#include "api/solution.h"

namespace vk::py {
namespace {

using namespace abstract_pass;

// Supplies the defaults that a Python-written pass inherits: a name, empty lists for requires and
// invalidates, and run and backwards methods that check their arguments and then raise. A subclass
// overrides the methods it supports.
constexpr const char* kSolutionCache[] = {"solution", "cache"};

constexpr Signature kRunSig{"PyTransformationPass", "run", kModelCache, 2};
constexpr Signature kBackwardsSig{"PyTransformationPass", "backwards", kSolutionCache, 2};

Ref run(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  // There is no return after this call, so model_run must leave by throwing; if it ever returned,
  // the behaviour would be undefined.
  model_run(transformation_pass_type, kRunSig, self, args, nargs, kwnames);
}

Ref backwards(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* a[2];
  parse_args(kBackwardsSig, args, nargs, kwnames, a);
  // This borrow lasts until the throw, while each argument is converted and released in its own
  // block. A wrong receiver, solution or cache is therefore reported, in that order, before the
  // not-implemented error.
  auto receiver = borrow_ref<PassBase>(transformation_pass_type, self);
  { auto dropped = solution_of(a[0], "solution"); }
  { auto dropped = analysis_cache_of(a[1], "cache"); }
  not_implemented_error("'backwards' method is not implemented.");
}

PyMethodDef methods[] = {
    method<&run>("run", "run($self, model, cache)\n--\n\n"),
    method<&backwards>("backwards", "backwards($self, solution, cache)\n--\n\n"),
};
PyGetSetDef properties[] = {
    property<&base_name<transformation_pass_type>>("name"),
    property<&base_empty_list<transformation_pass_type>>("requires"),
    property<&base_empty_list<transformation_pass_type>>("invalidates"),
};
PyType_Slot slots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&base_new)},
};
const MethodBlock block{methods, properties, slots, {}};

}  // namespace

constinit TypeCell transformation_pass_type{{"PyTransformationPass",
                                             "PyTransformationPass(*args, **kwargs)\n--\n\n", true,
                                             sizeof(Object<PassBase>), &dealloc<PassBase>, &block}};

}  // namespace vk::py
