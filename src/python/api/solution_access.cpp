// PySolution: attributes, statistics, aggregation and the column methods.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "api/enums.h"
#include "api/pins.h"
#include "api/solution.h"
#include "api/solution_views.h"
#include "api/timing.h"
#include "error/error.h"
#include "error/fault.h"
#include "frame/args.h"
#include "frame/call.h"
#include "frame/convert.h"
#include "frame/numpy.h"

namespace vk::py {
namespace {

// Read access to the receiver. The param name is null because self is not an argument that an
// error could name. The result holds the record pinned, so callers keep it alive for as long as
// they read.
Held<Solution> record_of(PyObject* self) { return solution_of(self, nullptr); }

// The receiver about to change: borrowed exclusively, and its record refused while a call reads
// it, then pinned while it changes.
struct SolutionChange {
  // Declared before record on purpose: members are destroyed in reverse order, so the hold on the
  // record ends before the exclusive borrow of the object does.
  MutRef<PySolutionData> guard;
  Changing<Solution> record;
};

SolutionChange solution_to_change(PyObject* self) {
  auto guard = borrow_mut<PySolutionData>(solution_type, self);
  // Taken before the guard is moved. The braces below are evaluated left to right, so reading
  // through guard in the second initializer would use a moved-from object. The reference stays
  // good because the object owns the record, not the guard.
  Solution& sol = *guard->sol;
  return SolutionChange{std::move(guard), Changing<Solution>(sol)};
}

// ---- attributes ----

Ref series(const std::optional<std::vector<double>>& values) {
  // A missing series reads as None, while a present but empty one still gives an array, so Python
  // code can tell the two apart.
  if (!values) return none();
  return array_from(std::span<const double>(*values));
}

// The temporary from record_of lives until the end of the full expression, so the record stays
// pinned while series builds the array.
Ref solution_obj_values(PyObject* self, void*) { return series(record_of(self)->obj_values); }
Ref solution_raw_energies(PyObject* self, void*) { return series(record_of(self)->raw_energies); }
Ref solution_counts(PyObject* self, void*) {
  auto rec = record_of(self);
  return array_from(std::span<const std::uint64_t>(rec->counts));
}
Ref solution_runtime(PyObject* self, void*) {
  // Copied out in one statement, so the pin has already ended when new_timing creates the Python
  // object.
  std::optional<Timing> timing = record_of(self)->timing;
  return timing ? new_timing(*timing) : none();
}
int solution_set_runtime(PyObject* self, PyObject* value, void*) {
  refuse_delete(value);
  // Converted before the exclusive borrow is taken: a value that is no timing fails with the
  // solution untouched.
  const Timing timing = timing_of(value, "timing");
  solution_to_change(self).record->timing = timing;
  return 0;
}
Ref solution_results(PyObject* self, void*) {
  // The iterator gets a handle on the record itself, not a copy, and so can outlive both this call
  // and the PySolution object.
  return new_result_iterator(record_of(self).shared());
}
Ref solution_samples(PyObject* self, void*) {
  return new_samples_iterator(record_of(self).shared());
}
Ref solution_sense(PyObject* self, void*) { return to_py(record_of(self)->sense); }
Ref solution_variable_names(PyObject* self, void*) {
  auto rec = record_of(self);
  return list_from(rec->variable_names(), [](const std::string& name) { return to_py(name); });
}
// Not offered (best() lists the best samples); reading it is a plain error, not a fault.
Ref solution_best_sample_idx(PyObject*, void*) {
  return in_body([]() -> Ref { throw err::unsupported_operation("best_sample_idx"); });
}

// The shared body of the two series setters; the member pointer picks the list to replace. The
// length is not compared with the number of samples here, which is why solution_aggregate calls
// check_lengths before it relies on the lists agreeing.
int set_series(PyObject* self, PyObject* value,
               std::optional<std::vector<double>> Solution::*field) {
  refuse_delete(value);
  // The checks and the copy come first: a failure leaves the solution unchanged.
  std::optional<ArrayArg> array;
  // None leaves array empty, and the assignment below then clears the series. Other values have to
  // be one-dimensional float64 arrays.
  if (value != Py_None) array = extract_array(value, Dtype::Float64, 1, "values");
  auto self_ref = solution_to_change(self);
  std::optional<std::vector<double>> values;
  // Copied into a local first, so an error during the copy leaves the old series in place; the
  // move into the field is the last step.
  if (array) values = in_body([&] { return array->contiguous_values<double>(); });
  (*self_ref.record).*field = std::move(values);
  return 0;
}
int solution_set_obj_values(PyObject* self, PyObject* value, void*) {
  return set_series(self, value, &Solution::obj_values);
}
int solution_set_raw_energies(PyObject* self, PyObject* value, void*) {
  return set_series(self, value, &Solution::raw_energies);
}

// ---- statistics ----

ValueSource source_arg(PyObject* object) {
  // The cast relies on the Python enum and ValueSource numbering their members alike; keep the two
  // in step.
  return static_cast<ValueSource>(enum_value(PyEnum::ValueSource, object, "value_toggle"));
}

constexpr const char* kSourceParams[] = {"value_toggle"};
// The order of the names is the order of the slots parse_args fills: here a[0] is beta and a[1] is
// value_toggle.
constexpr const char* kBetaParams[] = {"beta", "value_toggle"};
constexpr const char* kAlphaParams[] = {"alpha", "value_toggle"};

Ref solution_expectation_value(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                               PyObject* kwnames) {
  static constexpr Signature kSig{"PySolution", "expectation_value", kSourceParams, 1};
  PyObject* a[1];
  parse_args(kSig, args, nargs, kwnames, a);
  const ValueSource source = source_arg(a[0]);
  auto rec = record_of(self);
  return to_py(in_body([&] { return rec->expectation_value(source); }));
}

Ref solution_temperature_weighted(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                                  PyObject* kwnames) {
  static constexpr Signature kSig{"PySolution", "temperature_weighted", kBetaParams, 2};
  PyObject* a[2];
  parse_args(kSig, args, nargs, kwnames, a);
  const double beta = extract_f64(a[0], "beta");
  const ValueSource source = source_arg(a[1]);
  auto rec = record_of(self);
  // Python passes beta first, but the solution's method takes the source first; cvar swaps its two
  // arguments in the same way.
  return to_py(in_body([&] { return rec->temperature_weighted(source, beta); }));
}

Ref solution_cvar(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr Signature kSig{"PySolution", "cvar", kAlphaParams, 2};
  PyObject* a[2];
  parse_args(kSig, args, nargs, kwnames, a);
  const double alpha = extract_f64(a[0], "alpha");
  const ValueSource source = source_arg(a[1]);
  auto rec = record_of(self);
  return to_py(in_body([&] {
    // Computed before the emptiness check, so an error that cvar itself throws takes precedence
    // over the one below.
    const double value = rec->cvar(source, alpha);
    // A present but empty series has no lowest values to average.
    const auto& list = source == ValueSource::Raw ? rec->raw_energies : rec->obj_values;
    // Only a list that is present and empty is refused here; a missing one is left to the cvar
    // call above.
    if (list && list->empty()) {
      throw err::computation("Field '" + std::string(value_source_text(source)) + "' is empty.");
    }
    return value;
  }));
}

Ref solution_feasibility_ratio(PyObject* self, PyObject*) {
  auto rec = record_of(self);
  return to_py(in_body([&] { return rec->feasibility_ratio(); }));
}

Ref solution_highest_constraint_violation(PyObject* self, PyObject*) {
  auto rec = record_of(self);
  std::optional<std::string> name = in_body([&] { return rec->highest_constraint_violation(); });
  return name ? to_py(*name) : none();
}

// ---- best samples, aggregation and filters ----

Ref solution_best(PyObject* self, PyObject*) {
  auto rec = record_of(self);
  // Entries past the number of samples belong to no sample and are never the best.
  std::optional<std::vector<std::uint64_t>> best =
      in_body([&] { return rec->best(rec->num_samples()); });
  // No result at all becomes None, whereas a result without entries becomes an empty list.
  if (!best) return none();
  // The views are built on the shared record rather than on a copy, and keep it alive after this
  // call returns.
  return result_views_list(rec.shared(), *best);
}

// Calls the Python predicate with a result view of each sample of the snapshot.
class PythonPredicate final : public SamplePredicate {
 public:
  explicit PythonPredicate(PyObject* f) : f_(f) {}
  bool test(const std::shared_ptr<Solution>& snapshot, std::uint64_t index) override {
    try {
      Ref view = new_result_view(snapshot, index);
      Ref result = call(f_, {view.get()});
      // Inside the try as well, so a result that cannot be read as a bool ends the filter just as
      // an exception raised by f does.
      return extract_bool(result.get(), nullptr, "bool");
    } catch (const PythonError&) {
      // The Python error is taken and rethrown as a library error, to travel through
      // predicate_mask to in_body. Only its text survives: a KeyError raised by f reaches the
      // caller as a computation error.
      throw err::computation(take_error_text());
    }
  }

