// PyBqmTranslator: models from binary-quadratic-model arrays (names, one type, an offset,
// indexed linear and quadratic biases) and back into Python lists.
#include "api/bqm.h"

#include <Python.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "api/enums.h"
#include "api/model.h"
#include "api/pins.h"
#include "api/translate.h"
#include "error/checked_sort.h"
#include "error/error.h"
#include "error/interrupt.h"
#include "frame/args.h"
#include "frame/convert.h"
#include "frame/numpy.h"
#include "model/model.h"
#include "util/page_mapping.h"
#include "util/shared_heap.h"

namespace vk::py {
namespace {

// ---- arrays to a model ----

struct BqmArrays {
  std::vector<std::string> vars;
  Vtype vtype;
  double offset;
  ArrayArg linears;
  ArrayArg linear_indices;
  ArrayArg quads;
  ArrayArg quads_rows;
  ArrayArg quads_cols;
  std::optional<std::string> name;
};

// An index from the caller's arrays, which may name no variable: an error for the caller, not
// a fault.
std::uint32_t checked_index(std::uint64_t index, std::size_t n, const char* param, std::size_t k) {
  if (index >= n) {
    throw err::index_out_of_bounds(std::string(param) + "[" + std::to_string(k) + "] is " +
                                   std::to_string(index) + ", number of variables is " +
                                   std::to_string(n));
  }
  return static_cast<std::uint32_t>(index);
}

// The copies of the arrays and the pairs, as large as the model, live in the heap every thread
// shares, so that models made on many threads do not each leave theirs behind.
template <class T>
using Shared = util::SharedAllocator<T>;
template <class T>
using Scratch = util::SharedVector<T>;

// One quadratic bias on its pair, smaller index first, in input order.
struct PairBias {
  std::uint32_t a;
  std::uint32_t b;
  double bias;
};

// Builds the quadratic store at once: equal pairs are summed in input order, as adding them
// one by one would, without the cost of sorted inserts in arbitrary order. The pairs are put
// in (a, b) order by two stable counting passes when the indices are few for their number.
Quadratic quadratic_store(Scratch<PairBias> entries, std::size_t n, JobTick& poll) {
  if (n <= 4 * entries.size() + 65536) {
    Scratch<PairBias> sorted(entries.size());
    Scratch<std::size_t> start(n + 1);
    auto pass = [&](Scratch<PairBias>& from, Scratch<PairBias>& to, auto key) {
      std::fill(start.begin(), start.end(), 0);
      for (const PairBias& e : from) {
        poll.tick();
        ++start[key(e) + 1];
      }
      for (std::size_t i = 0; i < n; ++i) start[i + 1] += start[i];
      for (const PairBias& e : from) {
        poll.tick();
        to[start[key(e)]++] = e;
      }
    };
    pass(entries, sorted, [](const PairBias& e) { return e.b; });
    pass(sorted, entries, [](const PairBias& e) { return e.a; });
  } else {
    checked_stable_sort(
        entries,
        [](const PairBias& x, const PairBias& y) { return x.a != y.a ? x.a < y.a : x.b < y.b; },
        poll);
  }
  // Repeats summed leave some of the block unused. Each bias is summed from 0.0, which turns a
  // lone -0.0 into 0.0 and leaves every other sum as it is.
  SortedPairs store(entries.size());
  for (const PairBias& e : entries) {
    poll.tick();
    store.add(e.a, e.b, 0.0 + e.bias);
  }
  return std::move(store).finish();
}

Model model_from_arrays(BqmArrays in) {
  Model model = Model::new_with_new_environment(std::move(in.name), Sense::Min);
  JobTick poll;
  for (const std::string& var : in.vars) {
    poll.tick();
    model.add_variable(var, in.vtype, BoundSpec::absent());
  }
  Expression& objective = model.objective;
  objective.add_assign_scalar(in.offset);
  const std::size_t n = in.vars.size();

  const auto indices = in.linear_indices.contiguous_values<std::uint64_t, Shared<std::uint64_t>>();
  const auto linears = in.linears.contiguous_values<double, Shared<double>>();
  const std::size_t num_linear = std::min(indices.size(), linears.size());
  for (std::size_t k = 0; k < num_linear; ++k) {
    poll.tick();
    objective.linear.add(checked_index(indices[k], n, "linear_indices", k), linears[k]);
  }

  const auto quads = in.quads.contiguous_values<double, Shared<double>>();
  const auto rows = in.quads_rows.contiguous_values<std::uint64_t, Shared<std::uint64_t>>();
  const auto cols = in.quads_cols.contiguous_values<std::uint64_t, Shared<std::uint64_t>>();
  const std::size_t num_quad = std::min({quads.size(), rows.size(), cols.size()});
  // A variable times itself follows the product rules of its type; all variables share one.
  const bool square_is_linear = in.vtype == Vtype::Binary || in.vtype == Vtype::InvertedBinary;
  const bool square_is_one = in.vtype == Vtype::Spin;
  Scratch<PairBias> pairs;
  pairs.reserve(num_quad);
  bool has_store = false;
  for (std::size_t k = 0; k < num_quad; ++k) {
    poll.tick();
    const std::uint32_t r = checked_index(rows[k], n, "quads_rows", k);
    const std::uint32_t c = checked_index(cols[k], n, "quads_cols", k);
    const double bias = quads[k];
    if (r == c && square_is_linear) {
      objective.linear.add(r, bias);
    } else if (r == c && square_is_one) {
      objective.offset += bias;
    } else {
      // A zero bias leaves the product's store present and empty.
      has_store = true;
      if (bias != 0.0) pairs.push_back(PairBias{std::min(r, c), std::max(r, c), bias});
    }
  }
  if (has_store) objective.quadratic = quadratic_store(std::move(pairs), n, poll);
  return model;
}

constexpr const char* kToVkParams[] = {"vars",       "vtype",          "offset",
                                       "linears",    "linear_indices", "quads",
                                       "quads_rows", "quads_cols",     "name"};

Ref bqm_to_vk(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr Signature kSig{"PyBqmTranslator", "to_vk", kToVkParams, 9};
  PyObject* a[9];
  parse_args(kSig, args, nargs, kwnames, a);
  std::vector<std::string> vars = extract_sequence<std::string>(
      a[0], "vars", [](PyObject* item) { return extract_str(item, nullptr); });
  const Vtype vtype = extract_vtype(a[1], "vtype");
  const double offset = extract_f64(a[2], "offset");
  ArrayArg linears = translator_array(a[3], Dtype::Float64, 1, "linears");
  ArrayArg linear_indices = translator_array(a[4], Dtype::Uint64, 1, "linear_indices");
  ArrayArg quads = translator_array(a[5], Dtype::Float64, 1, "quads");
  ArrayArg quads_rows = translator_array(a[6], Dtype::Uint64, 1, "quads_rows");
  ArrayArg quads_cols = translator_array(a[7], Dtype::Uint64, 1, "quads_cols");
  std::optional<std::string> name;
  if (a[8] != Py_None) name = extract_str(a[8], "name");
  Model model = in_body([&] {
    return model_from_arrays(
        BqmArrays{std::move(vars), vtype, offset, std::move(linears), std::move(linear_indices),
                  std::move(quads), std::move(quads_rows), std::move(quads_cols), std::move(name)});
  });
  return new_model(std::move(model));
}

// ---- a model to lists ----

constexpr const char* kNotBinaryOrSpin = "vtype is not Vtype.BINARY or Vtype.SPIN";

// What the lists need besides the terms: the type, the variables' entries in list order and,
// by variable index, the position of each variable in the list. Its tables and the others of
// a call, as large as the model, are shared-heap blocks, kept mapped for the next call: the
// malloc heap gives its top back once the lists are freed, and they would fault in anew.
struct BqmLayout {
  static constexpr std::uint32_t kAbsent = 0xFFFFFFFFu;
  Vtype vtype = Vtype::Binary;
  // Entries of the environment, pinned with the model, so they stay where they are.
  Scratch<const VariableEntry*> entries;
  Scratch<std::uint32_t> position;

