#include "transform/passes/substitution.h"

#include <algorithm>
#include <cstddef>
#include <span>
#include <unordered_set>
#include <utility>

#include "error/checked_sort.h"
#include "error/error.h"
#include "error/fault.h"
#include "error/interrupt.h"
#include "util/mix.h"

namespace vk::transform {

namespace {

// One coefficient and the batch step that last changed it (-1: none; kAbsent: no entry). A
// model-level substitution rebuilds every expression and drops its zero entries, so an entry
// that sums to zero survives only when it did so in the last step.
struct Slot {
  double value;
  int step;
};

constexpr int kAbsent = -2;

using PairKey = std::uint64_t;

PairKey pair_key(std::uint32_t a, std::uint32_t b) {
  if (a > b) std::swap(a, b);
  return (std::uint64_t{a} << 32) | b;
}
std::uint32_t key_first(PairKey k) { return static_cast<std::uint32_t>(k >> 32); }
std::uint32_t key_second(PairKey k) { return static_cast<std::uint32_t>(k & 0xFFFFFFFFu); }

// A quadratic from pair terms sorted by key, each key once, in that order.
Quadratic quadratic_from_sorted(const std::vector<std::pair<PairKey, double>>& pairs,
                                JobTick& poll) {
  SortedPairs q(pairs.size());
  for (const auto& [k, c] : pairs) {
    poll.tick();
    q.add(key_first(k), key_second(k), c);
  }
  return std::move(q).finish();
}

// Pair coefficients by key: open addressing over a power-of-two table, which the sweeps
// probe several times per replaced occurrence.
class PairTable {
 public:
  void reserve(std::size_t n) {
    std::size_t want = 16;
    while (want < 2 * n + 2) want *= 2;
    if (want > cells_.size()) rehash(want);
  }
  Slot* find(PairKey k) {
    if (cells_.empty()) return nullptr;
    for (std::size_t i = home(k);; i = (i + 1) & mask_) {
      Cell& c = cells_[i];
      if (c.state == kEmpty) return nullptr;
      if (c.state == kFull && c.key == k) return &c.slot;
    }
  }
  // The key's slot and whether it was inserted now (with `slot`).
  std::pair<Slot*, bool> try_emplace(PairKey k, Slot slot) {
    if (Slot* s = find(k)) return {s, false};
    if (2 * (used_ + 1) > cells_.size()) rehash(cells_.empty() ? 16 : 2 * cells_.size());
    for (std::size_t i = home(k);; i = (i + 1) & mask_) {
      Cell& c = cells_[i];
      if (c.state != kFull) {
        if (c.state == kEmpty) ++used_;
        c = Cell{k, slot, kFull};
        ++size_;
        return {&c.slot, true};
      }
    }
  }
  void erase(PairKey k) {
    for (std::size_t i = home(k);; i = (i + 1) & mask_) {
      Cell& c = cells_[i];
      if (c.state == kEmpty) return;
      if (c.state == kFull && c.key == k) {
        c.state = kGone;
        --size_;
        return;
      }
    }
  }
  std::size_t size() const noexcept { return size_; }
  template <class F>
  void for_each(F&& f) const {
    for (const Cell& c : cells_) {
      if (c.state == kFull) f(c.key, c.slot);
    }
  }

