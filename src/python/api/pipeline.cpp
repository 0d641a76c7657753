// PyPipeline: construction, add and clear, the getters and texts, and the adapter through which
// a PyPipeline object stands in the framework.
#include "api/pipeline.h"

#include <optional>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "api/analysis_cache.h"
#include "api/pass_adapters.h"
#include "api/pass_convert.h"
#include "error/error.h"
#include "error/fault.h"
#include "frame/args.h"
#include "frame/collect.h"
#include "frame/convert.h"
#include "frame/messages.h"
#include "solution/solution.h"

namespace vk::py {

using transform::PassKind;
using transform::Pipeline;

namespace {

// The message of the pending exception alone (its str()), taken.
std::string take_error_message() {
  // Taking the exception also clears it, so the caller can throw a C++ error with no Python one
  // left pending. With nothing pending the message is empty.
  Ref error = take_error();
  if (!error) return {};
  // str() of the exception can itself raise, and its result may not encode as UTF-8. Either
  // failure leaves a second exception, which is cleared before the fixed text is returned.
  Ref text = Ref::steal(PyObject_Str(error.get()));
  const char* t = text ? PyUnicode_AsUTF8(text.get()) : nullptr;
  if (!t) {
    PyErr_Clear();
    return kStrFailed;
  }
  // `t` points into `text`, so the std::string has to be built here, before `text` is released.
  return t;
}

// Holds the Python object and not its pipeline, so passes added from Python after the adapter was
// made are seen by the next call. Most reads go through snapshot(), and changes through
// mutable_pipeline(), which works on the object itself.
class PipelineAdapter final : public transform::PipelinePass {
 public:
  explicit PipelineAdapter(PyObject* object) : held_(Ref::borrow(object)) {}

  std::string debug_text() const override { return held_.debug_text(); }
  std::string name() const override { return snapshot().name(); }
  std::vector<std::string> requirements() const override { return snapshot().requirements(); }
  std::unique_ptr<transform::PipelinePass> clone_box() const override {
    // The clone refers to the same Python object, so a change made through either adapter shows in
    // both.
    return std::make_unique<PipelineAdapter>(held_.object());
  }
  transform::IR run(Model model, const transform::AnalysisCache& cache,
                    const std::vector<PassKind>& top) const override {
    // The run works on a temporary copy that lives until it returns, while the borrow ended inside
    // snapshot(). Python code in a pass can therefore change the object without disturbing the
    // passes being run.
    return snapshot().run(std::move(model), cache, top);
  }
  Solution backwards(Solution solution, const transform::IR& top,
                     const std::vector<transform::LogElement>& components) const override {
    // Declared outside the try so that only the borrow and copy are covered: a PythonError from a
    // pass's own backwards passes through unchanged. A failed borrow becomes an internal error
    // here, where snapshot() would call fault().
    std::optional<Pipeline> copy;
    try {
      copy.emplace(borrow_ref<PyPipelineData>(pipeline_type, held_.object())->pipeline);
    } catch (const PythonError&) {
      throw err::internal(take_error_message());
    }
    return copy->backwards(std::move(solution), top, components);
  }
  // The Python methods work on the object itself; these serve callers of the interface.
  void clear() override {
    mutable_pipeline([](Pipeline& p) { p.clear(); });
  }
  void add(PassKind pass) override {
    mutable_pipeline([&](Pipeline& p) { p.add(std::move(pass)); });
  }
  transform::NameSet satisfies() const override { return snapshot().satisfies(); }
  std::string format_passes() const override { return snapshot().format_passes(); }
  std::size_t len() const override { return snapshot().len(); }
  std::vector<PassKind> passes() const override { return snapshot().passes(); }
  // Points at a member of this adapter, so the result must not outlive it.
  const transform::ForeignValue* as_any() const noexcept override { return &held_; }
  // Reading the object runs no Python code; what it holds decides.
  bool self_contained() const override { return snapshot().self_contained(); }

 private:
  // A copy of the object's pipeline as it is now.
  Pipeline snapshot() const {
    // The borrow lasts just for the copy. If it is refused, the Python exception is taken and its
    // text goes to fault(), so no PythonError leaves the interface methods that read through here.
    try {
      return borrow_ref<PyPipelineData>(pipeline_type, held_.object())->pipeline;
    } catch (const PythonError&) {
      fault(take_error_message());
    }
  }
  // Applies `change` to the object's own pipeline under an exclusive borrow that lasts until
  // `change` returns. A PythonError from `change` itself also ends in fault().
  template <class F>
  void mutable_pipeline(F&& change) {
    try {
      auto data = borrow_mut<PyPipelineData>(pipeline_type, held_.object());
      change(data->pipeline);
    } catch (const PythonError&) {
      fault(take_error_message());
    }
  }

