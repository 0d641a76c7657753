#include "model/expression.h"

#include <algorithm>
#include <bit>
#include <limits>
#include <span>
#include <string>
#include <unordered_map>

#include "error/error.h"
#include "error/interrupt.h"

namespace vk {

namespace {

// Below this ratio of operand to target size, adding entry by entry beats a full merge.
constexpr std::size_t kMergeRatio = 16;

const VariableEntry& lookup(const Environment& env, std::uint32_t index) {
  return env.variable_entry(index);
}

// The reduction of v times the term (list, bias) by the variable types.
TermProduct mul_term(const Environment& env, std::uint32_t v, std::span<const std::uint32_t> list,
                     double bias) {
  struct Seen {
    std::uint32_t idx;
    Vtype vtype;
    std::uint32_t count;
  };
  std::vector<Seen> table;
  table.reserve(list.size() + 1);
  // A long list finds its entries through an index: a scan per variable would make a product
  // of n variables, formed one variable at a time, cost n^3.
  const bool indexed = list.size() > 16;
  std::unordered_map<std::uint32_t, std::size_t> position;
  if (indexed) position.reserve(list.size() + 1);
  auto find = [&](std::uint32_t idx) -> Seen* {
    if (indexed) {
      auto it = position.find(idx);
      return it == position.end() ? nullptr : &table[it->second];
    }
    for (Seen& s : table) {
      if (s.idx == idx) return &s;
    }
    return nullptr;
  };
  auto visit = [&](std::uint32_t idx) -> bool {
    const VariableEntry& e = lookup(env, idx);
    if (e.inverse && find(*e.inverse) != nullptr) return false;
    if (Seen* s = find(idx)) {
      ++s->count;
      return true;
    }
    if (indexed) position.emplace(idx, table.size());
    table.push_back({idx, e.vtype, 1});
    return true;
  };
  for (std::uint32_t idx : list) {
    if (!visit(idx)) return TermProduct::constant(0.0);
  }
  if (!visit(v)) return TermProduct::constant(0.0);

  HoKey reduced;
  reduced.reserve(list.size() + 1);
  for (const Seen& s : table) {
    switch (s.vtype) {
      case Vtype::Binary:
      case Vtype::InvertedBinary:
        reduced.push_back(s.idx);
        break;
      case Vtype::Spin:
        if (s.count % 2 == 1) reduced.push_back(s.idx);
        break;
      case Vtype::Integer:
      case Vtype::Real:
        reduced.insert(reduced.end(), s.count, s.idx);
        break;
    }
  }
  switch (reduced.size()) {
    case 0:
      return TermProduct::constant(bias);
    case 1:
      return TermProduct::linear(reduced[0], bias);
    case 2:
      return TermProduct::quadratic(reduced[0], reduced[1], bias);
    default:
      return TermProduct::higher_order(std::move(reduced), bias);
  }
}

// The product of v with the linear term (i, bias), decided from the two entries.
TermProduct mul_linear_term(std::uint32_t v, const VariableEntry& ve, std::uint32_t i,
                            const VariableEntry& ie, double bias) {
  if (i == v) {
    switch (ve.vtype) {
      case Vtype::Binary:
      case Vtype::InvertedBinary:
        return TermProduct::linear(i, bias);
      case Vtype::Spin:
        return TermProduct::constant(bias);
      case Vtype::Integer:
      case Vtype::Real:
        break;
    }
    return TermProduct::quadratic(v, i, bias);
  }
  bool binary_like = ie.vtype == Vtype::Binary || ie.vtype == Vtype::InvertedBinary;
  if (binary_like && ve.inverse && *ve.inverse == i) return TermProduct::constant(0.0);
  return TermProduct::quadratic(v, i, bias);
}

TermProduct scaled(TermProduct p, double s) {
  p.value *= s;
  return p;
}

HoKey concat(std::span<const std::uint32_t> a, std::span<const std::uint32_t> b) {
  HoKey out(a.begin(), a.end());
  out.insert(out.end(), b.begin(), b.end());
  return out;
}

// The four groups of products of e with the parts of another expression. Each hands its
// products to sink in fold order, so folding them as they come equals folding the list.
template <typename Sink>
void scalar_products(const Expression& e, double c, Sink&& sink) {
  sink(TermProduct::constant(c * e.offset));
  for (const OneVarTerm& t : e.linear.biases()) sink(TermProduct::linear(t.idx, c * t.bias));
  if (e.quadratic) {
    e.quadratic->for_each([&](std::uint32_t a, std::uint32_t p, double b) {
      sink(TermProduct::quadratic(a, p, b * c));
    });
  }
  if (e.higher_order) {
    for (const HigherOrderEntry& h : e.higher_order->entries()) {
      sink(TermProduct::higher_order(h.key, h.bias * c));
    }
  }
}

template <typename Sink>
void linear_products(const Expression& e, const Linear& fl, Sink&& sink) {
  const Environment& env = e.env.get();
  const std::vector<OneVarTerm>& f = fl.biases();
  for (const OneVarTerm& t : f) sink(TermProduct::linear(t.idx, e.offset * t.bias));
  if (!f.empty()) {
    std::vector<const VariableEntry*> fe;
    fe.reserve(f.size());
    for (const OneVarTerm& t : f) fe.push_back(&lookup(env, t.idx));
    for (const OneVarTerm& vt : e.linear.biases()) {
      const VariableEntry& ve = lookup(env, vt.idx);
      for (std::size_t k = 0; k < f.size(); ++k) {
        sink(scaled(mul_linear_term(vt.idx, ve, f[k].idx, *fe[k], f[k].bias), vt.bias));
      }
    }
  }
  if (e.quadratic) {
    for (const OneVarTerm& x : f) {
      e.quadratic->for_each([&](std::uint32_t a, std::uint32_t p, double b) {
        std::uint32_t pair[2] = {a, p};
        sink(scaled(mul_term(env, x.idx, pair, b), x.bias));
      });
    }
  }
  if (e.higher_order) {
    for (const OneVarTerm& x : f) {
      for (const HigherOrderEntry& h : e.higher_order->entries()) {
        sink(scaled(mul_term(env, x.idx, h.key, h.bias), x.bias));
      }
    }
  }
}

template <typename Sink>
void quadratic_products(const Expression& e, const Quadratic& q, Sink&& sink) {
  const Environment& env = e.env.get();
  q.for_each([&](std::uint32_t a, std::uint32_t p, double b) {
    sink(TermProduct::quadratic(a, p, b * e.offset));
  });
  for (const OneVarTerm& x : e.linear.biases()) {
    q.for_each([&](std::uint32_t a, std::uint32_t p, double b) {
      std::uint32_t pair[2] = {a, p};
      sink(scaled(mul_term(env, x.idx, pair, b), x.bias));
    });
  }
  if (e.quadratic) {
    e.quadratic->for_each([&](std::uint32_t a1, std::uint32_t p1, double h) {
      q.for_each([&](std::uint32_t a2, std::uint32_t p2, double m) {
        std::uint32_t list[3] = {p1, a2, p2};
        sink(mul_term(env, a1, list, h * m));
      });
    });
  }
  if (e.higher_order) {
    q.for_each([&](std::uint32_t a, std::uint32_t p, double h) {
      for (const HigherOrderEntry& k : e.higher_order->entries()) {
        std::uint32_t last[1] = {p};
        sink(mul_term(env, a, concat(k.key, last), h * k.bias));
      }
    });
  }
}

template <typename Sink>
void higher_order_products(const Expression& e, const HigherOrder& hs, Sink&& sink) {
  const Environment& env = e.env.get();
  for (const HigherOrderEntry& k : hs.entries()) {
    sink(TermProduct::higher_order(k.key, k.bias * e.offset));
  }
  for (const OneVarTerm& x : e.linear.biases()) {
    for (const HigherOrderEntry& k : hs.entries()) {
      sink(scaled(mul_term(env, x.idx, k.key, k.bias), x.bias));
    }
  }
  if (e.quadratic) {
    e.quadratic->for_each([&](std::uint32_t a, std::uint32_t p, double h) {
      for (const HigherOrderEntry& k : hs.entries()) {
        std::uint32_t last[1] = {p};
        sink(mul_term(env, a, concat(k.key, last), h * k.bias));
      }
    });
  }
  if (e.higher_order) {
    for (const HigherOrderEntry& k1 : e.higher_order->entries()) {
      std::span<const std::uint32_t> head(k1.key.data(), k1.key.size() - 1);
      for (const HigherOrderEntry& k2 : hs.entries()) {
        sink(mul_term(env, k1.key.back(), concat(head, k2.key), k1.bias * k2.bias));
      }
    }
  }
}

struct Collect {
  std::vector<TermProduct>* out;
  void operator()(TermProduct p) const { out->push_back(std::move(p)); }
};

// Folds the products into the result, which the receiver takes only once all are in: a stop
// asked for on the way leaves the receiver as it was.
struct Fold {
  Expression* target;
  JobTick* poll;
  void operator()(const TermProduct& p) const {
    target->add_term_product(p);
    poll->tick();
  }
};

}  // namespace

// ---------------------------------------------------------------------------------------------
// Creation

Expression Expression::constant(ArcEnv environment, double value) {
  Expression e(std::move(environment));
  e.offset += value;
  return e;
}

Expression Expression::from_matrix(std::span<const double> values, std::size_t n,
                                   std::optional<double> offset, ArcEnv environment) {
  if (n != 0 && (n > 0xFFFFFFFFu || values.size() / n < n)) {
    throw err::index_out_of_bounds("the matrix needs " + std::to_string(n) + "x" +
                                   std::to_string(n) + " values, got " +
                                   std::to_string(values.size()));
  }
  Expression e(std::move(environment));
  e.offset = 0.0 + offset.value_or(0.0);
  e.quadratic.emplace();
  JobTick poll;
  for (std::size_t i = 0; i < n; ++i) {
    poll.tick(n - i);
    auto ii = static_cast<std::uint32_t>(i);
    e.linear.add(ii, values[i * (n + 1)]);
    for (std::size_t j = i + 1; j < n; ++j) {
      double s = values[i * n + j] + values[j * n + i];
      e.quadratic->add_entry(ii, static_cast<std::uint32_t>(j), s);
    }
  }
  return e;
}

Expression Expression::from_variable(const VarRef& v) {
  Expression e = Expression::constant(v.env(), 1.0);
  e.mul_assign_var(v);
  return e;
}

// ---------------------------------------------------------------------------------------------
// In-place arithmetic

void Expression::check_same_env(const ArcEnv& other) const {
  if (env.id() != other.id()) throw err::different_environments();
}

void Expression::add_assign(const Expression& other) {
  if (&other == this) {
    Expression copy = other;
    add_assign(copy);
    return;
  }
  check_same_env(other.env);
  // The pairs first: their merge or copy may stop (counted for this thread's job), and leaves
  // the expression as it was when it does; nothing after it asks.
  if (other.quadratic) {
    if (!quadratic) {
      quadratic = other.quadratic;
    } else {
      quadratic->merge_add(*other.quadratic);
    }
  }
  offset += other.offset;
  const std::vector<OneVarTerm>& ol = other.linear.biases();
  // Sized by capacity, an upper bound of the entries that needs no fold of the buffered adds:
  // a fold per call would make a loop of out-of-order additions quadratic.
  if (ol.size() * kMergeRatio < linear.capacity()) {
    for (const OneVarTerm& t : ol) linear.add(t.idx, t.bias);
  } else {
    linear.merge_add(other.linear);
  }
  if (other.higher_order) {
    if (!higher_order) {
      higher_order = other.higher_order;
    } else {
      for (const HigherOrderEntry& h : other.higher_order->entries()) {
        higher_order->entry_by_key(h.key) += h.bias;
      }
    }
  }
}

void Expression::add_assign_var(const VarRef& v) {
  check_same_env(v.env());
  v.check_exists();
  linear.add(v.index(), 1.0);
}

void Expression::subtract_assign(const Expression& other) {
  Expression negated = other;
  negated.negate();
  add_assign(negated);
}

void Expression::subtract_assign_var(const VarRef& v) {
  check_same_env(v.env());
  v.check_exists();
  linear.add(v.index(), -1.0);
}

void Expression::mul_assign_scalar(double x) {
  offset = x * offset;
  if (x != 0.0) {
    linear.scale(x);
    if (quadratic) quadratic->scale(x);
    if (higher_order) higher_order->scale(x);
  } else {
    linear.clear();
    if (quadratic) quadratic->clear();
    if (higher_order) higher_order->scale(x);
  }
}

void Expression::negate() {
  // What may stop (counted for this thread's job) comes first and leaves its store as it was.
  Linear negated = linear.negated();
  if (quadratic) quadratic->negate();
  linear = std::move(negated);
  offset = -offset;
  if (higher_order) higher_order->negate();
}

void Expression::mul_assign(const Expression& other) {
  check_same_env(other.env);
  Expression result(env);
  JobTick poll;
  Fold fold{&result, &poll};
  scalar_products(*this, other.offset, fold);
  linear_products(*this, other.linear, fold);
  if (other.quadratic) quadratic_products(*this, *other.quadratic, fold);
  if (other.higher_order) higher_order_products(*this, *other.higher_order, fold);
  *this = std::move(result);
}

void Expression::mul_assign_var(const VarRef& v) {
  check_same_env(v.env());
  const Environment& e = env.get();
  const VariableEntry& ve = v.entry();
  std::uint32_t vi = v.index();
  // Into a new expression that this one takes at the end, asking as it goes: a stop leaves
  // this one as it was.
  Expression result(env);
  JobTick poll;
  result.linear.add(vi, offset);
  for (const OneVarTerm& t : linear.biases()) {
    poll.tick();
    result.add_term_product(mul_linear_term(vi, ve, t.idx, lookup(e, t.idx), t.bias));
  }
  if (quadratic) {
    quadratic->for_each([&](std::uint32_t a, std::uint32_t p, double b) {
      poll.tick();
      std::uint32_t pair[2] = {a, p};
      result.add_term_product(mul_term(e, vi, pair, b));
    });
  }
  if (higher_order) {
    for (const HigherOrderEntry& h : higher_order->entries()) {
      poll.tick(h.key.size());
      result.add_term_product(mul_term(e, vi, h.key, h.bias));
    }
  }
  *this = std::move(result);
}

namespace {

// A power's products may form at most this many variable mentions (terms times their degree
// plus one, as the factors give them), the bound the LP reader sets on its products, or
// sixteen times what squaring the base once forms: a few bytes of input could otherwise ask
// for minutes or for more memory than there is.
constexpr std::size_t kMinPowerMentions = std::size_t{1} << 20;
constexpr std::size_t kMostSize = std::numeric_limits<std::size_t>::max();

// The mentions the product of a and b forms before equal terms merge.
std::size_t product_mentions(const Expression& a, const Expression& b) {
  const std::size_t ta = a.stored_terms(), tb = b.stored_terms();
  const std::size_t pairs = tb != 0 && ta > kMostSize / tb ? kMostSize : ta * tb;
  const std::size_t deg = a.stored_degree() + b.stored_degree() + 1;
  return pairs > kMostSize / deg ? kMostSize : pairs * deg;
}

[[noreturn]] void power_too_large(std::size_t limit) {
  throw err::computation("a power is too large to multiply out: more than " +
                         std::to_string(limit) + " variable mentions");
}

bool same_bits(double a, double b) noexcept {
  return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
}

bool same_terms(std::span<const OneVarTerm> a, std::span<const OneVarTerm> b) noexcept {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i].idx != b[i].idx || !same_bits(a[i].bias, b[i].bias)) return false;
  }
  return true;
}

