// PySolution: the object, the shared conversions of sample keys and dicts, the constructor,
// encoding and capsules. The static constructors, attributes, statistics, filters and column
// methods are further blocks of the class (solution_create.cpp, solution_access.cpp).
#include "api/solution.h"
#include "api/messages.h"

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "api/encoding.h"
#include "api/enums.h"
#include "api/environment.h"
#include "api/pins.h"
#include "api/timing.h"
#include "api/variable.h"
#include "codec/solution_convert.h"
#include "error/error.h"
#include "error/interrupt.h"
#include "frame/args.h"
#include "frame/capsule.h"
#include "frame/convert.h"
#include "frame/numpy.h"

namespace vk::py {

// ---- shared conversions ----

SampleKey extract_sample_key(PyObject* object) {
  // A key keeps the form it came in, text or variable, and extract_sample_dict looks up each form
  // separately.
  if (PyUnicode_Check(object)) return SampleKey{extract_str(object, nullptr)};
  if (is_instance(object, variable_type)) return SampleKey{variable_of(object, nullptr)};
  PyErr_SetString(PyExc_TypeError, kSampleKeyType);
  throw PythonError{};
}

std::vector<std::pair<SampleKey, double>> extract_sample_dict(PyObject* object) {
  PyObject* dict = extract_dict(object, nullptr);
  // A snapshot of the items: converting a value may run Python code that changes the dict.
  Ref items = Ref::steal(check(PyDict_Items(dict)));
  const Py_ssize_t size = PyList_GET_SIZE(items.get());
  std::vector<std::pair<SampleKey, double>> out;
  out.reserve(static_cast<std::size_t>(size));
  // Both maps lead to positions in `out`. A variable's index merely narrows the search: variables
  // that are not equal may share one, so each index keeps a list of positions and is_equal
  // decides.
  std::unordered_map<std::string, std::size_t> by_text;
  std::unordered_map<std::uint32_t, std::vector<std::size_t>> by_index;
  // Many small dicts of a call count as one big one: the ticks go to the call's job.
  JobTick poll;
  for (Py_ssize_t i = 0; i < size; ++i) {
    poll.tick();
    PyObject* item = PyList_GET_ITEM(items.get(), i);
    SampleKey key = extract_sample_key(PyTuple_GET_ITEM(item, 0));
    const double value = extract_f64(PyTuple_GET_ITEM(item, 1), nullptr);
    std::optional<std::size_t> same;
    if (const auto* text = std::get_if<std::string>(&key.key)) {
      // out.size() is the position the pair will take if the key is new; for a known key
      // try_emplace keeps the earlier position.
      auto [it, fresh] = by_text.try_emplace(*text, out.size());
      if (!fresh) same = it->second;
    } else {
      const VarRef& var = std::get<VarRef>(key.key);
      auto& positions = by_index[var.index()];
      for (std::size_t p : positions) {
        if (std::get<VarRef>(out[p].first.key).is_equal(var)) {
          same = p;
          break;
        }
      }
      // Recorded before the pair is appended, so the position is right only as long as the append
      // below follows for each new key.
      if (!same) positions.push_back(out.size());
    }
    if (same) {
      // A repeated key keeps its first place and takes the last value: x=1, y=0, x=0 gives x=0,
      // y=0. Text and variable keys are not merged with each other, even when they have the same
      // name.
      out[*same].second = value;
    } else {
      out.emplace_back(std::move(key), value);
    }
  }
  return out;
}

Ref new_solution(Solution solution) {
  return solution_on(std::make_shared<Solution>(std::move(solution)));
}

// The object shares the record it is given, so a change made through another holder of the pointer
// shows here as well. new_solution passes a record of its own.
Ref solution_on(std::shared_ptr<Solution> record) {
  return create_object(solution_type, PySolutionData{std::move(record)});
}

// The borrow ends with this statement; from then on the returned Held, built from both the object
// and its record, stands for the caller's use of it.
Held<Solution> solution_of(PyObject* object, const char* param) {
  return Held<Solution>(object, borrow_ref<PySolutionData>(solution_type, object, param)->sol);
}

// The shared pointer keeps the record alive but carries no reference to the Python object, unlike
// the result of solution_of.
std::shared_ptr<Solution> solution_unpinned(PyObject* object, const char* param) {
  return borrow_ref<PySolutionData>(solution_type, object, param)->sol;
}

namespace {

using Sample = std::vector<std::pair<SampleKey, double>>;

[[noreturn]] void value_error(const char* text) { throw Raise{PyExc_ValueError, text}; }

// Converters for single items. They pass no parameter name, since the name goes to the
// extract_sequence call that runs them.
double float_item(PyObject* o) { return extract_f64(o, nullptr); }
bool bool_item(PyObject* o) { return extract_bool(o, nullptr, "bool"); }
std::uint64_t count_item(PyObject* o) { return extract_u64(o, nullptr); }

// A dict str -> bool as (name, flag) pairs in the dict's order.
std::vector<std::pair<std::string, bool>> flag_dict(PyObject* object) {
  PyObject* dict = extract_dict(object, nullptr);
  Ref items = Ref::steal(check(PyDict_Items(dict)));
  std::vector<std::pair<std::string, bool>> out;
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(items.get()); ++i) {
    PyObject* item = PyList_GET_ITEM(items.get(), i);
    // The key is converted before its flag, so when both are bad the error is about the key.
    std::string name = extract_str(PyTuple_GET_ITEM(item, 0), nullptr);
    out.emplace_back(std::move(name), extract_bool(PyTuple_GET_ITEM(item, 1), nullptr, "bool"));
  }
  return out;
}

// A dict str -> sequence of bools, in the dict's order.
std::vector<std::pair<std::string, std::vector<bool>>> bounds_dict(PyObject* object,
                                                                   const char* param) {
  // Stays outside the try below because it is given the parameter name itself; the item
  // conversions are not.
  PyObject* dict = extract_dict(object, param);
  Ref items = Ref::steal(check(PyDict_Items(dict)));
  std::vector<std::pair<std::string, std::vector<bool>>> out;
  try {
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(items.get()); ++i) {
      PyObject* item = PyList_GET_ITEM(items.get(), i);
      std::string name = extract_str(PyTuple_GET_ITEM(item, 0), nullptr);
      out.emplace_back(std::move(name),
                       extract_sequence<bool>(PyTuple_GET_ITEM(item, 1), nullptr, bool_item));
    }
  } catch (const PythonError&) {
    // An item's conversion error carries no parameter name, so it is caught here and reported
    // against `param`.
    argument_error(param);
  }
  return out;
}

