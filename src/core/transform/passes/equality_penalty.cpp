#include "transform/passes/equality_penalty.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <span>

#include "error/interrupt.h"
#include "solution/solution.h"
#include "transform/passes/substitution.h"

namespace vk::transform {

namespace {

bool binary_like(Vtype t) { return t == Vtype::Binary || t == Vtype::InvertedBinary; }

// One term of a linear left side with what its products depend on.
struct Factor {
  std::uint32_t idx;
  double a;
  Vtype vtype;
  bool inverted_pair;  // the variable's inverse is linked (its product with it may be 0)
  std::uint32_t inverse;
};

// The product of the term at outer position with the term at inner position is a plain
// pair, not the constant 0 of a variable and its inverse.
bool plain_pair(const Factor& outer, const Factor& inner) {
  return !(binary_like(inner.vtype) && outer.inverted_pair && outer.inverse == inner.idx);
}

// A slot that sums nonzero additions in order, as the term stores do.
struct Slot {
  double value = 0.0;
  bool present = false;
  void add(double x) {
    if (x == 0.0) return;
    value = present ? value + x : x;
    present = true;
  }
};

// The square of one linear left side minus its right side, folded exactly as multiplying the
// expression by itself folds it, before the weight. Terms p < q of the side meet twice: as
// a[q] * a[p] in the row of p, then as a[p] * a[q] in the row of q.
struct Square {
  std::vector<Factor> f;
  double offset = 0.0;
  bool has_store = false;  // some product went into the quadratic store

