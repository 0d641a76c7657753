// PyAnalysisPass: the base of analysis passes written in Python.
#include "api/abstract_passes.h"

namespace vk::py {
namespace {

using namespace abstract_pass;

// Defines the base class whose `run` and `name` raise NotImplementedError until a subclass
// overrides them, while `requires` defaults to an empty list. The behaviour comes from the shared
// abstract_pass helpers; here they are bound to this class's type cell and signature.
constexpr Signature kRunSig{"PyAnalysisPass", "run", kModelCache, 2};

Ref run(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  // No return is needed, as model_run leaves only by throwing.
  model_run(analysis_pass_type, kRunSig, self, args, nargs, kwnames);
}

PyMethodDef methods[] = {
    method<&run>("run", "run($self, model, cache)\n--\n\n"),
};
PyGetSetDef properties[] = {
    property<&base_name<analysis_pass_type>>("name"),
    property<&base_empty_list<analysis_pass_type>>("requires"),
};
PyType_Slot slots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&base_new)},
};
const MethodBlock block{methods, properties, slots, {}};

}  // namespace

constinit TypeCell analysis_pass_type{{"PyAnalysisPass", "PyAnalysisPass(*args, **kwargs)\n--\n\n",
                                       true, sizeof(Object<PassBase>), &dealloc<PassBase>, &block}};

}  // namespace vk::py
