// PyResultView, PySampleView and their iterators: live views of one solution record.
#include "api/solution_views.h"

#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "api/pins.h"
#include "api/solution.h"
#include "api/variable.h"
#include "error/error.h"
#include "error/fault.h"
#include "frame/args.h"
#include "frame/convert.h"
#include "frame/exceptions.h"
#include "frame/messages.h"
#include "solution/solution.h"
#include "solution/views.h"

namespace vk::py {

// A double goes to Python as it is; the other alternatives are cast to int64 first, so they share
// one to_py overload.
Ref col_value_to_py(const ColValue& value) {
  return std::visit(
      [](auto v) -> Ref {
        if constexpr (std::is_same_v<decltype(v), double>) {
          return to_py(v);
        } else {
          return to_py(static_cast<std::int64_t>(v));
        }
      },
      value.value);
}

namespace {

// State of a walk over one sample: `index` stays on the sample while `position` moves over the
// variables. The shared pointer keeps the solution alive for as long as the iterator exists.
struct SampleIterData {
  std::shared_ptr<Solution> solution;
  std::uint64_t index = 0;
  std::uint64_t position = 0;
};

// Used by both the samples and the results iterator; `position` is the sample the next step will
// give.
struct SolutionIterData {
  std::shared_ptr<Solution> solution;
  std::uint64_t position = 0;
};

// Element i of a per-sample list, absent when the list lacks it.
template <class List>
auto list_at(const List& list, std::uint64_t index)
    -> std::optional<std::remove_cvref_t<decltype(list[0])>> {
  if (index >= list.size()) return std::nullopt;
  return list[static_cast<std::size_t>(index)];
}

// CPython's length slots return a signed size and treat a negative one as failure, so a count too
// large is raised as an error and not cast.
Py_ssize_t ssize(std::size_t n) {
  if (n > static_cast<std::size_t>(PY_SSIZE_T_MAX)) {
    throw Raise{PyExc_OverflowError, "length does not fit a signed size"};
  }
  return static_cast<Py_ssize_t>(n);
}

// Every column's value at the sample; a column too short for it has none and is left out.
std::vector<ColValue> sample_values(const Solution& sol, std::uint64_t index) {
  std::vector<ColValue> out;
  out.reserve(sol.num_variables());
  for (const auto& [name, col] : sol.samples) {
    // Later values close up over a column left out: with column lengths 3, 2 and 3, sample 2 gives
    // two values, and the second belongs to the third column.
    if (index < col.size()) out.push_back(col.value_at(index));
  }
  return out;
}

// Values 1 and 0 give "[1, 0]", and a sample without values gives "[]". The `first` flag tracks
// what was written, not the loop count, so a skipped leading column leaves no stray comma.
std::string sample_text(const Solution& sol, std::uint64_t index) {
  std::string out = "[";
  bool first = true;
  for (const auto& [name, col] : sol.samples) {
    if (index >= col.size()) continue;
    if (!first) out += ", ";
    first = false;
    out += col.value_at(index).text();
  }
  out += ']';
  return out;
}

// ---- PySampleView ----

// The key of a sample view's item access, resolved before the solution is read.
using SampleKey = std::variant<std::uint64_t, std::string, VarRef>;

// Accepts an int or an object with __index__. A negative number, one past 64 bits or a non-number
// gives nullopt with the Python error cleared, so the caller can go on to other kinds of key.
std::optional<std::uint64_t> as_position(PyObject* item) {
  Ref number;
  if (PyLong_Check(item)) {
    number = Ref::borrow(item);
  } else {
    number = Ref::steal(PyNumber_Index(item));
    if (!number) {
      clear_error();
      return std::nullopt;
    }
  }
  const unsigned long long value = PyLong_AsUnsignedLongLong(number.get());
  // The error value -1 is also the valid result 2^64 - 1, so only PyErr_Occurred tells the two
  // apart.
  if (value == static_cast<unsigned long long>(-1) && PyErr_Occurred()) {
    PyErr_Clear();
    return std::nullopt;
  }
  return static_cast<std::uint64_t>(value);
}

// Tries the key as a position, then as a name or a variable, and last through its "_v" attribute.
// Errors of the earlier attempts are cleared; those of the last one reach the caller. An int that
// as_position turns down also goes on to the attribute.
SampleKey resolve_key(PyObject* item) {
  if (auto position = as_position(item)) return *position;
  if (PyUnicode_Check(item)) {
    Py_ssize_t size = 0;
    const char* text = PyUnicode_AsUTF8AndSize(item, &size);
    // Null means the string has no UTF-8 form, as with a lone surrogate; the error is cleared and
    // the key goes on to the attribute lookup.
    if (text) return std::string(text, static_cast<std::size_t>(size));
    PyErr_Clear();
  } else if (is_instance(item, variable_type)) {
    try {
      return variable_of(item, nullptr);
    } catch (const PythonError&) {
      PyErr_Clear();
    }
  }
  // Any other object stands for the variable in its "_v" attribute.
  Ref attr = Ref::steal(check(PyObject_GetAttrString(item, "_v")));
  return variable_of(attr.get(), nullptr);
}

// A variable is looked up by its name, so it finds the same column as the equal string key. A
// position goes through the bounds-checking accessor.
ColValue lookup(const Solution& sol, std::uint64_t index, const SampleKey& key) {
  if (const auto* position = std::get_if<std::uint64_t>(&key)) {
    return sol.value_checked(index, *position);
  }
  if (const auto* name = std::get_if<std::string>(&key)) return sol.value_by_name(index, *name);
  return sol.value_by_name(index, std::get<VarRef>(key).name());
}

// The view's solution, pinned while the caller reads it, and its index.
HeldSample view_ref(PyObject* self) {
  // This local borrow ends on return, while the HeldSample handed back goes on holding the
  // solution.
  const auto ref = borrow_ref<SampleRef>(sample_view_type, self);
  return HeldSample{Held<Solution>(self, ref->solution), ref->index};
}

Py_ssize_t sample_view_len(PyObject* self) {
  const HeldSample ref = view_ref(self);
  // The count does not depend on the sample's index, whereas to_dict and str leave out columns too
  // short for it.
  return ssize(ref.solution->num_variables());
}

Ref sample_view_getitem(PyObject* self, PyObject* item) {
  const HeldSample ref = view_ref(self);
  // Resolving may run Python code through __index__ or attribute access, so it is finished before
  // lookup touches the columns.
  const SampleKey key = resolve_key(item);
  return in_body([&] { return col_value_to_py(lookup(*ref.solution, ref.index, key)); });
}

// Each call makes a fresh iterator at position 0 with its own share of the solution, so loops over
// one view do not disturb each other.
Ref sample_view_iter(PyObject* self) {
  const HeldSample ref = view_ref(self);
  return create_object(sample_iterator_type, SampleIterData{ref.solution.shared(), ref.index, 0});
}

Ref sample_view_to_dict(PyObject* self, PyObject*) {
  const HeldSample ref = view_ref(self);
  return in_body([&] {
    const Solution& sol = *ref.solution;
    std::vector<std::pair<std::string, ColValue>> items;
    items.reserve(sol.num_variables());
    for (const auto& [name, col] : sol.samples) {
      // A variable without a value at this sample gets no key at all, not a key with None.
      if (ref.index < col.size()) items.emplace_back(name, col.value_at(ref.index));
    }
    return dict_from(
        items, [](const std::string& name) { return to_py(name); }, &col_value_to_py);
  });
}

Ref sample_view_str(PyObject* self) {
  const HeldSample ref = view_ref(self);
  return in_body([&] { return to_py(sample_text(*ref.solution, ref.index)); });
}

PyMethodDef sample_view_methods[] = {
    method_noargs<&sample_view_to_dict>("to_dict", "to_dict($self)\n--\n\n"),
};
PyType_Slot sample_view_slots[] = {
    slot<Py_mp_length, &sample_view_len>(),
    slot<Py_mp_subscript, &sample_view_getitem>(),
    slot<Py_tp_iter, &sample_view_iter>(),
    slot<Py_tp_str, &sample_view_str>(),
};
const MethodBlock sample_view_block{sample_view_methods, {}, sample_view_slots, {}};

// ---- PySampleIterator ----

Py_ssize_t sample_iter_len(PyObject* self) {
  auto it = borrow_ref<SampleIterData>(sample_iterator_type, self);
  // The total number of variables, not what remains: it stays the same as the iterator advances.
  return ssize(it->solution->num_variables());
}

// Shared __iter__ of the three iterators: checks the type, then returns the object itself with a
// new reference, as the slot must. A negative borrow count marks a mutable borrow in progress,
// which is refused with a RuntimeError.
Ref iter_self(PyObject* self, TypeCell& cell) {
  if (!is_instance(self, cell)) cast_error(self, cell.name());
  if (head_of(self).borrow < 0) {
    set_error(PyExc_RuntimeError, kAlreadyMutablyBorrowed);
    throw PythonError{};
  }
  return Ref::borrow(self);
}

Ref sample_iter_iter(PyObject* self) { return iter_self(self, sample_iterator_type); }

Ref sample_iter_next(PyObject* self) {
  // A mutable borrow, because each step writes `position`.
  auto it = borrow_mut<SampleIterData>(sample_iterator_type, self);
  const Held<Solution> solution(self, it->solution);
  return in_body([&]() -> Ref {
    // A column too short for the sample has no value to give: the walk goes past it.
    for (;;) {
      // Advanced before the read, so a column that throws is already behind when the loop goes
      // round. With the second of three columns too short, the second call fails at position 1 and
      // returns the value at position 2.
      const std::uint64_t position = it->position++;
      try {
        return col_value_to_py(solution->value_checked(it->index, position));
      } catch (const vk::Error& e) {
        // An empty Ref with no Python error set is how the iternext slot signals the end. Any
        // vk::Error of another kind is taken as the end too.
        if (e.kind() != ErrorKind::SampleIncorrectLength) return Ref();  // the end
      }
    }
  });
}

PyType_Slot sample_iter_slots[] = {
    slot<Py_mp_length, &sample_iter_len>(),
    slot<Py_tp_iter, &sample_iter_iter>(),
    slot<Py_tp_iternext, &sample_iter_next>(),
};
const MethodBlock sample_iter_block{{}, {}, sample_iter_slots, {}};

// ---- PySamplesIterator ----

// A non-negative index of item access as the samples iterator reads it: a signed 128-bit
// integer, kept as its value when it fits 64 bits and as its text for the rest.
struct WideIndex {
  std::optional<std::uint64_t> small;  // absent: 2^64 or more
  std::string text;
};

// The limits, 2^127 - 1 and -2^127, exceed every C integer type used here, so they are parsed from
// decimal text once and cached. The cache keeps the reference; callers must not release it. If
// parsing fails the slot stays null and the next call tries again.
PyObject* int_bound(bool upper) {
  static PyObject* bounds[2] = {nullptr, nullptr};
  PyObject*& slot = bounds[upper ? 1 : 0];
  if (!slot) {
    slot = check(PyLong_FromString(upper ? "170141183460469231731687303715884105727"
                                         : "-170141183460469231731687303715884105728",
                                   nullptr, 10));
  }
  return slot;
}

// The integer of `object` within the signed 128-bit range, or null with the error set:
// TypeError for a non-integer, OverflowError beyond the range.
Ref wide_integer(PyObject* object) {
  Ref number = Ref::steal(PyNumber_Index(object));
  if (!number) return number;
  int overflow = 0;
  PyLong_AsLongLongAndOverflow(number.get(), &overflow);
  // A number that fits long long is well inside the 128-bit range, so the comparisons are needed
  // only for larger ones.
  if (overflow == 0) return number;
  const int low = PyObject_RichCompareBool(number.get(), int_bound(false), Py_GE);
  // The upper test runs only when the lower one succeeded, so no Python call is made while a
  // comparison error is pending.
  const int high = low == 1 ? PyObject_RichCompareBool(number.get(), int_bound(true), Py_LE) : 0;
  if (low < 0 || high < 0) return Ref();
  if (low == 0 || high == 0) {
    set_error(PyExc_OverflowError, "int too big to convert");
    return Ref();
  }
  return number;
}

std::string int_text(PyObject* number) {
  Ref text = Ref::steal(check(PyObject_Str(number)));
  Py_ssize_t size = 0;
  const char* data = check(PyUnicode_AsUTF8AndSize(text.get(), &size));
  return std::string(data, static_cast<std::size_t>(size));
}

[[noreturn]] void negative_error(const std::string& text) {
  throw Raise{PyExc_ValueError, negative_number_text(text)};
}

// Sorts an integer by size: 5 gives the value 5 and the text "5", 2^63 overflows long long but
// still fits the unsigned read, and 2^64 keeps only its text. A negative one throws ValueError.
WideIndex non_negative(PyObject* number) {
  int overflow = 0;
  const long long value = PyLong_AsLongLongAndOverflow(number, &overflow);
  if (overflow == 0 && value >= 0) {
    return {static_cast<std::uint64_t>(value), std::to_string(value)};
  }
  // With overflow 0 the value must be negative here, since the non-negative case has returned;
  // overflow below 0 means it lies under the long long range.
  if (overflow == 0 || overflow < 0) negative_error(int_text(number));
  const unsigned long long wide = PyLong_AsUnsignedLongLong(number);
  if (wide == static_cast<unsigned long long>(-1) && PyErr_Occurred()) {
    PyErr_Clear();
    return {std::nullopt, int_text(number)};
  }
  return {static_cast<std::uint64_t>(wide), std::to_string(wide)};
}

// An index with no 64-bit value is not below any bound. A true result therefore also proves that
// `small` is present, which callers rely on when they dereference it.
bool below(const WideIndex& index, std::size_t bound) {
  return index.small && *index.small < static_cast<std::uint64_t>(bound);
}

Held<Solution> samples_solution(PyObject* self) {
  // The borrow of the iterator is a temporary that ends with this statement; only the hold on the
  // solution is returned.
  return Held<Solution>(self, borrow_ref<SolutionIterData>(samples_iterator_type, self)->solution);
}

Py_ssize_t samples_len(PyObject* self) { return ssize(samples_solution(self)->num_samples()); }

// The indices are converted before the borrow: an __index__ may change the solution.
Ref samples_getitem(PyObject* self, PyObject* index) {
  // One integer selects a sample and gives a view of it; a pair of sample and variable gives a
  // single value. wide_integer returns null for a tuple, which leads on to the second form.
  if (Ref single = wide_integer(index)) {
    const WideIndex i = non_negative(single.get());
    const auto sol = samples_solution(self);
    const std::size_t n = sol->num_samples();
    if (!below(i, n)) {
      throw Raise{PyExc_IndexError, "index '" + i.text + "' out of bounds for '" +
                                        std::to_string(n) + "' num samples"};
    }
    return new_sample_view(sol.shared(), *i.small);
  }
  // The error left by the integer attempt has to go before further Python calls are made.
  clear_error();
  PyObject* pair = extract_tuple(index, 2, "index");
  Ref first = wide_integer(PyTuple_GET_ITEM(pair, 0));
  if (!first) argument_error("index");
  Ref second = wide_integer(PyTuple_GET_ITEM(pair, 1));
  if (!second) argument_error("index");
  // Signs are checked before the bounds, so the pair (-1, 99) raises ValueError even when 99 is
  // out of range as well.
  const WideIndex s = non_negative(first.get());
  const WideIndex v = non_negative(second.get());
  const auto sol = samples_solution(self);
  const std::size_t n = sol->num_samples();
  const std::size_t m = sol->num_variables();
  // One message covers both parts: with 2 samples of 3 variables, the pair (5, 1) reports '(5, 1)'
  // against '(2, 3)'.
  if (!below(s, n) || !below(v, m)) {
    throw Raise{PyExc_IndexError, "index '(" + s.text + ", " + v.text + ")' out of bounds for '(" +
                                      std::to_string(n) + ", " + std::to_string(m) +
                                      ")' (num samples, sample len)"};
  }
  return in_body([&] {
    return to_py(sol->value_ref_by_column(*s.small, static_cast<std::size_t>(*v.small)));
  });
}

Ref samples_iter(PyObject* self) { return iter_self(self, samples_iterator_type); }

Ref samples_next(PyObject* self) {
  auto it = borrow_mut<SolutionIterData>(samples_iterator_type, self);
  // The step is taken before the test, and an empty Ref without an error ends the loop. The view
  // gets its own share of the solution, so it can outlive the iterator.
  const std::uint64_t position = it->position++;
  if (!it->solution->sample_at(position)) return Ref();
  return new_sample_view(it->solution, position);
}

Ref samples_tolist(PyObject* self, PyObject*) {
  const auto sol = samples_solution(self);
  return in_body([&] {
    const std::size_t n = sol->num_samples();
    Ref list = Ref::steal(check(PyList_New(ssize(n))));
    for (std::size_t i = 0; i < n; ++i) {
      // Rows come from sample_values, so they can differ in length when some columns are short.
      Ref row = list_from(sample_values(*sol, i), &col_value_to_py);
      // PyList_SET_ITEM takes over the reference, hence the release. If a later row throws, `list`
      // is dropped with its remaining slots null, which CPython allows.
      PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), row.release());
    }
    return list;
  });
}