void check_columns(const util::OrderedMap<std::vector<double>>& columns, std::size_t n) {
  for (const auto& [name, values] : columns) {
    // With 3 samples, a column holding 2 or 4 values is refused.
    if (values.size() != n) {
      incorrect_length("column '" + name + "'", values.size(), n);
    }
  }
}

// The position of a name is its index in the array that convert_new_args reads, from a[0] for
// samples to a[10] for vtypes.
constexpr const char* kNewParams[] = {
    "samples",          "counts", "raw_energies", "obj_values", "feasible", "constraints",
    "variables_bounds", "timing", "sense",        "env",        "vtypes"};
constexpr Signature kNewSig{"PySolution", "__new__", kNewParams, 11};

// A per-sample list: its items, or only the length of an array whose items cannot fail to
// convert and whose length differs from the number of samples, so that its refusal is known
// without reading it (a strided view of 2^40 items read until memory ran out).
template <class T>
struct SeriesArg {
  // At most one of the two members is set: neither for an argument that was not given,
  // `unread_length` for an array already known to have the wrong length, `items` otherwise.
  std::optional<std::vector<T>> items;
  std::optional<std::size_t> unread_length;

  bool present() const noexcept { return items || unread_length; }
  // Call present() first: with neither member set this would dereference an empty optional.
  std::size_t size() const noexcept { return items ? items->size() : *unread_length; }
};

