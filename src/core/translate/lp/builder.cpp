// The LP model builder: an LpProblem to a Model on a new environment. Variables are made in the
// byte order of their names with the types and bounds their declarations give; plain sums
// become expressions term by term, token lists through the term conversion (factors side by
// side multiply, a sign starts a term, groups do not nest), whose products are paid from a
// budget. A value that overflows a double is refused; an unnamed row is filed under the next
// free "c{n}".

#include "translate/lp/builder.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "error/checked_sort.h"
#include "error/error.h"
#include "error/interrupt.h"
#include "translate/binary_bound.h"
#include "translate/text_fields.h"
#include "util/number_text.h"

namespace vk::lp {

namespace {

using err::translation;

constexpr double kInf = std::numeric_limits<double>::infinity();

// A sum of terms added one by one, as repeated Expression::add_assign would form it (the same
// additions per term, in the same order), without the cost of inserting quadratic entries
// into sorted storage one at a time.
class TermSum {
 public:
  explicit TermSum(ArcEnv env) : env_(std::move(env)) {}

  void add(const Expression& e) {
    offset_ += e.offset;
    for (const OneVarTerm& t : e.linear.biases()) linear_.add(t.idx, t.bias);
    if (e.quadratic) {
      has_quadratic_ = true;
      e.quadratic->for_each([&](std::uint32_t a, std::uint32_t b, double bias) {
        poll_.tick();
        if (bias != 0.0) quadratic_.emplace_back(pair_key(a, b), bias);
      });
    }
    if (e.higher_order) {
      if (!higher_order_) {
        higher_order_ = e.higher_order;
      } else {
        for (const HigherOrderEntry& h : e.higher_order->entries()) {
          higher_order_->entry_by_key(h.key) += h.bias;
        }
      }
    }
  }

  void add_offset(double value) { offset_ += value; }
  void add_linear(std::uint32_t index, double bias) { linear_.add(index, bias); }
  const ArcEnv& env() const { return env_; }

  Expression finish() && {
    Expression out(env_);
    out.offset = offset_;
    out.linear = std::move(linear_);
    if (has_quadratic_) {
      std::vector<std::pair<std::uint64_t, double>>& pairs = quadratic_;
      JobTick& poll = poll_;
      // A stable sort keeps each pair's additions in the order they came; SortedPairs sums a
      // pair given again right after itself, and the first addition of a pair's bias to 0.0
      // gives that bias (0.0 and -0.0 were left out).
      checked_stable_sort(
          pairs, [](const auto& x, const auto& y) { return x.first < y.first; }, poll);
      SortedPairs q(pairs.size());
      for (const auto& [key, bias] : pairs) {
        poll.tick();
        q.add(static_cast<std::uint32_t>(key >> 32), static_cast<std::uint32_t>(key & 0xFFFFFFFFu),
              bias);
      }
      out.quadratic = std::move(q).finish();
    }
    out.higher_order = std::move(higher_order_);
    return out;
  }

 private:
  static std::uint64_t pair_key(std::uint32_t a, std::uint32_t b) {
    if (b < a) std::swap(a, b);
    return (std::uint64_t{a} << 32) | b;
  }