 private:
  // Borrowed: the argument of the running filter call keeps the callable alive, so a predicate
  // must not outlive that call.
  PyObject* f_;
};

constexpr const char* kFilterParams[] = {"f"};

Ref solution_filter(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr Signature kSig{"PySolution", "filter", kFilterParams, 1};
  PyObject* a[1];
  parse_args(kSig, args, nargs, kwnames, a);
  // The object's borrow is held here, not record_of's pin, because it has to last while f runs
  // whereas the record is needed only for the copy.
  auto self_ref = borrow_ref<PySolutionData>(solution_type, self);
  if (!PyCallable_Check(a[0])) throw Raise{PyExc_TypeError, "The parameter 'f' must be a callable"};
  // The receiver stays borrowed while f runs, so f cannot change it through this object;
  // the mask is applied to the state f was shown.
  Solution out = in_body([&] {
    // The temporary Held pins the record for this statement alone. Once the copy is made, changes
    // made through another object on the same record can no longer affect the outcome.
    const Solution snapshot = *Held<Solution>(self_ref->sol);
    PythonPredicate predicate(a[0]);
    const std::vector<bool> mask = snapshot.predicate_mask(predicate);
    return snapshot.filter(mask);
  });
  return new_solution(std::move(out));
}

Ref solution_aggregate(PyObject* self, PyObject*) {
  auto rec = record_of(self);
  Solution copy = in_body([&] {
    // The work is done on a copy, so the receiver keeps its samples as they are and the caller
    // gets a new solution.
    Solution s = *rec;
    // A record whose lists disagree (a column or series assigned with another length) is
    // refused here rather than reaching the aggregation's invariant.
    s.check_lengths();
    s.aggregate();
    return s;
  });
  return new_solution(std::move(copy));
}

Ref solution_filter_feasible(PyObject* self, PyObject*) {
  auto rec = record_of(self);
  Solution out = in_body([&] {
    if (!rec->feasible) {
      throw err::computation("no feasible information on solution, evaluate first.");
    }
    // The stored feasibility flags serve directly as the mask, so no constraint is evaluated
    // again.
    return rec->filter(*rec->feasible);
  });
  return new_solution(std::move(out));
}

// ---- columns ----

constexpr const char* kAddVarParams[] = {"var", "data", "vtype"};
constexpr const char* kAddVarsParams[] = {"vars", "data", "vtypes"};
constexpr const char* kRemoveVarParams[] = {"var"};
constexpr const char* kRemoveVarsParams[] = {"vars"};

// Adds the argument's name to the key error, which extract_sample_key raises without a prefix.
// argument_error must not return, since there is no key to hand back after it.
SampleKey key_arg(PyObject* object, const char* param) {
  try {
    return extract_sample_key(object);
  } catch (const PythonError&) {
    argument_error(param);
  }
}

// Converts one inner list of add_vars. The names are null because the outer extract_sequence call
// already carries "data"; column_values is the counterpart for add_var and names it itself.
std::vector<double> values_item(PyObject* object) {
  return extract_sequence<double>(object, nullptr,
                                  [](PyObject* o) { return extract_f64(o, nullptr); });
}

// The name and type of an added column: a variable key brings its own, a name the given type
// (Binary when none).
std::pair<std::string, Vtype> column_of(const SampleKey& key, std::optional<Vtype> vtype) {
  if (const auto* var = std::get_if<VarRef>(&key.key)) return {var->name(), var->vtype()};
  return {std::get<std::string>(key.key), vtype.value_or(Vtype::Binary)};
}

// Every column holds one value per sample; only the first column of a solution without
// columns sets their number. An inverted type stores nothing, so its length is moot.
void check_column_length(const Solution& solution, const std::string& name, Vtype type,
                         std::size_t size) {
  // With two columns of 4 samples, a Binary column of 3 values is refused. The same 3 values pass
  // if the solution has no columns yet, or if the type is InvertedBinary.
  if (type != Vtype::InvertedBinary && solution.num_variables() != 0 &&
      size != solution.num_samples()) {
    incorrect_length("column '" + name + "'", size, solution.num_samples());
  }
}

// The body of add_var. All values are checked before the column is stored.
void add_column(Solution& solution, const SampleKey& key, std::vector<double>& values,
                std::optional<Vtype> vtype) {
  in_body([&] {
    // Kept inside in_body because asking a variable for its name can fail. The name is moved only
    // in the last step, as the length check still needs it for its message.
    auto [name, type] = column_of(key, vtype);
    check_column_length(solution, name, type, values.size());
    solution.add_column(std::move(name), type, values);
  });
}

std::vector<double> column_values(PyObject* data) {
  return extract_sequence<double>(data, "data",
                                  [](PyObject* o) { return extract_f64(o, nullptr); });
}

Ref solution_add_var(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr Signature kSig{"PySolution", "add_var", kAddVarParams, 3};
  PyObject* a[3];
  parse_args(kSig, args, nargs, kwnames, a);
  SampleKey key = key_arg(a[0], "var");
  // Values known to be too many or too few are not read (millions took seconds) unless the
  // column's type makes their number moot.
  const std::optional<std::size_t> length = exact_length(a[1]);
  std::optional<std::vector<double>> values;
  if (length) {
    // The borrow ends with this statement and peek is used only in the condition below, so
    // column_values runs with no borrow held. With 4 samples, a list of 4 is read now, while one
    // of a million waits until the type is known.
    const Solution& peek = *borrow_ref<PySolutionData>(solution_type, self)->sol;
    if (peek.num_variables() == 0 || *length == peek.num_samples()) values = column_values(a[1]);
  } else {
    values = column_values(a[1]);
  }
  std::optional<Vtype> vtype;
  if (given(a[2])) vtype = extract_vtype(a[2], "vtype");
  // Reached only when the known length does not fit, so *length is set. The check throws unless
  // the type is InvertedBinary, in which case the values are still read and converted below.
  if (!values) {
    {
      // The inner scope ends this shared borrow before the values are read and before the
      // exclusive borrow further down, which could not be taken while it lasted.
      auto self_ref = borrow_ref<PySolutionData>(solution_type, self);
      in_body([&] {
        const auto [name, type] = column_of(key, vtype);
        check_column_length(*self_ref->sol, name, type, *length);
      });
    }
    values = column_values(a[1]);
  }
  auto self_ref = solution_to_change(self);
  // Checks the length again under the exclusive borrow, as Python code run by the conversions may
  // have changed the solution since the earlier look.
  add_column(*self_ref.record, key, *values, vtype);
  return none();
}

Ref solution_add_vars(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr Signature kSig{"PySolution", "add_vars", kAddVarsParams, 3};
  PyObject* a[3];
  parse_args(kSig, args, nargs, kwnames, a);
  std::vector<SampleKey> keys = extract_sequence<SampleKey>(a[0], "vars", extract_sample_key);
  std::vector<std::vector<double>> data =
      extract_sequence<std::vector<double>>(a[1], "data", values_item);
  std::optional<std::vector<Vtype>> vtypes = optional_sequence<Vtype>(
      a[2], "vtypes", [](PyObject* o) { return extract_vtype(o, nullptr); });
  auto self_ref = solution_to_change(self);
  // The shortest list decides: 3 keys with 2 value lists add 2 columns, and a single vtype cuts
  // that to 1. Surplus entries are ignored, though they have been converted and can fail there.
  std::size_t n = std::min(keys.size(), data.size());
  if (vtypes) n = std::min(n, vtypes->size());
  for (std::size_t i = 0; i < n; ++i) {
    std::optional<Vtype> vtype;
    if (vtypes) vtype = (*vtypes)[i];
    // Columns are checked and stored one by one, so an error at index 2 leaves those of 0 and 1 in
    // place. On a solution without columns, a first Binary column of 3 values obliges the next
    // Binary one to have 3 too.
    add_column(*self_ref.record, keys[i], data[i], vtype);
  }
  return none();
}

void remove_column(Solution& solution, const SampleKey& key) {
  // Removal goes by name, so a str and a variable of that name remove the same column. The lookup
  // of the name can throw and therefore sits inside in_body.
  in_body([&] { solution.remove_column(key.name()); });
}

Ref solution_remove_var(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                        PyObject* kwnames) {
  static constexpr Signature kSig{"PySolution", "remove_var", kRemoveVarParams, 1};
  PyObject* a[1];
  parse_args(kSig, args, nargs, kwnames, a);
  SampleKey key = key_arg(a[0], "var");
  auto self_ref = solution_to_change(self);
  remove_column(*self_ref.record, key);
  return none();
}

Ref solution_remove_vars(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                         PyObject* kwnames) {
  static constexpr Signature kSig{"PySolution", "remove_vars", kRemoveVarsParams, 1};
  PyObject* a[1];
  parse_args(kSig, args, nargs, kwnames, a);
  std::vector<SampleKey> keys = extract_sequence<SampleKey>(a[0], "vars", extract_sample_key);
  auto self_ref = solution_to_change(self);
  // One exclusive borrow covers the whole loop. Keys are converted beforehand, so a bad key
  // removes nothing, but an error during a removal leaves the earlier ones done.
  for (const SampleKey& key : keys) remove_column(*self_ref.record, key);
  return none();
}

PyMethodDef access_methods[] = {
    method<&solution_expectation_value>("expectation_value",
                                        "expectation_value($self, value_toggle)\n--\n\n"),
    method<&solution_temperature_weighted>(
        "temperature_weighted", "temperature_weighted($self, beta, value_toggle)\n--\n\n"),
    method<&solution_cvar>("cvar", "cvar($self, alpha, value_toggle)\n--\n\n"),
    method_noargs<&solution_feasibility_ratio>("feasibility_ratio",
                                               "feasibility_ratio($self)\n--\n\n"),
    method_noargs<&solution_highest_constraint_violation>(
        "highest_constraint_violation", "highest_constraint_violation($self)\n--\n\n"),
    method_noargs<&solution_best>("best", "best($self)\n--\n\n"),
    method_noargs<&solution_aggregate>("aggregate", "aggregate($self)\n--\n\n"),
    method<&solution_filter>("filter", "filter($self, f)\n--\n\n"),
    method_noargs<&solution_filter_feasible>("filter_feasible", "filter_feasible($self)\n--\n\n"),
    method<&solution_add_var>("add_var", "add_var($self, var, data, vtype)\n--\n\n"),
    method<&solution_add_vars>("add_vars", "add_vars($self, vars, data, vtypes)\n--\n\n"),
    method<&solution_remove_var>("remove_var", "remove_var($self, var)\n--\n\n"),
    method<&solution_remove_vars>("remove_vars", "remove_vars($self, vars)\n--\n\n"),
};
// Entries with a second function can be assigned from Python; the others are read-only.
PyGetSetDef access_properties[] = {
    property<&solution_obj_values, &solution_set_obj_values>("obj_values"),
    property<&solution_raw_energies, &solution_set_raw_energies>("raw_energies"),
    property<&solution_counts>("counts"),
    property<&solution_runtime, &solution_set_runtime>("runtime"),
    property<&solution_sense>("sense"),
    property<&solution_results>("results"),
    property<&solution_samples>("samples"),
    property<&solution_variable_names>("variable_names"),
    property<&solution_best_sample_idx>("best_sample_idx"),
};

}  // namespace

// A const at namespace scope has internal linkage by default; the extern declaration in
// api/solution.h is what makes this one visible elsewhere, so that include must stay.
const MethodBlock solution_access_block{access_methods, access_properties, {}, {}};
}  // namespace vk::py