  PyForeignValue held_;
};

// ---- cycles ----

// The PyPipeline objects a pass runs directly (itself, or an if-else pass's branches).
void pipeline_objects(const PassKind& pass, std::vector<PyObject*>& out) {
  // Appends borrowed pointers. A natively built pipeline has no object and adds nothing.
  if (const transform::PipelinePass* p = pass.pipeline()) {
    if (PyObject* object = adapter_object(*p)) out.push_back(object);
  } else if (const transform::IfElsePass* branch = pass.if_else()) {
    if (PyObject* object = adapter_object(branch->then_branch())) out.push_back(object);
    if (PyObject* object = adapter_object(branch->otherwise_branch())) out.push_back(object);
  }
}

// Whether running `pass` would reach the pipeline object `target`, through nested pipelines
// and if-else branches. Objects held elsewhere are skipped (they cannot be read now).
bool reaches(const PassKind& pass, PyObject* target) {
  // Depth-first search with its own stack. With target A and a pass B that holds an if-else over C
  // and D, where D holds A: B is popped and pushes C and D, D is popped and pushes A, and A
  // matches.
  std::vector<PyObject*> pending;
  pipeline_objects(pass, pending);
  std::unordered_set<PyObject*> seen;
  while (!pending.empty()) {
    PyObject* object = pending.back();
    pending.pop_back();
    // Must come before the borrow test: pipeline_add holds the target exclusively while it
    // searches, so that test would skip it.
    if (object == target) return true;
    // A pipeline reached by several routes is expanded once, which also ends the search on a cycle
    // that does not pass through the target.
    if (!seen.insert(object).second) continue;
    // The payload below is read without taking a borrow, so this test and the thread test stand in
    // for the checks a borrow would make.
    if (head_of(object).borrow < 0) continue;
    if (head_of(object).owner_thread != current_thread()) continue;
    for (const PassKind& inner : payload<PyPipelineData>(object).pipeline.pass_list()) {
      pipeline_objects(inner, pending);
    }
  }
  return false;
}

// ---- the class ----

constexpr const char* kNewParams[] = {"passes", "name"};
// The 1 counts the required parameters: `passes` must be given, `name` may be left out.
constexpr Signature kNewSig{"PyPipeline", "__new__", kNewParams, 1};

std::vector<PassKind> natives_of(const std::vector<PyPass>& passes) {
  return try_collect<PassKind>(passes, [](const PyPass& p) { return pass_into_native(p); });
}

// No cycle check is needed here, unlike in add: the new object does not exist until its passes are
// converted, so none of them can contain it. It is created with the `type` passed in, so a
// subclass gets instances of its own type.
PyObject* pipeline_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  return run_entry<PyObject*>(nullptr, [&] {
    PyObject* a[2];
    parse_args_tuple(kNewSig, args, kwargs, a);
    std::vector<PyPass> passes = extract_passes(a[0], "passes");
    std::optional<std::string> name;
    if (given(a[1])) name = extract_str(a[1], "name");
    Pipeline pipeline = in_body([&] { return Pipeline(natives_of(passes), std::move(name)); });
    return create_object_of_type(type, PyPipelineData{std::move(pipeline)}).release();
  });
}

constexpr const char* kPassParams[] = {"pass"};
constexpr Signature kAddSig{"PyPipeline", "add", kPassParams, 1};

Ref pipeline_add(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* a[1];
  parse_args(kAddSig, args, nargs, kwnames, a);
  // Held until the method returns, so the cycle check and the change see the same pipeline.
  auto data = borrow_mut<PyPipelineData>(pipeline_type, self);
  PyPass pass = extract_pass(a[0], "pass");
  in_body([&] {
    PassKind native = pass_into_native(pass);
    // Adding the pipeline itself fails on reading it (it is held for the change); a pipeline
    // that contains this one further down would make runs and texts recurse without end.
    if (pass.object.get() != self && reaches(native, self)) {
      // Thrown before the pipeline is touched, so a refused add changes nothing. If q already
      // holds p, p.add(q) ends here. This pipeline's name is read through `data`, since its object
      // is already held.
      throw err::compilation("Pipeline '" + data->pipeline.name() +
                             "' cannot contain itself through pass '" + native.name() + "'.");
    }
    data->pipeline.add(std::move(native));
  });
  return none();
}

Ref pipeline_clear(PyObject* self, PyObject*) {
  auto data = borrow_mut<PyPipelineData>(pipeline_type, self);
  in_body([&] { data->pipeline.clear(); });
  return none();
}

Py_ssize_t pipeline_len(PyObject* self) {
  auto data = borrow_ref<PyPipelineData>(pipeline_type, self);
  return static_cast<Py_ssize_t>(data->pipeline.len());
}

Ref pipeline_name(PyObject* self, void*) {
  return to_py(borrow_ref<PyPipelineData>(pipeline_type, self)->pipeline.name());
}

// Builds a new list on each call, so editing the list leaves the pipeline alone, though the
// objects in it are the passes themselves. Only if-else passes come back as new objects. One
// natively built pass makes the whole getter raise TypeError.
Ref pipeline_passes(PyObject* self, void*) {
  auto data = borrow_ref<PyPipelineData>(pipeline_type, self);
  std::vector<PassKind> copies = in_body([&] { return data->pipeline.passes(); });
  std::vector<PyPass> passes =
      try_collect<PyPass>(copies, [](const PassKind& pass) { return pass_from_native(pass); });
  return passes_into_py(passes);
}

Ref pipeline_requires(PyObject* self, void*) {
  auto data = borrow_ref<PyPipelineData>(pipeline_type, self);
  return list_from(data->pipeline.required().keys(),
                   [](const std::string& name) { return to_py(name); });
}

Ref pipeline_satisfies(PyObject* self, void*) {
  auto data = borrow_ref<PyPipelineData>(pipeline_type, self);
  // Owned by a Ref from the start, so a failure while adding a name releases the half-filled set.
  // PySet_Add takes its own reference, and `item` drops its one each round.
  Ref set = Ref::steal(check(PySet_New(nullptr)));
  for (const std::string& name : data->pipeline.satisfies().keys()) {
    Ref item = to_py(name);
    if (PySet_Add(set.get(), item.get()) < 0) throw PythonError{};
  }
  return set;
}

Ref pipeline_str(PyObject* self) {
  auto data = borrow_ref<PyPipelineData>(pipeline_type, self);
  return to_py(in_body([&] { return data->pipeline.display_text(); }));
}

Ref pipeline_repr(PyObject* self) {
  auto data = borrow_ref<PyPipelineData>(pipeline_type, self);
  return to_py(in_body([&] { return data->pipeline.debug_text(); }));
}

PyMethodDef pipeline_methods[] = {
    method<&pipeline_add>("add", "add($self, pass)\n--\n\n"),
    method_noargs<&pipeline_clear>("clear", "clear($self)\n--\n\n"),
};
PyGetSetDef pipeline_properties[] = {
    property<&pipeline_name>("name"),
    property<&pipeline_passes>("passes"),
    property<&pipeline_requires>("requires"),
    property<&pipeline_satisfies>("satisfies"),
};
PyType_Slot pipeline_slots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&pipeline_new)},
    slot<Py_mp_length, &pipeline_len>(),
    slot<Py_tp_str, &pipeline_str>(),
    slot<Py_tp_repr, &pipeline_repr>(),
};
const MethodBlock pipeline_block{pipeline_methods, pipeline_properties, pipeline_slots, {}};

}  // namespace

// constinit has the compiler reject any initializer that needs run-time work, so the cell is ready
// before dynamic initialization in other source files can refer to it.
constinit TypeCell pipeline_type{{"PyPipeline", "PyPipeline(passes, name=None)\n--\n\n", true,
                                  sizeof(Object<PyPipelineData>), &dealloc<PyPipelineData>,
                                  &pipeline_block}};

// Makes a plain PyPipeline, whereas pipeline_new follows the requested type.
Ref new_pipeline(Pipeline pipeline) {
  return create_object(pipeline_type, PyPipelineData{std::move(pipeline)});
}

// Does not check the object's type; pass_into_native calls it only for the Pipeline kind, which
// extract_pass gives after an instance check.
std::unique_ptr<transform::PipelinePass> pipeline_adapter(PyObject* object) {
  return std::make_unique<PipelineAdapter>(object);
}

}  // namespace vk::py
