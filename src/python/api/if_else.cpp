// PyIfElsePass: construction from a requirement list, a Python condition and two pipelines.
#include "api/if_else.h"

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "api/analysis_cache.h"
#include "api/pipeline.h"
#include "error/error.h"
#include "frame/args.h"
#include "frame/call.h"
#include "frame/convert.h"

namespace vk::py {

namespace {

// A condition over a Python callable, called with a copy of the running cache.
class PyCondition final : public transform::Condition {
 public:
  // The callable's reference goes into held_, and evaluate and clone_box read it back from there
  // through object().
  explicit PyCondition(PyObject* callable) : held_(Ref::borrow(callable)) {}

  std::string debug_text() const override { return "PyCondition(" + held_.debug_text() + ")"; }
  // The clone is built on the same Python callable, so state the callable keeps is common to all
  // clones of the condition.
  std::unique_ptr<transform::Condition> clone_box() const override {
    return std::make_unique<PyCondition>(held_.object());
  }
  // The callable gets a clone, so entries it adds or drops do not reach the running cache. Its
  // result must pass extract_bool; a result refused there and an exception raised by the callable
  // take the same way out.
  bool evaluate(const transform::AnalysisCache& cache) const override {
    try {
      Ref py_cache = new_analysis_cache(cache.clone());
      Ref result = call(held_.object(), {py_cache.get()});
      return extract_bool(result.get(), nullptr);
    } catch (const PythonError&) {
      // The Python error becomes text here, so the framework receives its own computation error
      // and no PythonError leaves evaluate.
      throw err::computation(take_error_text());
    }
  }

 private:
  PyForeignValue held_;
};

constexpr const char* kNewParams[] = {"requires", "condition", "then", "otherwise", "name"};
constexpr Signature kNewSig{"PyIfElsePass", "__new__", kNewParams, 4};

PyObject* branch(PyObject* object, const char* param) {
  if (!is_instance(object, pipeline_type)) cast_error(object, pipeline_type.name(), param);
  return object;
}

// Arguments are converted in a fixed order, and the callable check comes last, inside the body. A
// wrong `then` is therefore reported before a condition that cannot be called.
PyObject* if_else_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  return run_entry<PyObject*>(nullptr, [&] {
    PyObject* a[5];
    parse_args_tuple(kNewSig, args, kwargs, a);
    std::vector<std::string> requires_list = extract_sequence<std::string>(
        a[0], "requires", [](PyObject* item) { return extract_str(item, nullptr); });
    PyObject* condition = a[1];
    PyObject* then = branch(a[2], "then");
    PyObject* otherwise = branch(a[3], "otherwise");
    std::optional<std::string> name;
    if (given(a[4])) name = extract_str(a[4], "name");
    transform::IfElsePass pass = in_body([&] {
      if (!PyCallable_Check(condition)) {
        throw Raise{PyExc_TypeError, "The parameter 'condition' must be a callable"};
      }
      return transform::IfElsePass(std::move(requires_list),
                                   std::make_unique<PyCondition>(condition), pipeline_adapter(then),
                                   pipeline_adapter(otherwise), std::move(name));
    });
    // The type Python passed in is used, not if_else_type, so that constructing a subclass yields
    // an object of that subclass.
    return create_object_of_type(type, PyIfElseData{std::move(pass)}).release();
  });
}

PyType_Slot if_else_slots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&if_else_new)},
};
const MethodBlock if_else_block{{}, {}, if_else_slots, {}};

}  // namespace

constinit TypeCell if_else_type{
    {"PyIfElsePass", "PyIfElsePass(requires, condition, then, otherwise, name=None)\n--\n\n", true,
     sizeof(Object<PyIfElseData>), &dealloc<PyIfElseData>, &if_else_block}};

Ref new_if_else(transform::IfElsePass pass) {
  return create_object(if_else_type, PyIfElseData{std::move(pass)});
}

// The borrow is a temporary that lives to the end of the return expression, so the pass is copied
// out before the borrow ends.
transform::IfElsePass if_else_of(PyObject* object, const char* param) {
  return borrow_ref<PyIfElseData>(if_else_type, object, param)->pass;
}

}  // namespace vk::py