  /// Whether every index below the table's size is a variable at that position.
  bool positions_are_indices() const noexcept {
    for (std::size_t i = 0; i < position.size(); ++i) {
      if (position[i] != i) return false;
    }
    return true;
  }
  std::uint32_t at(std::uint32_t index) const {
    const std::uint32_t p = index < position.size() ? position[index] : kAbsent;
    // Only InvertedBinary variables are missing from the list: their type is neither.
    if (p == kAbsent) throw err::vtype(kNotBinaryOrSpin);
    return p;
  }
};

BqmLayout bqm_layout(const Model& model) {
  if (model.objective.has_higher_order()) throw err::model_not_quadratic();
  if (!model.constraints.empty()) throw err::model_not_unconstrained();
  if (model.sense == Sense::Max) throw err::model_sense_not_minimize();
  BqmLayout out;
  // One walk over the terms; the types come from the entries, in the walk's order.
  const std::vector<std::uint32_t> indices = model.variable_indices();
  const Environment& env = model.objective.env.get();
  out.entries.reserve(indices.size());
  bool mixed = false;
  JobTick poll;
  for (const std::uint32_t i : indices) {
    poll.tick();
    const VariableEntry& v = env.variable_entry(i);
    out.entries.push_back(&v);
    mixed = mixed || v.vtype != out.entries.front()->vtype;
  }
  // A model without variables has no type of its own: it gives empty lists and Binary, as
  // its QUBO form does.
  if (mixed) throw err::vtype("variables have different vtypes");
  if (!out.entries.empty()) {
    const Vtype t = out.entries.front()->vtype;
    if (t != Vtype::Binary && t != Vtype::Spin) throw err::vtype(kNotBinaryOrSpin);
    out.vtype = t;
  }
  // Positions by variable index in a dense table: a lookup per term of millions of terms.
  out.position.assign(model.environment->next_idx(), BqmLayout::kAbsent);
  for (std::size_t k = 0; k < indices.size(); ++k) {
    poll.tick();
    out.position.at(indices[k]) = static_cast<std::uint32_t>(k);
  }
  return out;
}

// The int of each variable index's position, null for an index without one, made in index
// order; the table's references go when it does, after the lists have taken theirs.
class PositionInts {
 public:
  PositionInts() = default;
  PositionInts(const PositionInts&) = delete;
  PositionInts& operator=(const PositionInts&) = delete;
  ~PositionInts() {
    for (PyObject* o : ints_) Py_XDECREF(o);
  }