  // The slot of the pair of positions p < q.
  Slot pair(std::size_t p, std::size_t q) const {
    Slot s;
    if (plain_pair(f[p], f[q])) s.add(f[q].a * f[p].a);
    if (plain_pair(f[q], f[p])) s.add(f[p].a * f[q].a);
    return s;
  }
  // A variable times itself stays a pair only for integer and real variables.
  Slot diagonal(std::size_t p) const {
    Slot s;
    if (!binary_like(f[p].vtype) && f[p].vtype != Vtype::Spin) s.add(f[p].a * f[p].a);
    return s;
  }
};

Square square_of(const Expression& lhs, double rhs) {
  Square sq;
  const Environment& env = lhs.env.get();
  const double o = lhs.offset - rhs;
  const std::vector<OneVarTerm>& terms = lhs.linear.biases();
  sq.f.reserve(terms.size());
  bool constants = false;
  for (const OneVarTerm& t : terms) {
    const VariableEntry& e = env.variable_entry(t.idx);
    Factor f{t.idx, t.bias, e.vtype, e.inverse.has_value(), e.inverse.value_or(0)};
    constants = constants || f.vtype == Vtype::Spin || f.inverted_pair;
    sq.f.push_back(f);
  }
  sq.offset = 0.0;
  sq.offset += o * o;
  // Spin squares and a variable times its inverse are constants, summed in row order.
  JobTick poll;
  if (constants) {
    for (std::size_t p = 0; p < sq.f.size(); ++p) {
      poll.tick(sq.f.size());
      for (std::size_t q = 0; q < sq.f.size(); ++q) {
        if (p == q) {
          if (sq.f[p].vtype == Vtype::Spin) sq.offset += sq.f[p].a * sq.f[p].a;
        } else if (!plain_pair(sq.f[p], sq.f[q])) {
          sq.offset += 0.0 * sq.f[p].a;
        }
      }
    }
  }
  for (std::size_t p = 0; p < sq.f.size() && !sq.has_store; ++p) {
    if (sq.diagonal(p).present) sq.has_store = true;
    for (std::size_t q = p + 1; q < sq.f.size() && !sq.has_store; ++q) {
      if (sq.pair(p, q).present) sq.has_store = true;
    }
  }
  return sq;
}

// The linear slot of position p: o a[p] twice (the constant times the term, either way
// round), then a[p] a[p] when the variable times itself is itself.
Slot linear_slot(const Factor& f, double o) {
  Slot s;
  s.add(o * f.a);
  s.add(o * f.a);
  if (binary_like(f.vtype)) s.add(f.a * f.a);
  return s;
}

// One weighted contribution to a pair of the objective.
struct Contribution {
  std::uint32_t partner;
  double value;
  bool keep_zero;  // part of the store the objective takes whole
};

// The contributions of one square to the pairs owned by the term at position p, partners
// ascending.
template <typename Sink>
void row_contributions(const Square& sq, std::size_t p, double w, bool whole, Sink&& sink) {
  const Slot d = sq.diagonal(p);
  if (d.present) sink(Contribution{sq.f[p].idx, d.value * w, whole});
  for (std::size_t q = p + 1; q < sq.f.size(); ++q) {
    const Slot s = sq.pair(p, q);
    if (s.present) sink(Contribution{sq.f[q].idx, s.value * w, whole});
  }
}

// Folds the partners of one owner: the objective's, then each square's run of gathered
// contributions (ends in bounds), every source ascending by partner; each pair sums its
// additions in source order.
void merge_owner(std::span<const OneVarTerm> own, std::vector<Contribution>& gathered,
                 const std::vector<std::size_t>& bounds, PartnerList& out) {
  auto fold = [](Slot& s, const Contribution& c) {
    if (c.keep_zero && !s.present) {
      s.value = c.value;
      s.present = true;
    } else {
      s.add(c.value);
    }
  };
  constexpr std::size_t kScan = 8;
  if (bounds.size() > kScan) {
    // Many squares share this owner: one stable sort in place of a wide merge.
    std::vector<Contribution> all;
    all.reserve(own.size() + gathered.size());
    for (const OneVarTerm& t : own) all.push_back(Contribution{t.idx, t.bias, true});
    all.insert(all.end(), gathered.begin(), gathered.end());
    std::stable_sort(all.begin(), all.end(), [](const Contribution& x, const Contribution& y) {
      return x.partner < y.partner;
    });
    for (std::size_t k = 0; k < all.size();) {
      const std::uint32_t partner = all[k].partner;
      Slot s;
      for (; k < all.size() && all[k].partner == partner; ++k) fold(s, all[k]);
      if (s.present) out.push_back(OneVarTerm{partner, s.value});
    }
    return;
  }
  struct Cursor {
    const Contribution* it;
    const Contribution* end;
  };
  Cursor cursors[kScan];
  std::size_t n = 0;
  std::size_t begin = 0;
  for (std::size_t end : bounds) {
    if (end > begin) cursors[n++] = Cursor{gathered.data() + begin, gathered.data() + end};
    begin = end;
  }
  const OneVarTerm* o = own.data();
  const OneVarTerm* o_end = o + own.size();
  while (true) {
    bool any = o != o_end;
    std::uint32_t partner = any ? o->idx : 0;
    for (std::size_t k = 0; k < n; ++k) {
      if (cursors[k].it != cursors[k].end && (!any || cursors[k].it->partner < partner)) {
        partner = cursors[k].it->partner;
        any = true;
      }
    }
    if (!any) break;
    Slot s;
    if (o != o_end && o->idx == partner) {
      s.value = o->bias;
      s.present = true;
      ++o;
    }
    for (std::size_t k = 0; k < n; ++k) {
      if (cursors[k].it != cursors[k].end && cursors[k].it->partner == partner) {
        fold(s, *cursors[k].it);
        ++cursors[k].it;
      }
    }
    if (s.present) out.push_back(OneVarTerm{partner, s.value});
  }
}

// Adds w * square for every square in order, as adding each weighted square to the
// objective one after the other would, in one merge of the quadratic store.
void add_squares(Expression& objective, const std::vector<Square>& squares,
                 const std::vector<double>& offsets, double w) {
  for (const Square& sq : squares) objective.offset += w * sq.offset;
  // A zero weight empties every square's stores; a present one stays present.
  const bool had_store = objective.quadratic.has_value();
  std::size_t first_store = squares.size();
  for (std::size_t c = 0; c < squares.size(); ++c) {
    if (squares[c].has_store) {
      first_store = c;
      break;
    }
  }
  if (w == 0.0) {
    if (!had_store && first_store < squares.size()) objective.quadratic.emplace();
    return;
  }
  for (std::size_t c = 0; c < squares.size(); ++c) {
    for (const Factor& f : squares[c].f) {
      const Slot s = linear_slot(f, offsets[c]);
      if (s.present) objective.linear.add(f.idx, s.value * w);
    }
  }
  if (first_store == squares.size()) return;
  // Without a store of its own the objective takes the first square's store whole, zero
  // entries included; later squares add their nonzero entries.
  const std::size_t whole = had_store ? squares.size() : first_store;

  // The rows of every square by owner: (owner, square, position), squares in order.
  struct Row {
    std::uint32_t owner;
    std::uint32_t square;
    std::uint32_t pos;
  };
  std::vector<Row> rows;
  std::size_t num_rows = 0;
  for (const Square& sq : squares) num_rows += sq.f.size();
  rows.reserve(num_rows);
  for (std::size_t c = first_store; c < squares.size(); ++c) {
    if (!squares[c].has_store) continue;
    for (std::size_t p = 0; p < squares[c].f.size(); ++p) {
      rows.push_back(
          {squares[c].f[p].idx, static_cast<std::uint32_t>(c), static_cast<std::uint32_t>(p)});
    }
  }
  std::stable_sort(rows.begin(), rows.end(),
                   [](const Row& x, const Row& y) { return x.owner < y.owner; });

  if (!had_store) objective.quadratic.emplace();
  std::vector<TwoVarTerm>& old = objective.quadratic->adj_mut();
  std::vector<TwoVarTerm> merged;
  merged.reserve(old.size() + rows.size());
  std::vector<Contribution> gathered;
  std::vector<std::size_t> bounds;
  std::size_t i = 0;  // next owner of the objective
  std::size_t r = 0;  // next row
  JobTick poll;
  while (i < old.size() || r < rows.size()) {
    poll.tick(1 + gathered.size());
    std::uint32_t owner;
    if (r == rows.size() || (i < old.size() && old[i].idx <= rows[r].owner)) {
      owner = old[i].idx;
    } else {
      owner = rows[r].owner;
    }
    const bool existing = i < old.size() && old[i].idx == owner;
    std::size_t row_end = r;
    while (row_end < rows.size() && rows[row_end].owner == owner) ++row_end;
    PartnerList out;
    if (row_end == r) {
      // No square reaches this owner: its partners stay as they are.
      out = std::move(old[i].neighborhood.terms);
    } else {
      gathered.clear();
      std::size_t total = existing ? old[i].neighborhood.terms.size() : 0;
      bounds.clear();
      for (std::size_t k = r; k < row_end; ++k) {
        const bool is_whole = rows[k].square == whole;
        row_contributions(squares[rows[k].square], rows[k].pos, w, is_whole,
                          [&](const Contribution& c) { gathered.push_back(c); });
        bounds.push_back(gathered.size());
      }
      total += gathered.size();
      out.reserve(total);
      merge_owner(existing ? std::span<const OneVarTerm>(old[i].neighborhood.terms)
                           : std::span<const OneVarTerm>(),
                  gathered, bounds, out);
    }
    if (existing || !out.empty()) merged.push_back(TwoVarTerm{owner, Neighborhood{std::move(out)}});
    if (existing) ++i;
    r = row_end;
  }
  old.swap(merged);
}

}  // namespace

namespace {

// max(m, |c|) with a NaN c passed over; m itself is never NaN.
inline double max_abs(double m, double c) {
  const double a = std::fabs(c);
  return a > m ? a : m;
}

// max_abs over the biases of a run of terms, from m. The largest of numbers that are never
// NaN does not depend on the order they are met in, so four running maxima give the one of a
// single chain; they keep the comparisons from waiting on each other.
double max_abs_run(std::span<const OneVarTerm> terms, double m) {
  double m1 = 0.0;
  double m2 = 0.0;
  double m3 = 0.0;
  std::size_t k = 0;
  for (; k + 4 <= terms.size(); k += 4) {
    m = max_abs(m, terms[k].bias);
    m1 = max_abs(m1, terms[k + 1].bias);
    m2 = max_abs(m2, terms[k + 2].bias);
    m3 = max_abs(m3, terms[k + 3].bias);
  }
  for (; k < terms.size(); ++k) m = max_abs(m, terms[k].bias);
  return max_abs(max_abs(m, m1), max_abs(m2, m3));
}

}  // namespace

double max_bias(const Expression& objective) {
  double m = max_abs_run(objective.linear.biases(), 0.0);
  if (objective.quadratic) {
    double q = 0.0;
    for (const TwoVarTerm& o : objective.quadratic->adj()) q = max_abs_run(o.neighborhood.terms, q);
    m = std::fmax(m, q);
  }
  if (objective.higher_order) {
    double h = 0.0;
    for (const HigherOrderEntry& e : objective.higher_order->entries()) h = max_abs(h, e.bias);
    m = std::fmax(m, h);
  }
  return m;
}

std::unique_ptr<AnalysisPass> MaxBiasAnalysis::clone_box() const {
  return std::make_unique<MaxBiasAnalysis>();
}

std::optional<AnalysisValue> MaxBiasAnalysis::run(const Model& model, const AnalysisCache&) const {
  return AnalysisValue(MaxBias{max_bias(model.objective)});
}

std::string EqualityConstraintsToQuadraticPenalty::debug_text() const {
  return "EqualityConstraintsToQuadraticPenalty { penalty_scaling: " +
         debug_float(penalty_scaling_) + " }";
}

std::unique_ptr<TransformationPass> EqualityConstraintsToQuadraticPenalty::clone_box() const {
  return std::make_unique<EqualityConstraintsToQuadraticPenalty>(*this);
}

TransformationOutcome EqualityConstraintsToQuadraticPenalty::run(Model model,
                                                                 const AnalysisCache& cache) const {
  const auto* bias = cache.get_as<MaxBias>("max-bias");
  if (bias == nullptr) {
    throw err::internal(
        "expected cache entry 'max-bias' missing, requires 'MaxBiasAnalysis' to be "
        "executed first.");
  }
  const double m = bias->val == 0.0 ? 1.0 : bias->val;
  const double w = m * penalty_scaling_;
  if (model.constraints.empty()) {
    return TransformationOutcome{std::move(model), ActionType::DidNothing, std::nullopt};
  }
  const ConstraintList& entries = model.constraints.entries();
  const auto linear_side = [](const ConstraintEntry& entry) {
    const Expression& lhs = entry.constraint.lhs;
    return !(lhs.quadratic && lhs.quadratic->has_entries()) &&
           !(lhs.higher_order && !lhs.higher_order->empty());
  };
  const auto check_equality = [](const Constraint& c) {
    if (c.comparator != Comparator::Eq) {
      throw err::internal(
          "cannot move inequality constraints to objective. Transform inequality "
          "constraints to equality constraints using the 'GeToLeConstraintsPass' and "
          "the 'LeToEqConstraintsPass' first.");
    }
  };
  if (std::all_of(entries.begin(), entries.end(), linear_side)) {
    // Linear left sides: each square is formed from its terms directly and all of them are
    // merged into the objective at once, every sum in the order of the general path below.
    std::vector<Square> squares;
    std::vector<double> offsets;
    squares.reserve(entries.size());
    offsets.reserve(entries.size());
    for (const ConstraintEntry& entry : entries) {
      const Constraint& c = entry.constraint;
      check_equality(c);
      squares.push_back(square_of(c.lhs, c.rhs));
      offsets.push_back(c.lhs.offset - c.rhs);
    }
    for (const ConstraintEntry& entry : entries) {
      model.objective.check_same_env(entry.constraint.lhs.env);
    }
    add_squares(model.objective, squares, offsets, w);
  } else {
    std::vector<Expression> penalties;
    penalties.reserve(entries.size());
    for (const ConstraintEntry& entry : entries) {
      // Asked before each square, which costs microseconds at least against the question's
      // nanoseconds, and is formed on copies of the pass's own: a stop leaves nothing
      // half-changed. Inside a pipeline of native passes the question runs no Python code.
      check_interrupt();
      const Constraint& c = entry.constraint;
      check_equality(c);
      Expression penalty = c.lhs.subtract_scalar(c.rhs);
      // The square as pow_assign(2) forms it.
      const Expression base = penalty;
      penalty.mul_assign(base);
      penalty.mul_assign_scalar(w);
      penalties.push_back(std::move(penalty));
    }
    add_each(model.objective, penalties);
  }
  // Every constraint has moved; removing them one key at a time would cost O(n^2).
  model.constraints = ConstraintCollection();
  return TransformationOutcome{std::move(model), ActionType::DidTransform, std::nullopt};
}

Solution EqualityConstraintsToQuadraticPenalty::backwards(Solution solution,
                                                          const AnalysisCache&) const {
  return solution;
}

}  // namespace vk::transform