 private:
  static constexpr std::uint8_t kEmpty = 0, kFull = 1, kGone = 2;
  struct Cell {
    PairKey key = 0;
    Slot slot{0.0, kAbsent};
    std::uint8_t state = kEmpty;
  };
  std::size_t home(PairKey k) const { return static_cast<std::size_t>(util::mix64(k)) & mask_; }
  // Millions of cells for a big expression: filled and moved in stretches that answer a stop
  // (the sweep is then dropped whole).
  void rehash(std::size_t n) {
    std::vector<Cell> old = std::move(cells_);
    cells_.clear();
    cells_.reserve(n);
    constexpr std::size_t kStretch = std::size_t{1} << 16;
    while (cells_.size() < n) {
      const std::size_t from = cells_.size();
      cells_.resize(std::min(n, from + kStretch));
      poll_.tick(cells_.size() - from);
    }
    mask_ = n - 1;
    used_ = 0;
    size_ = 0;
    for (const Cell& c : old) {
      poll_.tick();
      if (c.state == kFull) try_emplace(c.key, c.slot);
    }
  }
  std::vector<Cell> cells_;
  JobTick poll_;
  std::size_t mask_ = 0;
  std::size_t used_ = 0;  // cells not empty: full or gone
  std::size_t size_ = 0;
};

// Tables by variable index shared by the sweeps of one batch; each sweep leaves them as it
// found them, so a small expression costs only its own size.
struct Scratch {
  // Filled in stretches: a batch after millions of new variables zeroes hundreds of MB.
  explicit Scratch(std::uint32_t size) {
    step_of.reserve(size);
    linear.reserve(size);
    pairs.reserve(size);
    constexpr std::size_t kStretch = std::size_t{1} << 16;
    JobTick poll;
    for (std::size_t n = 0; n < size;) {
      const std::size_t from = n;
      n = std::min<std::size_t>(size, n + kStretch);
      step_of.resize(n, -1);
      linear.resize(n, Slot{0.0, kAbsent});
      pairs.resize(n);
      poll.tick(n - from);
    }
  }
  // The batch step of each target, -1 for other variables.
  std::vector<int> step_of;
  // Linear coefficients and the indices that hold one.
  std::vector<Slot> linear;
  std::vector<std::uint32_t> linear_used;
  // Target index -> the pairs that mention it, and the targets that have some.
  std::vector<std::vector<PairKey>> pairs;
  std::vector<std::uint32_t> pairs_used;

  int step(std::uint32_t idx) const { return idx < step_of.size() ? step_of[idx] : -1; }
};

// The expression as a rebuild of Expression::substitute sees it: nonzero terms only, the
// constant last. Fold order per monomial is the visiting order of the terms that feed it.
class Sweep {
 public:
  Sweep(const Expression& e, Scratch& scratch) : env_(e.env), s_(scratch) {
    for (const OneVarTerm& t : e.linear.biases()) {
      if (t.bias != 0.0) set_linear(t.idx, Slot{t.bias, -1});
    }
    if (e.quadratic) {
      quadratic_.reserve(e.quadratic->num_entries());
      e.quadratic->for_each([&](std::uint32_t a, std::uint32_t b, double c) {
        poll_.tick();
        if (c == 0.0) return;
        PairKey k = pair_key(a, b);
        quadratic_.try_emplace(k, Slot{c, -1});
        note_pair(k);
      });
    }
    if (e.higher_order) {
      for (const HigherOrderEntry& h : e.higher_order->entries()) {
        if (h.bias != 0.0) higher_.push_back(&h);
      }
    }
    offset_ = e.offset != 0.0 ? e.offset : 0.0;
  }
  Sweep(const Sweep&) = delete;
  Sweep& operator=(const Sweep&) = delete;

  ~Sweep() {
    for (std::uint32_t i : s_.linear_used) s_.linear[i].step = kAbsent;
    s_.linear_used.clear();
    for (std::uint32_t i : s_.pairs_used) s_.pairs[i].clear();
    s_.pairs_used.clear();
  }

  // One step: the target replaced by the affine expression r.
  void step(int j, std::uint32_t t, const Expression& r) {
    double acc = 0.0;
    if (t < s_.linear.size() && s_.linear[t].step != kAbsent) {
      double c = s_.linear[t].value;
      s_.linear[t].step = kAbsent;
      if (c != 0.0) {
        Expression p = r;
        p.mul_assign_scalar(c);
        acc += p.offset;
        fold(p, j);
      }
    }
    if (t < s_.pairs.size() && !s_.pairs[t].empty()) {
      std::vector<PairKey> keys = std::move(s_.pairs[t]);
      s_.pairs[t].clear();
      // Store order: by first, then second index; keys already gone belonged to earlier
      // targets.
      std::sort(keys.begin(), keys.end());
      keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
      for (PairKey k : keys) {
        poll_.tick();
        Slot* q = quadratic_.find(k);
        if (q == nullptr) continue;
        double c = q->value;
        quadratic_.erase(k);
        if (c == 0.0) continue;
        std::uint32_t a = key_first(k);
        std::uint32_t b = key_second(k);
        Expression p = r;
        if (a == t && b == t) {
          p.mul_assign(r);
        } else {
          p.mul_assign_var(VarRef(env_, a == t ? b : a));
        }
        p.mul_assign_scalar(c);
        acc += p.offset;
        fold(p, j);
      }
    }
    if (offset_ != 0.0) acc += offset_;
    offset_ = acc;
  }