// Whether two expressions hold the same stores, entries, order and bits: then multiplying
// each by one factor gives the same again, rounding and all.
bool identical(const Expression& a, const Expression& b) {
  if (!same_bits(a.offset, b.offset)) return false;
  if (!same_terms(a.linear.biases(), b.linear.biases())) return false;
  if (a.quadratic.has_value() != b.quadratic.has_value()) return false;
  if (a.quadratic) {
    const auto& qa = a.quadratic->adj();
    const auto& qb = b.quadratic->adj();
    if (qa.size() != qb.size()) return false;
    for (std::size_t i = 0; i < qa.size(); ++i) {
      if (qa[i].idx != qb[i].idx) return false;
      const PartnerList& pa = qa[i].neighborhood.terms;
      const PartnerList& pb = qb[i].neighborhood.terms;
      if (!same_terms(std::span<const OneVarTerm>(pa.begin(), pa.end()),
                      std::span<const OneVarTerm>(pb.begin(), pb.end()))) {
        return false;
      }
    }
  }
  if (a.higher_order.has_value() != b.higher_order.has_value()) return false;
  if (a.higher_order) {
    const auto& ha = a.higher_order->entries();
    const auto& hb = b.higher_order->entries();
    if (ha.size() != hb.size()) return false;
    for (std::size_t i = 0; i < ha.size(); ++i) {
      if (ha[i].key != hb[i].key || !same_bits(ha[i].bias, hb[i].bias)) return false;
    }
  }
  return true;
}

}  // namespace