Ref samples_str(PyObject* self) {
  const auto sol = samples_solution(self);
  return in_body([&] {
    // The counts may be shorter than the samples, so the smaller size bounds both reads. A sample
    // [1, 0] seen 3 times prints as "[1, 0]: 3" on an indented line between the braces.
    const std::size_t n = std::min(sol->num_samples(), sol->counts.size());
    std::string out = "{\n";
    for (std::size_t i = 0; i < n; ++i) {
      if (i > 0) out += ",\n";
      out += "  " + sample_text(*sol, i) + ": " + std::to_string(sol->counts[i]);
    }
    out += "\n}";
    return to_py(out);
  });
}

PyMethodDef samples_methods[] = {
    method_noargs<&samples_tolist>("tolist", "tolist($self)\n--\n\n"),
};
PyType_Slot samples_slots[] = {
    slot<Py_mp_length, &samples_len>(), slot<Py_mp_subscript, &samples_getitem>(),
    slot<Py_tp_iter, &samples_iter>(),  slot<Py_tp_iternext, &samples_next>(),
    slot<Py_tp_str, &samples_str>(),
};
const MethodBlock samples_block{samples_methods, {}, samples_slots, {}};

// ---- PyResultView ----

HeldSample result_ref(PyObject* self) {
  // Result and sample views carry the same SampleRef payload; the type cell passed here is what
  // keeps them apart.
  const auto ref = borrow_ref<SampleRef>(result_view_type, self);
  return HeldSample{Held<Solution>(self, ref->solution), ref->index};
}

