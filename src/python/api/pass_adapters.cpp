// The adapters of passes written in Python: each holds one reference to its object and reads
// it afresh on every operation.
#include "api/pass_adapters.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "api/analysis_cache.h"
#include "api/enums.h"
#include "api/model.h"
#include "api/pass_convert.h"
#include "api/solution.h"
#include "error/error.h"
#include "error/fault.h"
#include "frame/args.h"
#include "frame/call.h"
#include "frame/convert.h"
#include "frame/messages.h"

namespace vk::py {

using transform::ActionType;
using transform::AnalysisCache;
using transform::AnalysisValue;
using transform::PassKind;
using transform::TransformationOutcome;

namespace {

// Passes written in Python are made usable as framework passes: adapters override the framework's
// virtual methods and call `_run` or `_backwards` on the object they hold. Models, solutions and
// caches go over as new Python objects, and the results are read back into framework types. An
// exception raised in such a call becomes the pass's own error through calling_python, while an
// unreadable name or list of names ends in missing_method. check_overrides tests a class against
// its base, and adapter_object leads from a pass back to its Python object.
std::string qualified_type_name(PyObject* object) {
  Ref name = Ref::steal(PyType_GetQualName(Py_TYPE(object)));
  const char* text = name ? PyUnicode_AsUTF8(name.get()) : nullptr;
  if (!text) {
    PyErr_Clear();
    return kUnknownTypeName;
  }
  return text;
}

// A method the framework needs is missing or unreadable: a broken promise of the pass's class.
[[noreturn]] void missing_method(const char* attribute) {
  // The message includes the text of the pending Python error, so callers must arrive here with
  // that error still set.
  fault(std::string("no '") + attribute + "' method: " + take_error_text());
}

// Reads an attribute the framework needs.
Ref read_attribute(PyObject* object, const char* attribute) {
  Ref value = Ref::steal(PyObject_GetAttrString(object, attribute));
  if (!value) missing_method(attribute);
  return value;
}

// A name that exists but is not a str counts as missing too. The first read stays outside the try
// because read_attribute reports its own failure.
std::string read_name(PyObject* object) {
  Ref value = read_attribute(object, "name");
  try {
    return extract_str(value.get(), nullptr);
  } catch (const PythonError&) {
    missing_method("name");
  }
}

// The names are read from Python again on each call, so an attribute computed by a property may
// answer differently from one call to the next.
std::vector<std::string> read_names(PyObject* object, const char* attribute) {
  Ref value = read_attribute(object, attribute);
  try {
    return extract_sequence<std::string>(value.get(), nullptr,
                                         [](PyObject* item) { return extract_str(item, nullptr); });
  } catch (const PythonError&) {
    missing_method(attribute);
  }
}

// Sets TypeError "failed to extract field {form}.{field}" caused by the pending error and
// throws PythonError.
[[noreturn]] void field_failed(const char* form, const std::string& field) {
  // The pending error is taken away first, because Python code should not be called with an error
  // set and the next steps create a new exception.
  Ref cause = take_error();
  const std::string text = field_text(form, field);
  // The exception object is built by hand, rather than set with a plain message, so that a cause
  // can be attached before it is raised.
  Ref error = Ref::steal(PyObject_CallFunction(PyExc_TypeError, "s", text.c_str()));
  if (!error) throw PythonError{};
  // PyException_SetCause steals its reference, hence the release. PyErr_SetObject below takes a
  // reference of its own, so `error` keeps ownership of ours.
  if (cause) PyException_SetCause(error.get(), cause.release());
  PyErr_SetObject(PyExc_TypeError, error.get());
  throw PythonError{};
}

Model outcome_model(PyObject* object, const char* form, const std::string& field) {
  try {
    return model_snapshot(object, nullptr);
  } catch (const PythonError&) {
    field_failed(form, field);
  }
}

ActionType outcome_action(PyObject* object, const char* form, const std::string& field) {
  try {
    return static_cast<ActionType>(enum_value(PyEnum::ActionType, object, nullptr));
  } catch (const PythonError&) {
    field_failed(form, field);
  }
}

// None becomes no value. Anything else is wrapped as a handle to the Python object, without the
// conversion that AnalysisAdapter applies to its results.
std::optional<AnalysisValue> outcome_info(PyObject* object) {
  if (object == Py_None) return std::nullopt;
  return AnalysisValue(foreign_handle(object));
}

// Goes by attributes, not by type: an object with a suitable model, action and analysis is
// accepted. A missing attribute keeps its own AttributeError, while one of the wrong kind gets the
// field error with its name.
TransformationOutcome structured_outcome(PyObject* result) {
  constexpr const char* kForm = "PyStructuredTransformationOutcome";
  Ref model = Ref::steal(check(PyObject_GetAttrString(result, "model")));
  Model m = outcome_model(model.get(), kForm, "model");
  Ref action = Ref::steal(check(PyObject_GetAttrString(result, "action")));
  const ActionType a = outcome_action(action.get(), kForm, "action");
  Ref analysis = Ref::steal(check(PyObject_GetAttrString(result, "analysis")));
  return TransformationOutcome{std::move(m), a, outcome_info(analysis.get())};
}

TransformationOutcome tuple_outcome(PyObject* result, Py_ssize_t length, const char* form) {
  // The items read below are borrowed from the tuple, which stays alive because the caller holds
  // `result`.
  PyObject* tuple = extract_tuple(result, length, nullptr);
  Model m = outcome_model(PyTuple_GET_ITEM(tuple, 0), form, "0");
  const ActionType a = outcome_action(PyTuple_GET_ITEM(tuple, 1), form, "1");
  std::optional<AnalysisValue> info;
  // For length 2 the info stays empty, so (model, action) and (model, action, None) give the same
  // outcome.
  if (length == 3) info = outcome_info(PyTuple_GET_ITEM(tuple, 2));
  return TransformationOutcome{std::move(m), a, std::move(info)};
}

// The three forms a transformation's _run may return, tried in order.
TransformationOutcome read_outcome(PyObject* result) {
  static constexpr const char* kForms[] = {"Structured", "Tuple2", "Tuple3"};
  // One slot per form, filled as each attempt fails, so the final error can report all three. A
  // plain (model, action, info) tuple fails the first form for want of a `model` attribute and the
  // second for its length, and is then read by the third.
  Ref errors[3];
  try {
    return structured_outcome(result);
  } catch (const PythonError&) {
    errors[0] = field_error("PyTransformationOutcome::Structured");
  }
  try {
    return tuple_outcome(result, 2, "PyTransformationOutcome::Tuple2");
  } catch (const PythonError&) {
    errors[1] = field_error("PyTransformationOutcome::Tuple2");
  }
  try {
    return tuple_outcome(result, 3, "PyTransformationOutcome::Tuple3");
  } catch (const PythonError&) {
    errors[2] = field_error("PyTransformationOutcome::Tuple3");
  }
  // Reached only when no form matched. It has to throw, as there is no outcome to return.
  enum_extraction_error("PyTransformationOutcome", kForms, errors, nullptr);
}

// What every adapter shares: the object, kept as the foreign value that as_any hands out, and
// the name, requirements and debug text read from it.
template <class Base>
class Adapter : public Base {
 public:
  // Takes a reference of its own, so the object lives at least as long as the adapter.
  explicit Adapter(PyObject* object) : value_(Ref::borrow(object)) {}

