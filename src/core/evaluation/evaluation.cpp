#include "evaluation/evaluation.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <limits>
#include <optional>
#include <type_traits>

#include "error/error.h"
#include "error/interrupt.h"
#include "util/large_buffer.h"
#include "util/shared_heap.h"
#include "util/workers.h"

namespace vk {

namespace {

// A call's scratch, as large as the model or the samples, lives in the heap every thread
// shares, so that calls from many threads in turn do not each leave theirs behind.
template <class T>
using Scratch = util::SharedVector<T>;

[[noreturn]] void sample_out_of_range(std::uint64_t sample, std::size_t n) {
  throw err::index_out_of_bounds(std::to_string(sample) + ", number of samples is " +
                                 std::to_string(n));
}

// An expression flattened for repeated evaluation, its indices checked once against the
// length of the dense list. The terms and their order are those of the stores, so the sums
// match evaluate() bit for bit.
class Compiled {
 public:
  Compiled(const Expression& e, std::size_t dense_size) : offset_(e.offset) {
    auto check = [&](std::uint32_t i) {
      if (i >= dense_size) throw_variable_not_existing(i);
    };
    const std::vector<OneVarTerm>& lin = e.linear.biases();
    linear_.reserve(lin.size());
    for (const OneVarTerm& t : lin) {
      check(t.idx);
      linear_.push_back(t);
    }
    if (e.quadratic) {
      quadratic_.reserve(e.quadratic->num_entries());
      e.quadratic->for_each([&](std::uint32_t a, std::uint32_t b, double bias) {
        check(a);
        check(b);
        quadratic_.push_back(Pair{a, b, bias});
      });
    }
    if (e.higher_order) {
      for (const HigherOrderEntry& h : e.higher_order->entries()) {
        // An empty key has no product to take; the store never makes one.
        if (h.key.empty()) continue;
        for (std::uint32_t i : h.key) {
          check(i);
          ho_indices_.push_back(i);
        }
        ho_ends_.push_back(ho_indices_.size());
        ho_biases_.push_back(h.bias);
      }
    }
  }

  /// Terms read per sample: the cost of one sample's value.
  std::size_t cost() const noexcept {
    return 1 + linear_.size() + quadratic_.size() + ho_indices_.size();
  }

  double value(const double* v) const noexcept {
    double s = offset_;
    for (const OneVarTerm& t : linear_) s += t.bias * v[t.idx];
    for (const Pair& q : quadratic_) s += (v[q.a] * v[q.b]) * q.bias;
    std::size_t start = 0;
    for (std::size_t k = 0; k < ho_biases_.size(); ++k) {
      const std::size_t end = ho_ends_[k];
      double p = v[ho_indices_[start]];
      for (std::size_t j = start + 1; j < end; ++j) p *= v[ho_indices_[j]];
      s += ho_biases_[k] * p;
      start = end;
    }
    return s;
  }

 private:
  struct Pair {
    std::uint32_t a;
    std::uint32_t b;
    double bias;
  };
  friend bool lane_values(const Compiled& c, const double* block, double* out,
                          JobInterrupt& stop) noexcept;

