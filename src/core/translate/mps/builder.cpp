#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "error/checked_sort.h"
#include "error/error.h"
#include "error/interrupt.h"
#include "model/model.h"
#include "translate/binary_bound.h"
#include "translate/mps/builder.h"
#include "util/number_text.h"
#include "util/shared_heap.h"

namespace vk::mps {

namespace {

constexpr double kEpsilon = 2.220446049250313e-16;  // 2^-52
constexpr std::uint32_t kNoVariable = static_cast<std::uint32_t>(-1);

bool near(double value, double target) { return std::fabs(value - target) < kEpsilon; }

// Whole, as the environment takes an integer's bounds: a value within 2^-52 of a whole one but
// not whole (1e-20), or a NaN, would pass a test with a margin only for the environment to
// refuse it, with neither the variable's name nor the value.
bool integral(double value) { return value == std::trunc(value); }

BoundSideSpec side_spec(const Bound& b) {
  return b.is_unbounded() ? BoundSideSpec::unbounded() : BoundSideSpec::of(b.value);
}

// `hash` is Environment::name_hash(name), which the name table holds already.
std::uint32_t create_variable(Environment& env, std::string_view name, std::uint32_t hash,
                              const MpsColumn& column) {
  const Bounds* b = column.bounds ? &*column.bounds : nullptr;
  if (column.binary) {
    if (b != nullptr) {
      if (!b->lower.is_unbounded() && !near(b->lower.value, 0.0)) {
        throw translate::invalid_binary_bound(translate::BoundSide::Lower, std::string(name),
                                              b->lower.value);
      }
      if (!b->upper.is_unbounded() && !near(b->upper.value, 1.0)) {
        throw translate::invalid_binary_bound(translate::BoundSide::Upper, std::string(name),
                                              b->upper.value);
      }
    }
    return env.add_variable_hashed(name, hash, Vtype::Binary, BoundSpec::absent());
  }
  if (column.integer) {
    if (b == nullptr)
      return env.add_variable_hashed(name, hash, Vtype::Integer, BoundSpec::absent());
    for (const Bound* side : {&b->lower, &b->upper}) {
      if (!side->is_unbounded() && !integral(side->value)) {
        throw err::translation("Invalid bound for integer variable '" + std::string(name) +
                               "'. Is " + util::number_text(side->value) + ", expected integer");
      }
    }
    if (!b->lower.is_unbounded() && !b->upper.is_unbounded() && b->lower.value == 0.0 &&
        b->upper.value == 1.0) {
      return env.add_variable_hashed(name, hash, Vtype::Binary, BoundSpec::absent());
    }
    return env.add_variable_hashed(name, hash, Vtype::Integer,
                                   BoundSpec::of(side_spec(b->lower), side_spec(b->upper)));
  }
  return env.add_variable_hashed(
      name, hash, Vtype::Real,
      b == nullptr ? BoundSpec::absent() : BoundSpec::of(side_spec(b->lower), side_spec(b->upper)));
}

// Collects c*x and c*x*y terms in file order and folds them into an expression at the end.
// Quadratic terms are sorted once instead of inserted one by one, so n terms cost
// O(n log n); the sums of repeated pairs keep the file order.
class TermFold {
 public:
  TermFold(const ArcEnv& env, const util::SharedVector<std::uint32_t>& var_of)
      : env_(env), var_of_(var_of), expr_(env) {}

  // The linear part: (column, c) terms in file order, folded as an add of each would fold
  // them; the list becomes the store. Before any product.
  void linear(std::vector<OneVarTerm> terms) {
    // The columns' places in var_of are at random: those of a few terms ahead are asked for
    // from memory while this one is mapped.
    constexpr std::size_t kAhead = 16;
    for (std::size_t k = 0; k < terms.size(); ++k) {
      if (k + kAhead < terms.size()) prefetch(terms[k + kAhead].idx);
      terms[k].idx = index(terms[k].idx);
    }
    expr_.linear.assign_terms(std::move(terms));
  }

  // Asks for the variable of a column from memory.
  void prefetch(std::uint32_t column) const { __builtin_prefetch(&var_of_[column]); }

  void product(std::uint32_t first, std::uint32_t second, double c) {
    std::uint32_t a = index(first);
    std::uint32_t b = index(second);
    if (c == 0.0) return;
    if (a == b) {
      // x*x by the variable's type: a binary variable is its own square.
      switch (env_->variable_entry(a).vtype) {
        case Vtype::Binary:
        case Vtype::InvertedBinary:
          expr_.linear.add(a, c);
          return;
        case Vtype::Spin:
          expr_.offset += c;
          return;
        case Vtype::Integer:
        case Vtype::Real:
          break;
      }
    }
    pairs_.push_back({std::min(a, b), std::max(a, b), c});
  }