void Expression::pow_assign(std::uint64_t n) {
  if (n == 0) {
    *this = Expression::constant(env, 1.0);
    return;
  }
  if (n == 1) return;
  if (n == 2) {
    // The product the caller could form: not bounded.
    check_interrupt();
    mul_assign(Expression(*this));
    return;
  }
  const Expression base = *this;
  Expression work = *this;
  // Squaring would sum in another order and round otherwise, so the power multiplies by the
  // base n - 1 times; but the powers of a base whose terms cannot grow (Binary and Spin
  // variables fold, x x = x, s s = 1) soon repeat exactly, often as infinities or zeros, and
  // from the first repeat on the rest of the way is known (Brent's cycle search).
  const std::size_t first = product_mentions(base, base);
  const std::size_t limit =
      std::max(kMinPowerMentions, first > kMostSize / 16 ? kMostSize : 16 * first);
  std::size_t spent = 0;
  Expression mark = work;
  std::uint64_t span = 1;   // steps the mark stays
  std::uint64_t since = 0;  // steps since the mark
  for (std::uint64_t k = 1; k < n; ++k) {
    // The caller picks n, so the loop may run long: let the user stop it.
    check_interrupt();
    const std::size_t cost = product_mentions(work, base);
    if (cost > limit - spent) power_too_large(limit);
    spent += cost;
    work.mul_assign(base);
    ++since;
    if (identical(work, mark)) {
      // base^(k+1) is base^(k+1-since): the powers from here repeat with period `since`.
      for (std::uint64_t left = (n - 1 - k) % since; left > 0; --left) {
        check_interrupt();
        work.mul_assign(base);
      }
      break;
    }
    if (since == span) {
      mark = work;
      span *= 2;
      since = 0;
    }
  }
  *this = std::move(work);
}

