// The abstract pass classes PyTransformationPass, PyAnalysisPass and PyMetaAnalysisPass, and
// the conversions of PyPass.
#include "api/pass_convert.h"

#include <utility>

#include "api/analysis_cache.h"
#include "api/if_else.h"
#include "api/model.h"
#include "api/pass_adapters.h"
#include "api/pipeline.h"
#include "api/solution.h"
#include "frame/args.h"
#include "frame/convert.h"
#include "frame/module_add.h"

namespace vk::py {

using transform::PassKind;

namespace {

// The base classes hold nothing; subclasses keep their state in the instance dictionary.
struct PassBase {};

PyObject* base_new(PyTypeObject* type, PyObject*, PyObject*) {
  return run_entry<PyObject*>(nullptr,
                              [&] { return create_object_of_type(type, PassBase{}).release(); });
}

constexpr const char* kModelCache[] = {"model", "cache"};
constexpr const char* kSolutionCache[] = {"solution", "cache"};
constexpr const char* kPassesCache[] = {"passes", "cache"};

constexpr const char* kRunNotImplemented = "'run' method is not implemented.";

[[noreturn]] void not_implemented_error(const char* text) {
  in_body([&] { throw Raise{PyExc_NotImplementedError, text}; });
  throw PythonError{};
}

template <TypeCell& Cell, const Signature& Sig>
Ref base_run(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* a[2];
  parse_args(Sig, args, nargs, kwnames, a);
  auto receiver = borrow_ref<PassBase>(Cell, self);
  { Model dropped = model_snapshot(a[0], "model"); }
  { auto dropped = analysis_cache_of(a[1], "cache"); }
  not_implemented_error(kRunNotImplemented);
}

constexpr Signature kTransformationRunSig{"PyTransformationPass", "run", kModelCache, 2};
constexpr Signature kTransformationBackwardsSig{"PyTransformationPass", "backwards", kSolutionCache,
                                                2};
constexpr Signature kAnalysisRunSig{"PyAnalysisPass", "run", kModelCache, 2};
constexpr Signature kMetaRunSig{"PyMetaAnalysisPass", "run", kPassesCache, 2};

Ref transformation_backwards(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                             PyObject* kwnames) {
  PyObject* a[2];
  parse_args(kTransformationBackwardsSig, args, nargs, kwnames, a);
  auto receiver = borrow_ref<PassBase>(transformation_pass_type, self);
  { auto dropped = solution_of(a[0], "solution"); }
  { auto dropped = analysis_cache_of(a[1], "cache"); }
  not_implemented_error("'backwards' method is not implemented.");
}

Ref meta_run(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* a[2];
  parse_args(kMetaRunSig, args, nargs, kwnames, a);
  auto receiver = borrow_ref<PassBase>(meta_analysis_pass_type, self);
  std::vector<PyPass> passes = extract_passes(a[0], "passes");
  { auto dropped = analysis_cache_of(a[1], "cache"); }
  not_implemented_error(kRunNotImplemented);
}

template <TypeCell& Cell>
Ref base_name(PyObject* self, void*) {
  auto receiver = borrow_ref<PassBase>(Cell, self);
  not_implemented_error("'name' property is not implemented.");
}

template <TypeCell& Cell>
Ref base_empty_list(PyObject* self, void*) {
  auto receiver = borrow_ref<PassBase>(Cell, self);
  return Ref::steal(check(PyList_New(0)));
}

PyMethodDef transformation_methods[] = {
    method<&base_run<transformation_pass_type, kTransformationRunSig>>(
        "run", "run($self, model, cache)\n--\n\n"),
    method<&transformation_backwards>("backwards", "backwards($self, solution, cache)\n--\n\n"),
};
PyGetSetDef transformation_properties[] = {
    property<&base_name<transformation_pass_type>>("name"),
    property<&base_empty_list<transformation_pass_type>>("requires"),
    property<&base_empty_list<transformation_pass_type>>("invalidates"),
};
PyType_Slot transformation_slots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&base_new)},
};
const MethodBlock transformation_block{
    transformation_methods, transformation_properties, transformation_slots, {}};

PyMethodDef analysis_methods[] = {
    method<&base_run<analysis_pass_type, kAnalysisRunSig>>("run",
                                                           "run($self, model, cache)\n--\n\n"),
};
PyGetSetDef analysis_properties[] = {
    property<&base_name<analysis_pass_type>>("name"),
    property<&base_empty_list<analysis_pass_type>>("requires"),
};
PyType_Slot analysis_slots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&base_new)},
};
const MethodBlock analysis_block{analysis_methods, analysis_properties, analysis_slots, {}};

PyMethodDef meta_methods[] = {
    method<&meta_run>("run", "run($self, passes, cache)\n--\n\n"),
};
PyGetSetDef meta_properties[] = {
    property<&base_name<meta_analysis_pass_type>>("name"),
    property<&base_empty_list<meta_analysis_pass_type>>("requires"),
};
PyType_Slot meta_slots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&base_new)},
};
const MethodBlock meta_block{meta_methods, meta_properties, meta_slots, {}};

}  // namespace

