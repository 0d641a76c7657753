/*
 * Exercises the queries, equality checks, cloning and rewrites of Expression against results
 * worked out by hand. Ints creates a fresh environment whose variable i has index i, so expected
 * results can be written as plain index lists, and items flattens an expression into pairs that
 * compare order as well as value. The last test takes another path: it builds random expressions
 * from a fixed seed and uses value_at to check that sums, products, powers, substitutions and
 * separations satisfy the matching identities on numbers.
 */
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "error/error.h"
#include "model/expression.h"
#include "model_builders.h"
#include "test_support.h"

using vk::test_support::catch_error;
using vk::test_support::prod;
using vk::test_support::var;

namespace vk {
namespace {

using Idx = std::vector<std::uint32_t>;

// The term items as (indices, coefficient), for comparing orders.
std::vector<std::pair<Idx, double>> items(const Expression& e) {
  // The constant comes out as a pair with an empty index list, so 5y + 3 with y at index 1 gives
  // {{1}, 5.0} followed by {{}, 3.0}.
  std::vector<std::pair<Idx, double>> out;
  for (const TermItem& t : e.terms()) {
    Idx idx;
    // Repeated factors are kept, so the square of variable 3 yields {3, 3} and not {3}.
    for (const VarRef& v : t.vars) idx.push_back(v.index());
    out.emplace_back(idx, t.coefficient);
  }
  return out;
}

using Items = std::vector<std::pair<Idx, double>>;

// Holds an environment together with n variables named v0, v1 and so on, all of one type and
// without given bounds. The tests use v[i] and index i interchangeably, which holds because the
// environment starts empty and the variables are added in order.
struct Ints {
  ArcEnv env;
  std::vector<VarRef> v;
  explicit Ints(int n, Vtype t = Vtype::Integer) {
    for (int i = 0; i < n; ++i) {
      v.push_back(env.add_variable("v" + std::to_string(i), t, BoundSpec::absent()));
    }
  }
};

// Cancelled terms can leave zero entries behind, and the queries differ in whether they see them.
// A linear or quadratic entry that cancels to 0 still counts for the degree, while xyz - xyz reads
// as a constant of degree 0. If another higher-order key remains, the cancelled one counts again:
// 2xyzw + xyz - 2xyzw keeps degree 4, not 3.
TEST(ModelQuery, PresenceRulesOfZeroEntries) {
  Ints n(6, Vtype::Real);
  auto& v = n.v;
  struct Case {
    const char* what;
    Expression e;
    std::uint64_t degree;
    bool constant;
    bool quadratic;
    bool higher;
  };
  Case cases[] = {
      {"x - x", ops::var_sub_var(v[0], v[0]), 1, false, false, false},
      {"xy - xy", prod({v[0], v[1]}).subtract_ref(prod({v[0], v[1]})), 2, false, true, false},
      {"xyz - xyz", prod({v[0], v[1], v[2]}).subtract_ref(prod({v[0], v[1], v[2]})), 0, true, false,
       false},
      {"xyz - abc", prod({v[0], v[1], v[2]}).subtract_ref(prod({v[3], v[4], v[5]})), 3, false,
       false, true},
      {"xyzw - xyzw + xyz",
       prod({v[0], v[1], v[2], v[3]})
           .mul_scalar(2)
           .add_ref(prod({v[0], v[1], v[2]}))
           .subtract_ref(prod({v[0], v[1], v[2], v[3]}).mul_scalar(2)),
       4, false, false, true},
      {"3", Expression::constant(n.env, 3.0), 0, true, false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.e.degree(), c.degree) << c.what;
    EXPECT_EQ(c.e.is_constant(), c.constant) << c.what;
    EXPECT_EQ(c.e.has_quadratic(), c.quadratic) << c.what;
    EXPECT_EQ(c.e.has_higher_order(), c.higher) << c.what;
  }
  // terms() skips zero coefficients but variables() and num_variables() do not, so x - x has no
  // terms and still one variable.
  EXPECT_TRUE(cases[0].e.terms().empty());
  EXPECT_EQ(cases[0].e.variables(), Idx{0});
  EXPECT_EQ(cases[0].e.num_variables(), 1u);
  EXPECT_TRUE(cases[1].e.terms().empty());
}

// The terms are added out of order, and the constant first, so the expected list shows the order
// terms() imposes: linear by index, quadratic by sorted pair, then higher-order keys, then the
// constant.
TEST(ModelQuery, TermOrderAndConstantLast) {
  Ints n(8);
  auto& v = n.v;
  Expression e = Expression::constant(n.env, 7.0);
  e.add_assign(prod({v[5], v[6], v[7]}).mul_scalar(4));
  // Factors are sorted within a term, so v1·v0·v2 is reported as {0, 1, 2}. The keys themselves
  // are not ordered by their lowest index: {5, 6, 7}, added earlier, comes out before {0, 1, 2}.
  e.add_assign(prod({v[1], v[0], v[2]}).mul_scalar(5));
  e.add_assign(prod({v[4], v[3]}).mul_scalar(2));
  e.add_assign(prod({v[3], v[3]}).mul_scalar(3));
  e.add_assign(prod({v[1], v[2]}));
  e.add_assign_var(v[6]);
  e.add_assign_var(v[2]);
  EXPECT_EQ(items(e), (Items{{{2}, 1.0},
                             {{6}, 1.0},
                             {{1, 2}, 1.0},
                             {{3, 3}, 3.0},
                             {{3, 4}, 2.0},
                             {{5, 6, 7}, 4.0},
                             {{0, 1, 2}, 5.0},
                             {{}, 7.0}}));
  // Raw variables: linear, then quadratic owners and partners, then the keys in order.
  EXPECT_EQ(e.variables(), (Idx{2, 6, 1, 3, 4, 5, 7, 0}));
  // Variable 0 occurs only inside the key {0, 1, 2}, so the search has to reach the higher-order
  // part; 8 is one past the last index in the environment.
  EXPECT_TRUE(e.contains_variable(0));
  EXPECT_FALSE(e.contains_variable(8));

  // A zero offset of either sign yields no constant term; writing the field directly puts the
  // exact zero in place.
  for (double zero : {0.0, -0.0}) {
    Expression z = var(v[0]);
    z.offset = zero;
    EXPECT_EQ(items(z), (Items{{{0}, 1.0}}));
  }
  // Lookups accept the factors in any order: (4, 3) finds the entry listed as {3, 4}, and {2, 0,
  // 1} finds {0, 1, 2}. A missing entry reads as 0.0, even in an expression that never had a
  // quadratic or higher-order term.
  EXPECT_EQ(e.get_quadratic(4, 3), 2.0);
  EXPECT_EQ(e.get_higher_order(Idx{2, 0, 1}), 5.0);
  EXPECT_EQ(Expression(n.env).get_quadratic(0, 1), 0.0);
  EXPECT_EQ(Expression(n.env).get_higher_order(Idx{0, 1, 2}), 0.0);
}

// The complement of a binary variable is a variable with its own index, but the queries that
// resolve references leave it out. An expression holding just the complement therefore has one
// term and degree 1, yet num_variables() is 0; contains_variable works on raw indices and still
// finds it.
TEST(ModelQuery, InvertedBinaryIsLeftOutOfReferences) {
  ArcEnv env;
  VarRef x = env.add_variable("x", Vtype::Binary, BoundSpec::absent());
  VarRef s = env.add_variable("s", Vtype::Spin, BoundSpec::absent());
  VarRef k = env.add_variable("k", Vtype::Integer, BoundSpec::absent());
  VarRef nx = ops::var_invert(x);
  Expression only = var(nx);
  EXPECT_EQ(only.num_variables(), 0u);
  EXPECT_TRUE(only.variable_refs().empty());
  EXPECT_EQ(only.degree(), 1u);
  EXPECT_EQ(only.terms().size(), 1u);
  EXPECT_TRUE(only.contains_variable(nx.index()));

  // This is k·nx + s + k·s. The complement nx does not bring x into the references, so x is added
  // on the next line to make index 0 appear.
  Expression e = ops::var_mul_var(k, nx).add_ref(var(s)).add_ref(ops::var_mul_var(k, s));
  e.add_assign_var(x);
  std::vector<std::uint32_t> refs;
  for (const VarRef& r : e.variable_refs()) refs.push_back(r.index());
  EXPECT_EQ(refs, (Idx{0, 1, 2}));
  // The types run parallel to variable_refs(): index 0 is the binary x, 1 the spin s and 2 the
  // integer k.
  EXPECT_EQ(e.vtypes(), (std::vector<Vtype>{Vtype::Binary, Vtype::Spin, Vtype::Integer}));
  EXPECT_EQ(e.num_variables(), 3u);
}

// Queries that resolve variables through the environment fail once a variable is gone, and the
// message is the bare index, since the error has to identify a variable that no longer exists.
TEST(ModelQuery, RemovedVariableFailsWithItsIndex) {
  Ints n(3);
  Expression e = prod({n.v[0], n.v[2]});
  n.env.remove_variable(n.v[2]);
  // The unary plus turns each captureless lambda into a plain function pointer; without it the
  // three would have different types and could not share one initializer list.
  for (auto query : {+[](const Expression& x) { (void)x.num_variables(); },
                     +[](const Expression& x) { (void)x.variable_refs(); },
                     +[](const Expression& x) { (void)x.vtypes(); }}) {
    Error err = catch_error([&] { query(e); });
    EXPECT_EQ(err.kind(), ErrorKind::VariableNotExisting);
    EXPECT_EQ(err.message(), "2");
  }
  // Queries on raw indices and terms do not look up the environment, so they keep working after
  // the removal.
  EXPECT_EQ(e.variables(), (Idx{0, 2}));
  EXPECT_EQ(e.terms().size(), 1u);
}

// Strict equality is symmetric, and equality by names is one-sided: it asks whether what the left
// side holds is matched on the right. So x against x + 5 holds but x + 5 against x fails, and x +
// 1 against x + 2 fails both ways because each side has a constant to match.
TEST(ModelEquality, StrictAndByNames) {
  Ints n(3, Vtype::Real);
  auto& v = n.v;
  auto x = [&] { return var(v[0]); };
  struct Case {
    const char* what;
    Expression a, b;
    bool strict, by_names_ab, by_names_ba;
  };
  // Both have a quadratic part whose one entry cancelled to 0, at different pairs. Strict equality
  // still holds between them, whereas x - x differs strictly from an empty expression.
  Expression xy_zero = prod({v[0], v[1]}).subtract_ref(prod({v[0], v[1]}));
  Expression xz_zero = prod({v[0], v[2]}).subtract_ref(prod({v[0], v[2]}));
  const double zeros[4] = {0, 0, 0, 0};
  Case cases[] = {
      {"x+1, x+2", x().add_scalar(1), x().add_scalar(2), false, false, false},
      {"x, x+5", x(), x().add_scalar(5), false, true, false},
      {"x, x+y", x(), x().add_var(v[1]), false, true, false},
      {"empty, zero matrix", Expression(n.env), Expression::from_matrix(zeros, 2, {}, n.env), false,
       true, true},
      {"x-x, empty", ops::var_sub_var(v[0], v[0]), Expression(n.env), false, true, true},
      {"xy-xy, xz-xz", xy_zero, xz_zero, true, true, true},
      {"same", x().add_ref(prod({v[0], v[1], v[2]})), x().add_ref(prod({v[2], v[1], v[0]})), true,
       true, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Expression::equal_contents(c.a, c.b), c.strict) << c.what;
    EXPECT_EQ(Expression::equal_contents(c.b, c.a), c.strict) << c.what;
    EXPECT_EQ(Expression::equal_by_names(c.a, c.b), c.by_names_ab) << c.what;
    EXPECT_EQ(Expression::equal_by_names(c.b, c.a), c.by_names_ba) << c.what;
  }
}

// In the second environment v2, v0 and v1 get the indices 0, 1 and 2, so the same polynomial has
// different indices on each side and can match only through names.
TEST(ModelEquality, AcrossEnvironmentsByName) {
  Ints n(3, Vtype::Real);
  ArcEnv other;  // the same variables, created in another order
  VarRef o2 = other.add_variable("v2", Vtype::Real, BoundSpec::absent());
  VarRef o0 = other.add_variable("v0", Vtype::Real, BoundSpec::absent());
  VarRef o1 = other.add_variable("v1", Vtype::Real, BoundSpec::absent());
  Expression a = prod({n.v[0], n.v[1], n.v[2]}).add_ref(prod({n.v[0], n.v[2]})).add_scalar(1);
  a.add_assign_var(n.v[1]);
  Expression b = prod({o0, o1, o2}).add_ref(prod({o2, o0})).add_scalar(1);
  b.add_assign_var(o1);
  EXPECT_FALSE(Expression::equal_contents(a, b));
  EXPECT_TRUE(Expression::equal_by_names(a, b));
  EXPECT_TRUE(Expression::equal_by_names(b, a));
  // A second v1 raises its linear coefficient in b to 2 while a keeps 1.
  b.add_assign_var(o1);
  EXPECT_FALSE(Expression::equal_by_names(a, b));

  // Environments that differ by one variable are not equal by contents either way.
  ArcEnv bigger = n.env.deep_clone();
  // Cloning keeps the indices, so index 0 is v0 on both sides. The extra variable is used by
  // neither expression, yet it is enough to make the comparison fail.
  bigger.add_variable("extra", Vtype::Real, BoundSpec::absent());
  Expression c = Expression::from_variable(VarRef(bigger, 0));
  EXPECT_FALSE(Expression::equal_by_names(var(n.v[0]), c));
  EXPECT_FALSE(Expression::equal_by_names(c, var(n.v[0])));
}

// Cloning several expressions at once puts the copies into one new environment, so they can still
// be combined with each other. That needs all inputs to share an environment to begin with, and a
// mixed list is refused.
TEST(ModelEquality, DeepCloneMany) {
  Ints n(2);
  EXPECT_TRUE(Expression::deep_clone_many({}).empty());
  Expression a = var(n.v[0]);
  Expression b = prod({n.v[0], n.v[1]});
  const Expression* list[] = {&a, &b};
  std::vector<Expression> copies = Expression::deep_clone_many(list);
  ASSERT_EQ(copies.size(), 2u);
  EXPECT_NE(copies[0].env.id(), n.env.id());
  EXPECT_EQ(copies[0].env.id(), copies[1].env.id());
  // The clone keeps coefficients, indices and names, so index pairs taken from the original stay
  // valid in the copy.
  EXPECT_EQ(copies[1].get_quadratic(0, 1), 1.0);
  EXPECT_EQ(VarRef(copies[1].env, 1).name(), "v1");
  EXPECT_TRUE(Expression::equal_by_names(a, copies[0]));

  Ints other(2);
  Expression c = var(other.v[0]);
  const Expression* mixed[] = {&a, &c};
  Error e = catch_error([&] { Expression::deep_clone_many(mixed); });
  EXPECT_EQ(e.kind(), ErrorKind::DifferentEnvironments);
}

TEST(ModelRewrite, Substitution) {
  ArcEnv env;
  VarRef x = env.add_variable("x", Vtype::Integer, BoundSpec::absent());
  VarRef y = env.add_variable("y", Vtype::Integer, BoundSpec::absent());
  // 2x + 3y + 1 with x := y + 1 is 5y + 3.
  Expression e = ops::var_mul_scalar(x, 2).add_ref(ops::var_mul_scalar(y, 3)).add_scalar(1);
  // 2x turns into 2y + 2, which folds into the entries already there: (2 + 3)y and 1 + 2.
  Expression got = e.substitute(x, ops::var_add_scalar(y, 1));
  EXPECT_EQ(items(got), (Items{{{1}, 5.0}, {{}, 3.0}}));

  // x·y with x := y, by the type of y.
  struct Case {
    Vtype t;
    Items want;
  };
  // Both factors become y, so the product is 4y² and the type of y decides its form: a binary
  // square is y itself, a spin square is 1 and leaves the constant 4, and an integer square stays
  // as {1, 1}.
  for (const Case& c : {Case{Vtype::Binary, {{{1}, 4.0}}}, Case{Vtype::Spin, {{{}, 4.0}}},
                        Case{Vtype::Integer, {{{1, 1}, 4.0}}}}) {
    ArcEnv env2;
    VarRef x2 = env2.add_variable("x", Vtype::Real, BoundSpec::absent());
    VarRef y2 = env2.add_variable("y", c.t, BoundSpec::absent());
    Expression xy = ops::var_mul_var(x2, y2).mul_scalar(4);
    EXPECT_EQ(items(xy.substitute(x2, var(y2))), c.want);
  }

  // The target may stay; a higher-order term multiplies out in key order.
  Expression self = var(x).substitute(x, ops::var_add_scalar(x, 1));
  // The replacement is applied once and not repeated on its own result, so x := x + 1 ends at x +
  // 1.
  EXPECT_EQ(items(self), (Items{{{0}, 1.0}, {{}, 1.0}}));
  VarRef z = env.add_variable("z", Vtype::Integer, BoundSpec::absent());
  Expression xyz = prod({x, y, z}).mul_scalar(2);
  // 2xz(x + 1) gives 2x²z + 2xz, so one higher-order term ends up partly in the quadratic part.
  Expression sub = xyz.substitute(y, ops::var_add_scalar(x, 1));
  EXPECT_EQ(items(sub), (Items{{{0, 2}, 2.0}, {{0, 0, 2}, 2.0}}));
  // Each occurrence in a power is replaced: (y + 1)² is y² + 2y + 1.
  Expression sq = ops::var_pow(x, 2).substitute(x, ops::var_add_scalar(y, 1));
  EXPECT_EQ(items(sq), (Items{{{1}, 2.0}, {{1, 1}, 1.0}, {{}, 1.0}}));

  // Zero entries do not reach the result, nor do their stores.
  Expression zeros = prod({x, y}).subtract_ref(prod({x, y}));
  zeros.add_assign(prod({x, y, z}).subtract_ref(prod({x, y, z})));
  zeros.add_assign_var(z);
  // Just z has a non-zero coefficient here, so the optional quadratic and higher-order parts must
  // be absent, not present and empty.
  Expression clean = zeros.substitute(y, var(x));
  EXPECT_FALSE(clean.quadratic.has_value());
  EXPECT_FALSE(clean.higher_order.has_value());
  EXPECT_EQ(items(clean), (Items{{{2}, 1.0}}));
}

// The target and the replacement must both belong to the environment of the expression. The target
// must also exist, even when the expression does not contain it: e is v0 alone, and replacing the
// removed v1 still fails.
TEST(ModelRewrite, SubstitutionErrors) {
  Ints n(2);
  Ints other(2);
  Expression e = var(n.v[0]);
  EXPECT_EQ(catch_error([&] { e.substitute(other.v[0], var(n.v[1])); }).kind(),
            ErrorKind::DifferentEnvironments);
  EXPECT_EQ(catch_error([&] { e.substitute(n.v[0], var(other.v[1])); }).kind(),
            ErrorKind::DifferentEnvironments);
  n.env.remove_variable(n.v[1]);
  Error gone = catch_error([&] { e.substitute(n.v[1], var(n.v[0])); });
  EXPECT_EQ(gone.kind(), ErrorKind::VariableNotExisting);
  EXPECT_EQ(gone.message(), "1");
}

TEST(ModelRewrite, Separation) {
  Ints n(3, Vtype::Real);
  VarRef x = n.v[0];
  VarRef y = n.v[1];
  // The expression builds up to 3x + 2y + 4xy + y·v2² + 5, plus a linear entry for v2 that cancels
  // to zero.
  Expression e = ops::var_mul_scalar(x, 3).add_ref(ops::var_mul_scalar(y, 2));
  e.add_assign(ops::var_mul_var(x, y).mul_scalar(4));
  e.add_assign(prod({n.v[1], n.v[2], n.v[2]}));
  e.add_assign_var(n.v[2]);
  e.subtract_assign_var(n.v[2]);
  e.add_assign_scalar(5);
  // Naming x twice must not move or count its terms twice.
  const VarRef by_x[] = {x, x};
  // The first part takes the terms that contain a listed variable, the second takes the rest and
  // the constant. 4xy goes to the first part although y is not listed.
  auto [a, b] = e.separate(by_x);
  EXPECT_EQ(items(a), (Items{{{0}, 3.0}, {{0, 1}, 4.0}}));
  EXPECT_EQ(items(b), (Items{{{1}, 2.0}, {{1, 2, 2}, 1.0}, {{}, 5.0}}));
  EXPECT_FALSE(a.higher_order.has_value());
  EXPECT_FALSE(b.quadratic.has_value());
  EXPECT_EQ(b.linear.size(), 1u);  // the zero entry of v2 is dropped

  // With nothing listed, the whole expression lands in the second part, in its original order.
  auto [none, all] = e.separate({});
  EXPECT_TRUE(items(none).empty());
  EXPECT_EQ(items(all), items(e));

  // Every environment is checked before any existence.
  Ints other(1);
  n.env.remove_variable(y);
  // The removed y comes first in the list, so a check that handled one variable at a time would
  // report it before reaching the foreign variable.
  const VarRef mixed[] = {y, other.v[0]};
  EXPECT_EQ(catch_error([&] { e.separate(mixed); }).kind(), ErrorKind::DifferentEnvironments);
  const VarRef removed[] = {y};
  EXPECT_EQ(catch_error([&] { e.separate(removed); }).kind(), ErrorKind::VariableNotExisting);
}

// The value of an expression at a point given per variable index.
double value_at(const Expression& e, const std::vector<double>& point) {
  // A repeated index multiplies again, so {1, 2, 2} uses point[2] squared, and an empty index list
  // contributes its coefficient alone. The point needs a value for each index that occurs.
  double total = 0.0;
  e.for_each_term([&](std::span<const std::uint32_t> idx, double c) {
    double term = c;
    for (std::uint32_t i : idx) term *= point[i];
    total += term;
  });
  return total;
}

TEST(ModelRewrite, ProductsSubstitutionAndSeparationAgreeWithValues) {
  // Small whole values keep every sum exact, so the identities hold with ==.
  ArcEnv env;
  std::vector<VarRef> v;
  const Vtype types[] = {Vtype::Binary, Vtype::Binary,  Vtype::Spin,
                         Vtype::Spin,   Vtype::Integer, Vtype::Real};
  for (int i = 0; i < 6; ++i) {
    v.push_back(env.add_variable("v" + std::to_string(i), types[i], BoundSpec::absent()));
  }
  v.push_back(ops::var_invert(v[0]));  // index 6, the complement of v0
  std::uint64_t seed = 99;
  // A small generator with a fixed seed, so each run sees the same expressions. Unsigned
  // arithmetic wraps by definition, and the shift takes the upper 31 bits; results lie in 0 to n -
  // 1, so n must not be 0.
  auto next = [&](std::uint64_t n) {
    seed = seed * 6364136223846793005ull + 1442695040888963407ull;
    return (seed >> 33) % n;
  };
  // Sums a constant from -2 to 2 and four terms with coefficients from -3 to 3, each with 1 to
  // max_degree factors. Factors may repeat or include the complement, which brings in the rules
  // for squares and for v0 with its complement.
  auto random_expr = [&](int max_degree) {
    Expression e = Expression::constant(env, static_cast<double>(next(5)) - 2.0);
    for (int t = 0; t < 4; ++t) {
      Expression term = Expression::constant(env, static_cast<double>(next(7)) - 3.0);
      for (std::uint64_t k = 0, n = 1 + next(max_degree); k < n; ++k) {
        term.mul_assign_var(v[next(v.size())]);
      }
      e.add_assign(term);
    }
    return e;
  };
  for (int round = 0; round < 200; ++round) {
    // The point must respect the types, because products are simplified with them: 0 or 1 for
    // binary, 1 or -1 for spin. The last entry is derived from p[0], as an independent value would
    // contradict the complement.
    std::vector<double> p(7);
    p[0] = static_cast<double>(next(2));
    p[1] = static_cast<double>(next(2));
    p[2] = next(2) ? 1.0 : -1.0;
    p[3] = next(2) ? 1.0 : -1.0;
    p[4] = static_cast<double>(next(5)) - 2.0;
    p[5] = static_cast<double>(next(5)) - 2.0;
    p[6] = 1.0 - p[0];
    Expression e = random_expr(3);
    Expression f = random_expr(2);
    ASSERT_EQ(value_at(e.mul_ref(f), p), value_at(e, p) * value_at(f, p)) << round;
    ASSERT_EQ(value_at(e.add_ref(f), p), value_at(e, p) + value_at(f, p)) << round;
    ASSERT_EQ(value_at(e.pow(2), p), value_at(e, p) * value_at(e, p)) << round;

    // Substituting a variable of a type whose values r can take (r in {0, 1} for Binary).
    std::size_t target = 4 + next(2);
    Expression r = random_expr(2);
    // Substituting and then evaluating at p must equal evaluating e where the target already has
    // the value of r. With e = 2·v4, r = v4 + 1 and p[4] = 2, q[4] is 3 and both sides are 6.
    std::vector<double> q = p;
    q[target] = value_at(r, p);
    ASSERT_EQ(value_at(e.substitute(v[target], r), p), value_at(e, q)) << round;

    // The two picks may coincide, so duplicates in the list are covered as well.
    const VarRef listed[] = {v[next(6)], v[next(6)]};
    auto [a, b] = e.separate(listed);
    ASSERT_EQ(value_at(a, p) + value_at(b, p), value_at(e, p)) << round;
  }
}

}  // namespace
}  // namespace vk