// ---------------------------------------------------------------------------------------------
// Arithmetic giving a new expression

Expression Expression::add_ref(const Expression& other) const {
  Expression e = *this;
  e.add_assign(other);
  return e;
}

Expression Expression::add_scalar(double x) const {
  Expression e = *this;
  e.offset += x;
  return e;
}

Expression Expression::add_var(const VarRef& v) const {
  Expression e = *this;
  e.add_assign_var(v);
  return e;
}

Expression Expression::subtract_ref(const Expression& other) const {
  Expression e = *this;
  e.subtract_assign(other);
  return e;
}

Expression Expression::subtract_scalar(double x) const {
  Expression e = *this;
  e.offset -= x;
  return e;
}

Expression Expression::subtract_var(const VarRef& v) const {
  Expression e = *this;
  e.subtract_assign_var(v);
  return e;
}

Expression Expression::neg() const {
  Expression e = *this;
  e.negate();
  return e;
}

Expression Expression::mul_scalar(double x) const {
  Expression e = *this;
  if (x == 0.0 || !e.quadratic) {
    e.mul_assign_scalar(x);
    return e;
  }
  // The copy's pairs are scaled with questions between stretches (counted for this thread's
  // job): a stop drops the copy, where it would leave a receiver scaled in part.
  Quadratic pairs = std::move(*e.quadratic);
  e.quadratic->clear();
  e.mul_assign_scalar(x);
  std::size_t count = 0;
  for (TwoVarTerm& t : pairs.adj_mut()) {
    for (OneVarTerm& p : t.neighborhood.terms) p.bias *= x;
    count += 1 + t.neighborhood.terms.size();
    if (count >= kInterruptStride) {
      job_work(count);
      count = 0;
    }
  }
  *e.quadratic = std::move(pairs);
  return e;
}