  std::string debug_text() const override { return value_.debug_text(); }
  std::string name() const override { return read_name(object()); }
  std::vector<std::string> requirements() const override {
    return read_names(object(), "requires");
  }
  // Points into this adapter, so the result must not be used after the adapter is gone.
  const transform::ForeignValue* as_any() const noexcept override { return &value_; }

 protected:
  PyObject* object() const noexcept { return value_.object(); }

  // Runs a call into Python; a Python exception becomes this pass's error with its text.
  template <class F>
  auto calling_python(F&& call) const {
    // Only PythonError is translated. Other C++ exceptions, including errors already made by this
    // pass, go through unchanged.
    try {
      return std::forward<F>(call)();
    } catch (const PythonError&) {
      std::string text = take_error_text();
      // `error` comes from a base class that depends on the template parameter, so it is found
      // only when named through `this`.
      throw this->error(text);
    }
  }

 private:
  PyForeignValue value_;
};

class TransformationAdapter final : public Adapter<transform::TransformationPass> {
 public:
  using Adapter::Adapter;

  // The clone is a second adapter on the same Python object, so state kept in that object is
  // shared by all clones.
  std::unique_ptr<transform::TransformationPass> clone_box() const override {
    return std::make_unique<TransformationAdapter>(object());
  }
  std::vector<std::string> invalidates() const override {
    return read_names(object(), "invalidates");
  }

  TransformationOutcome run(Model model, const AnalysisCache& cache) const override {
    return calling_python([&] {
      Ref result;
      {
        // The model is moved into the Python object. The inner block drops this reference and the
        // cache's before the result is read; a returned model stays alive through `result`.
        Ref py_model = new_model(std::move(model));
        // The Python side may keep the object beyond this call, while `cache` is only a reference
        // from the caller, so it gets a clone.
        Ref py_cache = new_analysis_cache(cache.clone());
        result = call_method(object(), "_run", {py_model.get(), py_cache.get()});
      }
      return read_outcome(result.get());
    });
  }