  double offset_;
  Scratch<OneVarTerm> linear_;
  Scratch<Pair> quadratic_;
  Scratch<std::uint32_t> ho_indices_;
  Scratch<std::size_t> ho_ends_;
  Scratch<double> ho_biases_;
};

// Samples evaluated together. Each term is applied to every lane before the next term, so
// each sample's sum keeps its order while the lanes' independent sums overlap in the
// pipeline. A block holds the lanes' values slot by slot: block[slot * kLanes + lane].
constexpr std::size_t kLanes = 16;

// Terms of one block between two looks at the job's stop: a block of a big model is far
// more work than the time within which a request to stop is to be seen.
constexpr std::size_t kTermsPerLook = kInterruptStride / kLanes;

// The value of each lane's sample, with the same operations in the same order as
// Compiled::value, each lane on its own; false, and out unset, once the job is to stop.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
__attribute__((target_clones("avx2", "default")))
#endif
bool lane_values(const Compiled& c, const double* block, double* out,
                 JobInterrupt& stop) noexcept {
  // Four accumulators of four lanes, kept in registers across the terms; the block is read
  // through vectors of only double alignment.
  using Vec = double __attribute__((vector_size(4 * sizeof(double))));
  using Unaligned = double __attribute__((vector_size(4 * sizeof(double)), aligned(8), may_alias));
  constexpr std::size_t kVecs = kLanes / 4;
  auto lanes = [block](std::uint32_t slot) {
    return reinterpret_cast<const Unaligned*>(block + std::size_t{slot} * kLanes);
  };
  // The constant itself in every lane (0.0 + offset would turn -0.0 into 0.0).
  const double o = c.offset_;
  Vec s[kVecs];
  for (Vec& v : s) v = Vec{o, o, o, o};
  // Each list in stretches of kTermsPerLook terms, the stop looked at before each (plain
  // loops, so that they stay in this function and its clones).
  const auto stretch_end = [&stop](std::size_t begin, std::size_t n) -> std::size_t {
    const std::size_t end = std::min(n, begin + kTermsPerLook);
    return stop.keep_going((end - begin) * kLanes) ? end : 0;
  };
  for (std::size_t begin = 0, n = c.linear_.size(); begin < n; begin += kTermsPerLook) {
    const std::size_t end = stretch_end(begin, n);
    if (end == 0) return false;
    for (std::size_t i = begin; i < end; ++i) {
      const OneVarTerm& t = c.linear_[i];
      const Unaligned* x = lanes(t.idx);
#pragma GCC unroll 4
      for (std::size_t k = 0; k < kVecs; ++k) s[k] += t.bias * x[k];
    }
  }
  for (std::size_t begin = 0, n = c.quadratic_.size(); begin < n; begin += kTermsPerLook) {
    const std::size_t end = stretch_end(begin, n);
    if (end == 0) return false;
    for (std::size_t i = begin; i < end; ++i) {
      const Compiled::Pair& q = c.quadratic_[i];
      const Unaligned* x = lanes(q.a);
      const Unaligned* y = lanes(q.b);
#pragma GCC unroll 4
      for (std::size_t k = 0; k < kVecs; ++k) s[k] += (x[k] * y[k]) * q.bias;
    }
  }
  std::size_t start = 0;
  for (std::size_t begin = 0, n = c.ho_biases_.size(); begin < n; begin += kTermsPerLook) {
    const std::size_t end = stretch_end(begin, n);
    if (end == 0) return false;
    for (std::size_t t = begin; t < end; ++t) {
      const std::size_t stop_at = c.ho_ends_[t];
      const Unaligned* x = lanes(c.ho_indices_[start]);
      Vec p[kVecs];
#pragma GCC unroll 4
      for (std::size_t k = 0; k < kVecs; ++k) p[k] = x[k];
      for (std::size_t j = start + 1; j < stop_at; ++j) {
        x = lanes(c.ho_indices_[j]);
#pragma GCC unroll 4
        for (std::size_t k = 0; k < kVecs; ++k) p[k] *= x[k];
      }
#pragma GCC unroll 4
      for (std::size_t k = 0; k < kVecs; ++k) s[k] += c.ho_biases_[t] * p[k];
      start = stop_at;
    }
  }
  std::memcpy(out, s, sizeof s);
  return true;
}

// Where each registered variable's value comes from in a solution, resolved once per call.
struct FillStep {
  std::uint32_t slot;
  ColumnRead column;
  bool inverted;
};

struct FillPlan {
  Scratch<FillStep> steps;
  // Per step, the position of its column in the solution.
  Scratch<std::uint32_t> columns;
  // The error the fill of any sample would raise, kept until a sample is read.
  std::optional<Error> error;
};

// The name whose value fills the entry: its own, or its Binary partner's. Throws
// VariableNotExisting when an InvertedBinary variable's partner is gone.
const std::string& source_name(const Environment& env, const VariableEntry& entry) {
  if (entry.vtype != Vtype::InvertedBinary) return entry.name;
  if (!entry.inverse) throw err::variable_not_existing(entry.name);
  const VariableEntry* partner = env.find(*entry.inverse);
  if (partner == nullptr) throw_variable_not_existing(*entry.inverse);
  return partner->name;
}

void check_column_length(const std::string& name, const SampleCol& col, std::size_t n) {
  if (col.size() < n) {
    incorrect_length("column '" + name + "'", col.size(), n);
  }
}

FillPlan plan_fill(const Environment& env, const Solution& solution) {
  FillPlan plan;
  const std::size_t n = solution.num_samples();
  std::span<const std::uint32_t> indices = env.indices();
  std::span<const VariableEntry> entries = env.entries();
  plan.steps.reserve(indices.size());
  plan.columns.reserve(indices.size());
  try {
    for (std::size_t k = 0; k < indices.size(); ++k) {
      const std::string& name = source_name(env, entries[k]);
      const std::optional<std::size_t> at = solution.samples.position(name);
      if (!at) throw err::variable_not_existing(name);
      const SampleCol& col = solution.samples.entry(*at).second;
      check_column_length(name, col, n);
      plan.steps.push_back(
          FillStep{indices[k], ColumnRead(col), entries[k].vtype == Vtype::InvertedBinary});
      plan.columns.push_back(static_cast<std::uint32_t>(*at));
    }
  } catch (const Error& e) {
    plan.error = e;
  }
  return plan;
}

void run_fill(const FillPlan& plan, std::size_t sample, std::vector<double>& values) {
  if (plan.error) throw *plan.error;
  double* v = values.data();
  for (const FillStep& s : plan.steps) {
    const double x = s.column.at(sample);
    v[s.slot] = s.inverted ? 1.0 - x : x;
  }
}

// Fills lanes [0, m) of one step's slot from the samples first, first + 1, ...
inline void fill_step(const FillStep& s, std::size_t first, std::size_t m, double* block) noexcept {
  double* d = block + std::size_t{s.slot} * kLanes;
  if (s.column.bytes) {
    const std::int8_t* c = s.column.as_bytes() + first;
    if (s.inverted) {
      for (std::size_t l = 0; l < m; ++l) d[l] = 1.0 - static_cast<double>(c[l]);
    } else {
      for (std::size_t l = 0; l < m; ++l) d[l] = static_cast<double>(c[l]);
    }
    return;
  }
  const double* c = s.column.as_floats() + first;
  if (s.inverted) {
    for (std::size_t l = 0; l < m; ++l) d[l] = 1.0 - c[l];
  } else {
    std::copy_n(c, m, d);
  }
}

// Fills lanes [0, m) of the block from the samples first, first + 1, ...
void fill_block(const FillPlan& plan, std::size_t first, std::size_t m, double* block) noexcept {
  for (const FillStep& s : plan.steps) fill_step(s, first, m, block);
}

// Runs a task on every block of kLanes samples (the last one maybe shorter), on util's
// helper threads when the call is large; throws Interrupted once a task returned false (the
// job stopped) and every thread left. Each thread has a block buffer of its own, 0.0 in
// every slot that no fill writes, as in the dense list. The tasks touch no shared state but
// their own output entries and throw nothing, so no error can arise on a helper.
class BlockRunner {
 public:
  BlockRunner(std::size_t samples, std::size_t slots, std::size_t cost_per_sample)
      : samples_(samples), slots_(slots) {
    const std::size_t blocks = (samples + kLanes - 1) / kLanes;
    // A thread pays off past a few milliseconds of work; the buffers stay within a budget.
    constexpr std::size_t kWorkPerThread = std::size_t{1} << 23;
    constexpr std::size_t kBufferBudget = std::size_t{1} << 28;
    const std::size_t work = cost_per_sample > 0 && samples > SIZE_MAX / cost_per_sample
                                 ? SIZE_MAX
                                 : samples * cost_per_sample;
    const std::size_t buffer = std::max<std::size_t>(1, slots * kLanes * sizeof(double));
    threads_ =
        util::worker_count(work, kWorkPerThread, std::min(blocks / kChunk, kBufferBudget / buffer));
  }

