/*
 * Answers questions about one expression, compares two, and builds new ones by cloning,
 * substituting or splitting. The index queries share one walk, which goes through the linear,
 * quadratic and higher-order parts in that order and passes on an index at its first mention,
 * until the visitor returns false. Comparison works either on raw indices, within one environment,
 * or on variable names across two. Substitution and separation leave their operands alone and
 * collect terms into fresh expressions, adding an optional part once a term needs it.
 */
#include <algorithm>
#include <unordered_set>

#include "error/error.h"
#include "error/interrupt.h"
#include "model/expression.h"

namespace vk {

namespace {

// Which indices were given already: a short list for small expressions, a bit table when
// the environment's indices are dense enough, a hash set otherwise.
class IndexSeen {
 public:
  // Chooses one of three stores for the object's whole life. With 32 mentions the list is used;
  // with 33, a next_idx of 264 (8 * 33) still gets the bit table, while 265 leaves both unset and
  // falls to the hash set.
  IndexSeen(std::uint32_t next_idx, std::size_t mentions) {
    if (mentions <= kShort) {
      short_ = true;
    } else if (next_idx <= 8 * mentions) {
      bits_.assign(next_idx, false);
    }
  }
  // True when the index is new.
  bool insert(std::uint32_t i) {
    if (short_) {
      // A linear search is enough here. The list may outgrow 32, since the mention count is an
      // estimate; that costs time but not correctness.
      if (std::find(list_.begin(), list_.end(), i) != list_.end()) return false;
      list_.push_back(i);
      return true;
    }
    // The table stays empty when the hash set was chosen, so this test then fails for each index.
    // It also keeps an index past the table's end from being used as a subscript.
    if (i < bits_.size()) {
      if (bits_[i]) return false;
      bits_[i] = true;
      return true;
    }
    return set_.insert(i).second;
  }

