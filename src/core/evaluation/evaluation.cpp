#include "evaluation/evaluation.h"

#include <algorithm>
#include <atomic>
#include <limits>
#include <optional>
#include <span>
#include <type_traits>

#include "error/error.h"
#include "evaluation/compiled.h"
#include "evaluation/fill.h"

namespace vk {

namespace {

using eval::BlockRunner;
using eval::Compiled;
using eval::FillPlan;
using eval::kLanes;
using eval::Scratch;

[[noreturn]] void sample_out_of_range(std::uint64_t sample, std::size_t n) {
  throw err::index_out_of_bounds(std::to_string(sample) + ", number of samples is " +
                                 std::to_string(n));
}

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
    const std::string& name = eval::source_name(env, entries[k]);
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
  eval::run_fill(eval::plan_fill(env, solution), static_cast<std::size_t>(sample), values);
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
  const FillPlan plan = eval::plan_fill(env, solution);
  if (plan.error) throw *plan.error;
  const Compiled compiled(expression, values.size());
  out.resize(n);
  if (n < kLanes) {
    for (std::size_t s = 0; s < n; ++s) {
      eval::run_fill(plan, s, values);
      out[s] = compiled.value(values.data());
    }
    return out;
  }
  BlockRunner runner(n, values.size(), compiled.cost() + plan.steps.size());
  runner.run([&](double* block, std::size_t first, std::size_t m, JobInterrupt& stop) noexcept {
    if (!stop.keep_going(plan.steps.size() * kLanes)) return false;
    eval::fill_block(plan, first, m, block);
    double v[kLanes];
    if (!eval::lane_values(compiled, block, v, stop)) return false;
    std::copy_n(v, m, out.data() + first);
    return true;
  });
  return out;
}

namespace {

// One evaluation of a model against a solution, in stages that run in this order: the
// variables checked, the result laid out, the terms compiled, the bound tests planned, the
// samples run, the flags written. Any stage may throw; the result is handed out at the end.
class ModelEvaluation {
 public:
  // `in` is the environment the model's variables are read in, null for the model's own.
  ModelEvaluation(const Model& model, const Environment& env, const ArcEnv* in,
                  const Solution& solution)
      : model_(model),
        env_(env),
        in_(in),
        solution_(solution),
        entries_(model.constraints.entries()),
        n_(solution.num_samples()),
        gapless_(env.indices().size() == env.next_idx()),
        result_(solution.sense) {}

  // A variable that the model uses and the environment lacks is refused before any sample is
  // read: the walk of the model's variables throws at the first one. Without a gap in the
  // environment's indices it can only be an index past their end, which compiling the terms
  // meets; the walk then runs only when it does, and names the same one.
  void check_variables() {
    if (!gapless_) model_variables();
    plan_ = eval::plan_fill(env_, solution_);
    // When every variable of the environment has its column, so has every variable of the
    // model.
    if (!plan_.error) return;
    for (const VarRef& v : model_variables()) {
      std::string name = v.name();
      if (!solution_.samples.contains(name)) {
        throw err::evaluation("variable '" + name + "' is not contained in sample");
      }
    }
  }

  // The solution's columns, counts, raw energies and timing, and room for the verdicts.
  void lay_out_result() {
    result_.timing = solution_.timing;
    result_.samples = solution_.samples;
    result_.counts = solution_.counts;
    result_.raw_energies = solution_.raw_energies;
    result_.obj_values.emplace().reserve(n_);
    result_.feasible.emplace().reserve(n_);
    result_.constraints.reserve(entries_.size());
    for (const ConstraintEntry& e : entries_) {
      result_.constraints.insert_or_assign(e.key, {}).reserve(n_);
    }
    // Every column's flags, all true until a sample is found out of its bounds.
    result_.variable_bounds =
        FlagTable::with_names_of(solution_.samples, std::vector<bool>(n_, true));
  }

  bool has_samples() const noexcept { return n_ > 0; }

  // The result of a solution without samples: nothing is read, but the variables still are.
  Solution without_samples() {
    if (gapless_) model_variables();
    return std::move(result_);
  }

  // The objective and every left-hand side, flattened against the dense list.
  void compile() {
    values_.assign(env_.next_idx(), 0.0);
    // Samples are read from here on: every variable of the environment needs its column.
    if (plan_.error) throw *plan_.error;
    try {
      objective_.emplace(model_.objective, values_.size());
      lhs_.reserve(entries_.size());
      for (const ConstraintEntry& e : entries_) lhs_.emplace_back(e.constraint.lhs, values_.size());
    } catch (const Error&) {
      if (gapless_) model_variables();
      throw;
    }
  }