  ArcEnv env_;
  double offset_ = 0.0;
  Linear linear_;
  bool has_quadratic_ = false;
  // Every nonzero pair added, in order: summed once sorted, with no node per pair to free.
  std::vector<std::pair<std::uint64_t, double>> quadratic_;
  util::OptionalBox<HigherOrder> higher_order_;
  JobTick poll_;
};

// Products multiply out: every group of two terms in (a0 + b0) (a1 + b1) ... doubles the terms,
// so a few hundred bytes could ask for billions. The products of one text, all its expressions
// together, may form at most this many variable mentions (terms times their degree, counted as
// the factors give them), or sixteen per token when the text is larger: their cost is bounded
// by the text's size.
constexpr std::size_t kMinProductMentions = std::size_t{1} << 20;

constexpr std::size_t kMost = std::numeric_limits<std::size_t>::max();

// Counts of terms and mentions, which a product of many groups could take past a size_t.
std::size_t saturating_times(std::size_t a, std::size_t b) {
  return b != 0 && a > kMost / b ? kMost : a * b;
}
std::size_t saturating_plus(std::size_t a, std::size_t b) { return a > kMost - b ? kMost : a + b; }

// What may still be spent on products, as the variable mentions of every product formed on
// the way (a product of n variables formed one variable at a time forms n^2 / 2 of them);
// refuses a product whose forming would pass it before any of it is formed.
class ProductBudget {
 public:
  explicit ProductBudget(std::size_t limit) : limit_(limit), left_(limit) {}
  /// The mentions of a product of this many terms of this degree: terms times (degree + 1).
  static std::size_t size_of(std::size_t terms, std::size_t degree) {
    return saturating_times(terms, degree + 1);
  }
  /// Takes the mentions, or throws when they pass what is left.
  void spend(std::size_t mentions) {
    if (mentions > left_) {
      throw translation("a product is too large to multiply out: more than " +
                        std::to_string(limit_) + " variable mentions");
    }
    left_ -= mentions;
  }

 private:
  std::size_t limit_;
  std::size_t left_;
};

// One factor of a product from its first group on, kept until the product's term ends.
struct Factor {
  enum class Kind : unsigned char { Scalar, Group, Variable, Square };
  Kind kind;
  double k = 0.0;           // Scalar
  std::uint32_t index = 0;  // Group: into the level's groups; Variable, Square: the variable
};

// One level of the term conversion: the sum so far and the term being multiplied up. While
// the term is a number, or a number times one variable, it is kept as that number (and the
// variable's index) and reaches the sum as the expression operations would have formed it:
// the constant's offset, or one linear entry and an offset of 0 that leaves the sum as it is.
// A longer product is multiplied up as it comes while it is one term, each step paid from the
// budget; from its first group on its factors are kept, and multiplied out when its term ends,
// once the size of the expansion, known from the factors, fits the budget.
struct Level {
  enum class Shape : unsigned char { Constant, OneVar, General };
  TermSum sum;
  Shape shape = Shape::Constant;
  double k = 1.0;
  std::uint32_t var = 0;
  std::optional<Expression> term;  // the term in the General shape
  std::vector<Factor> factors;     // kept from the term's first group on
  std::vector<Expression> groups;
  bool fresh = true;

  explicit Level(const ArcEnv& env) : sum(env) {}

  void start_term(double sign, ProductBudget& budget) {
    // A sign before any factor multiplies the term's: "x - -2 y" is x + 2 y.
    if (fresh) {
      k = sign * k;
      return;
    }
    add_term(budget);
    shape = Shape::Constant;
    k = 0.0 + sign;
    fresh = true;
  }
  void multiply(double factor, ProductBudget& budget) {
    if (shape == Shape::Constant) {
      k = factor * k;
    } else {
      apply(Factor{Factor::Kind::Scalar, factor}, budget);
    }
    fresh = false;
  }
  void multiply_variable(std::uint32_t index, bool square, ProductBudget& budget) {
    apply(Factor{square ? Factor::Kind::Square : Factor::Kind::Variable, 0.0, index}, budget);
    fresh = false;
  }
  void multiply_group(Expression group) {
    general();
    factors.push_back(Factor{Factor::Kind::Group, 0.0, static_cast<std::uint32_t>(groups.size())});
    groups.push_back(std::move(group));
    fresh = false;
  }
  Expression finish(ProductBudget& budget) && {
    add_term(budget);
    return std::move(sum).finish();
  }