template <class T, class F>
SeriesArg<T> series_arg(PyObject* object, const char* param, ItemKind kind, std::size_t samples,
                        F&& item) {
  SeriesArg<T> out;
  if (!given(object)) return out;
  const std::optional<std::size_t> length = unfailing_length(object, kind);
  // With 3 samples, an array of 5 reals keeps just the length 5, which construct then refuses. A
  // matching length, or none known in advance, goes on to the full conversion.
  if (length && *length != samples) {
    out.unread_length = length;
  } else {
    out.items = extract_sequence<T>(object, param, std::forward<F>(item));
  }
  return out;
}

// The constructor's arguments as C++ values. They are converted completely before construct runs,
// which then works without the Python argument array.
struct NewArgs {
  std::vector<Sample> samples;
  SeriesArg<std::uint64_t> counts;
  SeriesArg<double> raw_energies;
  SeriesArg<double> obj_values;
  SeriesArg<bool> feasible;
  std::optional<std::vector<std::vector<std::pair<std::string, bool>>>> constraints;
  std::optional<std::vector<std::pair<std::string, std::vector<bool>>>> variables_bounds;
  std::optional<Timing> timing;
  Sense sense = Sense::Min;
  std::optional<ArcEnv> env;
  std::optional<std::vector<Vtype>> vtypes;
};

NewArgs convert_new_args(PyObject* const* a) {
  NewArgs out;
  // Samples come first because their number decides whether the series below are read. The rest
  // follows in parameter order, so the first argument that fails to convert is the one reported;
  // wrong lengths come up later, in construct.
  out.samples = extract_sequence<Sample>(a[0], "samples", extract_sample_dict);
  const std::size_t n = out.samples.size();
  out.counts = series_arg<std::uint64_t>(a[1], "counts", ItemKind::Count, n, count_item);
  out.raw_energies = series_arg<double>(a[2], "raw_energies", ItemKind::Real, n, float_item);
  out.obj_values = series_arg<double>(a[3], "obj_values", ItemKind::Real, n, float_item);
  out.feasible = series_arg<bool>(a[4], "feasible", ItemKind::Flag, n, bool_item);
  out.constraints =
      optional_sequence<std::vector<std::pair<std::string, bool>>>(a[5], "constraints", flag_dict);
  if (given(a[6])) out.variables_bounds = bounds_dict(a[6], "variables_bounds");
  if (given(a[7])) out.timing = timing_of(a[7], "timing");
  if (given(a[8])) out.sense = extract_sense(a[8], "sense");
  if (given(a[9])) out.env = environment_of(a[9], "env");
  out.vtypes = optional_sequence<Vtype>(a[10], "vtypes",
                                        [](PyObject* o) { return extract_vtype(o, nullptr); });
  return out;
}

