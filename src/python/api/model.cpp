// PyModel: construction, properties and live views, editing, analysis, encoding, capsules and
// texts.
#include "api/model.h"

#include <cstdint>
#include <new>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "api/bounds.h"
#include "api/constraint.h"
#include "api/constraint_collection.h"
#include "api/encoding.h"
#include "api/enums.h"
#include "api/environment.h"
#include "api/expression.h"
#include "api/model_metadata.h"
#include "api/model_specs.h"
#include "api/pins.h"
#include "api/solution.h"
#include "api/solution_views.h"
#include "api/variable.h"
#include "codec/convert.h"
#include "codec/out_of_memory.h"
#include "error/interrupt.h"
#include "evaluation/evaluation.h"
#include "frame/args.h"
#include "frame/capsule.h"
#include "frame/convert.h"
#include "text/expr_print.h"
#include "text/model_listing.h"

namespace vk::py {
namespace {

// _to_capsule writes these names and _from_capsule asks for them, so both directions must keep
// using the same constants.
constexpr const char* kModelCapsule = "builtins.capsule.PyModel";
constexpr const char* kMetadataCapsule = "builtins.capsule.PyModelMetadata";

// The borrow of the Python object ends with this statement; the returned Held is what keeps the
// record for the caller. Readers therefore store it in a local for as long as they use the model.
Held<Model> record_of(PyObject* self) {
  return Held<Model>(self, borrow_ref<PyModelData>(model_type, self)->model);
}

// Takes the handles as they are. new_model passes a fresh record and table, while
// model_from_capsule passes existing ones, which the new object then shares.
Ref wrap(PyModelData data) { return create_object(model_type, std::move(data)); }

// A copy of what a PyExpression argument stands for, taken before the model is changed, so
// that the model's own objective view may be passed. A long store's copy answers a stop.
Expression expression_copy(PyObject* object, const char* param) {
  // The hold on the source ends when this function returns, so callers can copy first and then
  // open the same record for change.
  const auto source = expression_of(object, param);
  return in_body([&] { return Expression(*source); });
}

// ---- construction ----

constexpr const char* kNewParams[] = {"name", "sense", "env"};
// All three arguments must be passed, although name and env may be None: PyModel("m", sense, None)
// is accepted, PyModel("m", sense) is not.
constexpr Signature kNewSig{"PyModel", "__new__", kNewParams, 3};

// The requested type is ignored, since new_model creates the object from model_type. run_entry
// guards the call here because this function goes into the slot table without a wrapper.
PyObject* model_new(PyTypeObject*, PyObject* args, PyObject* kwargs) {
  return run_entry<PyObject*>(nullptr, [&] {
    PyObject* a[3];
    parse_args_tuple(kNewSig, args, kwargs, a);
    std::optional<std::string> name;
    if (a[0] != Py_None) name = extract_str(a[0], "name");
    const Sense sense = extract_sense(a[1], "sense");
    std::optional<ArcEnv> env;
    if (a[2] != Py_None) env = environment_of(a[2], "env");
    // The environment is looked up only after all arguments have been converted, so a bad name or
    // sense fails before any new environment is made.
    Model model = in_body([&] {
      // Without an environment: the active one, else a new one; no error either way.
      if (!env) env = active_env_if_any();
      if (!env) return Model::new_with_new_environment(std::move(name), sense);
      return Model::make(std::move(name), sense, std::move(*env));
    });
    return new_model(std::move(model)).release();
  });
}

// ---- properties ----

Ref model_get_name(PyObject* self, void*) { return to_py(record_of(self)->name); }

// The value is converted before the mutable borrow is taken, so a failed conversion leaves the
// model as it was. Python calls a setter with a null value for `del m.name`, which refuse_delete
// has to catch before extract_str reads it.
int model_set_name(PyObject* self, PyObject* value, void*) {
  refuse_delete(value);
  std::string name = extract_str(value, "name");
  // The writers in this file share this order: the exclusive borrow of the object first, then a
  // Changing on what is written, and only then the write.
  auto data = borrow_mut<PyModelData>(model_type, self);
  const Changing<Model> model(*data->model);
  model->name = std::move(name);
  return 0;
}

Ref model_get_sense(PyObject* self, void*) { return to_py(record_of(self)->sense); }

int model_set_sense(PyObject* self, PyObject* value, void*) {
  refuse_delete(value);
  const Sense sense = extract_sense(value, "sense");
  auto data = borrow_mut<PyModelData>(model_type, self);
  const Changing<Model> model(*data->model);
  model->sense = sense;
  return 0;
}

Ref model_environment(PyObject* self, void*) {
  return new_environment(record_of(self)->environment);
}

// Hands the shared record to the view instead of copying the objective, so edits through
// `m.objective` act on this model.
Ref model_get_objective(PyObject* self, void*) { return objective_view(record_of(self).shared()); }

int model_set_objective(PyObject* self, PyObject* value, void*) {
  refuse_delete(value);
  // `m.objective += t` ends by assigning the objective view to itself: nothing to copy, and
  // a copy would make a loop of such additions quadratic.
  if (expression_of(value, "obj").get() == &record_of(self)->objective) {
    // Taken only for its check and dropped at once, so that assigning the objective to itself
    // meets the same borrow conflict as any other assignment.
    borrow_mut<PyModelData>(model_type, self);
    return 0;
  }
  // The copy is complete before the exclusive borrow and the Changing begin, so no hold on the
  // source is left when the objective is replaced.
  Expression copy = expression_copy(value, "obj");
  auto data = borrow_mut<PyModelData>(model_type, self);
  const Changing<Model> model(*data->model);
  // An assignment carries no sense, so nullopt is passed, just as set_objective does when its
  // sense is left out.
  in_body([&] { model->set_objective_expression(std::move(copy), std::nullopt); });
  return 0;
}

// The collection shares the model's record, so constraints added through the view land in this
// model.
Ref model_get_constraints(PyObject* self, void*) {
  return collection_view_of_model(record_of(self).shared());
}

int model_set_constraints(PyObject* self, PyObject* value, void*) {
  refuse_delete(value);
  // Copied first, so that the model's own constraints view may be assigned.
  ConstraintCollection copy = collection_copy_of(value, "coll");
  auto data = borrow_mut<PyModelData>(model_type, self);
  const Changing<Model> model(*data->model);
  in_body([&] { model->set_constraints(std::move(copy)); });
  return 0;
}

// The metadata table belongs to the Python object's payload and not to the core model, so it is
// read through the borrow and not through record_of.
Ref model_get_metadata(PyObject* self, void*) {
  return new_metadata_view(borrow_ref<PyModelData>(model_type, self)->metadata);
}

int model_set_metadata(PyObject* self, PyObject* value, void*) {
  refuse_delete(value);
  // Declared before `data` on purpose: locals are destroyed in reverse order, so the old table,
  // swapped into this variable, is released only after the borrow is gone.
  std::shared_ptr<ModelMetadata> table = metadata_of(value, "metadata");
  auto data = borrow_mut<PyModelData>(model_type, self);
  // The old table is released after the borrow ends: its objects' finalisers may run code.
  std::swap(data->metadata, table);
  return 0;
}

Ref model_num_variables(PyObject* self, void*) {
  auto model = record_of(self);
  return to_py(in_body([&] { return model->num_variables(); }));
}

Ref model_num_constraints(PyObject* self, void*) {
  return to_py(static_cast<std::uint64_t>(record_of(self)->constraints.size()));
}

// ---- editing ----

constexpr const char* kAddVariableParams[] = {"name", "vtype", "lower", "upper"};

// One body serves both methods. kFallback picks the name used in argument errors and, at compile
// time, the core call; parsing and bounds are handled identically.
template <bool kFallback>
Ref add_variable_impl(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr Signature kSig{
      "PyModel", kFallback ? "add_variable_with_fallback" : "add_variable", kAddVariableParams, 1};
  PyObject* a[4];
  parse_args(kSig, args, nargs, kwnames, a);
  // The borrow comes before the conversions here, so a borrow conflict is reported ahead of a bad
  // name, type or bound.
  auto data = borrow_mut<PyModelData>(model_type, self);
  const std::string name = extract_str(a[0], "name");
  const Vtype vtype = given(a[1]) ? extract_vtype(a[1], "vtype") : Vtype::Binary;
  // Tests for a null slot and not with given(), so an explicit None still reaches extract_side and
  // is not mistaken for a bound that was left out.
  const BoundSideSpec lower = a[2] ? extract_side(a[2]) : BoundSideSpec::not_given();
  const BoundSideSpec upper = a[3] ? extract_side(a[3]) : BoundSideSpec::not_given();
  const bool none_given =
      lower.kind == BoundSideSpec::Kind::NotGiven && upper.kind == BoundSideSpec::Kind::NotGiven;
  // Only when both sides are left out is the spec absent. With lower=0 alone, the spec holds 0 for
  // the lower side and "not given" for the upper one.
  const BoundSpec spec = none_given ? BoundSpec::absent() : BoundSpec::of(lower, upper);
  // The model is const because the variable is added to its environment; that is also why Changing
  // below covers the environment and not the model.
  const Model& model = *data->model;
  const Changing<const ArcEnv> env(model.environment);
  return new_variable(in_body([&] {
    if constexpr (kFallback) {
      return model.add_variable_with_fallback(name, vtype, spec);
    } else {
      return model.add_variable(name, vtype, spec);
    }
  }));
}

constexpr const char* kAddConstraintParams[] = {"constraint", "name"};

// The name is converted before the change begins, so a bad name adds nothing. The argument stays
// borrowed until the call returns, and the model receives a copy of it, leaving the caller's
// constraint object separate.
Ref model_add_constraint(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                         PyObject* kwnames) {
  static constexpr Signature kSig{"PyModel", "add_constraint", kAddConstraintParams, 1};
  PyObject* a[2];
  parse_args(kSig, args, nargs, kwnames, a);
  auto data = borrow_mut<PyModelData>(model_type, self);
  const auto constraint = constraint_of(a[0], "constraint");
  std::optional<std::string> name;
  if (given(a[1])) name = extract_str(a[1], "name");
  const Changing<Model> model(*data->model);
  in_body([&] { model->add_constraint(Constraint(*constraint), std::move(name)); });
  return none();
}

constexpr const char* kExpressionParams[] = {"expression"};
constexpr const char* kSetObjectiveParams[] = {"expression", "sense"};
constexpr const char* kSenseParams[] = {"sense"};
constexpr const char* kNameParams[] = {"name"};

// Adding the model's own objective is allowed: with the objective 2x, the copy holds 2x, and
// adding it gives 4x. Adding the view directly would read terms while they are being changed.
Ref model_add_objective(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                        PyObject* kwnames) {
  static constexpr Signature kSig{"PyModel", "add_objective", kExpressionParams, 1};
  PyObject* a[1];
  parse_args(kSig, args, nargs, kwnames, a);
  auto data = borrow_mut<PyModelData>(model_type, self);
  Expression copy = expression_copy(a[0], "expression");
  const Changing<Model> model(*data->model);
  in_body([&] { model->add_to_objective(copy); });
  return none();
}

// Both arguments are converted before Changing starts, so a bad sense leaves the old objective in
// place. Expression and sense then go to the core in one call.
Ref model_set_objective_method(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                               PyObject* kwnames) {
  static constexpr Signature kSig{"PyModel", "set_objective", kSetObjectiveParams, 1};
  PyObject* a[2];
  parse_args(kSig, args, nargs, kwnames, a);
  auto data = borrow_mut<PyModelData>(model_type, self);
  Expression copy = expression_copy(a[0], "expression");
  std::optional<Sense> sense;
  if (given(a[1])) sense = extract_sense(a[1], "sense");
  const Changing<Model> model(*data->model);
  in_body([&] { model->set_objective_expression(std::move(copy), sense); });
  return none();
}

// Does the work of the `sense` setter, except that it borrows before converting, so a borrow
// conflict wins over a bad sense.
Ref model_set_sense_method(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                           PyObject* kwnames) {
  static constexpr Signature kSig{"PyModel", "set_sense", kSenseParams, 1};
  PyObject* a[1];
  parse_args(kSig, args, nargs, kwnames, a);
  auto data = borrow_mut<PyModelData>(model_type, self);
  const Sense sense = extract_sense(a[0], "sense");
  const Changing<Model> model(*data->model);
  model->sense = sense;
  return none();
}

// Only reads the model, so a shared hold is enough. It is kept in a local because the lookup and
// the creation of the variable object both happen in the return statement.
Ref model_get_variable(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr Signature kSig{"PyModel", "get_variable", kNameParams, 1};
  PyObject* a[1];
  parse_args(kSig, args, nargs, kwnames, a);
  auto model = record_of(self);
  const std::string name = extract_str(a[0], "name");
  return new_variable(in_body([&] { return model->get_variable(name); }));
}

// The list is a snapshot: the references are gathered into a vector first, and variables added
// later do not appear in it.
Ref model_variables(PyObject* self, PyObject*) {
  auto model = record_of(self);
  std::vector<VarRef> vars = in_body([&] { return model->variables_iter(); });
  // Moved into the objects: no count of the environment is taken and dropped per variable.
  return list_from(vars, [](VarRef& v) { return new_variable(std::move(v)); });
}

Ref model_vtypes(PyObject* self, PyObject*) {
  auto model = record_of(self);
  std::vector<Vtype> types = in_body([&] { return model->unique_vtypes(); });
  return list_from(types, [](Vtype v) { return to_py(v); });
}

// ---- analysis ----

constexpr const char* kSpecsParams[] = {"specs"};
constexpr const char* kSubstituteParams[] = {"target", "replacement"};
constexpr const char* kSolutionParams[] = {"solution"};
// Shared by evaluate_sample and violated_constraints, which both take a single sample view.
constexpr const char* kSampleParams[] = {"sample"};
constexpr const char* kOtherParams[] = {"other"};

Ref model_get_specs(PyObject* self, PyObject*) {
  auto model = record_of(self);
  return new_specs(in_body([&] { return model->get_specs(); }));
}

Ref model_satisfies(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr Signature kSig{"PyModel", "satisfies", kSpecsParams, 1};
  PyObject* a[1];
  parse_args(kSig, args, nargs, kwnames, a);
  auto model = record_of(self);
  const Specs required = specs_of(a[0], "specs");
  return to_py(in_body([&] { return model->satisfies(required); }));
}

// Model and solution are both held until the result is built. The evaluation goes into a new
// solution object, and the one passed in is only read.
Ref model_evaluate(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr Signature kSig{"PyModel", "evaluate", kSolutionParams, 1};
  PyObject* a[1];
  parse_args(kSig, args, nargs, kwnames, a);
  auto model = record_of(self);
  const auto solution = solution_of(a[0], "solution");
  return new_solution(in_body([&] { return vk::evaluate(*model, *solution); }));
}

// The kind is checked first so that the cast error can name PySampleView. What comes back is the
// solution that owns the sample together with an index into it, not a copy of the values.
HeldSample sample_arg(PyObject* object) {
  if (!is_sample_view(object)) cast_error(object, "PySampleView", "sample");
  return sample_of_view(object);
}

// The evaluated sample is put into a solution of its own. For a view at index 7 of the argument,
// the core reads index 7, but the returned view uses index 0 of the new solution.
Ref model_evaluate_sample(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                          PyObject* kwnames) {
  static constexpr Signature kSig{"PyModel", "evaluate_sample", kSampleParams, 1};
  PyObject* a[1];
  parse_args(kSig, args, nargs, kwnames, a);
  auto model = record_of(self);
  const HeldSample sample = sample_arg(a[0]);
  // A view whose sample is gone fails in the core with IndexError rather than reading past
  // the solution.
  auto result = in_body([&] {
    return std::make_shared<Solution>(vk::evaluate_sample(*model, *sample.solution, sample.index));
  });
  return new_result_view(std::move(result), 0);
}

// The constraints found are handed to a new collection, so this is not a live view like the
// `constraints` property.
Ref model_violated_constraints(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                               PyObject* kwnames) {
  static constexpr Signature kSig{"PyModel", "violated_constraints", kSampleParams, 1};
  PyObject* a[1];
  parse_args(kSig, args, nargs, kwnames, a);
  auto model = record_of(self);
  const HeldSample sample = sample_arg(a[0]);
  return new_collection(
      in_body([&] { return vk::violated_constraints(*model, *sample.solution, sample.index); }));
}

// Tries each accepted form again only to collect the reason it fails, then raises one error
// listing both. The order of kForms must match the order of `errors`, since names and reasons are
// paired by position.
[[noreturn]] void replacement_error(PyObject* object) {
  static constexpr const char* kForms[] = {"Expr", "Var"};
  Ref errors[] = {
      form_error("Replacement::Expr", [&] { borrow_ref<PyExprData>(expression_type, object); }),
      form_error("Replacement::Var", [&] { borrow_ref<PyVarData>(variable_type, object); }),
  };
  enum_extraction_error("Replacement", kForms, errors, "replacement");
}

// The replacement as an expression of its own: an expression's copy, or 1.0 times a variable.
Expression replacement_of(PyObject* object) {
  // The class must match and the borrow count must not be negative. An object of the right class
  // with a negative count falls through to replacement_error, which reports the failed borrow as
  // that form's reason. No parameter name is needed for the copy, as the kind is already known.
  if (is_instance(object, expression_type) && head_of(object).borrow >= 0) {
    return expression_copy(object, nullptr);
  }
  if (is_instance(object, variable_type) && head_of(object).borrow >= 0) {
    VarRef v = variable_of(object, nullptr);
    return in_body([&] { return Expression::from_variable(v); });
  }
  replacement_error(object);
}

// Target and replacement are both taken out of their Python objects before the change begins, so a
// wrong argument leaves the model untouched.
Ref model_substitute(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr Signature kSig{"PyModel", "substitute", kSubstituteParams, 2};
  PyObject* a[2];
  parse_args(kSig, args, nargs, kwnames, a);
  auto data = borrow_mut<PyModelData>(model_type, self);
  VarRef target = variable_of(a[0], "target");
  // Copied before the change: the model's own objective view may be the replacement.
  Expression replacement = replacement_of(a[1]);
  // Announces a change of the environment as well as of the model; the other editing methods here
  // name just one of the two.
  const Changing<Model> model(*data->model, EnvironmentToo{});
  in_body([&] { model->substitute(target, replacement); });
  return none();
}

// Both models are held for the whole comparison. The slot table has no rich comparison, so
// comparing contents goes through this method and not through ==.
Ref model_equal_contents(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                         PyObject* kwnames) {
  static constexpr Signature kSig{"PyModel", "equal_contents", kOtherParams, 1};
  PyObject* a[1];
  parse_args(kSig, args, nargs, kwnames, a);
  auto model = record_of(self);
  auto other = model_of(a[0], "other");
  return to_py(in_body([&] { return Model::equal_contents(*model, *other); }));
}

// Only the core record is hashed, so the metadata table has no influence. The value follows the
// model's present contents, and an edit can change it.
std::uint64_t hash_of(PyObject* self) {
  auto model = record_of(self);
  return in_body([&] { return codec::model_hash(*model); });
}

Ref model_hash(PyObject* self, PyObject*) { return to_py(hash_of(self)); }

// CPython reserves -1 from a hash slot to signal an error, so that value is replaced by -2. A
// 64-bit hash of 18446744073709551615 becomes -1 when cast and is returned as -2, while hash()
// gives the unsigned number itself; a hash of 5 is 5 in both.
Py_hash_t model_hash_slot(PyObject* self) {
  const auto h = static_cast<Py_hash_t>(hash_of(self));
  return h == -1 ? -2 : h;
}

// The clone is wrapped by new_model, so it starts with a new metadata table and not with that of
// the original.
Ref model_deep_clone(PyObject* self, PyObject*) {
  auto model = record_of(self);
  return new_model(in_body([&] { return model->deep_clone(); }));
}

// ---- encoding, capsules, texts ----

Ref encode_impl(const char* name, PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                PyObject* kwnames) {
  // `name` is the method the caller used, encode or its alias serialize, so argument errors
  // mention the right one.
  const codec::EncodeOptions options = parse_encode_args("PyModel", name, args, nargs, kwnames);
  auto model = record_of(self);
  Ref out;
  in_body([&] {
    try {
      // The codec asks for its output buffer once it knows the size, and the callback answers with
      // the storage of a new bytes object. The encoding is thus written straight into the result,
      // without a second copy.
      codec::encode_into(*model, options, [&out](std::size_t n) {
        // A null source leaves the bytes uninitialised, so the object may be returned only after
        // encode_into has filled it; when that throws, `out` is dropped.
        PyObject* bytes = PyBytes_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(n));
        if (bytes == nullptr && PyErr_ExceptionMatches(PyExc_MemoryError)) {
          // The codec says how many bytes the encoding needed and why.
          PyErr_Clear();
          // The codec is C++ code and expects a failed allocation as bad_alloc. Other Python
          // errors keep their form and pass through check() below.
          throw std::bad_alloc();
        }
        // Ownership is stored in `out` before the pointer is given away, so the buffer lives
        // through the encoding and is freed if it fails.
        out = Ref::steal(check(bytes));
        return PyBytes_AS_STRING(out.get());
      });
    } catch (const codec::EncodingOutOfMemory& e) {
      // Turns the codec's error back into a Python MemoryError carrying its text, which replaces
      // the one cleared above.
      throw Raise{PyExc_MemoryError, e.what()};
    }
  });
  return out;
}

Ref decode_impl(const char* name, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  // Kept in a local because the decoder reads a.data within the body. The decoded model is wrapped
  // by new_model, so it gets a new metadata table.
  const DecodeArgs a = parse_decode_args("PyModel", name, false, args, nargs, kwnames);
  return new_model(
      in_body([&] { return decoding([&] { return codec::model_from_bytes(a.data); }); }));
}

using Encoding = EncodeMethods<&encode_impl>;
using Decoding = DecodeMethods<&decode_impl>;

// Copies the two handles, not the model, and ends the borrow before any capsule is made. An object
// later built from the pair works on the same record and metadata table as this one.
Ref model_to_capsule(PyObject* self, PyObject*) {
  PyModelData data = *borrow_ref<PyModelData>(model_type, self);
  return in_body([&] {
    Ref model_capsule = make_capsule(data.model, kModelCapsule);
    Ref metadata_capsule = make_capsule(data.metadata, kMetadataCapsule);
    // The metadata capsule comes first in the pair, and model_from_capsule relies on these
    // positions.
    return tuple_of(std::move(metadata_capsule), std::move(model_capsule));
  });
}

Ref model_from_capsule(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  // Both items are checked to be capsules before either is opened, so a pair with one wrong item
  // fails before any handle is taken.
  PyObject* pair = extract_tuple(capsule_argument("PyModel", args, nargs, kwnames), 2, "capsule");
  PyObject* metadata_capsule = checked_capsule(PyTuple_GET_ITEM(pair, 0));
  PyObject* model_capsule = checked_capsule(PyTuple_GET_ITEM(pair, 1));
  // The model capsule is read first.
  auto model = capsule_handle<Model>(model_capsule, kModelCapsule);
  auto metadata = capsule_handle<ModelMetadata>(metadata_capsule, kMetadataCapsule);
  // Uses wrap and not new_model, which would make a new record and table and so break the sharing
  // with the exporting object.
  return wrap(PyModelData{std::move(model), std::move(metadata)});
}

// The listing is made while the model is held, and the finished text is converted only after the
// body has ended.
Ref model_str(PyObject* self) {
  auto model = record_of(self);
  return to_py(in_body([&] { return text::model_listing(*model); }));
}

Ref model_repr(PyObject* self) {
  auto model = record_of(self);
  return to_py(in_body([&] { return text::model_repr(*model); }));
}

// ---- tables ----

PyMethodDef model_methods[] = {
    method<&add_variable_impl<false>>(
        "add_variable", "add_variable($self, name, vtype=None, lower=..., upper=...)\n--\n\n"),
    method<&add_variable_impl<true>>(
        "add_variable_with_fallback",
        "add_variable_with_fallback($self, name, vtype=None, lower=..., upper=...)\n--\n\n"),
    method<&model_add_constraint>("add_constraint",
                                  "add_constraint($self, constraint, name=None)\n--\n\n"),
    method<&model_add_objective>("add_objective", "add_objective($self, expression)\n--\n\n"),
    method<&model_set_objective_method>("set_objective",
                                        "set_objective($self, expression, sense=None)\n--\n\n"),
    method<&model_set_sense_method>("set_sense", "set_sense($self, sense)\n--\n\n"),
    method<&model_get_variable>("get_variable", "get_variable($self, name)\n--\n\n"),
    method_noargs<&model_variables>("variables", "variables($self)\n--\n\n"),
    method_noargs<&model_vtypes>("vtypes", "vtypes($self)\n--\n\n"),
    method_noargs<&model_get_specs>("get_specs", "get_specs($self)\n--\n\n"),
    method<&model_satisfies>("satisfies", "satisfies($self, specs)\n--\n\n"),
    method<&model_evaluate>("evaluate", "evaluate($self, solution)\n--\n\n"),
    method<&model_evaluate_sample>("evaluate_sample", "evaluate_sample($self, sample)\n--\n\n"),
    method<&model_violated_constraints>("violated_constraints",
                                        "violated_constraints($self, sample)\n--\n\n"),
    method<&model_substitute>("substitute", "substitute($self, target, replacement)\n--\n\n"),
    method<&model_equal_contents>("equal_contents", "equal_contents($self, other)\n--\n\n"),
    method_noargs<&model_hash>("hash", "hash($self)\n--\n\n"),
    method_noargs<&model_deep_clone>("deep_clone", "deep_clone($self)\n--\n\n"),
    method<&Encoding::encode>(
        "encode",
        "encode($self, compress=True, level=3)\n--\n\n"
        "Serialize the model into a compact binary format.\n\n"
        "Parameters\n----------\ncompress : bool, optional\n    Whether to compress the binary "
        "output. Default is True.\nlevel : int, optional\n    Compression level (0\u20139). "
        "Default is 3.\n\nReturns\n-------\nbytes\n    Encoded model representation.\n\n"
        "Raises\n------\nIOError\n    If serialization fails.\n"),
    method<&Encoding::serialize>("serialize",
                                 "serialize($self, compress=True, level=3)\n--\n\n"
                                 "Alias for `encode()`.\n\nSee `encode()` for full documentation."),
    class_method<&Decoding::decode>(
        "decode",
        "decode($cls, data)\n--\n\n"
        "Reconstruct a model from encoded bytes.\n\n"
        "Parameters\n----------\ndata : bytes\n    Binary blob returned by `encode()`.\n\n"
        "Returns\n-------\nModel\n    Deserialized model object.\n\n"
        "Raises\n------\nDecodeError\n    If decoding fails due to corruption or "
        "incompatibility.\n"),
    class_method<&Decoding::deserialize>("deserialize",
                                         "deserialize($cls, data)\n--\n\n"
                                         "Alias for `decode()`.\n\nSee `decode()` for full "
                                         "documentation."),
    method_noargs<&model_to_capsule>("_to_capsule", "_to_capsule($self)\n--\n\n"),
    static_method<&model_from_capsule>("_from_capsule", "_from_capsule(capsule)\n--\n\n"),
};
// Entries with a single function are read-only: environment, num_variables and num_constraints
// have no setter.
PyGetSetDef model_properties[] = {
    property<&model_get_name, &model_set_name>("name"),
    property<&model_get_sense, &model_set_sense>("sense"),
    property<&model_environment>("environment"),
    property<&model_get_objective, &model_set_objective>("objective"),
    property<&model_get_constraints, &model_set_constraints>("constraints"),
    property<&model_get_metadata, &model_set_metadata>("_metadata"),
    property<&model_num_variables>("num_variables"),
    property<&model_num_constraints>("num_constraints"),
};
// model_new is entered directly because it calls run_entry itself; the other functions throw and
// return C++ values, so they go through the slot wrapper.
PyType_Slot model_slots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&model_new)},
    slot<Py_tp_str, &model_str>(),
    slot<Py_tp_repr, &model_repr>(),
    slot<Py_tp_hash, &model_hash_slot>(),
};
const MethodBlock model_block{model_methods, model_properties, model_slots, {}};

}  // namespace

constinit TypeCell model_type{{"PyModel", "PyModel(name, sense, env)\n--\n\n", false,
                               sizeof(Object<PyModelData>), &dealloc<PyModelData>, &model_block}};

// The model is moved into a record of its own with a new metadata table, so the resulting object
// shares neither with another PyModel.
Ref new_model(Model model) {
  return wrap(PyModelData{std::make_shared<Model>(std::move(model)), new_metadata_table()});
}

// The counterpart of record_of for arguments: the same hold, but a failed cast names `param`.
Held<Model> model_of(PyObject* object, const char* param) {
  return Held<Model>(object, borrow_ref<PyModelData>(model_type, object, param)->model);
}

// Without a pin, the caller has to put the handle into a Held before reading the model, as from_vk
// of the translators does.
std::shared_ptr<Model> model_unpinned(PyObject* object, const char* param) {
  return borrow_ref<PyModelData>(model_type, object, param)->model;
}

// The model is held while it is copied and released on return, so the result is unaffected by
// later edits to the Python object's model.
Model model_snapshot(PyObject* object, const char* param) {
  const auto model = model_of(object, param);
  return in_body([&] { return Model(*model); });
}

}  // namespace vk::py
