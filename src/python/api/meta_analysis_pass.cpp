// PyMetaAnalysisPass: the base of meta-analysis passes (analyses of passes) written in Python.
#include <vector>

#include "api/abstract_passes.h"
#include "api/analysis_cache.h"
#include "api/pass_convert.h"

namespace vk::py {
namespace {

using namespace abstract_pass;

constexpr const char* kPassesCache[] = {"passes", "cache"};
constexpr Signature kRunSig{"PyMetaAnalysisPass", "run", kPassesCache, 2};

// Checks its arguments as a working pass would and then raises the not-implemented error. A call
// with wrong arguments thus fails on the argument first, and a subclass has to supply its own run.
Ref run(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* a[2];
  parse_args(kRunSig, args, nargs, kwnames, a);
  auto receiver = borrow_ref<PassBase>(meta_analysis_pass_type, self);
  // The converted passes are not used further; the conversion is made for the errors it raises.
  std::vector<PyPass> passes = extract_passes(a[0], "passes");
  { auto dropped = analysis_cache_of(a[1], "cache"); }
  not_implemented_error(kRunNotImplemented);
}

PyMethodDef methods[] = {
    method<&run>("run", "run($self, passes, cache)\n--\n\n"),
};
// These getters are shared templates, instantiated with this class's type cell so that they borrow
// the right kind of object.
PyGetSetDef properties[] = {
    property<&base_name<meta_analysis_pass_type>>("name"),
    property<&base_empty_list<meta_analysis_pass_type>>("requires"),
};
PyType_Slot slots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&base_new)},
};
const MethodBlock block{methods, properties, slots, {}};

}  // namespace

constinit TypeCell meta_analysis_pass_type{{"PyMetaAnalysisPass",
                                            "PyMetaAnalysisPass(*args, **kwargs)\n--\n\n", true,
                                            sizeof(Object<PassBase>), &dealloc<PassBase>, &block}};

}  // namespace vk::py