Solution construct(NewArgs& args) {
  Solution s(args.sense);
  s.timing = args.timing;
  const std::size_t n = args.samples.size();
  // Without samples the result carries just the sense and the timing; the other arguments have
  // been converted but are not used.
  if (n == 0) return s;
  // The first sample sets the number of variables that the other samples and the vtypes list have
  // to match.
  const Sample& first = args.samples.front();
  if (args.vtypes && args.vtypes->size() != first.size()) {
    value_error("The number of variables does not match the number of variable types.");
  }
  if (args.counts.present()) {
    if (args.counts.size() != n) value_error("counts length does not match number of samples.");
    // `items` is set here: series_arg leaves it out only when the length differs from n, and that
    // case was refused just above.
    s.counts = std::move(*args.counts.items);
  } else {
    // Without counts each sample counts once: 3 samples give 1, 1, 1.
    s.counts.assign(n, 1);
  }
  if (args.raw_energies.present()) {
    if (args.raw_energies.size() != n) {
      value_error("energies length does not match number of samples.");
    }
    // The whole optional is moved, so energies that were not given stay unset in the record rather
    // than becoming an empty list.
    s.raw_energies = std::move(args.raw_energies.items);
  }
  if (args.obj_values.present()) {
    if (args.obj_values.size() != n) {
      value_error("obj_values length does not match number of samples.");
    }
    s.obj_values = std::move(args.obj_values.items);
  }
  // An explicit environment wins over the active one. Having neither is no error yet, because
  // given vtypes make an environment unnecessary.
  std::optional<ArcEnv> env = args.env ? args.env : active_env_if_any();
  std::vector<std::string> key_names;
  if (env) {
    // With an environment the columns follow its variables and their order, not the dict's.
    // Without one, the first sample gives the names and the order.
    for (const VarRef& var : env->variables()) key_names.push_back(var.name());
  } else {
    for (const auto& [key, value] : first) key_names.push_back(key.name());
  }
  // One empty list per name; the loop below appends to these and adds no new columns.
  util::OrderedMap<std::vector<double>> columns = column_lists(key_names);
  for (const Sample& sample : args.samples) {
    if (sample.size() != first.size()) value_error("samples have different lengths.");
    for (const auto& [key, value] : sample) {
      std::string name = key.name();
      // Values are placed by name, so samples may list their variables in different orders: {x: 1,
      // y: 0} and {y: 1, x: 0} give x = 1, 0 and y = 0, 1. A text key and a variable of the same
      // name reach the same column.
      std::vector<double>* column = columns.find(name);
      if (!column) throw err::variable_not_existing(std::move(name));
      column->push_back(value);
    }
  }
  // One value per sample in every column: a variable that no sample names, or one named
  // twice in a sample, would break the record.
  check_columns(columns, n);
  util::OrderedMap<Vtype> types;
  if (args.vtypes) {
    // The types go with key_names, so with an environment they follow the order of its variables:
    // for x, y in the environment the first type belongs to x, even if the samples put y first.
    types = vtype_map(key_names, *args.vtypes);
  } else {
    if (!env) env = active_env();  // raises the held-back missing environment
    for (const std::string& name : key_names)
      types.insert_or_assign(name, env->vtype_by_name(name));
  }
  for (auto& [name, values] : columns) {
    const Vtype* vtype = types.find(name);
    if (!vtype) {
      throw err::sample_incorrect_length("no variable type for column '" + name + "'");
    }
    s.add_column(name, *vtype, values);
  }
  if (args.feasible.present()) {
    // The record needs one flag per sample.
    if (args.feasible.size() != n) value_error("feasible length does not match number of samples.");
    s.feasible = std::move(args.feasible.items);
  }
  if (args.constraints) {
    if (args.constraints->size() != n) {
      value_error("constraints length does not match number of samples.");
    }
    // Turns one dict per sample into one list per constraint: {c: True, d: False} and {c: False,
    // d: True} become c = True, False and d = False, True. Flags are appended without a sample
    // number, so a constraint that one dict leaves out ends up with fewer than n flags.
    for (const auto& flags : *args.constraints) {
      for (const auto& [name, flag] : flags) {
        std::vector<bool>* list = s.constraints.find(name);
        // The first sample that names a constraint creates its list, so the constraints keep the
        // order in which they first appear.
        if (!list) list = &s.constraints.insert_or_assign(name, {});
        list->push_back(flag);
      }
    }
  }
  if (args.variables_bounds) {
    // Built on the side and stored once each length has been checked.
    FlagTable table;
    // Used for the error text and counted from 0 in dict order: a wrong length in the second entry
    // is reported at index '1'.
    std::size_t i = 0;
    for (auto& [name, flags] : *args.variables_bounds) {
      if (flags.size() != n) {
        throw Raise{PyExc_ValueError, "variables_bounds at index '" + std::to_string(i) +
                                          "' length does not match number of samples."};
      }
      table.insert_or_assign(std::move(name), std::move(flags));
      ++i;
    }
    s.variable_bounds = std::move(table);
  }
  // The lengths are checked before aggregate, so that it starts from a record whose lists fit
  // together.
  s.check_lengths();
  s.aggregate();
  return s;
}