Ref result_counts(PyObject* self, void*) {
  const HeldSample ref = result_ref(self);
  return in_body([&] {
    const std::vector<std::uint64_t>& counts = ref.solution->counts;
    // A missing count is an error, unlike the other properties of a result, which give None for
    // absent data. The read below relies on incorrect_length not returning.
    if (ref.index >= counts.size()) {
      incorrect_length("counts", counts.size(), ref.solution->num_samples());
    }
    return to_py(counts[static_cast<std::size_t>(ref.index)]);
  });
}

// One getter for several optional series, chosen by member pointer at compile time. None stands
// both for a series that is absent and for one too short to reach this sample.
template <std::optional<std::vector<double>> Solution::*Series>
Ref result_series(PyObject* self, void*) {
  const HeldSample ref = result_ref(self);
  return in_body([&] {
    const auto& series = (*ref.solution).*Series;
    const std::optional<double> value = series ? list_at(*series, ref.index) : std::nullopt;
    return value ? to_py(*value) : none();
  });
}

// Three outcomes: True, False, or None when the solution has no flag for this sample.
Ref result_feasible(PyObject* self, void*) {
  const HeldSample ref = result_ref(self);
  return in_body([&] {
    const auto& flags = ref.solution->feasible;
    const std::optional<bool> flag = flags ? list_at(*flags, ref.index) : std::nullopt;
    return flag ? to_py(*flag) : none();
  });
}