  Solution backwards(Solution solution, const AnalysisCache& cache) const override {
    // Declared outside the block so that it outlives `result`. Once that reference is gone, the
    // count is 1 if Python kept nothing; a pass that stored the returned solution on itself leaves
    // it at 2 or more and gets the error below.
    std::shared_ptr<Solution> record;
    {
      // Only the Python call is wrapped. The checks after it raise the pass's error directly with
      // their own texts.
      Ref result = calling_python([&] {
        Ref py_solution = new_solution(std::move(solution));
        Ref py_cache = new_analysis_cache(cache.clone());
        return call_method(object(), "_backwards", {py_solution.get(), py_cache.get()});
      });
      // Tested first so that a wrong type gets a cast message: a `_backwards` that returns None
      // yields "'NoneType' object cannot be cast as 'PySolution'".
      if (!is_instance(result.get(), solution_type)) {
        throw error("'" + qualified_type_name(result.get()) + "' object cannot be cast as " +
                    "'PySolution'");
      }
      try {
        record = solution_unpinned(result.get(), nullptr);
      } catch (const PythonError&) {
        // The Python error is replaced by a fixed text, so it must be cleared or it would stay
        // pending behind the C++ exception.
        PyErr_Clear();
        throw error(kAlreadyMutablyBorrowed);
      }
    }
    // Python must hold the solution no longer: the record is taken, not copied.
    if (record.use_count() != 1) throw error("Solution reference leaked out of backwards scope.");
    // The count of 1 makes this the sole owner, so moving the content out empties nobody else's
    // solution.
    return std::move(*record);
  }
};

class AnalysisAdapter final : public Adapter<transform::AnalysisPass> {
 public:
  using Adapter::Adapter;

  std::unique_ptr<transform::AnalysisPass> clone_box() const override {
    return std::make_unique<AnalysisAdapter>(object());
  }

  std::optional<AnalysisValue> run(const Model& model, const AnalysisCache& cache) const override {
    return calling_python([&]() -> std::optional<AnalysisValue> {
      // The model arrives as a const reference, so Python works on a copy and cannot change the
      // one being analysed.
      Ref py_model = new_model(Model(model));
      Ref py_cache = new_analysis_cache(cache.clone());
      Ref result = call_method(object(), "_run", {py_model.get(), py_cache.get()});
      if (result.get() == Py_None) return std::nullopt;
      return analysis_value_from_py(result.get());
    });
  }
};

class MetaAnalysisAdapter final : public Adapter<transform::MetaAnalysisPass> {
 public:
  using Adapter::Adapter;

  std::unique_ptr<transform::MetaAnalysisPass> clone_box() const override {
    return std::make_unique<MetaAnalysisAdapter>(object());
  }

  std::optional<AnalysisValue> run(const std::vector<PassKind>& passes,
                                   const AnalysisCache& cache) const override {
    return calling_python([&]() -> std::optional<AnalysisValue> {
      std::vector<PyPass> py_passes;
      py_passes.reserve(passes.size());
      // Each framework pass is first given its Python-side form; the whole sequence then becomes
      // the single list passed to `_run`.
      for (const PassKind& pass : passes) py_passes.push_back(pass_from_native(pass));
      Ref list = passes_into_py(py_passes);
      Ref py_cache = new_analysis_cache(cache.clone());
      Ref result = call_method(object(), "_run", {list.get(), py_cache.get()});
      if (result.get() == Py_None) return std::nullopt;
      // The result is kept as a handle to the Python object itself, whereas AnalysisAdapter goes
      // through analysis_value_from_py.
      return AnalysisValue(foreign_handle(result.get()));
    });
  }
};

}  // namespace

// Raises RuntimeError for the first attribute, in the order given, that the object's class still
// takes from `base`. The lookup is on the class, so an attribute set only on the instance does not
// count as an override.
void check_overrides(PyObject* object, TypeCell& base, const char* label,
                     std::initializer_list<const char*> attributes) {
  Ref cls = Ref::steal(check(PyObject_GetAttrString(object, "__class__")));
  Ref cls_name = Ref::steal(check(PyObject_GetAttrString(cls.get(), "__name__")));
  const std::string name = extract_str(cls_name.get(), nullptr);
  auto* base_type = reinterpret_cast<PyObject*>(base.get());
  for (const char* attribute : attributes) {
    Ref own = Ref::steal(check(PyObject_GetAttrString(cls.get(), attribute)));
    Ref inherited = Ref::steal(check(PyObject_GetAttrString(base_type, attribute)));
    // Compares identity: a function that is merely inherited is the same object on both classes.
    // An override made in a class between the two differs from the base and is accepted.
    if (own.get() == inherited.get()) {
      const std::string text =
          name + " is not a valid " + label + ": must override '" + attribute + "'";
      PyErr_SetString(PyExc_RuntimeError, text.c_str());
      throw PythonError{};
    }
  }
}

// Only wraps the object. The override test is a separate call and is not made here.
std::unique_ptr<transform::TransformationPass> transformation_adapter(PyObject* object) {
  return std::make_unique<TransformationAdapter>(object);
}

std::unique_ptr<transform::AnalysisPass> analysis_adapter(PyObject* object) {
  return std::make_unique<AnalysisAdapter>(object);
}

std::unique_ptr<transform::MetaAnalysisPass> meta_analysis_adapter(PyObject* object) {
  return std::make_unique<MetaAnalysisAdapter>(object);
}

PyObject* adapter_object(const transform::BasePass& pass) noexcept {
  // dynamic_cast of a null pointer gives null, so a pass without a foreign value and one with
  // another kind of it both return nullptr. The object returned is borrowed from the pass; a
  // caller that keeps it longer needs its own reference.
  const auto* held = dynamic_cast<const PyForeignValue*>(pass.as_any());
  return held ? held->object() : nullptr;
}

}  // namespace vk::py