PyObject* solution_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  // Python calls this slot directly, so no C++ exception may pass out of it: run_entry gives back
  // the nullptr passed here when the body fails, with the Python error set.
  return run_entry<PyObject*>(nullptr, [&] {
    PyObject* a[11];
    parse_args_tuple(kNewSig, args, kwargs, a);
    // Conversion may run Python code, so it is finished before construct starts inside in_body.
    NewArgs converted = convert_new_args(a);
    Solution s = in_body([&] { return construct(converted); });
    // The requested type is passed on, and release() hands the new reference to the interpreter.
    return create_object_of_type(type, PySolutionData{std::make_shared<Solution>(std::move(s))})
        .release();
  });
}

// ---- encoding and capsules ----

constexpr const char* kCapsuleName = "builtins.capsule.PySolution";

// `name` is the method that was called, encode or serialize, so that argument errors can mention
// the right one of the two aliases.
Ref encode_impl(const char* name, PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                PyObject* kwnames) {
  const codec::EncodeOptions options = parse_encode_args("PySolution", name, args, nargs, kwnames);
  auto rec = solution_of(self, nullptr);
  // The encoding runs inside the body while `rec` holds the solution; the bytes object is made
  // from its result afterwards.
  return bytes_object(in_body([&] { return codec::encode(*rec, options); }));
}

Ref decode_impl(const char* name, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  const DecodeArgs a = parse_decode_args("PySolution", name, false, args, nargs, kwnames);
  // The two wrappers have separate tasks: `decoding` surrounds just the codec call, and in_body
  // surrounds both.
  Solution s =
      in_body([&] { return decoding([&] { return codec::solution_from_bytes(a.data); }); });
  return new_solution(std::move(s));
}

using Encoding = EncodeMethods<&encode_impl>;
using Decoding = DecodeMethods<&decode_impl>;

Ref solution_to_capsule(PyObject* self, PyObject*) {
  // The capsule takes a share of the record, not a copy, and so keeps it alive after the Python
  // object is gone.
  auto rec = solution_unpinned(self, nullptr);
  return in_body([&] { return make_capsule(std::move(rec), kCapsuleName); });
}

Ref solution_from_capsule(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* capsule = checked_capsule(capsule_argument("PySolution", args, nargs, kwnames));
  // The name must be the one solution_to_capsule used. The new object stands on the same record as
  // the capsule, so a solution sent through both methods ends up as two Python objects over one
  // record.
  return solution_on(capsule_handle<Solution>(capsule, kCapsuleName));
}

PyMethodDef solution_methods[] = {
    method<&Encoding::encode>("encode", "encode($self, compress=True, level=3)\n--\n\n"),
    method<&Encoding::serialize>("serialize",
                                 "serialize($self, compress=True, level=3)\n--\n\n"
                                 "Alias for `encode()`.\n\nSee `encode()` for full "
                                 "documentation."),
    class_method<&Decoding::decode>("decode", "decode($cls, data)\n--\n\n"),
    class_method<&Decoding::deserialize>("deserialize",
                                         "deserialize($cls, data)\n--\n\n"
                                         "Alias for `decode()`.\n\nSee `decode()` for full "
                                         "documentation."),
    method_noargs<&solution_to_capsule>("_to_capsule", "_to_capsule($self)\n--\n\n"),
    static_method<&solution_from_capsule>("_from_capsule", "_from_capsule(capsule)\n--\n\n"),
};
PyType_Slot solution_slots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&solution_new)},
    // Solutions compare by contents, so they are not hashable.
    {Py_tp_hash, reinterpret_cast<void*>(&PyObject_HashNotImplemented)},
};
const MethodBlock solution_block{solution_methods, {}, solution_slots, {}};

// Joined in this order, which is the order of their methods in the class's __dict__.
constexpr const MethodBlock* kFurtherBlocks[] = {
    &solution_access_block,
    &solution_create_block,
    &solution_print_block,
    &solution_sequence_block,
};

}  // namespace

constinit TypeCell solution_type{
    {"PySolution",
     "PySolution(samples, counts, raw_energies, obj_values, feasible, constraints, "
     "variables_bounds, timing, sense, env, vtypes)\n--\n\n",
     false, sizeof(Object<PySolutionData>), &dealloc<PySolutionData>, &solution_block,
     kFurtherBlocks}};

}  // namespace vk::py