template <FlagTable Solution::*Table>
Ref result_flags(PyObject* self, void*) {
  const HeldSample ref = result_ref(self);
  return in_body([&] {
    const FlagTable& table = (*ref.solution).*Table;
    // None means the solution has no such table. A table whose lists all stop short of this sample
    // gives an empty dict instead.
    if (table.empty()) return none();
    std::vector<std::pair<std::string, bool>> items;
    items.reserve(table.size());
    for (const auto& [name, flags] : table) {
      if (const std::optional<bool> flag = list_at(flags, ref.index))
        items.emplace_back(name, *flag);
    }
    return dict_from(
        items, [](const std::string& name) { return to_py(name); },
        [](bool flag) { return to_py(flag); });
  });
}

// The new view shares the solution and index; no values are copied.
Ref result_sample(PyObject* self, void*) {
  const HeldSample ref = result_ref(self);
  return new_sample_view(ref.solution.shared(), ref.index);
}

Ref result_str(PyObject* self) {
  const HeldSample ref = result_ref(self);
  return in_body([&] { return to_py(sample_text(*ref.solution, ref.index)); });
}

PyGetSetDef result_properties[] = {
    property<&result_counts>("counts"),
    property<&result_series<&Solution::obj_values>>("obj_value"),
    property<&result_series<&Solution::raw_energies>>("raw_energy"),
    property<&result_flags<&Solution::constraints>>("constraints"),
    property<&result_flags<&Solution::variable_bounds>>("variable_bounds"),
    property<&result_feasible>("feasible"),
    property<&result_sample>("sample"),
};
PyType_Slot result_slots[] = {slot<Py_tp_str, &result_str>()};
const MethodBlock result_block{{}, result_properties, result_slots, {}};