  // One bound step per column. Per fill step, the bound step of the column it reads as it
  // is: the fill tests the values while it has them at hand. A column of an InvertedBinary
  // name is read by no fill step. Such a step is that of the column's own variable, the
  // environment's entry of the same position, so the plan needs no lookup of it; the other
  // columns are looked up by name.
  void plan_bounds() {
    bound_steps_.reserve(solution_.samples.size());
    Scratch<std::uint32_t> step_of_column(solution_.samples.size(), kNoBound);
    for (std::size_t k = 0; k < plan_.steps.size(); ++k) {
      if (!plan_.steps[k].inverted) {
        step_of_column[plan_.columns[k]] = static_cast<std::uint32_t>(k);
      }
    }
    std::span<const VariableEntry> env_entries = env_.entries();
    bound_of_step_.assign(plan_.steps.size(), kNoBound);
    std::size_t position = 0;
    for (const auto& [name, col] : solution_.samples) {
      const auto j = static_cast<std::uint32_t>(bound_steps_.size());
      const std::uint32_t step = step_of_column[position];
      const VariableEntry* entry = nullptr;
      if (step != kNoBound) {
        entry = &env_entries[step];
        bound_of_step_[step] = j;
      } else {
        std::optional<std::uint32_t> index = env_.index_of(name);
        entry = index ? env_.find(*index) : nullptr;
        if (entry == nullptr) throw err::variable_not_existing(name);
        eval::check_column_length(name, col, n_);
        unread_bounds_.push_back(j);
      }
      bound_steps_.emplace_back(col, entry->bounds,
                                &result_.variable_bounds.entry(position).second);
      ++position;
    }
    // Steps whose column needs no test are left out of the fill's tests.
    for (std::uint32_t& j : bound_of_step_) {
      if (j != kNoBound && bound_steps_[j].always_within) j = kNoBound;
      tested_ |= j != kNoBound;
    }
    std::erase_if(unread_bounds_, [&](std::uint32_t j) { return bound_steps_[j].always_within; });
    tested_ |= !unread_bounds_.empty();
    out_of_bounds_ = Scratch<std::atomic<std::uint8_t>>(bound_steps_.size());
  }

  // Per sample the objective value, constraint by constraint its flag at k * n + s, and its
  // feasibility; per column whether any sample lies out of bounds. The bounds are tested
  // while a sample's values are near, the flags of a column computed again only when it has
  // a sample out of bounds.
  void run() {
    result_.obj_values->resize(n_);
    holds_.resize(lhs_.size() * n_);
    feasible_.resize(n_);
    if (n_ < kLanes) {
      run_samples();
    } else {
      run_blocks();
    }
  }

  // The flags of every constraint, of the columns with a sample out of bounds, and the
  // feasibility, into the result.
  Solution write_flags() {
    for (std::size_t k = 0; k < lhs_.size(); ++k) {
      assign_flags(result_.constraints.entry(k).second, holds_.data() + k * n_, n_);
    }
    Scratch<std::uint8_t> flags;
    for (std::size_t j = 0; j < bound_steps_.size(); ++j) {
      const BoundStep& b = bound_steps_[j];
      if (out_of_bounds_[j].load(std::memory_order_relaxed) == 0) continue;
      flags.resize(n_);
      for (std::size_t s = 0; s < n_; ++s) flags[s] = within(b.bounds, b.column.at(s));
      assign_flags(*b.flags, flags.data(), n_);
    }
    assign_flags(*result_.feasible, feasible_.data(), n_);
    return std::move(result_);
  }

 private:
  static constexpr std::uint32_t kNoBound = std::numeric_limits<std::uint32_t>::max();

  std::vector<VarRef> model_variables() const {
    return in_ ? model_.variables_iter_in(*in_) : model_.variables_iter();
  }

  // Few samples: one dense list, filled sample by sample.
  void run_samples() {
    const Compiled& objective = *objective_;
    for (std::size_t s = 0; s < n_; ++s) {
      eval::run_fill(plan_, s, values_);
      const double* v = values_.data();
      result_.obj_values->data()[s] = objective.value(v);
      std::uint8_t ok = 1;
      bound_verdicts(s, 1, &ok);
      verdicts(s, 1, &ok, [&](std::size_t k, double* out) noexcept {
        *out = lhs_[k].value(v);
        return true;
      });
    }
  }