  Expression build(int last_step) const {
    auto keep = [&](const Slot& s) {
      return s.step != kAbsent && (s.value != 0.0 || s.step == last_step);
    };
    Expression out(env_);
    out.offset = offset_;
    // Every index holding a coefficient is in linear_used; when they are many, a walk over
    // the table gives them in order faster than a sort, and answers a stop on the way.
    const std::vector<std::uint32_t>& touched = s_.linear_used;
    std::vector<OneVarTerm> lin;
    JobTick poll;
    if (touched.size() >= s_.linear.size() / 16) {
      lin.reserve(touched.size());
      for (std::size_t i = 0; i < s_.linear.size(); ++i) {
        poll.tick();
        if (keep(s_.linear[i]))
          lin.push_back(OneVarTerm{static_cast<std::uint32_t>(i), s_.linear[i].value});
      }
    } else {
      std::vector<std::uint32_t> used = touched;
      std::sort(used.begin(), used.end());
      used.erase(std::unique(used.begin(), used.end()), used.end());
      lin.reserve(used.size());
      for (std::uint32_t i : used) {
        if (keep(s_.linear[i])) lin.push_back(OneVarTerm{i, s_.linear[i].value});
      }
    }
    out.linear.assign_sorted(std::move(lin));
    std::vector<std::pair<PairKey, double>> quad;
    quad.reserve(quadratic_.size());
    quadratic_.for_each([&](PairKey k, const Slot& s) {
      poll.tick();
      if (keep(s)) quad.emplace_back(k, s.value);
    });
    if (!quad.empty()) {
      // Each key once, so the stable order is the plain one.
      checked_stable_sort(
          quad, [](const auto& x, const auto& y) { return x.first < y.first; }, poll);
      out.quadratic = quadratic_from_sorted(quad, poll);
    }
    if (!higher_.empty()) {
      HigherOrder h = HigherOrder::with_capacity(higher_.size());
      for (const HigherOrderEntry* e : higher_) h.entry_by_key(e->key) += e->bias;
      out.higher_order = std::move(h);
    }
    return out;
  }

 private:
  void set_linear(std::uint32_t idx, Slot slot) {
    if (idx >= s_.linear.size()) fault("a term of a variable created after the batch began");
    if (s_.linear[idx].step == kAbsent) s_.linear_used.push_back(idx);
    s_.linear[idx] = slot;
  }

  void note_pair(PairKey k) {
    auto note = [&](std::uint32_t v) {
      if (s_.step(v) < 0) return;
      if (s_.pairs[v].empty()) s_.pairs_used.push_back(v);
      s_.pairs[v].push_back(k);
    };
    note(key_first(k));
    if (key_second(k) != key_first(k)) note(key_second(k));
  }

  // Adds p's terms as Expression::add_assign does: zero biases add nothing; an entry left at
  // zero by an earlier step was dropped by that step's successor, so it starts afresh.
  void fold(const Expression& p, int j) {
    poll_.tick(1 + p.linear.size());
    for (const OneVarTerm& t : p.linear.biases()) {
      if (t.bias == 0.0) continue;
      if (t.idx < s_.linear.size() && s_.linear[t.idx].step != kAbsent) {
        add_into(s_.linear[t.idx], t.bias, j);
      } else {
        set_linear(t.idx, Slot{t.bias, j});
      }
    }
    if (p.quadratic) {
      p.quadratic->for_each([&](std::uint32_t a, std::uint32_t b, double c) {
        if (c == 0.0) return;
        PairKey k = pair_key(a, b);
        auto [slot, fresh] = quadratic_.try_emplace(k, Slot{c, j});
        if (fresh) {
          note_pair(k);
        } else {
          add_into(*slot, c, j);
        }
      });
    }
    if (p.higher_order && p.higher_order->any_nonzero()) {
      fault("affine replacement produced a term of degree 3");
    }
  }

  static void add_into(Slot& s, double v, int j) {
    if (s.value != 0.0 || s.step == j) {
      s.value += v;
    } else {
      s.value = v;
    }
    s.step = j;
  }

