// The conversions of PyPass.
#include "api/pass_convert.h"

#include <utility>

#include "api/abstract_passes.h"
#include "api/if_else.h"
#include "api/pass_adapters.h"
#include "api/pipeline.h"
#include "frame/args.h"
#include "frame/convert.h"

namespace vk::py {

using transform::PassKind;

// Tries the forms by index: `i` is cast to PyPass::Kind and also picks the label, type cell and
// error slot, so the tables here must keep the order of that enum. For an if-else object the first
// three casts fail and i = 3 returns.
PyPass extract_pass(PyObject* object, const char* param) {
  static constexpr const char* kForms[] = {"Transformation", "Analysis", "MetaAnalysis", "IfElse",
                                           "Pipeline"};
  static constexpr const char* kLabels[] = {"PyPass::Transformation", "PyPass::Analysis",
                                            "PyPass::MetaAnalysis", "PyPass::IfElse",
                                            "PyPass::Pipeline"};
  TypeCell* const cells[] = {&transformation_pass_type, &analysis_pass_type,
                             &meta_analysis_pass_type, &if_else_type, &pipeline_type};
  // One slot per failed form. They are used only when all five fail; a later match drops them.
  Ref errors[5];
  for (int i = 0; i < 5; ++i) {
    const auto kind = static_cast<PyPass::Kind>(i);
    // Only a PythonError moves on to the next form. One thrown by if_else_of counts as the IfElse
    // form's failure in the same way as a failed cast.
    try {
      if (!is_instance(object, *cells[i])) cast_error(object, cells[i]->name());
      // An if-else pass is kept by value with `object` left empty, so code that reads `object` has
      // to look at `kind` first.
      if (kind == PyPass::Kind::IfElse) return PyPass{kind, Ref(), if_else_of(object, nullptr)};
      return PyPass{kind, Ref::borrow(object), std::nullopt};
    } catch (const PythonError&) {
      errors[i] = field_error(kLabels[i]);
    }
  }
  enum_extraction_error("PyPass", kForms, errors, param);
}

// Items get a null `param`, since the name belongs to the argument as a whole and is given to
// extract_sequence.
std::vector<PyPass> extract_passes(PyObject* object, const char* param) {
  return extract_sequence<PyPass>(object, param,
                                  [](PyObject* item) { return extract_pass(item, nullptr); });
}

// The adapters make no check of their own, so check_overrides has to run before each of the three
// Python-written kinds is wrapped. A Pipeline needs no such check: its adapter reads the
// PyPipeline's payload instead of calling overridden methods.
PassKind pass_into_native(const PyPass& pass) {
  // Null for an if-else pass, whose case breaks out of the switch without using it.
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
  // Relies on `if_else` being set whenever `kind` is IfElse, as extract_pass and pass_from_native
  // both ensure.
  return PassKind(transform::IfElsePass(*pass.if_else));
}

PyPass pass_from_native(const PassKind& pass) {
  const transform::BasePass* base = nullptr;
  // The starting values of `kind` and `label` are those of a transformation, which is why that
  // case sets only `base`.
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
  // Null for a node built natively, which has no Python object to give back; `label` serves only
  // the message below.
  PyObject* object = base ? adapter_object(*base) : nullptr;
  if (!object) {
    const std::string text =
        std::string("a natively implemented ") + label + " cannot be converted to PyPass";
    PyErr_SetString(PyExc_TypeError, text.c_str());
    throw PythonError{};
  }
  // A new reference to the very object the adapter was made from, so a pass keeps its identity
  // from Python to a node and back.
  return PyPass{kind, Ref::borrow(object), std::nullopt};
}

Ref passes_into_py(const std::vector<PyPass>& passes) {
  return list_from(passes, [](const PyPass& pass) {
    if (pass.kind == PyPass::Kind::IfElse) return new_if_else(*pass.if_else);
    return pass.object;
  });
}

}  // namespace vk::py