  /// Makes the ints; those made before a failure are released with the table.
  void fill(const Scratch<std::uint32_t>& position, JobTick& poll) {
    ints_.assign(position.size(), nullptr);
    for (std::size_t i = 0; i < position.size(); ++i) {
      poll.tick();
      if (position[i] != BqmLayout::kAbsent) ints_[i] = to_py(position[i]).release();
    }
  }
  /// Borrowed; null for an index without a position.
  PyObject* at(std::uint32_t index) const noexcept {
    return index < ints_.size() ? ints_[index] : nullptr;
  }

 private:
  Scratch<PyObject*> ints_;
};

// Python floats for many numbers, equal ones shared through a small cache keyed by their bits.
// Floats are immutable, so a list holding one object twice reads as one holding two equal
// ones.
class SharedFloats {
 public:
  /// A new reference. The cache borrows what it hands out: the caller keeps every float it
  /// is given alive, in a list, for as long as this lives. So a float the cache lets go of
  /// costs no visit to its memory, far off and out of cache by then among millions.
  PyObject* of_float(double v) {
    const auto bits = std::bit_cast<std::uint64_t>(v);
    Entry& e = floats_[(bits * 0x9E3779B97F4A7C15ull) >> (64 - kCacheBits)];
    if (e.object == nullptr || e.bits != bits) {
      e.object = to_py(v).release();
      e.bits = bits;
      return e.object;
    }
    Py_INCREF(e.object);
    return e.object;
  }