  ArcEnv env_;
  Scratch& s_;
  JobTick poll_;
  PairTable quadratic_;
  std::vector<const HigherOrderEntry*> higher_;
  double offset_ = 0.0;
};

// The steps (ascending) of the targets the expression mentions, of `count` steps in all;
// `high` tells whether a term of degree 3 or more mentions one. Marked rather than sorted: a
// big expression mentions targets millions of times.
std::vector<int> steps_in(const Expression& e, const Scratch& scratch, std::size_t count,
                          bool& high) {
  std::vector<char> seen(count, 0);
  std::size_t distinct = 0;
  high = false;
  JobTick poll;
  e.for_each_term([&](std::span<const std::uint32_t> idx, double) {
    poll.tick();
    for (std::uint32_t i : idx) {
      int j = scratch.step(i);
      if (j < 0) continue;
      char& mark = seen.at(static_cast<std::size_t>(j));
      distinct += mark == 0 ? 1 : 0;
      mark = 1;
      if (idx.size() > 2) high = true;
    }
  });
  std::vector<int> out;
  out.reserve(distinct);
  for (std::size_t j = 0; j < count && out.size() < distinct; ++j) {
    poll.tick();
    if (seen[j] != 0) out.push_back(static_cast<int>(j));
  }
  return out;
}

Expression substitute_expression(const Expression& e, const std::vector<Replacement>& reps,
                                 Scratch& scratch) {
  const int last = static_cast<int>(reps.size()) - 1;
  bool high = false;
  std::vector<int> steps = steps_in(e, scratch, reps.size(), high);
  if (high) {
    // Degree-3 terms reorder the higher-order store; follow the core step by step. A step
    // whose target the expression lacks only drops zero entries, which the last step does too.
    if (steps.empty() || steps.back() != last) steps.push_back(last);
    Expression cur = e;
    for (int j : steps) {
      const Replacement& r = reps[static_cast<std::size_t>(j)];
      cur = cur.substitute(r.target, r.expression);
    }
    return cur;
  }
  Sweep sweep(e, scratch);
  for (int j : steps) {
    const Replacement& r = reps[static_cast<std::size_t>(j)];
    sweep.step(j, r.target.index(), r.expression);
  }
  return sweep.build(last);
}

}  // namespace

void substitute_each(Model& model, const std::vector<Replacement>& replacements) {
  if (replacements.empty()) return;
  Scratch scratch(model.environment->next_idx());
  std::vector<std::uint32_t> targets;
  targets.reserve(replacements.size());
  for (std::size_t j = 0; j < replacements.size(); ++j) {
    const Replacement& r = replacements[j];
    model.objective.check_same_env(r.target.env());
    model.objective.check_same_env(r.expression.env);
    r.target.check_exists();
    int& step = scratch.step_of.at(r.target.index());
    if (step >= 0) fault("a variable replaced twice in one batch");
    step = static_cast<int>(j);
    targets.push_back(r.target.index());
  }
  // Everything is computed before anything is stored, as Model::substitute does.
  Expression objective = substitute_expression(model.objective, replacements, scratch);
  std::vector<Expression> lhs;
  lhs.reserve(model.constraints.size());
  for (const ConstraintEntry& c : model.constraints.entries()) {
    lhs.push_back(substitute_expression(c.constraint.lhs, replacements, scratch));
  }
  model.objective = std::move(objective);
  ConstraintList& entries = model.constraints.mutable_entries();
  for (std::size_t i = 0; i < entries.size(); ++i) entries[i].constraint.lhs = std::move(lhs[i]);
  remove_variables(model.environment, targets);
}

void add_each(Expression& target, const std::vector<Expression>& parts) {
  for (const Expression& p : parts) target.check_same_env(p.env);
  bool high = target.higher_order.has_value();
  for (const Expression& p : parts) high = high || p.higher_order.has_value();
  if (high || parts.size() < 2) {
    // Asked between whole additions to the caller's copy, which a stop throws away.
    for (const Expression& p : parts) {
      check_interrupt();
      target.add_assign(p);
    }
    return;
  }
  // Per monomial the target's entry (zero ones included) and then the parts' nonzero ones,
  // in part order: a stable sort by monomial keeps that order for the fold. A target without
  // a quadratic store takes the first part's store whole.
  std::vector<std::pair<std::uint32_t, double>> lin;
  std::vector<std::pair<PairKey, double>> quad;
  std::size_t nl = target.linear.size();
  std::size_t nq = target.quadratic ? target.quadratic->num_entries() : 0;
  for (const Expression& p : parts) {
    nl += p.linear.size();
    nq += p.quadratic ? p.quadratic->num_entries() : 0;
  }
  lin.reserve(nl);
  quad.reserve(nq);
  JobTick poll;
  poll.tick(target.linear.size());
  for (const OneVarTerm& t : target.linear.biases()) lin.emplace_back(t.idx, t.bias);
  bool has_quadratic = target.quadratic.has_value();
  if (target.quadratic) {
    target.quadratic->for_each([&](std::uint32_t a, std::uint32_t b, double c) {
      poll.tick();
      quad.emplace_back(pair_key(a, b), c);
    });
  }
  double offset = target.offset;
  for (const Expression& p : parts) {
    offset += p.offset;
    poll.tick(p.linear.size());
    for (const OneVarTerm& t : p.linear.biases()) {
      if (t.bias != 0.0) lin.emplace_back(t.idx, t.bias);
    }
    if (!p.quadratic) continue;
    const bool whole = !has_quadratic;
    has_quadratic = true;
    p.quadratic->for_each([&](std::uint32_t a, std::uint32_t b, double c) {
      poll.tick();
      if (c != 0.0 || whole) quad.emplace_back(pair_key(a, b), c);
    });
  }
  auto by_key = [](const auto& x, const auto& y) { return x.first < y.first; };
  auto fold = [](auto& list) {
    std::size_t out = 0;
    for (std::size_t i = 0; i < list.size(); ++i) {
      if (out > 0 && list[out - 1].first == list[i].first) {
        list[out - 1].second += list[i].second;
      } else {
        list[out++] = list[i];
      }
    }
    list.resize(out);
  };
  checked_stable_sort(lin, by_key, poll);
  checked_stable_sort(quad, by_key, poll);
  fold(lin);
  fold(quad);
  std::vector<OneVarTerm> terms;
  terms.reserve(lin.size());
  for (const auto& [idx, c] : lin) terms.push_back(OneVarTerm{idx, c});
  target.offset = offset;
  target.linear.assign_sorted(std::move(terms));
  if (has_quadratic) {
    target.quadratic = quadratic_from_sorted(quad, poll);
  }
}

void SubstitutionBatch::make_room(std::span<const std::string> names) {
  for (const std::string& n : names) {
    if (names_.count(n)) {
      apply();
      return;
    }
  }
}

void SubstitutionBatch::add(Replacement replacement, std::string target_name) {
  pending_.push_back(std::move(replacement));
  names_.insert(std::move(target_name));
}

void SubstitutionBatch::apply() {
  std::vector<Replacement> batch = std::move(pending_);
  pending_.clear();
  names_.clear();
  substitute_each(model_, batch);
}

void remove_variables(const ArcEnv& env, const std::vector<std::uint32_t>& indices) {
  Environment& old = env.get();
  for (std::uint32_t i : indices) {
    if (old.find(i) == nullptr) throw_variable_not_existing(i);
  }
  // A few removals are cheaper one by one.
  if (indices.size() <= 8) {
    for (std::uint32_t i : indices) {
      if (old.find(i) != nullptr) old.remove_variable(i);
    }
    return;
  }
  // Hundreds of thousands of variables take a while: asked as the new registry is made, which
  // the old one takes only at the end.
  JobTick poll;
  std::unordered_set<std::uint32_t> gone;
  gone.reserve(indices.size());
  for (std::uint32_t i : indices) {
    poll.tick();
    gone.insert(i);
  }
  Environment rebuilt = Environment::with_id(old.id());
  // Grown step by step, millions of variables would cost copies that cannot stop.
  rebuilt.reserve_answering(old.size() - gone.size());
  std::span<const std::uint32_t> idx = old.indices();
  std::span<const VariableEntry> entries = old.entries();
  for (std::size_t p = 0; p < idx.size(); ++p) {
    poll.tick();
    if (gone.count(idx[p])) continue;
    rebuilt.insert_entry(idx[p], entries[p]);
    rebuilt.insert_name(entries[p].name, idx[p]);
  }
  rebuilt.set_next_idx(old.next_idx());
  old = std::move(rebuilt);
}

}  // namespace vk::transform
