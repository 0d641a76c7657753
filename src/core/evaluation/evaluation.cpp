#include "evaluation/evaluation.h"

#include <optional>

#include "error/error.h"

namespace vk {

namespace {

[[noreturn]] void index_missing(std::uint32_t index) {
  throw Error(ErrorKind::VariableNotExisting, std::to_string(index));
}

[[noreturn]] void sample_out_of_range(std::uint64_t sample, std::size_t n) {
  throw Error(ErrorKind::IndexOutOfBounds,
              std::to_string(sample) + ", number of samples is " + std::to_string(n));
}

// An expression flattened for repeated evaluation, its indices checked once against the
// length of the dense list. The terms and their order are those of the stores, so the sums
// match evaluate() bit for bit.
class Compiled {
 public:
  Compiled(const Expression& e, std::size_t dense_size) : offset_(e.offset) {
    auto check = [&](std::uint32_t i) {
      if (i >= dense_size) index_missing(i);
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
  double offset_;
  std::vector<OneVarTerm> linear_;
  std::vector<Pair> quadratic_;
  std::vector<std::uint32_t> ho_indices_;
  std::vector<std::size_t> ho_ends_;
  std::vector<double> ho_biases_;
};

// Where each registered variable's value comes from in a solution, resolved once per call.
struct FillStep {
  std::uint32_t slot;
  const double* column;
  bool inverted;
};

struct FillPlan {
  std::vector<FillStep> steps;
  // The error the fill of any sample would raise, kept until a sample is read.
  std::optional<Error> error;
};

// The name whose value fills the entry: its own, or its Binary partner's. Throws
// VariableNotExisting when an InvertedBinary variable's partner is gone.
const std::string& source_name(const Environment& env, const VariableEntry& entry) {
  if (entry.vtype != Vtype::InvertedBinary) return entry.name;
  if (!entry.inverse) throw Error(ErrorKind::VariableNotExisting, entry.name);
  const VariableEntry* partner = env.find(*entry.inverse);
  if (partner == nullptr) index_missing(*entry.inverse);
  return partner->name;
}

void check_column_length(const std::string& name, const SampleCol& col, std::size_t n) {
  if (col.size() < n) {
    throw Error(ErrorKind::SampleIncorrectLength, "column '" + name + "' holds " +
                                                      std::to_string(col.size()) + " entries for " +
                                                      std::to_string(n) + " samples");
  }
}

FillPlan plan_fill(const Environment& env, const Solution& solution) {
  FillPlan plan;
  const std::size_t n = solution.num_samples();
  std::span<const std::uint32_t> indices = env.indices();
  std::span<const VariableEntry> entries = env.entries();
  plan.steps.reserve(indices.size());
  try {
    for (std::size_t k = 0; k < indices.size(); ++k) {
      const std::string& name = source_name(env, entries[k]);
      const SampleCol* col = solution.samples.find(name);
      if (col == nullptr) throw Error(ErrorKind::VariableNotExisting, name);
      check_column_length(name, *col, n);
      plan.steps.push_back(
          FillStep{indices[k], col->values().data(), entries[k].vtype == Vtype::InvertedBinary});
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
    const double x = s.column[sample];
    v[s.slot] = s.inverted ? 1.0 - x : x;
  }
}

void size_for(const Environment& env, std::vector<double>& values) {
  if (values.size() < env.next_idx()) values.resize(env.next_idx(), 0.0);
}

// Per solution column: its bounds, or the error the first sample's bound test raises.
struct BoundStep {
  const double* column;
  Bounds bounds;
  std::vector<bool>* flags;
};

bool within(const Bounds& b, double x) noexcept {
  return (b.lower.is_unbounded() || x >= b.lower.value) &&
         (b.upper.is_unbounded() || x <= b.upper.value);
}

}  // namespace

double evaluate(const Expression& expression, std::span<const double> values) {
  const std::size_t n = values.size();
  auto at = [&](std::uint32_t i) {
    if (i >= n) index_missing(i);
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

namespace ops {

void fill_dict_values(const Environment& env, const SampleDict& sample,
                      std::vector<double>& values) {
  size_for(env, values);
  std::span<const std::uint32_t> indices = env.indices();
  std::span<const VariableEntry> entries = env.entries();
  for (std::size_t k = 0; k < indices.size(); ++k) {
    const std::string& name = source_name(env, entries[k]);
    auto it = sample.find(name);
    if (it == sample.end()) throw Error(ErrorKind::VariableNotExisting, name);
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

}  // namespace ops

double evaluate_sample(const Expression& expression, const SampleDict& sample) {
  std::vector<double> values;
  ops::fill_dict_values(expression.env.get(), sample, values);
  return evaluate(expression, values);
}

double evaluate_sample(const Expression& expression, const Solution& solution,
                       std::uint64_t sample) {
  std::vector<double> values;
  ops::fill_sample_values(expression.env.get(), solution, sample, values);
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
  out.reserve(n);
  for (std::size_t s = 0; s < n; ++s) {
    run_fill(plan, s, values);
    out.push_back(compiled.value(values.data()));
  }
  return out;
}

Solution evaluate(const Model& model, const Solution& solution) {
  for (const VarRef& v : model.variables_iter()) {
    std::string name = v.name();
    if (!solution.samples.contains(name)) {
      throw Error(ErrorKind::Evaluation, "variable '" + name + "' is not contained in sample");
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
  for (const ConstraintEntry& e : model.constraints.entries()) {
    result.constraints.insert_or_assign(e.key, {}).reserve(n);
  }
  for (const auto& entry : solution.samples) {
    result.variable_bounds.insert_or_assign(entry.first, {}).reserve(n);
  }
  if (n == 0) return result;

  const Environment& env = model.environment.get();
  std::vector<double> values(env.next_idx(), 0.0);
  const FillPlan plan = plan_fill(env, solution);
  if (plan.error) throw *plan.error;

  const Compiled objective(model.objective, values.size());
  const std::vector<ConstraintEntry>& entries = model.constraints.entries();
  std::vector<Compiled> lhs;
  lhs.reserve(entries.size());
  for (const ConstraintEntry& e : entries) lhs.emplace_back(e.constraint.lhs, values.size());
  std::vector<std::vector<bool>*> constraint_flags;
  constraint_flags.reserve(entries.size());
  for (std::size_t k = 0; k < entries.size(); ++k) {
    constraint_flags.push_back(&result.constraints.entry(k).second);
  }

  std::vector<BoundStep> bound_steps;
  bound_steps.reserve(solution.samples.size());
  std::size_t position = 0;
  for (const auto& [name, col] : solution.samples) {
    std::optional<std::uint32_t> index = env.index_of(name);
    const VariableEntry* entry = index ? env.find(*index) : nullptr;
    if (entry == nullptr) throw Error(ErrorKind::VariableNotExisting, name);
    check_column_length(name, col, n);
    bound_steps.push_back(BoundStep{col.values().data(), entry->bounds,
                                    &result.variable_bounds.entry(position).second});
    ++position;
  }

  for (std::size_t s = 0; s < n; ++s) {
    run_fill(plan, s, values);
    const double* v = values.data();
    result.obj_values->push_back(objective.value(v));
    bool feasible = true;
    for (std::size_t k = 0; k < lhs.size(); ++k) {
      const bool ok = entries[k].constraint.holds(lhs[k].value(v));
      constraint_flags[k]->push_back(ok);
      feasible = feasible && ok;
    }
    for (const BoundStep& b : bound_steps) {
      const bool ok = within(b.bounds, b.column[s]);
      b.flags->push_back(ok);
      feasible = feasible && ok;
    }
    result.feasible->push_back(feasible);
  }
  return result;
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
      ops::fill_sample_values(env, solution, sample, values);
      filled = &env;
    }
    if (!e.constraint.holds(evaluate(e.constraint.lhs, values))) {
      out.add_constraint(e.constraint, e.key);
    }
  }
  return out;
}

}  // namespace vk