Expression Expression::mul_ref(const Expression& other) const {
  Expression e = *this;
  e.mul_assign(other);
  return e;
}

Expression Expression::mul_var(const VarRef& v) const {
  Expression e = *this;
  e.mul_assign_var(v);
  return e;
}

Expression Expression::pow(std::uint64_t n) const {
  Expression e = *this;
  e.pow_assign(n);
  return e;
}

// ---------------------------------------------------------------------------------------------
// Term products

void Expression::add_term_product(const TermProduct& p) {
  switch (p.kind) {
    case TermProduct::Kind::Constant:
      offset += p.value;
      return;
    case TermProduct::Kind::Linear:
      linear.add(p.a, p.value);
      return;
    case TermProduct::Kind::Quadratic:
      if (p.value == 0.0) return;
      if (!quadratic) quadratic.emplace();
      quadratic->add_entry(p.a, p.b, p.value);
      return;
    case TermProduct::Kind::HigherOrder:
      if (!higher_order) {
        if (p.value == 0.0) return;
        higher_order.emplace();
      }
      higher_order->entry(p.indices) += p.value;
      return;
  }
}

void Expression::add_term_products(std::vector<TermProduct> products) {
  for (const TermProduct& p : products) add_term_product(p);
}

std::vector<TermProduct> Expression::products_with_scalar(double c) const {
  std::vector<TermProduct> out;
  scalar_products(*this, c, Collect{&out});
  return out;
}