 private:
  static constexpr int kCacheBits = 12;
  struct Entry {
    std::uint64_t bits = 0;
    PyObject* object = nullptr;  // borrowed
  };
  std::vector<Entry> floats_ = std::vector<Entry>(std::size_t{1} << kCacheBits);
};

// No garbage collection while it lives: a collection may run finalizers, that is Python code,
// and the lists are made while the model is read in place.
class NoCollection {
 public:
  NoCollection() noexcept : was_enabled_(PyGC_Disable() != 0) {}
  ~NoCollection() {
    if (was_enabled_) PyGC_Enable();
  }
  NoCollection(const NoCollection&) = delete;
  NoCollection& operator=(const NoCollection&) = delete;

 private:
  bool was_enabled_;
};

Ref new_list(std::size_t n) { return Ref::steal(check(PyList_New(static_cast<Py_ssize_t>(n)))); }

// An empty list with room for n items, written in order and then made the list's: PyList_New
// would first clear millions of slots that are written anyway (by hand, when the memory comes
// back from the heap).
class ListWriter {
 public:
  explicit ListWriter(std::size_t n) : list_(new_list(0)) {
    if (n == 0) return;
    auto* items = static_cast<PyObject**>(PyMem_Malloc(n * sizeof(PyObject*)));
    if (!items) {
      PyErr_NoMemory();
      throw PythonError{};
    }
#if defined(__linux__)
    // Fewer faults where the heap hands out fresh pages; a syscall only for blocks that hold
    // a whole huge page at any alignment.
    const std::size_t bytes = n * sizeof(PyObject*);
    if (bytes >= 2 * util::kHugePage) util::advise_huge_within(items, bytes);
#endif
    auto* op = reinterpret_cast<PyListObject*>(list_.get());
    op->ob_item = items;
    op->allocated = static_cast<Py_ssize_t>(n);
  }

  /// The room, for new references.
  PyObject** slots() noexcept { return reinterpret_cast<PyListObject*>(list_.get())->ob_item; }
  /// Makes the first k slots, all written, the list's items.
  void set_written(std::size_t k) noexcept { Py_SET_SIZE(list_.get(), static_cast<Py_ssize_t>(k)); }
  Ref take() noexcept { return std::move(list_); }