constinit TypeCell transformation_pass_type{
    {"PyTransformationPass", "PyTransformationPass(*args, **kwargs)\n--\n\n", true,
     sizeof(Object<PassBase>), &dealloc<PassBase>, &transformation_block}};
constinit TypeCell analysis_pass_type{{"PyAnalysisPass", "PyAnalysisPass(*args, **kwargs)\n--\n\n",
                                       true, sizeof(Object<PassBase>), &dealloc<PassBase>,
                                       &analysis_block}};
constinit TypeCell meta_analysis_pass_type{
    {"PyMetaAnalysisPass", "PyMetaAnalysisPass(*args, **kwargs)\n--\n\n", true,
     sizeof(Object<PassBase>), &dealloc<PassBase>, &meta_block}};

namespace {
const ClassPlace kPlaces[] = {
    {38, transformation_pass_type},
    {39, analysis_pass_type},
    {40, meta_analysis_pass_type},
};
}  // namespace

PyPass extract_pass(PyObject* object, const char* param) {
  static constexpr const char* kForms[] = {"Transformation", "Analysis", "MetaAnalysis", "IfElse",
                                           "Pipeline"};
  static constexpr const char* kLabels[] = {"PyPass::Transformation", "PyPass::Analysis",
                                            "PyPass::MetaAnalysis", "PyPass::IfElse",
                                            "PyPass::Pipeline"};
  TypeCell* const cells[] = {&transformation_pass_type, &analysis_pass_type,
                             &meta_analysis_pass_type, &if_else_type, &pipeline_type};
  Ref errors[5];
  for (int i = 0; i < 5; ++i) {
    const auto kind = static_cast<PyPass::Kind>(i);
    try {
      if (!is_instance(object, *cells[i])) cast_error(object, cells[i]->name());
      if (kind == PyPass::Kind::IfElse) return PyPass{kind, Ref(), if_else_of(object, nullptr)};
      return PyPass{kind, Ref::borrow(object), std::nullopt};
    } catch (const PythonError&) {
      errors[i] = field_error(kLabels[i]);
    }
  }
  enum_extraction_error("PyPass", kForms, errors, param);
}

std::vector<PyPass> extract_passes(PyObject* object, const char* param) {
  return extract_sequence<PyPass>(object, param,
                                  [](PyObject* item) { return extract_pass(item, nullptr); });
}

PassKind pass_into_native(const PyPass& pass) {
  PyObject* object = pass.object.get();
  switch (pass.kind) {
    case PyPass::Kind::Transformation:
      check_overrides(object, transformation_pass_type, "TransformationPass",
                      {"name", "run", "backwards"});
      return PassKind(transformation_adapter(object));
    case PyPass::Kind::Analysis:
      check_overrides(object, analysis_pass_type, "AnalysisPass", {"name", "run"});
      return PassKind(analysis_adapter(object));
    case PyPass::Kind::MetaAnalysis:
      // The message says AnalysisPass for meta-analyses too.
      check_overrides(object, meta_analysis_pass_type, "AnalysisPass", {"name", "run"});
      return PassKind(meta_analysis_adapter(object));
    case PyPass::Kind::Pipeline:
      return PassKind(pipeline_adapter(object));
    case PyPass::Kind::IfElse:
      break;
  }
  return PassKind(transform::IfElsePass(*pass.if_else));
}

PyPass pass_from_native(const PassKind& pass) {
  const transform::BasePass* base = nullptr;
  PyPass::Kind kind = PyPass::Kind::Transformation;
  const char* label = "TransformationPass";
  switch (pass.tag()) {
    case PassKind::Tag::IfElse:
      return PyPass{PyPass::Kind::IfElse, Ref(), *pass.if_else()};
    case PassKind::Tag::Transformation:
      base = pass.transformation();
      break;
    case PassKind::Tag::Analysis:
      base = pass.analysis();
      kind = PyPass::Kind::Analysis;
      label = "AnalysisPass";
      break;
    case PassKind::Tag::Pipeline:
      base = pass.pipeline();
      kind = PyPass::Kind::Pipeline;
      label = "Pipeline";
      break;
    case PassKind::Tag::MetaAnalysis:
      base = pass.meta_analysis();
      kind = PyPass::Kind::MetaAnalysis;
      label = "MetaAnalysisPass";
      break;
  }
  PyObject* object = base ? adapter_object(*base) : nullptr;
  if (!object) {
    const std::string text =
        std::string("a natively implemented ") + label + " cannot be converted to PyPass";
    PyErr_SetString(PyExc_TypeError, text.c_str());
    throw PythonError{};
  }
  return PyPass{kind, Ref::borrow(object), std::nullopt};
}

Ref passes_into_py(const std::vector<PyPass>& passes) {
  return list_from(passes, [](const PyPass& pass) {
    if (pass.kind == PyPass::Kind::IfElse) return new_if_else(*pass.if_else);
    return pass.object;
  });
}

}  // namespace vk::py