// ---- PyResultIterator ----

Ref results_iter(PyObject* self) { return iter_self(self, result_iterator_type); }

// Steps as samples_next does, but gives result views.
Ref results_next(PyObject* self) {
  auto it = borrow_mut<SolutionIterData>(result_iterator_type, self);
  const std::uint64_t position = it->position++;
  if (!it->solution->sample_at(position)) return Ref();
  return new_result_view(it->solution, position);
}

PyType_Slot results_slots[] = {
    slot<Py_tp_iter, &results_iter>(),
    slot<Py_tp_iternext, &results_next>(),
};
const MethodBlock results_block{{}, {}, results_slots, {}};

// ---- PySolution as a sequence of results ----

Held<Solution> solution_record(PyObject* self) { return solution_of(self, nullptr); }

Py_ssize_t solution_len(PyObject* self) { return ssize(solution_record(self)->num_samples()); }

Ref solution_getitem(PyObject* self, PyObject* key) {
  long long index = -1;
  {
    Ref number = Ref::steal(PyNumber_Index(key));
    if (number) index = PyLong_AsLongLong(number.get());
    // -1 is both a possible key and the conversion's error value. A real -1 sets no error and goes
    // on to the negative check, while an int too large for long long ends here with the same
    // TypeError as a non-integer.
    if (!number || (index == -1 && PyErr_Occurred())) {
      clear_error();
      throw Raise{PyExc_TypeError, "unsupported type for indexing"};
    }
  }
  // Negative keys do not count from the end as they do for a list; they raise ValueError.
  if (index < 0) {
    throw Raise{PyExc_ValueError, negative_number_text(std::to_string(index))};
  }
  const auto i = static_cast<std::uint64_t>(index);
  // Borrowed once the key is converted: its __index__ may change the solution.
  const auto sol = solution_record(self);
  if (!sol->sample_at(i))
    throw Raise{PyExc_IndexError, "Index " + std::to_string(i) + " out of bounds"};
  return new_result_view(sol.shared(), i);
}