 private:
  // The term as an expression, formed as the operations so far would have formed it.
  Expression& general() {
    if (shape != Shape::General) {
      term.emplace(sum.env());
      if (shape == Shape::Constant) {
        term->offset = k;
      } else {
        term->linear.add(var, k);
      }
      shape = Shape::General;
      factors.clear();
      groups.clear();
    }
    return *term;
  }
  // A factor multiplied into the term now, or kept when a group came before it. The term is
  // then one monomial, which a variable makes longer.
  void apply(const Factor& f, ProductBudget& budget) {
    Expression& t = general();
    if (factors.empty()) {
      if (f.kind != Factor::Kind::Scalar) {
        budget.spend(ProductBudget::size_of(t.stored_terms(), t.stored_degree() + mentions_of(f)));
      }
      multiply_into(t, f);
    } else {
      factors.push_back(f);
    }
  }
  // The variable mentions a factor other than a group adds to each term.
  static std::size_t mentions_of(const Factor& f) {
    return f.kind == Factor::Kind::Variable ? 1 : f.kind == Factor::Kind::Square ? 2 : 0;
  }
  void multiply_into(Expression& t, const Factor& f) const {
    switch (f.kind) {
      case Factor::Kind::Scalar:
        t.mul_assign_scalar(f.k);
        break;
      case Factor::Kind::Group:
        t.mul_assign(groups[f.index]);
        break;
      case Factor::Kind::Variable:
        t.mul_assign_var(VarRef(sum.env(), f.index));
        break;
      case Factor::Kind::Square:
        t.mul_assign(ops::var_pow(VarRef(sum.env(), f.index), 2));
        break;
    }
  }
  // The kept factors multiplied into the term in text order, once the products formed on the
  // way, known from the factors, fit the budget. A group without terms ("()", "(0)") makes the
  // product 0 without multiplying the others out, which could cost far more than its size.
  void multiply_out(ProductBudget& budget) {
    Expression& t = *term;
    std::size_t terms = t.stored_terms();
    std::size_t degree_now = t.stored_degree();
    std::size_t formed = 0;
    bool empty_group = false;
    for (const Factor& f : factors) {
      if (f.kind == Factor::Kind::Group) {
        const Expression& g = groups[f.index];
        const std::size_t n = g.stored_terms();
        empty_group = empty_group || n == 0;
        terms = saturating_times(terms, n);
        degree_now += g.stored_degree();
      } else {
        degree_now += mentions_of(f);
      }
      formed = saturating_plus(formed, ProductBudget::size_of(terms, degree_now));
    }
    if (empty_group) {
      t = Expression(sum.env());
    } else {
      budget.spend(formed);
      for (const Factor& f : factors) multiply_into(t, f);
    }
    factors.clear();
    groups.clear();
  }
  void add_term(ProductBudget& budget) {
    if (fresh) return;
    switch (shape) {
      case Shape::Constant:
        sum.add_offset(k);
        break;
      case Shape::OneVar:
        sum.add_linear(var, k);
        break;
      case Shape::General:
        if (!factors.empty()) multiply_out(budget);
        sum.add(*term);
        break;
    }
  }
};

// How far ahead the loops ask for memory: the records of the name kNamesFarAhead names on
// and the name index's slot of the one kNamesNearAhead on, while a variable is added (the ids
// come at random places of the declarations); the variables of the terms kTermsAhead terms on,
// while a row is made.
constexpr std::size_t kNamesFarAhead = 16;
constexpr std::size_t kNamesNearAhead = 8;
constexpr std::size_t kTermsAhead = 32;
// How many rows ahead a row's name is asked for from the index of the constraints.
constexpr std::size_t kRowsAhead = 8;

Error caret_without_number() { return translation("expected a number after the caret (^) symbol"); }

// Whether every value of an expression is a number: a product, power or sum of numbers that
// are would be infinite (or NaN) only by overflowing.
bool all_finite(const Expression& e) {
  bool finite = std::isfinite(e.offset);
  for (const OneVarTerm& t : e.linear.biases()) finite = finite && std::isfinite(t.bias);
  if (finite && e.quadratic) {
    e.quadratic->for_each(
        [&](std::uint32_t, std::uint32_t, double bias) { finite = finite && std::isfinite(bias); });
  }
  if (finite && e.higher_order) {
    for (const HigherOrderEntry& h : e.higher_order->entries()) {
      finite = finite && std::isfinite(h.bias);
    }
  }
  return finite;
}

[[noreturn]] void overflowed(std::string_view where) {
  throw translation(
      "coefficient out of the range of a double (a product, power or sum that overflows) in " +
      std::string(where));
}

// The names in byte order when they are one stem and the numbers lo to lo + n - 1 in any
// order ("x0" ... "x399999", "x_1" ...), as most generated names are: the stem is common, so
// the names order as the numbers' decimal texts do, a number before the longer ones it begins,
// and that order is walked number by number, without a sort. False, and nothing in order, for
// any other names (a number with a leading zero, a gap, another stem), and when lo > n.
bool numbered_order(const NameTable& names, util::SharedVector<NameTable::Named>& order) {
  const std::size_t n = names.size();
  if (n < 2) return false;
  constexpr std::size_t kMostDigits = 9;  // below 10^9: no number overflows
  const auto digits_of = [](std::string_view text) {
    std::size_t d = 0;
    while (d < text.size() && d <= kMostDigits && text[text.size() - 1 - d] >= '0' &&
           text[text.size() - 1 - d] <= '9') {
      ++d;
    }
    return d;
  };
  const std::string_view first = names.name(0);
  const std::size_t first_digits = digits_of(first);
  if (first_digits == 0 || first_digits > kMostDigits) return false;
  const std::string_view stem = first.substr(0, first.size() - first_digits);
  // The number of each name id.
  util::SharedVector<std::uint32_t> number(n);
  std::uint64_t lo = std::numeric_limits<std::uint64_t>::max();
  JobTick poll;
  // Byte by byte: a stem and a number are a few bytes each, too few for a call to pay.
  const char* const stem_bytes = stem.data();
  const std::size_t stem_size = stem.size();
  for (std::size_t id = 0; id < n; ++id) {
    poll.tick();
    const std::string_view text = names.name(static_cast<std::uint32_t>(id));
    const std::size_t size = text.size();
    if (size <= stem_size || size - stem_size > kMostDigits) return false;
    const char* const bytes = text.data();
    for (std::size_t k = 0; k < stem_size; ++k) {
      if (bytes[k] != stem_bytes[k]) return false;
    }
    const char* const digits = bytes + stem_size;
    const std::size_t count = size - stem_size;
    if (count > 1 && digits[0] == '0') return false;
    std::uint32_t v = 0;
    for (std::size_t k = 0; k < count; ++k) {
      const auto d = static_cast<std::uint32_t>(static_cast<unsigned char>(digits[k])) - '0';
      if (d > 9) return false;
      v = 10 * v + d;
    }
    number[id] = v;
    lo = std::min<std::uint64_t>(lo, v);
  }
  if (lo > n) return false;
  // The id of each number from lo on; each number once and none past lo + n - 1.
  constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();
  util::SharedVector<std::uint32_t> id_of(n, kNone);
  for (std::size_t id = 0; id < n; ++id) {
    const std::uint64_t at = number[id] - lo;
    if (at >= n || id_of[at] != kNone) return false;
    id_of[at] = static_cast<std::uint32_t>(id);
  }
  const std::uint64_t hi = lo + n - 1;
  order.clear();
  order.reserve(n);
  const auto take = [&](std::uint64_t v) {
    if (v < lo) return;
    const std::uint32_t id = id_of[v - lo];
    order.push_back(
        NameTable::Named{names.name(id), id, static_cast<std::uint32_t>(names.hash(id))});
  };
  // "0" comes first and begins no other number's text; then 1 to hi in the order of their
  // texts: a number's tens follow it, and past the last of a run the walk climbs back.
  take(0);
  std::uint64_t v = 1;
  for (std::uint64_t k = 0; k < hi; ++k) {
    poll.tick();
    take(v);
    if (v * 10 <= hi) {
      v *= 10;
    } else {
      if (v >= hi) v /= 10;
      ++v;
      while (v % 10 == 0) v /= 10;
    }
  }
  return order.size() == n;
}

}  // namespace

namespace {

// The expression of a token list on the environment: factors side by side multiply, a sign
// starts a new term, "(" groups up to the first ")". A Name token with an id below the size of
// variable_of is that variable, any other is looked up by name. Products are paid from the
// budget. Throws Translation for a bad power or a product past the budget, and
// VariableNotExisting for an unknown name. O(tokens) apart from the products; no recursion.
Expression convert(std::span<const Token> tokens, const ArcEnv& env,
                   const util::SharedVector<std::uint32_t>* variable_of, ProductBudget& budget) {
  using Kind = Token::Kind;
  // levels[0] is the whole list; every "(" opens a level that the first ")" after it (or the
  // end) closes together with every level opened since: groups never nest.
  std::vector<Level> levels;
  levels.emplace_back(env);
  const auto close_groups = [&] {
    while (levels.size() > 1) {
      Expression inner = std::move(levels.back()).finish(budget);
      levels.pop_back();
      levels.back().multiply_group(std::move(inner));
    }
  };
  const std::size_t n = tokens.size();
  JobTick poll;
  for (std::size_t i = 0; i < n; ++i) {
    poll.tick();
    const Token& t = tokens[i];
    Level& level = levels.back();
    switch (t.kind) {
      case Kind::Number: {
        double factor = t.number;
        if (i + 1 < n && tokens[i + 1].kind == Kind::Caret) {
          if (i + 2 >= n || tokens[i + 2].kind != Kind::Number) throw caret_without_number();
          factor = std::pow(t.number, tokens[i + 2].number);
          i += 2;
        }
        level.multiply(factor, budget);
        break;
      }
      case Kind::Name: {
        const bool caret = i + 1 < n && tokens[i + 1].kind == Kind::Caret;
        // A token without a known id is looked up by name: an unknown name fails as the
        // look-up of the environment fails.
        const std::uint32_t index = variable_of != nullptr && t.id < variable_of->size()
                                        ? (*variable_of)[t.id]
                                        : env.get_variable(t.name).index();
        if (!caret && level.shape == Level::Shape::Constant) {
          // A number times a variable: no expression needed.
          level.var = index;
          level.shape = Level::Shape::OneVar;
          level.fresh = false;
          break;
        }
        if (caret) {
          if (i + 2 >= n || tokens[i + 2].kind != Kind::Number) throw caret_without_number();
          const double power = tokens[i + 2].number;
          if (power != 2.0) {
            throw translation(
                "LP files do not support powering a variable with a power != 2.0, is '" +
                util::number_text(power) + "' a number after the caret (^) symbol");
          }
          i += 2;
        }
        level.multiply_variable(index, caret, budget);
        break;
      }
      case Kind::Plus:
        level.start_term(1.0, budget);
        break;
      case Kind::Minus:
        level.start_term(-1.0, budget);
        break;
      case Kind::LParen:
        levels.emplace_back(env);
        break;
      case Kind::RParen:
        close_groups();
        break;
      case Kind::Star:
      case Kind::Caret:
        break;
    }
  }
  close_groups();
  return std::move(levels.back()).finish(budget);
}

// The expression of a plain sum: its terms added in text order, as a sum of terms in the
// One-var and Constant shapes forms it. Its numbers are finite: only a sum of a name's terms,
// or of the constants, may overflow, which clears `finite`.
Expression convert(std::span<const LpTerm> plain, const ArcEnv& env,
                   const util::SharedVector<std::uint32_t>& variable_of, bool& finite) {
  Expression out(env);
  double offset = 0.0;
  std::vector<OneVarTerm> terms;
  terms.reserve(plain.size());
  for (const LpTerm& t : plain) {
    if (t.id == Token::kNoId) {
      offset += t.k;
    } else {
      terms.push_back({variable_of[t.id], t.k});
    }
  }
  const std::size_t named = terms.size();
  out.linear.assign_terms(std::move(terms));
  out.offset = offset;
  // Only terms of one name added up can overflow, and then the terms merged.
  finite = std::isfinite(offset) && (out.linear.size() == named || all_finite(out));
  return out;
}

// n for a name "c{n}" as a collection generates it (no sign, no leading 0), else nothing.
std::optional<std::size_t> generated_number(std::optional<std::string_view> name) {
  if (!name || name->size() < 2 || name->size() > 20 || (*name)[0] != 'c') return std::nullopt;
  const std::string_view digits = name->substr(1);
  if (digits.size() > 1 && digits[0] == '0') return std::nullopt;
  std::size_t n = 0;
  for (const char d : digits) {
    if (d < '0' || d > '9') return std::nullopt;
    n = n * 10 + static_cast<std::size_t>(d - '0');
  }
  return n;
}

}  // namespace

Model build_model(LpProblem problem) {
  ArcEnv env;
  Environment& registry = env.get();
  const NameTable& names = problem.variables;
  // The names in byte order, each with its id and hash: read in sequence. The records of a
  // name far ahead and the name index's slot of a nearer one are asked for from memory while
  // this one is added, as the ids come at random places of the declarations.
  util::SharedVector<NameTable::Named> order;
  if (!numbered_order(names, order)) order = names.byte_order();
  const std::size_t n = order.size();
  // The variable of each name id, so that the expressions look no name up.
  util::SharedVector<std::uint32_t> variable_of(names.size());
  registry.reserve(names.size());
  const auto shown = [](double v) { return util::number_text(v); };
  JobTick poll;
  for (std::size_t k = 0; k < n; ++k) {
    poll.tick();
    if (k + kNamesFarAhead < n) {
      __builtin_prefetch(order[k + kNamesFarAhead].text.data());
      const std::uint32_t far = order[k + kNamesFarAhead].id;
      if (far < problem.declarations.size()) __builtin_prefetch(&problem.declarations[far]);
    }
    if (k + kNamesNearAhead < n) registry.prefetch_name(order[k + kNamesNearAhead].hash);
    const std::uint32_t id = order[k].id;
    const std::string_view name = order[k].text;
    const std::uint32_t hash = order[k].hash;
    const LpDeclaration declared = problem.declaration(id);
    const LpBound& bound = declared.bound;
    if (declared.binary) {
      if (bound.lower && *bound.lower != 0.0) {
        throw translate::invalid_binary_bound(translate::BoundSide::Lower, std::string(name),
                                              *bound.lower);
      }
      if (bound.upper && *bound.upper != 1.0) {
        throw translate::invalid_binary_bound(translate::BoundSide::Upper, std::string(name),
                                              *bound.upper);
      }
      variable_of[id] =
          registry.add_variable_hashed(name, hash, Vtype::Binary, BoundSpec::absent());
      continue;
    }
    const bool integer = declared.general;
    if (integer) {
      for (const std::optional<double>& side : {bound.lower, bound.upper}) {
        // Whole, as the environment takes an integer's bounds: a side within 2^-52 of a whole
        // value but not whole (1e-20), or a NaN, would go on only for the environment to refuse
        // it, with neither the variable's name nor the value.
        if (side && *side != std::trunc(*side)) {
          throw translation("Invalid bound for variable '" + std::string(name) + "'. Is " +
                            shown(*side) + ", expected integer");
        }
      }
    }
    // A free declaration keeps the variable unbounded below, as the writer's "free" line means.
    // An infinite side ("-inf <= x <= 4") is no bound, as LP files mean it.
    const BoundSideSpec lower = bound.lower && *bound.lower == -kInf ? BoundSideSpec::unbounded()
                                : bound.lower ? BoundSideSpec::of(*bound.lower)
                                : bound.free  ? BoundSideSpec::unbounded()
                                              : BoundSideSpec::of(0.0);
    const BoundSideSpec upper = bound.upper && *bound.upper != kInf
                                    ? BoundSideSpec::of(*bound.upper)
                                    : BoundSideSpec::unbounded();
    variable_of[id] = registry.add_variable_hashed(
        name, hash, integer ? Vtype::Integer : Vtype::Real, BoundSpec::of(lower, upper));
  }

  // Only expressions kept as tokens hold products.
  const std::size_t tokens = problem.objective.tokens.size() + problem.tokens.size();
  ProductBudget budget(std::max(kMinProductMentions, 16 * tokens));
  // A caller's tokens may hold an infinity; those of a text never do, and an infinite value
  // then comes of an overflow.
  const auto finite_tokens = [](std::span<const Token> list) {
    return std::all_of(list.begin(), list.end(), [](const Token& t) {
      return t.kind != Token::Kind::Number || std::isfinite(t.number);
    });
  };
  const auto expression = [&](bool linear, std::span<const LpTerm> terms,
                              std::span<const Token> list, const auto& where) {
    bool finite = true;
    Expression e = linear ? convert(terms, env, variable_of, finite)
                          : convert(list, env, &variable_of, budget);
    if (!linear) finite = all_finite(e) || !finite_tokens(list);
    if (!finite) overflowed(where());
    return e;
  };
  const LpExpression& o = problem.objective;
  Expression objective = expression(o.linear, o.terms, o.tokens, [] { return "the objective"; });
  ConstraintCollection constraints;
  constraints.reserve(problem.constraints.size());
  // The numbers n of the names "c{n}" the text gives, when it also has unnamed rows: their
  // generated names pass over them.
  std::unordered_set<std::size_t> given;
  std::size_t next_generated = 0;
  if (std::any_of(problem.constraints.begin(), problem.constraints.end(),
                  [](const LpConstraint& c) { return !c.named; })) {
    for (const LpConstraint& c : problem.constraints) {
      if (const std::optional<std::size_t> k = generated_number(problem.name_of(c)))
        given.insert(*k);
    }
  }
  // The variables of the terms a few rows ahead are asked for from memory while this row is
  // made: the terms name them in no order.
  std::size_t asked = 0;
  const std::size_t n_rows = problem.constraints.size();
  for (std::size_t at = 0; at < n_rows; ++at) {
    const LpConstraint& c = problem.constraints[at];
    poll.tick();
    // The rows' names go to random places of the collection's index: the slot of the name a
    // few rows ahead is asked for, and the entry in the slot of the one half as far.
    if (at + 2 * kRowsAhead < n_rows) {
      if (const auto ahead = problem.name_of(problem.constraints[at + 2 * kRowsAhead])) {
        constraints.prefetch(*ahead, false);
      }
    }
    if (at + kRowsAhead < n_rows) {
      if (const auto ahead = problem.name_of(problem.constraints[at + kRowsAhead])) {
        constraints.prefetch(*ahead, true);
      }
    }
    if (c.lhs.linear) {
      const std::size_t until =
          std::min(problem.terms.size(), c.lhs.begin + c.lhs.size + kTermsAhead);
      for (asked = std::max(asked, c.lhs.begin); asked < until; ++asked) {
        const std::uint32_t id = problem.terms[asked].id;
        if (id != Token::kNoId) __builtin_prefetch(&variable_of[id]);
      }
    }
    const std::optional<std::string_view> name = problem.name_of(c);
    const std::span<const LpTerm> terms =
        c.lhs.linear ? problem.terms_of(c) : std::span<const LpTerm>();
    const std::span<const Token> list =
        c.lhs.linear ? std::span<const Token>() : problem.tokens_of(c);
    const auto where = [&] {
      return name ? "constraint '" + std::string(*name) + "'"
                  : "the unnamed constraint " + std::to_string(constraints.size() + 1);
    };
    Expression lhs = expression(c.lhs.linear, terms, list, where);
    // The row keeps its left side's constant on the right; a side there that no value reaches
    // is refused as the text's own would be, else the text written of it would not read.
    if (c.comparator != Comparator::Eq && lhs.offset != 0.0) {
      const bool ge = c.comparator == Comparator::Ge;
      translate::check_reachable(
          translate::bound_value(c.rhs - lhs.offset),
          ge ? translate::BoundSide::Lower : translate::BoundSide::Upper,
          ge ? ">= constraint's right-hand side less its left side's constant"
             : "<= constraint's right-hand side less its left side's constant",
          where);
    }
    // A named row is filed under its own name; an unnamed one under "c{row}", or the next free
    // "c{n}" above it when the text gives that name to another row.
    if (!name && !given.empty()) {
      take_constraint_name_number();
      std::size_t k = std::max(constraints.size(), next_generated);
      while (given.contains(k)) ++k;
      next_generated = k + 1;
      const std::string generated = "c" + std::to_string(k);
      constraints.add_row(generated, std::move(lhs), c.comparator, c.rhs);
      continue;
    }
    constraints.add_row(name, std::move(lhs), c.comparator, c.rhs);
  }
  Model model =
      Model::make(std::move(problem.name), problem.maximize ? Sense::Max : Sense::Min, env);
  model.objective = std::move(objective);
  model.constraints = std::move(constraints);
  return model;
}

Model read_model(std::string_view text) { return build_model(parse_problem(text)); }

}  // namespace vk::lp