  // Blocks of kLanes samples, on the helper threads when the call is large.
  void run_blocks() {
    const Compiled& objective = *objective_;
    std::size_t cost = objective.cost() + plan_.steps.size() + bound_steps_.size();
    for (const Compiled& c : lhs_) cost += c.cost();
    double* const obj = result_.obj_values->data();
    BlockRunner runner(n_, values_.size(), cost);
    runner.run([&](double* block, std::size_t first, std::size_t m, JobInterrupt& stop) noexcept {
      if (!stop.keep_going((plan_.steps.size() + bound_steps_.size()) * kLanes)) return false;
      std::uint8_t ok[kLanes];
      std::fill_n(ok, kLanes, std::uint8_t{1});
      fill_block_verdicts(first, m, block, ok);
      double v[kLanes];
      if (!eval::lane_values(objective, block, v, stop)) return false;
      std::copy_n(v, m, obj + first);
      return verdicts(first, m, ok, [&](std::size_t k, double* out) noexcept {
        return eval::lane_values(lhs_[k], block, out, stop);
      });
    });
  }

  // The verdicts of the samples [first, first + m): each constraint's flag, from the values
  // lhs(k, out) puts in out[0, m) for constraint k (false once the job is to stop), and each
  // sample's feasibility, which starts from its bound verdict in ok.
  template <class Lhs>
  bool verdicts(std::size_t first, std::size_t m, std::uint8_t* ok, const Lhs& lhs) noexcept {
    double v[kLanes];
    for (std::size_t k = 0; k < lhs_.size(); ++k) {
      if (!lhs(k, v)) return false;
      const Constraint& c = entries_[k].constraint;
      std::uint8_t* out = holds_.data() + k * n_ + first;
      for (std::size_t l = 0; l < m; ++l) {
        out[l] = c.holds(v[l]);
        ok[l] &= out[l];
      }
    }
    std::copy_n(ok, m, feasible_.data() + first);
    return true;
  }

  // The bound test of column j over the samples [first, first + m) into their ok flags.
  void bound_verdict(std::size_t j, std::size_t first, std::size_t m, std::uint8_t* ok) noexcept {
    const BoundStep& b = bound_steps_[j];
    if (b.all_within(first, m)) return;
    out_of_bounds_[j].store(1, std::memory_order_relaxed);
    for (std::size_t l = 0; l < m; ++l) {
      ok[l] &= static_cast<std::uint8_t>(within(b.bounds, b.column.at(first + l)));
    }
  }

  void bound_verdicts(std::size_t first, std::size_t m, std::uint8_t* ok) noexcept {
    for (std::size_t j = 0; j < bound_steps_.size(); ++j) bound_verdict(j, first, m, ok);
  }

  // fill_block, with the bound test of each column as it is read. The tests leave fewer reads
  // of the columns in flight at once, so the columns of steps ahead are fetched early. With
  // no column to test, the plain fill.
  void fill_block_verdicts(std::size_t first, std::size_t m, double* block,
                           std::uint8_t* ok) noexcept {
    if (!tested_) {
      eval::fill_block(plan_, first, m, block);
      return;
    }
    constexpr std::size_t kAhead = 16;
    const std::size_t steps = plan_.steps.size();
    for (std::size_t k = 0; k < steps; ++k) {
      if (k + kAhead < steps) {
        const ColumnRead& c = plan_.steps[k + kAhead].column;
        const std::size_t width = c.bytes ? 1 : sizeof(double);
        const char* ahead = static_cast<const char*>(c.data) + first * width;
        __builtin_prefetch(ahead);
        __builtin_prefetch(ahead + (m / 2) * width);
        __builtin_prefetch(ahead + (m - 1) * width);
      }
      eval::fill_step(plan_.steps[k], first, m, block);
      if (bound_of_step_[k] != kNoBound) bound_verdict(bound_of_step_[k], first, m, ok);
    }
    for (std::uint32_t j : unread_bounds_) bound_verdict(j, first, m, ok);
  }

  const Model& model_;
  const Environment& env_;
  const ArcEnv* in_;
  const Solution& solution_;
  const ConstraintList& entries_;
  const std::size_t n_;
  const bool gapless_;
  Solution result_;

  FillPlan plan_;
  std::vector<double> values_;
  std::optional<Compiled> objective_;
  std::vector<Compiled> lhs_;

  Scratch<BoundStep> bound_steps_;
  Scratch<std::uint32_t> bound_of_step_;  // per fill step; kNoBound: no test
  Scratch<std::uint32_t> unread_bounds_;  // columns no fill step reads
  bool tested_ = false;                   // any column to test
  Scratch<std::atomic<std::uint8_t>> out_of_bounds_;

  Scratch<std::uint8_t> holds_;
  Scratch<std::uint8_t> feasible_;
};

Solution evaluate_on(const Model& model, const Environment& env, const ArcEnv* in,
                     const Solution& solution) {
  ModelEvaluation evaluation(model, env, in, solution);
  evaluation.check_variables();
  evaluation.lay_out_result();
  if (!evaluation.has_samples()) return evaluation.without_samples();
  evaluation.compile();
  evaluation.plan_bounds();
  evaluation.run();
  return evaluation.write_flags();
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