// The hold is a temporary that ends with this statement; the iterator keeps the solution alive by
// its own shared pointer.
Ref solution_iter(PyObject* self) { return new_result_iterator(solution_record(self).shared()); }

PyType_Slot solution_sequence_slots[] = {
    slot<Py_mp_length, &solution_len>(),
    slot<Py_mp_subscript, &solution_getitem>(),
    slot<Py_tp_iter, &solution_iter>(),
};

}  // namespace

const MethodBlock solution_sequence_block{{}, {}, solution_sequence_slots, {}};

// In each cell the size and the dealloc must name the same payload type that create_object and the
// borrows use for it; changing one alone would misread or wrongly destroy the object. constinit
// makes the compiler insist on constant initialisation, so the cells do not depend on the order of
// dynamic initialisers.
constinit TypeCell result_view_type{{"PyResultView", nullptr, false, sizeof(Object<SampleRef>),
                                     &dealloc<SampleRef>, &result_block}};
constinit TypeCell sample_view_type{{"PySampleView", nullptr, false, sizeof(Object<SampleRef>),
                                     &dealloc<SampleRef>, &sample_view_block}};
constinit TypeCell result_iterator_type{{"PyResultIterator", nullptr, false,
                                         sizeof(Object<SolutionIterData>),
                                         &dealloc<SolutionIterData>, &results_block}};