  template <class Task>
  void run(const Task& task) {
    const std::size_t blocks = (samples_ + kLanes - 1) / kLanes;
    std::vector<util::ZeroedArray> buffers;
    buffers.reserve(threads_);
    for (std::size_t t = 0; t < threads_; ++t) buffers.emplace_back(slots_ * kLanes);
    std::atomic<std::size_t> next{0};
    JobInterrupt stop;
    // One chunk of run_chunks per buffer: a thread takes runs of blocks until none is left. A
    // helper that cannot be had leaves its buffer to the thread that takes its chunk, which
    // finds the blocks done.
    util::run_chunks(threads_, threads_, [&](std::size_t t) noexcept {
      double* const block = buffers[t].data();
      for (;;) {
        const std::size_t begin = next.fetch_add(kChunk, std::memory_order_relaxed);
        if (begin >= blocks) return;
        for (std::size_t b = begin; b < std::min(begin + kChunk, blocks); ++b) {
          const std::size_t first = b * kLanes;
          if (!task(block, first, std::min(kLanes, samples_ - first), stop)) return;
        }
      }
    });
    stop.rethrow();
  }

 private:
  static constexpr std::size_t kChunk = 4;  // blocks taken at a time
  std::size_t samples_;
  std::size_t slots_;
  std::size_t threads_ = 1;
};

// Whether every value lies within the bounds: the test of within() over a stretch of a
// column, branch free. An unbounded side becomes an infinite one, which differs only for NaN, and
// NaN fails the other, bounded side anyway.
template <class T>
bool all_within(const Bounds& b, const T* x, std::size_t n) noexcept {
  if (b.lower.is_unbounded() && b.upper.is_unbounded()) return true;
  constexpr double kInf = std::numeric_limits<double>::infinity();
  const double lo = b.lower.is_unbounded() ? -kInf : b.lower.value;
  const double up = b.upper.is_unbounded() ? kInf : b.upper.value;
  unsigned bad = 0;
  for (std::size_t s = 0; s < n; ++s) {
    const auto v = static_cast<double>(x[s]);
    bad |= static_cast<unsigned>(!(v >= lo)) | static_cast<unsigned>(!(v <= up));
  }
  return bad == 0;
}

// The flags (each 0 or 1) as a bit list. libstdc++ keeps bit i of a list as bit i % w of its
// word i / w, lowest first; there 64 flags are packed and stored at once, since storing them
// bit by bit costs a read-modify-write of a word whose outcome the branch predictor cannot
// guess. Elsewhere bit by bit.
void assign_flags(std::vector<bool>& out, const std::uint8_t* flags, std::size_t n) {
#if defined(__GLIBCXX__)
  out.assign(n, false);
  if (n == 0) return;
  using Word = std::remove_pointer_t<decltype(out.begin()._M_p)>;
  constexpr std::size_t kBits = std::numeric_limits<Word>::digits;
  Word* words = out.begin()._M_p;
  for (std::size_t base = 0; base < n; base += kBits) {
    const std::size_t m = std::min(kBits, n - base);
    Word w = 0;
    for (std::size_t b = 0; b < m; ++b) w |= static_cast<Word>(flags[base + b]) << b;
    words[base / kBits] = w;
  }
#else
  out.assign(flags, flags + n);
#endif
}

void size_for(const Environment& env, std::vector<double>& values) {
  if (values.size() < env.next_idx()) values.resize(env.next_idx(), 0.0);
}

bool within(const Bounds& b, double x) noexcept {
  return (b.lower.is_unbounded() || x >= b.lower.value) &&
         (b.upper.is_unbounded() || x <= b.upper.value);
}

// Per solution column: its values, its variable's bounds and its flag list in the result.
// A Binary or Spin column holds only 0 and 1, or -1 and +1: within bounds that hold both, its
// values need no test.
struct BoundStep {
  ColumnRead column;
  Bounds bounds;
  std::vector<bool>* flags;
  bool always_within;

