// PySolution: the static constructors from dicts, arrays, bitstring counts, random draws and
// other solutions.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "api/enums.h"
#include "api/environment.h"
#include "api/model.h"
#include "api/pins.h"
#include "api/solution.h"
#include "api/timing.h"
#include "error/error.h"
#include "error/interrupt.h"
#include "evaluation/evaluation.h"
#include "frame/args.h"
#include "frame/convert.h"
#include "frame/numpy.h"
#include "solution/random.h"

namespace vk::py {
namespace {

using Sample = std::vector<std::pair<SampleKey, double>>;

[[noreturn]] void value_error(const char* text) { throw Raise{PyExc_ValueError, text}; }

// The optional arguments every static constructor converts the same way.
std::optional<ArcEnv> env_arg(PyObject* object) {
  if (!given(object)) return std::nullopt;
  return environment_of(object, "env");
}
std::optional<Model> model_arg(PyObject* object) {
  if (!given(object)) return std::nullopt;
  return model_snapshot(object, "model");
}
std::optional<Sense> sense_arg(PyObject* object) {
  if (!given(object)) return std::nullopt;
  return extract_sense(object, "sense");
}
std::optional<Timing> timing_arg(PyObject* object) {
  if (!given(object)) return std::nullopt;
  return timing_of(object, "timing");
}
double float_item(PyObject* o) { return extract_f64(o, nullptr); }
std::uint64_t count_item(PyObject* o) { return extract_u64(o, nullptr); }

// Where a static constructor's variables and sense come from.
// The environment the samples are of, pinned while the solution is built, and the sense.
struct Origin {
  HeldEnv env;
  Sense sense;
};

Origin resolve(std::optional<ArcEnv>& env, const std::optional<Model>& model,
               std::optional<Sense> sense) {
  if (env && model) value_error("either `env` or `model` has to be `None`");
  if (sense && model) value_error("either `sense` or `model` has to be `None`");
  if (model) return {HeldEnv(model->environment), model->sense};
  return {HeldEnv(env ? *env : active_env()), sense.value_or(Sense::Min)};
}

// The building steps report a variable the environment lacks as an unexpected one.
template <class F>
auto building(F&& build) {
  try {
    return std::forward<F>(build)();
  } catch (const Error& e) {
    if (e.kind() != ErrorKind::VariableNotExisting) throw;
    throw err::sample_unexpected_variable(e.message());
  }
}

// An empty column for every variable of the environment that has one, in creation order.
void add_environment_columns(Solution& s, const ArcEnv& env) {
  for (const VarRef& var : env.variables()) {
    const Vtype vtype = var.vtype();
    if (vtype != Vtype::InvertedBinary) s.add_empty_column(var.name(), col_kind_of(vtype));
  }
}

// The record needs one value per sample in every column and list; constructors whose inputs
// can leave some short (a variable no sample names, a name given twice) are refused here.
void require_rows(const Solution& s, std::size_t n) {
  for (const auto& [name, col] : s.samples) {
    if (col.size() != n) {
      incorrect_length("column '" + name + "'", col.size(), n);
    }
  }
  s.check_lengths();
}

// A model's variable that no column of the array names is the usual cause of a short column
// (a sampler that answers over the BQM's variables, which leave out those no term uses), so
// the message names it as such rather than as a length.
void require_model_columns(const Solution& s, std::size_t rows) {
  if (rows == 0) return;
  for (const auto& [name, col] : s.samples) {
    if (col.size() == 0) {
      throw err::sample_incorrect_length("the model's variable '" + name +
                                         "' is not among the array's columns, so the samples "
                                         "give it no values");
    }
  }
}

// Counts and energies from these constructors that do not pair with the samples are refused,
// naming the list, as the readers name a list that lacks an entry.
void require_series_length(const char* list, std::size_t size, std::size_t n) {
  if (size != n) {
    incorrect_length(list, size, n);
  }
}

// A list that pairs with the samples, or only its length when that is known to differ: its
// items are then never read (millions of them took seconds before the refusal).
template <class T>
struct PairedList {
  std::optional<std::vector<T>> items;
  std::optional<std::size_t> unread_length;
  std::size_t samples = 0;  // what an unread list was checked against
};

template <class T, class F>
PairedList<T> paired_list(PyObject* object, const char* param, std::size_t samples, F&& item) {
  PairedList<T> out;
  out.samples = samples;
  if (!given(object)) return out;
  const std::optional<std::size_t> length = exact_length(object);
  if (length && *length != samples) {
    out.unread_length = length;
  } else {
    out.items = extract_sequence<T>(object, param, std::forward<F>(item));
  }
  return out;
}

// An unread list is refused where a read one would be, after the checks that come first.
template <class T>
void require_paired(const char* list, const PairedList<T>& paired, const std::vector<T>* read,
                    std::size_t n) {
  if (paired.unread_length) {
    require_series_length(list, *paired.unread_length, paired.samples);
  } else if (read != nullptr) {
    require_series_length(list, read->size(), n);
  }
}

void check_series_lengths(const Solution& s, std::size_t n, const PairedList<std::uint64_t>& counts,
                          const PairedList<double>& energies) {
  require_paired("counts", counts, &s.counts, n);
  require_paired("energies", energies, s.raw_energies ? &*s.raw_energies : nullptr, n);
}

// Aggregates and, with a model, evaluates: the finished solution of a static constructor.
Solution finish(Solution s, const std::optional<Model>& model) {
  s.aggregate();
  if (model) return evaluate(*model, s);
  return s;
}

void fill_sample(Solution& s, const Sample& sample) {
  // Many small samples of a call count as one big one: the ticks go to the call's job.
  JobTick poll;
  for (const auto& [key, value] : sample) {
    poll.tick();
    std::string name = key.name();
    SampleCol* col = s.samples.find(name);
    if (!col) throw err::sample_unexpected_variable(std::move(name));
    col->push_checked(value);
  }
}

Sample sample_arg(PyObject* object, const char* param) {
  try {
    return extract_sample_dict(object);
  } catch (const PythonError&) {
    argument_error(param);
  }
}

// ---- from_dict, from_dicts ----

constexpr const char* kFromDictParams[] = {"data",   "env",   "model", "timing",
                                           "counts", "sense", "energy"};
constexpr const char* kFromDictsParams[] = {"data",   "env",   "model",   "timing",
                                            "counts", "sense", "energies"};

Ref solution_from_dict(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr Signature kSig{"PySolution", "from_dict", kFromDictParams, 7};
  PyObject* a[7];
  parse_args(kSig, args, nargs, kwnames, a);
  Sample sample = sample_arg(a[0], "data");
  std::optional<ArcEnv> env = env_arg(a[1]);
  std::optional<Model> model = model_arg(a[2]);
  std::optional<Timing> timing = timing_arg(a[3]);
  std::optional<std::uint64_t> count;
  if (given(a[4])) count = extract_u64(a[4], "counts");
  std::optional<Sense> sense = sense_arg(a[5]);
  std::optional<double> energy;
  if (given(a[6])) energy = extract_f64(a[6], "energy");
  Solution s = in_body([&] {
    const Origin origin = resolve(env, model, sense);
    Solution out(origin.sense);
    out.timing = timing;
    out.counts.push_back(count.value_or(1));
    if (energy) out.raw_energies = std::vector<double>{*energy};
    building([&] {
      add_environment_columns(out, *origin.env);
      fill_sample(out, sample);
    });
    require_rows(out, 1);
    return finish(std::move(out), model);
  });
  return new_solution(std::move(s));
}

Ref solution_from_dicts(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr Signature kSig{"PySolution", "from_dicts", kFromDictsParams, 7};
  PyObject* a[7];
  parse_args(kSig, args, nargs, kwnames, a);
  std::vector<Sample> samples = extract_sequence<Sample>(a[0], "data", extract_sample_dict);
  std::optional<ArcEnv> env = env_arg(a[1]);
  std::optional<Model> model = model_arg(a[2]);
  std::optional<Timing> timing = timing_arg(a[3]);
  const std::size_t n = samples.size();
  PairedList<std::uint64_t> counts = paired_list<std::uint64_t>(a[4], "counts", n, count_item);
  std::optional<Sense> sense = sense_arg(a[5]);
  PairedList<double> energies = paired_list<double>(a[6], "energies", n, float_item);
  Solution s = in_body([&] {
    const Origin origin = resolve(env, model, sense);
    Solution out(origin.sense);
    if (n == 0) return out;
    out.timing = timing;
    out.counts = counts.items ? std::move(*counts.items) : std::vector<std::uint64_t>(n, 1);
    out.raw_energies = std::move(energies.items);
    building([&] {
      add_environment_columns(out, *origin.env);
      const std::size_t width = samples.front().size();
      for (const Sample& sample : samples) {
        if (sample.size() != width) {
          throw err::sample_incorrect_length("expected " + std::to_string(width) + ", is " +
                                             std::to_string(sample.size()));
        }
        fill_sample(out, sample);
      }
    });
    check_series_lengths(out, n, counts, energies);
    require_rows(out, n);
    return finish(std::move(out), model);
  });
  return new_solution(std::move(s));
}

// ---- from_arrays ----

// The array is read in place by worker threads, which a handler that resizes it would leave
// reading freed memory; so handlers run only between slabs of rows, while nothing reads it,
// and each slab starts where the array still lies as it did. A slab takes some tens of
// milliseconds; smaller ones cost the fill a quarter of its time in hand-overs.
constexpr std::size_t kSlabValues = std::size_t{1} << 24;
// Above this, equal rows are compared in the columns, where a stop is seen as anywhere.
constexpr std::size_t kMostTableCompare = std::size_t{1} << 26;

void fill_in_slabs(const ArrayArg& data, const ArrayLayout& held,
                   std::span<SampleCol* const> targets, const StridedTable& table,
                   std::span<std::uint64_t> row_hashes) {
  // Each slab appends to every target: a target named twice takes its columns in turn per
  // slab, not one after the other, so it takes the table in one slab.
  std::vector<SampleCol*> seen(targets.begin(), targets.end());
  std::sort(seen.begin(), seen.end());
  const bool repeated = std::adjacent_find(seen.begin(), seen.end()) != seen.end();
  for (SampleCol* col : targets) col->reserve(col->size() + table.rows);
  const std::size_t slab =
      repeated ? std::max<std::size_t>(1, table.rows)
               : std::max<std::size_t>(1, kSlabValues / std::max<std::size_t>(1, table.cols));
  for (std::size_t first = 0; first < table.rows || first == 0; first += slab) {
    data.check_unmoved(held);
    const std::size_t m = std::min(slab, table.rows - first);
    const StridedTable part{table.data + static_cast<std::ptrdiff_t>(first) * table.row_stride, m,
                            table.cols, table.row_stride, table.col_stride};
    {
      const NoHostCode quiet;
      append_table_columns(targets, part,
                           row_hashes.empty() ? row_hashes : row_hashes.subspan(first, m));
    }
    check_interrupt();
    if (m == 0) break;
  }
  data.check_unmoved(held);
}

constexpr const char* kFromArraysParams[] = {"data",   "variables", "env",   "model",
                                             "timing", "counts",    "sense", "energies"};

// The text of `array.<attribute>` as str() gives it; empty when it cannot be read.
std::string attribute_text(PyObject* array, const char* attribute) {
  const Ref value = Ref::steal(PyObject_GetAttrString(array, attribute));
  const Ref text = value ? Ref::steal(PyObject_Str(value.get())) : Ref{};
  const char* utf8 = text ? PyUnicode_AsUTF8(text.get()) : nullptr;
  if (!utf8) PyErr_Clear();
  return utf8 ? utf8 : "";
}

// Only 2-D float64 arrays are taken; for another array the frame's text goes on to say what
// was given, since "'ndarray' cannot be cast as 'ndarray'" alone leaves a user guessing.
ArrayArg extract_data(PyObject* object) {
  if (std::optional<ArrayArg> array = match_array(object, Dtype::Float64, 2)) {
    return std::move(*array);
  }
  PyObject* numpy = PyDict_GetItemString(PyImport_GetModuleDict(), "numpy");  // borrowed
  const Ref ndarray =
      numpy && numpy != Py_None ? Ref::steal(PyObject_GetAttrString(numpy, "ndarray")) : Ref{};
  PyErr_Clear();
  if (!ndarray || PyObject_IsInstance(object, ndarray.get()) != 1) {
    PyErr_Clear();
    return extract_array(object, Dtype::Float64, 2, "data");
  }
  const std::string dtype = attribute_text(object, "dtype");
  const std::string ndim = attribute_text(object, "ndim");
  std::string message = "argument 'data': 'ndarray' object cannot be cast as 'ndarray': ";
  if (dtype != "float64") {
    message += "dtype " + dtype + " given, float64 taken (convert with .astype(numpy.float64))";
  } else {
    message += ndim + "-dimensional array given, 2-dimensional taken (one row per sample)";
  }
  throw Raise{PyExc_TypeError, message};
}

Ref solution_from_arrays(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr Signature kSig{"PySolution", "from_arrays", kFromArraysParams, 8};
  PyObject* a[8];
  parse_args(kSig, args, nargs, kwnames, a);
  ArrayArg data = extract_data(a[0]);
  std::optional<std::vector<SampleKey>> variables =
      optional_sequence<SampleKey>(a[1], "variables", extract_sample_key);
  std::optional<ArcEnv> env = env_arg(a[2]);
  std::optional<Model> model = model_arg(a[3]);
  std::optional<Timing> timing = timing_arg(a[4]);
  // The rows as they stand now; Python code that reshapes the array later fails the layout.
  const auto samples = static_cast<std::size_t>(data.layout().shape[0]);
  PairedList<std::uint64_t> counts =
      paired_list<std::uint64_t>(a[5], "counts", samples, count_item);
  std::optional<Sense> sense = sense_arg(a[6]);
  PairedList<double> energies = paired_list<double>(a[7], "energies", samples, float_item);
  Solution s = in_body([&] {
    const Origin origin = resolve(env, model, sense);
    Solution out(origin.sense);
    out.timing = timing;
    // Handlers may run in the steps from here on: the fill checks the array before it reads.
    const ArrayLayout layout = data.layout();
    const auto rows = static_cast<std::size_t>(layout.shape[0]);
    out.counts = counts.items ? std::move(*counts.items) : std::vector<std::uint64_t>(rows, 1);
    out.raw_energies = std::move(energies.items);
    std::vector<std::uint64_t> row_hashes(rows);
    StridedTable table{layout.data, rows, 0, layout.strides[0], layout.strides[1]};
    std::vector<ColKind> kinds;  // of the column each table column filled
    building([&] {
      std::vector<std::string> names;
      if (variables) {
        for (const SampleKey& key : *variables) names.push_back(key.name());
      } else {
        for (const VarRef& var : origin.env->variables()) names.push_back(var.name());
      }
      add_environment_columns(out, *origin.env);
      const std::size_t width = std::min(static_cast<std::size_t>(layout.shape[1]), names.size());
      std::vector<SampleCol*> targets;
      for (std::size_t j = 0; j < width; ++j) {
        SampleCol* col = out.samples.find(names[j]);
        if (!col) break;
        targets.push_back(col);
      }
      table.cols = targets.size();
      fill_in_slabs(data, layout, targets, table, row_hashes);
      for (const SampleCol* col : targets) kinds.push_back(col->kind());
      // A name without a column fails once the columns before it are filled.
      if (targets.size() < width) {
        throw err::sample_unexpected_variable(names[targets.size()]);
      }
    });
    check_series_lengths(out, rows, counts, energies);
    if (model) require_model_columns(out, rows);
    require_rows(out, rows);
    // With every column filled once (a name given twice leaves one short), the fill hashed
    // whole rows, and rows of equal hash are best compared in the array.
    if (kinds.size() == out.samples.size() &&
        (kinds.empty() || rows <= kMostTableCompare / kinds.size())) {
      data.check_unmoved(layout);
      const NoHostCode quiet;
      out.aggregate(row_hashes, table, kinds);
    } else if (kinds.size() == out.samples.size()) {
      out.aggregate(row_hashes);
    } else {
      out.aggregate();
    }
    return out;
  });
  return new_solution(std::move(s));
}

// ---- from_counts ----

constexpr const char* kFromCountsParams[] = {"data",  "env",       "model",    "timing",
                                             "sense", "bit_order", "energies", "var_order"};

Ref solution_from_counts(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr Signature kSig{"PySolution", "from_counts", kFromCountsParams, 8};
  PyObject* a[8];
  parse_args(kSig, args, nargs, kwnames, a);
  std::vector<std::pair<std::string, std::uint64_t>> data;
  {
    PyObject* dict = extract_dict(a[0], "data");
    Ref items = Ref::steal(check(PyDict_Items(dict)));
    try {
      for (Py_ssize_t i = 0; i < PyList_GET_SIZE(items.get()); ++i) {
        PyObject* item = PyList_GET_ITEM(items.get(), i);
        std::string bits = extract_str(PyTuple_GET_ITEM(item, 0), nullptr);
        data.emplace_back(std::move(bits), extract_u64(PyTuple_GET_ITEM(item, 1), nullptr));
      }
    } catch (const PythonError&) {
      argument_error("data");
    }
  }
  std::optional<ArcEnv> env = env_arg(a[1]);
  std::optional<Model> model = model_arg(a[2]);
  std::optional<Timing> timing = timing_arg(a[3]);
  std::optional<Sense> sense = sense_arg(a[4]);
  const std::string bit_order = extract_str(a[5], "bit_order");
  // Energies that cannot pair with the bitstrings are refused below unread when none of their
  // items can fail to convert (a strided view of 2^40 items read until memory ran out).
  const std::size_t energies_length =
      given(a[6]) ? unfailing_length(a[6], ItemKind::Real).value_or(data.size()) : data.size();
  const bool energies_unread = energies_length != data.size();
  std::optional<std::vector<double>> energies;
  if (!energies_unread) energies = optional_sequence<double>(a[6], "energies", float_item);
  std::optional<std::vector<std::string>> var_order = optional_sequence<std::string>(
      a[7], "var_order", [](PyObject* o) { return extract_str(o, nullptr); });
  Solution s = in_body([&] {
    const Origin origin = resolve(env, model, sense);
    Solution out(origin.sense);
    out.timing = timing;
    out.raw_energies = std::move(energies);
    std::vector<std::string> names;
    if (var_order) {
      names = std::move(*var_order);
    } else {
      for (const VarRef& var : origin.env->variables()) names.push_back(var.name());
    }
    building([&] {
      for (std::string& name : origin.env->sort_names_by_index(names)) {
        const Vtype vtype = origin.env->vtype_by_name(name);
        if (vtype != Vtype::Binary && vtype != Vtype::Spin) {
          throw err::translation(
              "solution contains reference to non-binary or non-spin variables.");
        }
        out.add_empty_column(std::move(name), col_kind_of(vtype));
      }
    });
    if (bit_order != "LTR" && bit_order != "RTL") {
      throw err::translation("`bit_order` must be 'RTL' or 'LTR'.");
    }
    // The column of each position of the variable order; the map is complete, so the
    // pointers stay valid.
    std::vector<SampleCol*> cols;
    cols.reserve(names.size());
    for (const std::string& name : names) cols.push_back(out.samples.find(name));
    const bool ltr = bit_order == "LTR";
    const std::size_t n = names.size();
    for (std::size_t i = 0; i < data.size(); ++i) {
      const std::string& bits = data[i].first;
      if (bits.size() != n) {
        throw err::sample_incorrect_length("sample at index '" + std::to_string(i) +
                                           "' has an unexpected length");
      }
      for (std::size_t k = 0; k < n; ++k) {
        const char c = ltr ? bits[k] : bits[n - 1 - k];
        if (c != '0' && c != '1') throw err::translation("unexpected char in bitstring.");
        SampleCol& col = *cols[k];
        const bool one = c == '1';
        if (col.kind() == ColKind::Binary) {
          col.extend(ColValue::binary(one ? 1 : 0));
        } else {
          col.extend(ColValue::spin(one ? -1 : 1));
        }
      }
      out.counts.push_back(data[i].second);
    }
    if (energies_unread) require_series_length("energies", energies_length, data.size());
    if (out.raw_energies) require_series_length("energies", out.raw_energies->size(), data.size());
    require_rows(out, data.size());
    return finish(std::move(out), model);
  });
  return new_solution(std::move(s));
}

// ---- from_random, from_many ----

constexpr const char* kFromRandomParams[] = {"n_samples", "seed", "env", "model", "sense"};
constexpr const char* kFromManyParams[] = {"solutions", "model"};

Ref solution_from_random(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr Signature kSig{"PySolution", "from_random", kFromRandomParams, 5};
  PyObject* a[5];
  parse_args(kSig, args, nargs, kwnames, a);
  const std::uint64_t n_samples = extract_u64(a[0], "n_samples");
  std::optional<std::uint64_t> seed;
  if (given(a[1])) seed = extract_u64(a[1], "seed");
  std::optional<ArcEnv> env = env_arg(a[2]);
  std::optional<Model> model = model_arg(a[3]);
  std::optional<Sense> sense = sense_arg(a[4]);
  Solution s = in_body([&] {
    const Origin origin = resolve(env, model, sense);
    Solution out =
        building([&] { return from_random(n_samples, seed, *origin.env, origin.sense); });
    // A drawn solution records no timing.
    out.timing.reset();
    if (model) return evaluate(*model, out);
    return out;
  });
  return new_solution(std::move(s));
}

Ref solution_from_many(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr Signature kSig{"PySolution", "from_many", kFromManyParams, 2};
  PyObject* a[2];
  parse_args(kSig, args, nargs, kwnames, a);
  std::vector<std::shared_ptr<Solution>> records = extract_sequence<std::shared_ptr<Solution>>(
      a[0], "solutions", [](PyObject* o) { return solution_unpinned(o, nullptr); });
  std::optional<Model> model = model_arg(a[1]);
  Solution s = in_body([&] {
    // The inputs are read as they stand now; the merge works on the result only.
    std::vector<const Solution*> inputs;
    inputs.reserve(records.size());
    ReadPin pin;
    for (const auto& record : records) {
      pin_record(pin, *record);
      inputs.push_back(record.get());
    }
    if (inputs.empty()) return Solution();
    Solution merged = Solution::merge_many(inputs);
    if (model) return evaluate(*model, merged);
    return merged;
  });
  return new_solution(std::move(s));
}

PyMethodDef create_methods[] = {
    static_method<&solution_from_dict>(
        "from_dict", "from_dict(data, env, model, timing, counts, sense, energy)\n--\n\n"),
    static_method<&solution_from_dicts>(
        "from_dicts", "from_dicts(data, env, model, timing, counts, sense, energies)\n--\n\n"),
    static_method<&solution_from_arrays>(
        "from_arrays",
        "from_arrays(data, variables, env, model, timing, counts, sense, energies)\n--\n\n"),
    static_method<&solution_from_counts>(
        "from_counts",
        "from_counts(data, env, model, timing, sense, bit_order, energies, var_order)\n--\n\n"),
    static_method<&solution_from_random>("from_random",
                                         "from_random(n_samples, seed, env, model, sense)\n--\n\n"),
    static_method<&solution_from_many>("from_many", "from_many(solutions, model)\n--\n\n"),
};

}  // namespace

const MethodBlock solution_create_block{create_methods, {}, {}, {}};
}  // namespace vk::py