// Has the same payload as the result iterator; only the name and the method block differ.
constinit TypeCell samples_iterator_type{{"PySamplesIterator", nullptr, false,
                                          sizeof(Object<SolutionIterData>),
                                          &dealloc<SolutionIterData>, &samples_block}};
constinit TypeCell sample_iterator_type{{"PySampleIterator", nullptr, false,
                                         sizeof(Object<SampleIterData>), &dealloc<SampleIterData>,
                                         &sample_iter_block}};

// The index is stored unchecked, so testing it against the number of samples is up to the caller,
// as samples_getitem and samples_next do.
Ref new_sample_view(std::shared_ptr<Solution> solution, std::uint64_t index) {
  return create_object(sample_view_type, SampleRef{std::move(solution), index});
}

Ref new_result_view(std::shared_ptr<Solution> solution, std::uint64_t index) {
  return create_object(result_view_type, SampleRef{std::move(solution), index});
}

// Like new_result_view, it does not check the indices. Each view takes its own share of the
// solution, so one can outlive the list.
Ref result_views_list(const std::shared_ptr<Solution>& solution,
                      std::span<const std::uint64_t> indices) {
  return list_from(indices, [&](std::uint64_t i) { return new_result_view(solution, i); });
}

Ref new_result_iterator(std::shared_ptr<Solution> solution) {
  return create_object(result_iterator_type, SolutionIterData{std::move(solution), 0});
}

Ref new_samples_iterator(std::shared_ptr<Solution> solution) {
  return create_object(samples_iterator_type, SolutionIterData{std::move(solution), 0});
}

bool is_sample_view(PyObject* object) noexcept { return is_instance(object, sample_view_type); }

// Expects an object that is_sample_view accepts.
HeldSample sample_of_view(PyObject* object) { return view_ref(object); }

}  // namespace vk::py