 private:
  static constexpr std::size_t kShort = 32;
  bool short_ = false;
  std::vector<std::uint32_t> list_;
  std::vector<bool> bits_;
  std::unordered_set<std::uint32_t> set_;
};

// Asks for a stop as it goes: on the host's thread only, as every caller is.
template <typename F>
void for_each_index(const Expression& e, F&& f) {
  JobTick poll;
  std::size_t mentions = e.linear.size();
  if (e.quadratic) mentions += 2 * e.quadratic->num_entries();
  // Three per entry is an estimate, as keys can be longer or shorter. It affects only which store
  // is chosen.
  if (e.higher_order) mentions += 3 * e.higher_order->size();
  IndexSeen seen(e.env->next_idx(), mentions);
  // Passes a new index to f and returns its answer; a repeated one counts as "go on". A false
  // result ends the whole walk.
  auto give = [&](std::uint32_t i) {
    if (seen.insert(i)) return f(i);
    return true;
  };
  for (const OneVarTerm& t : e.linear.biases()) {
    poll.tick();
    if (!give(t.idx)) return;
  }
  if (e.quadratic) {
    for (const TwoVarTerm& o : e.quadratic->adj()) {
      poll.tick(1 + o.neighborhood.terms.size());
      for (const OneVarTerm& p : o.neighborhood.terms) {
        // The owner is offered along with each partner, so one without partners is not reported.
        // Repeated offers are filtered out by seen.
        if (!give(o.idx) || !give(p.idx)) return;
      }
    }
  }
  if (e.higher_order) {
    for (const HigherOrderEntry& h : e.higher_order->entries()) {
      poll.tick(h.key.size());
      for (std::uint32_t i : h.key) {
        if (!give(i)) return;
      }
    }
  }
}

// The bias s holds for the variables (already mapped to s's indices).
double bias_in(const Expression& s, std::span<const std::uint32_t> idx) {
  // Expects at least one index: the constant has no index and must be handled by the caller, as
  // equal_terms_by_names does.
  if (idx.size() == 1) return s.linear.get(idx[0]);
  if (idx.size() == 2) return s.get_quadratic(idx[0], idx[1]);
  return s.get_higher_order(idx);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Queries

double Expression::get_quadratic(std::uint32_t a, std::uint32_t b) const {
  return quadratic ? quadratic->get(a, b) : 0.0;
}

double Expression::get_higher_order(std::span<const std::uint32_t> indices) const {
  return higher_order ? higher_order->get(indices) : 0.0;
}

// The part can exist without entries, for instance after its terms were removed, so its presence
// alone proves nothing.
bool Expression::has_quadratic() const noexcept { return quadratic && quadratic->has_entries(); }

bool Expression::has_higher_order() const noexcept {
  return higher_order && higher_order->any_nonzero();
}

// The highest part with something in it decides, so lower parts are not looked at once a higher
// one qualifies.
std::uint64_t Expression::degree() const noexcept {
  if (has_higher_order()) return higher_order->max_key_length();
  if (has_quadratic()) return 2;
  return linear.empty() ? 0 : 1;
}

// Counts what is stored. The offset adds one only when nonzero: offset 2 with three linear terms
// and one quadratic entry gives 5.
std::size_t Expression::stored_terms() const noexcept {
  return (offset != 0.0 ? 1 : 0) + linear.size() + (quadratic ? quadratic->num_entries() : 0) +
         (higher_order ? higher_order->size() : 0);
}

// Unlike degree(), this goes by storage: a quadratic part that is present but empty already gives
// 2, and any higher-order entry gives at least 2 however short its key.
std::size_t Expression::stored_degree() const noexcept {
  if (higher_order && higher_order->size() != 0) {
    return std::max<std::size_t>(2, higher_order->max_key_length());
  }
  if (quadratic) return 2;
  return linear.size() != 0 ? 1 : 0;
}

// The offset plays no part, so 0 and 5 are both constant.
bool Expression::is_constant() const noexcept {
  return linear.empty() && !has_quadratic() && !has_higher_order();
}

// Indices come in order of first mention and include InvertedBinary ones, which variable_refs()
// leaves out. Biases are not looked at, so a stored zero still reports its variable.
std::vector<std::uint32_t> Expression::variables() const {
  std::vector<std::uint32_t> out;
  for_each_index(*this, [&](std::uint32_t i) {
    out.push_back(i);
    return true;
  });
  return out;
}

// Checks each mention without removing repeats and throws at the first index the environment
// lacks. The error carries the index as text, since there is no entry to take a name from.
void Expression::check_registered() const {
  const Environment& e = env.get();
  auto check = [&e](std::uint32_t i) {
    if (!e.contains(i)) throw err::variable_not_existing(std::to_string(i));
  };
  for (const OneVarTerm& t : linear.biases()) check(t.idx);
  if (quadratic) {
    quadratic->for_each([&](std::uint32_t a, std::uint32_t b, double) {
      check(a);
      check(b);
    });
  }
  if (higher_order) {
    for (const HigherOrderEntry& h : higher_order->entries()) {
      for (std::uint32_t i : h.key) check(i);
    }
  }
}

std::vector<VarRef> Expression::variable_refs() const {
  std::vector<VarRef> out;
  const Environment& e = env.get();
  for_each_index(*this, [&](std::uint32_t i) {
    if (e.variable_entry(i).vtype != Vtype::InvertedBinary) out.emplace_back(env, i);
    return true;
  });
  return out;
}

// Applies the same filter as variable_refs(), so it equals that list's size and can be smaller
// than that of variables().
std::uint64_t Expression::num_variables() const {
  std::uint64_t n = 0;
  const Environment& e = env.get();
  for_each_index(*this, [&](std::uint32_t i) {
    if (e.variable_entry(i).vtype != Vtype::InvertedBinary) ++n;
    return true;
  });
  return n;
}

std::vector<Vtype> Expression::vtypes() const {
  std::vector<Vtype> out;
  VtypeSet given;
  const Environment& e = env.get();
  for_each_index(*this, [&](std::uint32_t i) {
    Vtype t = e.variable_entry(i).vtype;
    if (t != Vtype::InvertedBinary && !given.contains(t)) {
      given.insert(t);
      out.push_back(t);
    }
    return true;
  });
  return out;
}

// The walk stops on the match, so found cannot be overwritten by a later index.
bool Expression::contains_variable(std::uint32_t index) const {
  bool found = false;
  for_each_index(*this, [&](std::uint32_t i) {
    found = i == index;
    return !found;
  });
  return found;
}

std::vector<TermItem> Expression::terms() const {
  std::vector<TermItem> out;
  // A list per term: millions of terms take seconds. On the host's thread, as every caller is.
  JobTick poll;
  for_each_term([&](std::span<const std::uint32_t> idx, double c) {
    // The added one makes a term without variables count as work too.
    poll.tick(1 + idx.size());
    TermItem item{{}, c};
    item.vars.reserve(idx.size());
    for (std::uint32_t i : idx) item.vars.emplace_back(env, i);
    out.push_back(std::move(item));
  });
  return out;
}

// ---------------------------------------------------------------------------------------------
// Equality and copies

bool Expression::equal_contents(const Expression& a, const Expression& b) {
  // Indices are compared as they are, which means something only within one environment.
  if (a.env.id() != b.env.id()) return false;
  if (a.num_variables() != b.num_variables()) return false;
  const std::vector<OneVarTerm>& la = a.linear.biases();
  const std::vector<OneVarTerm>& lb = b.linear.biases();
  if (la.size() != lb.size()) return false;
  for (std::size_t i = 0; i < la.size(); ++i) {
    // Terms are matched position by position. Writing !(x == y) makes a NaN bias unequal even to
    // itself.
    if (la[i].idx != lb[i].idx || !(la[i].bias == lb[i].bias)) return false;
  }
  if (!(a.offset == b.offset)) return false;
  // Presence counts here: an empty quadratic part differs from none at all.
  if (a.quadratic.has_value() != b.quadratic.has_value()) return false;
  if (a.quadratic) {
    bool same = true;
    a.quadratic->for_each([&](std::uint32_t o, std::uint32_t p, double x) {
      if (same && !(x == b.quadratic->get(o, p))) same = false;
    });
    // The second pass catches pairs stored only in b, which the first never visits. The same flag
    // turns the remaining calls into no-ops after a mismatch.
    b.quadratic->for_each([&](std::uint32_t o, std::uint32_t p, double x) {
      if (same && !(a.quadratic->get(o, p) == x)) same = false;
    });
    if (!same) return false;
  }
  if (a.higher_order.has_value() != b.higher_order.has_value()) return false;
  if (a.higher_order && !HigherOrder::eq(*a.higher_order, *b.higher_order)) return false;
  return true;
}

bool Expression::equal_by_names(const Expression& f, const Expression& s) {
  return f.env.equal_contents(s.env) && equal_terms_by_names(f, s);
}

// Indices are translated through names: if x is 0 in f and 3 in s, a term on 0 is looked up in s
// at 3. A name s does not know makes the result false.
bool Expression::equal_terms_by_names(const Expression& f, const Expression& s) {
  const Environment& fe = f.env.get();
  const Environment& se = s.env.get();
  bool equal = true;
  std::vector<std::uint32_t> mapped;
  // A collection compares many small sides: the ticks go to the call's job.
  JobTick poll;
  f.for_each_term([&](std::span<const std::uint32_t> idx, double c) {
    // The callback cannot end the walk, so after a mismatch it returns at once and keeps a later
    // match from setting equal back to true.
    if (!equal) return;
    poll.tick(1 + idx.size());
    if (idx.empty()) {
      equal = c == s.offset;
      return;
    }
    mapped.clear();
    for (std::uint32_t i : idx) {
      std::optional<std::uint32_t> j = se.index_of(fe.variable_entry(i).name);
      if (!j) {
        equal = false;
        return;
      }
      mapped.push_back(*j);
    }
    equal = c == bias_in(s, mapped);
  });
  return equal;
}

// The copies share one cloned environment, so they can still be combined with each other. An empty
// input returns before exprs[0] is read.
std::vector<Expression> Expression::deep_clone_many(std::span<const Expression* const> exprs) {
  std::vector<Expression> out;
  if (exprs.empty()) return out;
  const ArcEnv& first = exprs[0]->env;
  ArcEnv fresh = first.deep_clone();
  out.reserve(exprs.size());
  for (const Expression* e : exprs) {
    // Terms keep their indices when the environment is swapped below, so the source environments
    // must be the same record or hold equal contents.
    if (!e->env.same_record(first) && !(e->env.get() == first.get())) {
      throw err::different_environments();
    }
    Expression copy = *e;
    copy.env = fresh;
    out.push_back(std::move(copy));
  }
  return out;
}

// ---------------------------------------------------------------------------------------------
// Substitution and separation

Expression Expression::substitute(const VarRef& t, const Expression& r) const {
  // All checks come before any term is built. Example of the result: 2x + 3y with x replaced by y
  // + 1 becomes 5y + 2.
  check_same_env(t.env());
  check_same_env(r.env);
  t.check_exists();
  const std::uint32_t ti = t.index();
  Expression result(env);
  // Takes p by value, so scaling works on a copy and r stays usable for the next term.
  auto add_scaled = [&](Expression p, double c) {
    p.mul_assign_scalar(c);
    result.add_assign(p);
  };
  // Into a new expression, asking as it goes (on the host's thread, as every caller is): a
  // stop drops the result.
  JobTick poll;
  for_each_term([&](std::span<const std::uint32_t> idx, double c) {
    poll.tick(1 + idx.size());
    switch (idx.size()) {
      case 0:
        result.offset += c;
        return;
      case 1:
        if (idx[0] != ti) {
          result.linear.add(idx[0], c);
        } else {
          add_scaled(r, c);
        }
        return;
      case 2: {
        std::uint32_t a = idx[0];
        std::uint32_t b = idx[1];
        if (a != ti && b != ti) {
          if (!result.quadratic) result.quadratic.emplace();
          result.quadratic->add_entry(a, b, c);
        } else if (a == ti && b == ti) {
          // The target stands on both sides, so the term becomes c * r * r.
          Expression p = r;
          p.mul_assign(r);
          add_scaled(std::move(p), c);
        } else {
          Expression p = r;
          // Only one side is the target; the other variable multiplies a copy of r.
          p.mul_assign_var(VarRef(env, a == ti ? b : a));
          add_scaled(std::move(p), c);
        }
        return;
      }
      default:
        break;
    }
    if (std::find(idx.begin(), idx.end(), ti) == idx.end()) {
      if (!result.higher_order) result.higher_order.emplace();
      // Adds instead of assigning, because an earlier replaced term may already have produced this
      // key.
      result.higher_order->entry_by_key(HoKey(idx.begin(), idx.end())) += c;
      return;
    }
    // Starts from the bias and multiplies factor by factor, so a target that occurs twice brings
    // in r twice: bias 2 on (t, t, y) gives 2 * r * r * y. No scaling is needed afterwards.
    Expression p = Expression::constant(env, c);
    for (std::uint32_t i : idx) {
      if (i == ti) {
        p.mul_assign(r);
      } else {
        p.mul_assign_var(VarRef(env, i));
      }
    }
    result.add_assign(p);
  });
  return result;
}

// The first result takes the terms with at least one listed variable, the second the rest and the
// offset. With x listed, 2x + 3xy + 4y + 5 splits into 2x + 3xy and 4y + 5. Zero biases are
// dropped, and a variable listed twice changes nothing.
std::pair<Expression, Expression> Expression::separate(std::span<const VarRef> vars) const {
  for (const VarRef& v : vars) check_same_env(v.env());
  for (const VarRef& v : vars) v.check_exists();
  std::unordered_set<std::uint32_t> listed;
  for (const VarRef& v : vars) listed.insert(v.index());
  auto in = [&](std::uint32_t i) { return listed.count(i) != 0; };

  Expression a(env);
  Expression b(env);
  b.offset = offset;
  // Two new expressions, asking as they grow (on the host's thread, as every caller is).
  JobTick poll;
  for (const OneVarTerm& t : linear.biases()) {
    poll.tick();
    if (t.bias != 0.0) (in(t.idx) ? a : b).linear.add(t.idx, t.bias);
  }
  if (quadratic) {
    quadratic->for_each([&](std::uint32_t o, std::uint32_t p, double c) {
      poll.tick();
      if (c == 0.0) return;
      Expression& side = in(o) || in(p) ? a : b;
      // Created on first use, so a side that receives no pair keeps no quadratic part;
      // equal_contents and stored_degree would notice an empty one.
      if (!side.quadratic) side.quadratic.emplace();
      side.quadratic->add_entry(o, p, c);
    });
  }
  if (higher_order) {
    for (const HigherOrderEntry& h : higher_order->entries()) {
      poll.tick(h.key.size());
      if (h.bias == 0.0) continue;
      Expression& side = std::any_of(h.key.begin(), h.key.end(), in) ? a : b;
      if (!side.higher_order) side.higher_order.emplace();
      side.higher_order->entry_by_key(h.key) += h.bias;
    }
  }
  return {std::move(a), std::move(b)};
}

}  // namespace vk