  Expression take() {
    if (!pairs_.empty()) {
      JobTick poll;
      checked_stable_sort(
          pairs_,
          [](const Pair& x, const Pair& y) { return std::tie(x.a, x.b) < std::tie(y.a, y.b); },
          poll);
      SortedPairs q(pairs_.size());
      for (const Pair& p : pairs_) {
        poll.tick();
        q.add(p.a, p.b, p.c);
      }
      expr_.quadratic = std::move(q).finish();
    }
    return std::move(expr_);
  }

 private:
  struct Pair {
    std::uint32_t a;
    std::uint32_t b;
    double c;
  };
  std::uint32_t index(std::uint32_t column) const { return var_of_[column]; }

  const ArcEnv& env_;
  const util::SharedVector<std::uint32_t>& var_of_;
  Expression expr_;
  std::vector<Pair> pairs_;
};

}  // namespace

Comparator row_comparator(MpsRowType type) {
  switch (type) {
    case MpsRowType::L:
      return Comparator::Le;
    case MpsRowType::G:
      return Comparator::Ge;
    case MpsRowType::E:
      return Comparator::Eq;
    case MpsRowType::N:
      break;
  }
  throw err::translation("Objective row cannot be converted to comparator");
}

Model build_model(MpsParseResult r) {
  ArcEnv env;
  util::SharedVector<std::uint32_t> var_of(r.columns.size(), kNoVariable);
  env.get().reserve(r.columns.size());
  JobTick poll;
  // Every column is a variable, also one that only BOUNDS or a quadratic section names (an
  // unused integer, a column met only squared), with the type and bounds its lines give.
  // The columns come in byte order of their names, at random places of the tables: the slots
  // of a few names ahead are asked for from memory while this one is added.
  constexpr std::size_t kAhead = 8;
  const util::SharedVector<util::NameTable::Named> order = r.column_names.byte_order();
  for (std::size_t at = 0; at < order.size(); ++at) {
    poll.tick();
    if (at + kAhead < order.size()) {
      env->prefetch_name(order[at + kAhead].hash);
      __builtin_prefetch(&r.columns[order[at + kAhead].id]);
    }
    const std::uint32_t k = order[at].id;
    var_of[k] = create_variable(env.get(), order[at].text, order[at].hash, r.columns[k]);
  }

  TermFold objective(env, var_of);
  poll.tick(r.objective.size());
  objective.linear(std::move(r.objective));
  for (const MpsQuadEntry& e : r.quadobj) {
    poll.tick();
    objective.product(e.first, e.second, e.coefficient);
  }
  Expression objective_expr = objective.take();
  objective_expr.offset -= r.objective_constant;

  ConstraintCollection constraints;
  constraints.reserve(r.constraints.size());
  for (std::size_t at = 0; at < r.constraints.size(); ++at) {
    MpsRow& row = r.constraints[at];
    poll.tick(1 + row.coefficients.size() + row.quadratic.size());
    // The rows' names go to random places of the collection's index: the slot of the name a
    // few rows ahead is asked for, and the entry in the slot of the one half as far.
    if (at + 2 * kAhead < r.constraints.size()) {
      constraints.prefetch(r.constraints[at + 2 * kAhead].name, false);
    }
    if (at + kAhead < r.constraints.size())
      constraints.prefetch(r.constraints[at + kAhead].name, true);
    // Short rows: the variables of the rows a few ahead are asked for while this one is made.
    if (at + kAhead < r.constraints.size()) {
      const std::vector<OneVarTerm>& ahead = r.constraints[at + kAhead].coefficients;
      for (std::size_t k = 0; k < std::min<std::size_t>(ahead.size(), 4); ++k) {
        __builtin_prefetch(&var_of[ahead[k].idx]);
      }
    }
    TermFold lhs(env, var_of);
    lhs.linear(std::move(row.coefficients));
    for (const MpsQuadEntry& e : row.quadratic) lhs.product(e.first, e.second, e.coefficient);
    Comparator comparator = row_comparator(row.row_type);
    constraints.add_row(row.name, lhs.take(), comparator, row.rhs);
  }

  Model model = Model::make(std::move(r.name), r.sense, env);
  model.objective = std::move(objective_expr);
  model.constraints = std::move(constraints);
  return model;
}

Model read_model(std::string_view text) { return build_model(parse(text)); }

Model read_model_bytes(std::string_view bytes) { return build_model(parse_bytes(bytes)); }

}  // namespace vk::mps