 private:
  Ref list_;
};

constexpr const char* kModelParams[] = {"model"};

Ref bqm_from_vk(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr Signature kSig{"PyBqmTranslator", "from_vk", kModelParams, 1};
  PyObject* a[1];
  parse_args(kSig, args, nargs, kwnames, a);
  // Read in place, the lists filled straight from the stores rather than from a copy of
  // millions of terms: the model is pinned while it is read, as the polls run signal
  // handlers, and the floats and ints are made without a collection, so no finaliser runs.
  const auto model = model_of(a[0], "model");
  const NoCollection no_collection;
  return in_body([&] {
    const Model& m = *model;
    const BqmLayout layout = bqm_layout(m);
    const Expression& e = m.objective;
    // Only non-zero terms are listed; an offset of zero (either sign) is 0.0.
    const double offset = e.offset != 0.0 ? e.offset : 0.0;
    Scratch<double> linears(layout.entries.size(), 0.0);
    JobTick poll;
    for (const OneVarTerm& t : e.linear.biases()) {
      poll.tick();
      if (t.bias != 0.0) linears[layout.at(t.idx)] = t.bias;
    }
    const std::vector<TwoVarTerm>* adj = e.quadratic ? &e.quadratic->adj() : nullptr;
    // Room for every stored entry; the zero ones, rare, are cut off the end afterwards.
    const std::size_t stored = adj ? e.quadratic->num_entries() : 0;
    SharedFloats numbers;
    Ref linear_list = new_list(linears.size());
    for (std::size_t k = 0; k < linears.size(); ++k) {
      poll.tick();
      PyList_SET_ITEM(linear_list.get(), static_cast<Py_ssize_t>(k), numbers.of_float(linears[k]));
    }
    ListWriter quads(stored);
    ListWriter rows(stored);
    ListWriter cols(stored);
    std::size_t k = 0;
    const auto written = [&] {
      for (ListWriter* l : {&quads, &rows, &cols}) l->set_written(k);
    };
    // Outlives the lists' writing: its ints are theirs once they hold them.
    PositionInts ints;
    if (adj) try {
        ints.fill(layout.position, poll);
        const auto object_at = [&](std::uint32_t index) {
          PyObject* o = ints.at(index);
          // Only InvertedBinary variables are missing from the list: their type is neither.
          if (!o) throw err::vtype(kNotBinaryOrSpin);
          return o;
        };
        // A partner within kNear indices of its owner shares the table's int: the ints are
        // made in index order, so those of the owners' moving window (half a MiB) stay in
        // cache, and raising a count there costs less than a new int and its fresh memory. A
        // farther partner's int is a new one, as tolist() makes them: partners come in no
        // order, and raising the count of a shared int far off in memory misses the cache
        // once the ints outgrow it.
        constexpr std::uint32_t kNear = 16384;
        // Where every variable's position is its index, as in a model made by to_vk, the
        // position table is not read either: a load per entry that misses as the ints would.
        const bool positions_are_indices = layout.positions_are_indices();
        const auto far_position = [&](std::uint32_t index) {
          return positions_are_indices && index < layout.position.size() ? index : layout.at(index);
        };
        PyObject** q = quads.slots();
        PyObject** r = rows.slots();
        PyObject** c = cols.slots();
        for (const TwoVarTerm& o : *adj) {
          poll.tick(1 + o.neighborhood.terms.size());
          PyObject* owner = nullptr;
          for (const OneVarTerm& p : o.neighborhood.terms) {
            if (p.bias == 0.0) continue;
            if (!owner) owner = object_at(o.idx);
            // The steps that may fail come first, so that entry k is whole or absent.
            PyObject* partner;
            // A partner's index is at least its owner's.
            if (p.idx - o.idx < kNear) {
              partner = object_at(p.idx);
              q[k] = numbers.of_float(p.bias);
              Py_INCREF(partner);
            } else {
              Ref fresh = to_py(far_position(p.idx));
              q[k] = numbers.of_float(p.bias);
              partner = fresh.release();
            }
            Py_INCREF(owner);
            r[k] = owner;
            c[k] = partner;
            ++k;
          }
        }
      } catch (...) {
        // The entries written so far are the lists', released with them.
        written();
        throw;
      }
    // The zero entries, rare, leave room unused at the end.
    written();
    return tuple_of(to_py(offset), std::move(linear_list), quads.take(), rows.take(), cols.take(),
                    to_py(layout.vtype), list_from(layout.entries, [](const VariableEntry* v) {
                      return to_py(std::string_view(v->name));
                    }));
  });
}

struct Stateless {};

PyMethodDef bqm_methods[] = {
    static_method<&bqm_to_vk>("to_vk",
                              "to_vk(vars, vtype, offset, linears, linear_indices, quads, "
                              "quads_rows, quads_cols, name)\n--\n\n"),
    static_method<&bqm_from_vk>("from_vk", "from_vk(model)\n--\n\n"),
};
const MethodBlock bqm_block{bqm_methods, {}, {}, {}};

}  // namespace

constinit TypeCell bqm_translator_type{{"PyBqmTranslator", nullptr, false,
                                        sizeof(Object<Stateless>), &dealloc<Stateless>,
                                        &bqm_block}};

}  // namespace vk::py
