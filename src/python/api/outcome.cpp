// PyTransformationOutcome: construction, `nothing`, the three read-write attributes, and the
// Python forms of a run result.
#include "api/outcome.h"

#include <utility>

#include "api/analysis_cache.h"
#include "api/enums.h"
#include "api/model.h"
#include "frame/args.h"
#include "frame/convert.h"

namespace vk::py {
namespace {

using transform::ActionType;

// An outcome object owns a model record, an action and an optional Python object, which Python
// reads and replaces through three attributes. Models are copied at that border in both
// directions, so no caller shares the record. The setters finish converting their value before
// they take the exclusive borrow, so a bad value leaves the outcome unchanged. Results of native
// passes take another path, outcome_from_native and then outcome_into_py, where the model is moved
// along. A missing analysis is a null Ref inside and None outside.
ActionType extract_action(PyObject* object, const char* param) {
  return static_cast<ActionType>(enum_value(PyEnum::ActionType, object, param));
}

// The inverse of extract_action. Both directions cast the number directly, so the values of the
// Python enum and of ActionType must stay equal.
Ref action_to_py(ActionType action) {
  return new_enum(PyEnum::ActionType, static_cast<std::uint8_t>(action));
}

// The outcome's own record of a copy of the argument's model (the caller's record is never
// kept, so later changes to it do not reach the outcome).
std::shared_ptr<Model> model_copy(PyObject* object) {
  return std::make_shared<Model>(model_snapshot(object, "model"));
}

// Keeps a reference to the caller's object itself, not a copy: unlike the model, an analysis
// changed later by the caller is seen changed through the outcome.
Ref stored_analysis(PyObject* object) {
  if (!given(object)) return Ref{};
  return Ref::borrow(object);
}

constexpr const char* kNewParams[] = {"model", "action", "analysis"};
// Two of the three parameters are required, which is what makes `analysis` optional.
constexpr Signature kNewSig{"PyTransformationOutcome", "__new__", kNewParams, 2};

PyObject* outcome_new(PyTypeObject*, PyObject* args, PyObject* kwargs) {
  return run_entry<PyObject*>(nullptr, [&] {
    PyObject* a[3];
    parse_args_tuple(kNewSig, args, kwargs, a);
    // The model is copied before the action is looked at, so a wrong model is reported first.
    std::shared_ptr<Model> model = model_copy(a[0]);
    const ActionType action = extract_action(a[1], "action");
    PyOutcomeData data{std::move(model), stored_analysis(a[2]), action};
    return create_object(outcome_type, std::move(data)).release();
  });
}

constexpr const char* kModelParams[] = {"model"};
constexpr Signature kNothingSig{"PyTransformationOutcome", "nothing", kModelParams, 1};

// A static method, so the first parameter is not used. The model is copied here as well, although
// nothing was done to it, so the outcome and the argument can change independently.
Ref outcome_nothing(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* a[1];
  parse_args(kNothingSig, args, nargs, kwnames, a);
  PyOutcomeData data{model_copy(a[0]), Ref{}, ActionType::DidNothing};
  return create_object(outcome_type, std::move(data));
}

Ref outcome_get_model(PyObject* self, void*) {
  auto data = borrow_ref<PyOutcomeData>(outcome_type, self);
  // The getter returns a fresh copy under the borrow. Changing outcome.model in place therefore
  // alters only that copy; the changed model has to be assigned back to take effect.
  return new_model(in_body([&] { return Model(*data->model); }));
}

int outcome_set_model(PyObject* self, PyObject* value, void*) {
  // CPython calls the setter with a null value for `del`, so this must come before the value is
  // used.
  refuse_delete(value);
  std::shared_ptr<Model> copy = model_copy(value);
  // Declared after `copy` on purpose: locals are destroyed in reverse order, so the borrow ends
  // first and the swapped-out record goes after it.
  auto data = borrow_mut<PyOutcomeData>(outcome_type, self);
  std::swap(data->model, copy);  // the old record is released after the borrow
  return 0;
}

Ref outcome_get_action(PyObject* self, void*) {
  return action_to_py(borrow_ref<PyOutcomeData>(outcome_type, self)->action);
}

int outcome_set_action(PyObject* self, PyObject* value, void*) {
  refuse_delete(value);
  const ActionType action = extract_action(value, "action");
  borrow_mut<PyOutcomeData>(outcome_type, self)->action = action;
  return 0;
}

Ref outcome_get_analysis(PyObject* self, void*) {
  auto data = borrow_ref<PyOutcomeData>(outcome_type, self);
  // Hands out another reference to the stored object, so repeated reads give the same object,
  // unlike the model getter.
  return data->analysis ? data->analysis : none();
}

int outcome_set_analysis(PyObject* self, PyObject* value, void*) {
  refuse_delete(value);
  // Despite its name this starts as the new value; after the swap it holds the replaced one. It
  // lives outside the inner block so that it outlasts the borrow.
  Ref old = stored_analysis(value);
  {
    auto data = borrow_mut<PyOutcomeData>(outcome_type, self);
    std::swap(data->analysis, old);
  }
  // The replaced object is released with the borrow given back: its finaliser may run Python
  // code that reads this outcome.
  return 0;
}

PyMethodDef outcome_methods[] = {
    static_method<&outcome_nothing>("nothing", "nothing(model)\n--\n\n"),
};
PyGetSetDef outcome_properties[] = {
    property<&outcome_get_model, &outcome_set_model>("model"),
    property<&outcome_get_action, &outcome_set_action>("action"),
    property<&outcome_get_analysis, &outcome_set_analysis>("analysis"),
};
PyType_Slot outcome_slots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&outcome_new)},
};
const MethodBlock outcome_block{outcome_methods, outcome_properties, outcome_slots, {}};

}  // namespace

constinit TypeCell outcome_type{
    {"PyTransformationOutcome", "PyTransformationOutcome(model, action, analysis=None)\n--\n\n",
     false, sizeof(Object<PyOutcomeData>), &dealloc<PyOutcomeData>, &outcome_block}};

Ref new_outcome(Model model, ActionType action, Ref analysis) {
  PyOutcomeData data{std::make_shared<Model>(std::move(model)), std::move(analysis), action};
  return create_object(outcome_type, std::move(data));
}

PyOutcomeValue outcome_from_native(transform::TransformationOutcome outcome) {
  Ref analysis;
  // Converted before the model is moved out. If the conversion throws, no partly filled value is
  // returned.
  if (outcome.analysis) analysis = analysis_value_to_py(std::move(*outcome.analysis));
  return {PyOutcomeValue::Shape::Structured, std::move(outcome.model), outcome.action,
          std::move(analysis)};
}

Ref outcome_into_py(PyOutcomeValue value) {
  using Shape = PyOutcomeValue::Shape;
  if (value.shape == Shape::Structured) {
    return new_outcome(std::move(value.model), value.action, std::move(value.analysis));
  }
  Ref model = new_model(std::move(value.model));
  Ref action = action_to_py(value.action);
  // This shape has no place for an analysis, so one held in the value is dropped with it.
  if (value.shape == Shape::Tuple2) return tuple_of(std::move(model), std::move(action));
  // A 3-tuple keeps its length: with a null analysis the result is (model, action, None).
  Ref analysis = value.analysis ? std::move(value.analysis) : none();
  return tuple_of(std::move(model), std::move(action), std::move(analysis));
}

}  // namespace vk::py