std::vector<TermProduct> Expression::products_with_linear(const Expression& f) const {
  std::vector<TermProduct> out;
  linear_products(*this, f.linear, Collect{&out});
  return out;
}

std::vector<TermProduct> Expression::products_with_quadratic(const Quadratic& q) const {
  std::vector<TermProduct> out;
  quadratic_products(*this, q, Collect{&out});
  return out;
}

std::vector<TermProduct> Expression::products_with_higher_order(const HigherOrder& h) const {
  std::vector<TermProduct> out;
  higher_order_products(*this, h, Collect{&out});
  return out;
}

// ---------------------------------------------------------------------------------------------
// Operations on variables

namespace ops {

namespace {

Expression of_var(const VarRef& v) {
  Expression e(v.env());
  e.linear.add(v.index(), 1.0);
  return e;
}

}  // namespace

Expression var_add_scalar(const VarRef& v, double x) {
  v.check_exists();
  Expression e = of_var(v);
  e.offset += x;
  return e;
}

Expression var_add_var(const VarRef& v, const VarRef& w) {
  if (v.env().id() != w.env().id()) throw err::different_environments();
  v.check_exists();
  w.check_exists();
  Expression e = of_var(v);
  e.linear.add(w.index(), 1.0);
  return e;
}

Expression var_sub_scalar(const VarRef& v, double x) {
  v.check_exists();
  Expression e = of_var(v);
  e.offset -= x;
  return e;
}

Expression var_sub_var(const VarRef& v, const VarRef& w) {
  if (v.env().id() != w.env().id()) throw err::different_environments();
  v.check_exists();
  w.check_exists();
  Expression e = of_var(v);
  e.linear.add(w.index(), -1.0);
  return e;
}

Expression var_sub_expr(const VarRef& v, Expression e) {
  e.negate();
  e.add_assign_var(v);
  return e;
}

Expression var_mul_scalar(const VarRef& v, double x) {
  v.check_exists();
  Expression e = of_var(v);
  e.mul_assign_scalar(x);
  return e;
}

Expression var_mul_var(const VarRef& v, const VarRef& w) {
  if (v.env().id() != w.env().id()) throw err::different_environments();
  v.check_exists();
  w.check_exists();
  Expression e = of_var(v);
  e.mul_assign_var(w);
  return e;
}

Expression var_neg(const VarRef& v) {
  v.check_exists();
  Expression e(v.env());
  e.linear.add(v.index(), -1.0);
  return e;
}

Expression var_pow(const VarRef& v, std::uint64_t n) {
  v.check_exists();
  if (n == 0) return Expression::constant(v.env(), 1.0);
  Expression e = of_var(v);
  // Binary and Spin powers repeat with period one and two; skip the identical products.
  Vtype t = v.vtype();
  if (t == Vtype::Binary || t == Vtype::InvertedBinary) return e;
  if (t == Vtype::Spin) return n % 2 == 1 ? e : Expression::constant(v.env(), 1.0);
  // v times itself n - 1 times gives the single entry of v repeated n times with bias 1.0,
  // every product of biases being 1.0 exactly: formed at once.
  if (n > kMinPowerMentions) power_too_large(kMinPowerMentions);
  Expression p(v.env());
  if (n == 2) {
    p.quadratic.emplace();
    p.quadratic->add_entry(v.index(), v.index(), 1.0);
  } else {
    p.higher_order.emplace();
    p.higher_order->entry(HoKey(static_cast<std::size_t>(n), v.index())) += 1.0;
  }
  return p;
}

VarRef var_invert(const VarRef& v) {
  const VariableEntry& e = v.entry();
  switch (e.vtype) {
    case Vtype::Binary: {
      if (e.inverse) return VarRef(v.env(), *e.inverse);
      std::uint32_t partner = v.env()->invert(v.index());
      return VarRef(v.env(), partner);
    }
    case Vtype::InvertedBinary:
      if (!e.inverse) {
        throw err::invalid_inversion("variable " + e.name +
                                     " of vtype InvertedBinary has no partner");
      }
      return VarRef(v.env(), *e.inverse);
    case Vtype::Spin:
    case Vtype::Integer:
    case Vtype::Real:
      break;
  }
  throw err::unsupported_operation("not");
}

}  // namespace ops

}  // namespace vk