  BoundStep(const SampleCol& col, const Bounds& b, std::vector<bool>* f) noexcept
      : column(col), bounds(b), flags(f), always_within(false) {
    if (col.kind() == ColKind::Binary) always_within = within(b, 0.0) && within(b, 1.0);
    if (col.kind() == ColKind::Spin) always_within = within(b, -1.0) && within(b, 1.0);
  }
  // Whether the m values from first on lie within the bounds.
  bool all_within(std::size_t first, std::size_t m) const noexcept {
    return always_within || (column.bytes ? vk::all_within(bounds, column.as_bytes() + first, m)
                                          : vk::all_within(bounds, column.as_floats() + first, m));
  }
};

}  // namespace

double evaluate(const Expression& expression, std::span<const double> values) {
  const std::size_t n = values.size();
  auto at = [&](std::uint32_t i) {
    if (i >= n) throw_variable_not_existing(i);
    return values[i];
  };
  double s = expression.offset;
  for (const OneVarTerm& t : expression.linear.biases()) s += t.bias * at(t.idx);
  if (expression.quadratic) {
    expression.quadratic->for_each(
        [&](std::uint32_t a, std::uint32_t b, double bias) { s += (at(a) * at(b)) * bias; });
  }
  if (expression.higher_order) {
    for (const HigherOrderEntry& h : expression.higher_order->entries()) {
      if (h.key.empty()) continue;
      double p = at(h.key[0]);
      for (std::size_t j = 1; j < h.key.size(); ++j) p *= at(h.key[j]);
      s += h.bias * p;
    }
  }
  return s;
}

void fill_dict_values(const Environment& env, const SampleDict& sample,
                      std::vector<double>& values) {
  size_for(env, values);
  std::span<const std::uint32_t> indices = env.indices();
  std::span<const VariableEntry> entries = env.entries();
  for (std::size_t k = 0; k < indices.size(); ++k) {
    const std::string& name = source_name(env, entries[k]);
    auto it = sample.find(name);
    if (it == sample.end()) throw err::variable_not_existing(name);
    values[indices[k]] = entries[k].vtype == Vtype::InvertedBinary ? 1.0 - it->second : it->second;
  }
}

void fill_sample_values(const Environment& env, const Solution& solution, std::uint64_t sample,
                        std::vector<double>& values) {
  const std::size_t n = solution.num_samples();
  if (sample >= n) sample_out_of_range(sample, n);
  size_for(env, values);
  run_fill(plan_fill(env, solution), static_cast<std::size_t>(sample), values);
}

double evaluate_sample(const Expression& expression, const SampleDict& sample) {
  std::vector<double> values;
  fill_dict_values(expression.env.get(), sample, values);
  return evaluate(expression, values);
}

double evaluate_sample(const Expression& expression, const Solution& solution,
                       std::uint64_t sample) {
  std::vector<double> values;
  fill_sample_values(expression.env.get(), solution, sample, values);
  return evaluate(expression, values);
}

std::vector<double> evaluate(const Expression& expression, const Solution& solution) {
  const std::size_t n = solution.num_samples();
  std::vector<double> out;
  if (n == 0) return out;
  const Environment& env = expression.env.get();
  std::vector<double> values(env.next_idx(), 0.0);
  const FillPlan plan = plan_fill(env, solution);
  if (plan.error) throw *plan.error;
  const Compiled compiled(expression, values.size());
  out.resize(n);
  if (n < kLanes) {
    for (std::size_t s = 0; s < n; ++s) {
      run_fill(plan, s, values);
      out[s] = compiled.value(values.data());
    }
    return out;
  }
  BlockRunner runner(n, values.size(), compiled.cost() + plan.steps.size());
  runner.run([&](double* block, std::size_t first, std::size_t m, JobInterrupt& stop) noexcept {
    if (!stop.keep_going(plan.steps.size() * kLanes)) return false;
    fill_block(plan, first, m, block);
    double v[kLanes];
    if (!lane_values(compiled, block, v, stop)) return false;
    std::copy_n(v, m, out.data() + first);
    return true;
  });
  return out;
}

namespace {

// `in` is the environment the model's variables are read in, null for the model's own.
Solution evaluate_on(const Model& model, const Environment& env, const ArcEnv* in,
                     const Solution& solution) {
  // A variable that the model uses and the environment lacks is refused before any sample is
  // read: the walk of the model's variables throws at the first one. Without a gap in the
  // environment's indices it can only be an index past their end, which compiling the terms
  // meets; the walk then runs only when it does, and names the same one.
  const auto model_variables = [&] {
    return in ? model.variables_iter_in(*in) : model.variables_iter();
  };
  const bool gapless = env.indices().size() == env.next_idx();
  if (!gapless) model_variables();
  // When every variable of the environment has its column, so has every variable of the model.
  const FillPlan plan = plan_fill(env, solution);
  if (plan.error) {
    for (const VarRef& v : model_variables()) {
      std::string name = v.name();
      if (!solution.samples.contains(name)) {
        throw err::evaluation("variable '" + name + "' is not contained in sample");
      }
    }
  }

  Solution result(solution.sense);
  result.timing = solution.timing;
  result.samples = solution.samples;
  result.counts = solution.counts;
  result.raw_energies = solution.raw_energies;
  const std::size_t n = solution.num_samples();
  result.obj_values.emplace().reserve(n);
  result.feasible.emplace().reserve(n);
  result.constraints.reserve(model.constraints.entries().size());
  for (const ConstraintEntry& e : model.constraints.entries()) {
    result.constraints.insert_or_assign(e.key, {}).reserve(n);
  }
  // Every column's flags, all true until a sample is found out of its bounds.
  result.variable_bounds = FlagTable::with_names_of(solution.samples, std::vector<bool>(n, true));
  if (n == 0) {
    if (gapless) model_variables();
    return result;
  }

  std::vector<double> values(env.next_idx(), 0.0);
  if (plan.error) throw *plan.error;

  const ConstraintList& entries = model.constraints.entries();
  std::optional<Compiled> compiled;
  std::vector<Compiled> lhs;
  try {
    compiled.emplace(model.objective, values.size());
    lhs.reserve(entries.size());
    for (const ConstraintEntry& e : entries) lhs.emplace_back(e.constraint.lhs, values.size());
  } catch (const Error&) {
    if (gapless) model_variables();
    throw;
  }
  const Compiled& objective = *compiled;

  Scratch<BoundStep> bound_steps;
  bound_steps.reserve(solution.samples.size());
  // Per fill step, the bound step of the column it reads as it is: the fill tests the values
  // while it has them at hand. A column of an InvertedBinary name is read by no fill step.
  // Such a step is that of the column's own variable, the environment's entry of the same
  // position, so the plan needs no lookup of it; the other columns are looked up by name.
  constexpr std::uint32_t kNoBound = std::numeric_limits<std::uint32_t>::max();
  Scratch<std::uint32_t> step_of_column(solution.samples.size(), kNoBound);
  for (std::size_t k = 0; k < plan.steps.size(); ++k) {
    if (!plan.steps[k].inverted) step_of_column[plan.columns[k]] = static_cast<std::uint32_t>(k);
  }
  std::span<const VariableEntry> env_entries = env.entries();
  Scratch<std::uint32_t> bound_of_step(plan.steps.size(), kNoBound);
  Scratch<std::uint32_t> unread_bounds;
  std::size_t position = 0;
  for (const auto& [name, col] : solution.samples) {
    const auto j = static_cast<std::uint32_t>(bound_steps.size());
    const std::uint32_t step = step_of_column[position];
    const VariableEntry* entry = nullptr;
    if (step != kNoBound) {
      entry = &env_entries[step];
      bound_of_step[step] = j;
    } else {
      std::optional<std::uint32_t> index = env.index_of(name);
      entry = index ? env.find(*index) : nullptr;
      if (entry == nullptr) throw err::variable_not_existing(name);
      check_column_length(name, col, n);
      unread_bounds.push_back(j);
    }
    bound_steps.emplace_back(col, entry->bounds, &result.variable_bounds.entry(position).second);
    ++position;
  }
  // Steps whose column needs no test are left out of the fill's tests.
  bool tested = false;
  for (std::uint32_t& j : bound_of_step) {
    if (j != kNoBound && bound_steps[j].always_within) j = kNoBound;
    tested |= j != kNoBound;
  }
  std::erase_if(unread_bounds, [&](std::uint32_t j) { return bound_steps[j].always_within; });
  tested |= !unread_bounds.empty();

  // Per sample the objective value, constraint by constraint its flag at k * n + s, and its
  // feasibility; per column whether any sample lies out of bounds. The bounds are tested
  // while a sample's values are near, the flags of a column computed again only when it has
  // a sample out of bounds.
  std::vector<double>& obj = *result.obj_values;
  obj.resize(n);
  Scratch<std::uint8_t> holds(lhs.size() * n);
  Scratch<std::uint8_t> feasible(n);
  Scratch<std::atomic<std::uint8_t>> out_of_bounds(bound_steps.size());
  auto bound_verdict = [&](std::size_t j, std::size_t first, std::size_t m,
                           std::uint8_t* ok) noexcept {
    const BoundStep& b = bound_steps[j];
    if (b.all_within(first, m)) return;
    out_of_bounds[j].store(1, std::memory_order_relaxed);
    for (std::size_t l = 0; l < m; ++l) {
      ok[l] &= static_cast<std::uint8_t>(within(b.bounds, b.column.at(first + l)));
    }
  };
  auto bound_verdicts = [&](std::size_t first, std::size_t m, std::uint8_t* ok) noexcept {
    for (std::size_t j = 0; j < bound_steps.size(); ++j) bound_verdict(j, first, m, ok);
  };
  // fill_block, with the bound test of each column as it is read. The tests leave fewer reads
  // of the columns in flight at once, so the columns of steps ahead are fetched early. With
  // no column to test, the plain fill.
  auto fill_block_verdicts = [&](std::size_t first, std::size_t m, double* block,
                                 std::uint8_t* ok) noexcept {
    if (!tested) {
      fill_block(plan, first, m, block);
      return;
    }
    constexpr std::size_t kAhead = 16;
    const std::size_t steps = plan.steps.size();
    for (std::size_t k = 0; k < steps; ++k) {
      if (k + kAhead < steps) {
        const ColumnRead& c = plan.steps[k + kAhead].column;
        const std::size_t width = c.bytes ? 1 : sizeof(double);
        const char* ahead = static_cast<const char*>(c.data) + first * width;
        __builtin_prefetch(ahead);
        __builtin_prefetch(ahead + (m / 2) * width);
        __builtin_prefetch(ahead + (m - 1) * width);
      }
      fill_step(plan.steps[k], first, m, block);
      if (bound_of_step[k] != kNoBound) bound_verdict(bound_of_step[k], first, m, ok);
    }
    for (std::uint32_t j : unread_bounds) bound_verdict(j, first, m, ok);
  };
  if (n < kLanes) {
    for (std::size_t s = 0; s < n; ++s) {
      run_fill(plan, s, values);
      const double* v = values.data();
      obj[s] = objective.value(v);
      std::uint8_t ok = 1;
      for (std::size_t k = 0; k < lhs.size(); ++k) {
        holds[k * n + s] = entries[k].constraint.holds(lhs[k].value(v));
        ok &= holds[k * n + s];
      }
      bound_verdicts(s, 1, &ok);
      feasible[s] = ok;
    }
  } else {
    std::size_t cost = objective.cost() + plan.steps.size() + bound_steps.size();
    for (const Compiled& c : lhs) cost += c.cost();
    BlockRunner runner(n, values.size(), cost);
    runner.run([&](double* block, std::size_t first, std::size_t m, JobInterrupt& stop) noexcept {
      if (!stop.keep_going((plan.steps.size() + bound_steps.size()) * kLanes)) return false;
      std::uint8_t ok[kLanes];
      std::fill_n(ok, kLanes, std::uint8_t{1});
      fill_block_verdicts(first, m, block, ok);
      double v[kLanes];
      if (!lane_values(objective, block, v, stop)) return false;
      std::copy_n(v, m, obj.data() + first);
      for (std::size_t k = 0; k < lhs.size(); ++k) {
        if (!lane_values(lhs[k], block, v, stop)) return false;
        const Constraint& c = entries[k].constraint;
        std::uint8_t* out = holds.data() + k * n + first;
        for (std::size_t l = 0; l < m; ++l) {
          out[l] = c.holds(v[l]);
          ok[l] &= out[l];
        }
      }
      std::copy_n(ok, m, feasible.data() + first);
      return true;
    });
  }

  for (std::size_t k = 0; k < lhs.size(); ++k) {
    assign_flags(result.constraints.entry(k).second, holds.data() + k * n, n);
  }
  Scratch<std::uint8_t> flags;
  for (std::size_t j = 0; j < bound_steps.size(); ++j) {
    const BoundStep& b = bound_steps[j];
    if (out_of_bounds[j].load(std::memory_order_relaxed) == 0) continue;
    flags.resize(n);
    for (std::size_t s = 0; s < n; ++s) flags[s] = within(b.bounds, b.column.at(s));
    assign_flags(*b.flags, flags.data(), n);
  }
  assign_flags(*result.feasible, feasible.data(), n);
  return result;
}

}  // namespace

Solution evaluate(const Model& model, const Solution& solution) {
  return evaluate_on(model, model.environment.get(), nullptr, solution);
}

Solution evaluate_in(const Model& model, const ArcEnv& environment, const Solution& solution) {
  return evaluate_on(model, environment.get(), &environment, solution);
}

Solution evaluate_sample(const Model& model, const Solution& solution, std::uint64_t sample) {
  const std::size_t n = solution.num_samples();
  if (sample >= n) sample_out_of_range(sample, n);
  return evaluate(model, solution.sample_as_solution(sample));
}

ConstraintCollection violated_constraints(const Model& model, const Solution& solution,
                                          std::uint64_t sample) {
  ConstraintCollection out;
  std::vector<double> values;
  const Environment* filled = nullptr;
  for (const ConstraintEntry& e : model.constraints.entries()) {
    const Environment& env = e.constraint.lhs.env.get();
    if (filled != &env) {
      values.assign(env.next_idx(), 0.0);
      fill_sample_values(env, solution, sample, values);
      filled = &env;
    }
    if (!e.constraint.holds(evaluate(e.constraint.lhs, values))) {
      out.add_constraint(e.constraint, e.key);
    }
  }
  return out;
}

}  // namespace vk
