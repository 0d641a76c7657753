#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "error/error.h"
#include "evaluation/evaluation.h"
#include "test_support.h"

using vk::test_support::catch_error;
using vk::test_support::range;

namespace vk {
namespace {

constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Binary x, Integer z in [0, 5], Real r in [0, unbounded).
// Objective 2x + 3z + x*z + 0.5 (Min); "cap": x + z <= 4; "pin": r - z == 0.
struct Fixture {
  Model m = Model::make(std::nullopt, Sense::Min, ArcEnv());
  VarRef x = m.add_variable("x", Vtype::Binary, BoundSpec::absent());
  VarRef z = m.add_variable("z", Vtype::Integer, range(0, 5));
  VarRef r = m.add_variable("r", Vtype::Real,
                            BoundSpec::of(BoundSideSpec::of(-1), BoundSideSpec::unbounded()));

  Fixture() {
    Expression obj = ops::var_mul_scalar(x, 2);
    obj.add_assign(ops::var_mul_scalar(z, 3));
    obj.add_assign(ops::var_mul_var(x, z));
    obj.add_assign_scalar(0.5);
    m.set_objective_expression(std::move(obj), std::nullopt);
    m.add_constraint(Constraint::make(ops::var_add_var(x, z), Comparator::Le, 4),
                     std::string("cap"));
    m.add_constraint(Constraint::make(ops::var_sub_var(r, z), Comparator::Eq, 0),
                     std::string("pin"));
  }
};

Solution columns(std::vector<double> xs, std::vector<double> zs, std::vector<double> rs,
                 Sense sense = Sense::Max) {
  Solution s(sense);
  s.add_binary_column("x", xs);
  s.add_integer_column("z", zs);
  s.add_real_column("r", rs);
  s.counts.assign(xs.size(), 1);
  return s;
}

TEST(Evaluation, ModelVerdictsPerSample) {
  Fixture f;
  // x=1 z=3 r=3: all hold. x=1 z=4 r=4: cap fails. x=0 z=2 r=2.5: pin fails.
  // x=0 z=6 r=6: cap and z's upper bound fail. x=0 z=0 r=0: z and r on their lower bounds.
  Solution s = columns({1, 1, 0, 0, 0}, {3, 4, 2, 6, 0}, {3, 4, 2.5, 6, 0});
  s.raw_energies = std::vector<double>{1, 2, 3, 4, 5};
  s.obj_values = std::vector<double>{9, 9, 9, 9, 9};                    // replaced
  s.constraints.insert_or_assign("stale", std::vector<bool>(5, true));  // not carried over
  Solution out = evaluate(f.m, s);

  EXPECT_EQ(out.sense, Sense::Max);  // the solution's sense, not the model's
  EXPECT_EQ(*out.obj_values, (std::vector<double>{14.5, 18.5, 6.5, 18.5, 0.5}));
  EXPECT_EQ(*out.feasible, (std::vector<bool>{true, false, false, false, true}));
  ASSERT_EQ(out.constraints.size(), 2u);
  EXPECT_EQ(out.constraints.entry(0).first, "cap");
  EXPECT_EQ(out.constraints.entry(0).second, (std::vector<bool>{true, false, true, false, true}));
  EXPECT_EQ(out.constraints.entry(1).second, (std::vector<bool>{true, true, false, true, true}));
  EXPECT_EQ(*out.variable_bounds.find("z"), (std::vector<bool>{true, true, true, false, true}));
  EXPECT_EQ(*out.variable_bounds.find("r"), (std::vector<bool>(5, true)));
  EXPECT_EQ(out.raw_energies, s.raw_energies);
  EXPECT_EQ(out.counts, s.counts);
  // The result holds the input's columns without a copy; a change to one stays its own.
  for (const auto& [name, col] : s.samples) {
    EXPECT_TRUE(out.samples.find(name)->same_bytes(col)) << name;
  }
  out.samples.find("z")->mutable_floats().mutable_data()[0] = 5;
  EXPECT_EQ(s.samples.find("z")->float_values(), (std::vector<double>{3, 4, 2, 6, 0}));
  EXPECT_EQ(out.samples.find("z")->float_values(), (std::vector<double>{5, 4, 2, 6, 0}));

  // Every sample alone gives the same verdicts.
  for (std::uint64_t i = 0; i < 5; ++i) {
    Solution one = evaluate_sample(f.m, s, i);
    EXPECT_EQ(one.obj_values->at(0), out.obj_values->at(i));
    EXPECT_EQ(one.feasible->at(0), out.feasible->at(i));
  }
  EXPECT_EQ(catch_error([&] { evaluate_sample(f.m, s, 5); }).kind(), ErrorKind::IndexOutOfBounds);
}

TEST(Evaluation, ExactComparisonsAndNan) {
  Fixture f;
  const double tiny = 1e-15;
  Expression r_only = Expression::from_variable(f.r);
  f.m.add_constraint(Constraint::make(std::move(r_only), Comparator::Eq, 1), std::string("exact"));
  Solution s = columns({0, 0, 0}, {1, 1, 1}, {1, 1 + tiny, kNan});
  Solution out = evaluate(f.m, s);
  EXPECT_EQ(*out.constraints.find("exact"), (std::vector<bool>{true, false, false}));
  // NaN fails every comparator and the bounded lower side of r.
  EXPECT_EQ(*out.constraints.find("pin"), (std::vector<bool>{true, false, false}));
  EXPECT_EQ(*out.variable_bounds.find("r"), (std::vector<bool>{true, true, false}));

  // An unbounded variable passes even as NaN; the objective keeps the NaN.
  Model free = Model::make(std::nullopt, Sense::Min, ArcEnv());
  VarRef u = free.add_variable(
      "u", Vtype::Real, BoundSpec::of(BoundSideSpec::unbounded(), BoundSideSpec::unbounded()));
  free.set_objective_expression(Expression::from_variable(u), std::nullopt);
  Solution ns(Sense::Min);
  ns.add_real_column("u", std::vector<double>{kNan, kInf});
  Solution nout = evaluate(free, ns);
  EXPECT_TRUE(std::isnan(nout.obj_values->at(0)));
  EXPECT_EQ(nout.obj_values->at(1), kInf);
  EXPECT_EQ(*nout.feasible, (std::vector<bool>{true, true}));
}

TEST(Evaluation, EmptySolutionsGiveEmptyLists) {
  Fixture f;
  Solution none(Sense::Min);
  // The model's variables must still be columns, even without samples.
  EXPECT_EQ(catch_error([&] { evaluate(f.m, none); }).kind(), ErrorKind::Evaluation);

  Solution empty = columns({}, {}, {});
  f.m.add_variable("unused", Vtype::Real, BoundSpec::absent());
  Solution e = evaluate(f.m, empty);
  EXPECT_TRUE(e.obj_values->empty());
  EXPECT_TRUE(e.feasible->empty());
  ASSERT_EQ(e.constraints.size(), 2u);
  EXPECT_TRUE(e.constraints.find("cap")->empty());
  ASSERT_EQ(e.variable_bounds.size(), 3u);
  EXPECT_TRUE(e.variable_bounds.find("r")->empty());
}

TEST(Evaluation, Failures) {
  Fixture f;
  {
    Solution s(Sense::Min);
    s.add_binary_column("x", std::vector<double>{1});
    s.add_real_column("r", std::vector<double>{1});
    Error e = catch_error([&] { evaluate(f.m, s); });
    EXPECT_EQ(e.kind(), ErrorKind::Evaluation);
    EXPECT_EQ(e.display(), "error in evaluation: variable 'z' is not contained in sample");
  }
  {
    // A variable of the environment that the model does not use still needs a value.
    Fixture g;
    g.m.add_variable("w", Vtype::Real, BoundSpec::absent());
    Error e = catch_error([&] { evaluate(g.m, columns({1}, {1}, {1})); });
    EXPECT_EQ(e.kind(), ErrorKind::VariableNotExisting);
    EXPECT_EQ(e.message(), "w");
    // Given a column it is bound-checked and counts for feasibility.
    Solution s = columns({1, 1}, {1, 1}, {1, 1});
    s.add_real_column("w", std::vector<double>{0, -1});
    EXPECT_EQ(*evaluate(g.m, s).feasible, (std::vector<bool>{true, false}));
  }
  {
    Solution s = columns({1}, {1}, {1});
    s.add_real_column("stranger", std::vector<double>{0});
    Error e = catch_error([&] { evaluate(f.m, s); });
    EXPECT_EQ(e.kind(), ErrorKind::VariableNotExisting);
    EXPECT_EQ(e.message(), "stranger");
  }
  {
    // A removed variable that the model still uses: rejected before any sample is read.
    Fixture g;
    g.m.environment.remove_variable(g.r);
    Error e = catch_error([&] { evaluate(g.m, Solution(Sense::Min)); });
    EXPECT_EQ(e.kind(), ErrorKind::VariableNotExisting);
    EXPECT_EQ(e.message(), std::to_string(g.r.index()));
    // So too when every remaining variable has its column: its slot is never read as 0.
    Solution s(Sense::Min);
    s.add_binary_column("x", std::vector<double>{1, 0});
    s.add_integer_column("z", std::vector<double>{1, 2});
    e = catch_error([&] { evaluate(g.m, s); });
    EXPECT_EQ(e.kind(), ErrorKind::VariableNotExisting);
    EXPECT_EQ(e.message(), std::to_string(g.r.index()));
  }
  {
    // A column shorter than the first one is refused, never read past its end.
    Solution s = columns({1, 0}, {1, 1}, {1, 1});
    s.samples.find("r")->mutable_floats().pop_back();
    EXPECT_EQ(catch_error([&] { evaluate(f.m, s); }).kind(), ErrorKind::SampleIncorrectLength);
  }
}

// Binary and Spin columns read as the floats their bytes stand for; their bound tests are left
// out only where the variable's bounds hold both of the kind's values. Few samples and many
// (the blocks of lanes) alike.
TEST(Evaluation, BinaryAndSpinColumnsAgainstBounds) {
  using Flags = std::vector<bool>;
  Model m = Model::make(std::nullopt, Sense::Min, ArcEnv());
  VarRef i = m.add_variable("i", Vtype::Integer, range(1, 5));
  VarRef q = m.add_variable("q", Vtype::Real, range(0, 2));
  VarRef b = m.add_variable("b", Vtype::Binary, BoundSpec::absent());
  VarRef p = m.add_variable("p", Vtype::Spin, BoundSpec::absent());
  VarRef nb = ops::var_invert(b);
  Expression obj = ops::var_mul_scalar(i, 1000);
  obj.add_assign(ops::var_mul_scalar(q, 100));
  obj.add_assign(ops::var_mul_scalar(nb, 10));
  obj.add_assign_var(p);
  m.set_objective_expression(std::move(obj), std::nullopt);
  for (std::size_t n : {3, 40}) {
    SCOPED_TRACE(n);
    std::vector<double> iv, qv, bv, pv, want;
    Flags i_in, q_in, feasible;
    for (std::size_t k = 0; k < n; ++k) {
      iv.push_back(static_cast<double>(k % 2));
      qv.push_back(k % 3 == 0 ? -1.0 : 1.0);
      bv.push_back(static_cast<double>(k % 5 == 0));
      pv.push_back(k % 7 == 0 ? 1.0 : -1.0);
      want.push_back(((1000 * iv[k] + 100 * qv[k]) + 10 * (1 - bv[k])) + pv[k]);
      i_in.push_back(k % 2 == 1);
      q_in.push_back(k % 3 != 0);
      feasible.push_back(i_in.back() && q_in.back());
    }
    Solution s(Sense::Min);
    s.add_binary_column("i", iv);  // 0 lies below [1, 5]
    s.add_spin_column("q", qv);    // -1 lies below [0, 2]
    s.add_binary_column("b", bv);
    s.add_spin_column("p", pv);
    s.counts.assign(n, 1);
    const Solution out = evaluate(m, s);
    EXPECT_EQ(*out.obj_values, want);
    EXPECT_EQ(evaluate(m.objective, s), want);
    EXPECT_EQ(*out.variable_bounds.find("i"), i_in);
    EXPECT_EQ(*out.variable_bounds.find("q"), q_in);
    EXPECT_EQ(*out.variable_bounds.find("b"), Flags(n, true));
    EXPECT_EQ(*out.variable_bounds.find("p"), Flags(n, true));
    EXPECT_EQ(*out.feasible, feasible);
  }
}

TEST(Evaluation, InvertedBinaryReadsItsPartner) {
  ArcEnv env;
  VarRef b = env.add_variable("b", Vtype::Binary, BoundSpec::absent());
  VarRef nb = ops::var_invert(b);
  Expression e = ops::var_mul_scalar(nb, 10);
  e.add_assign_var(b);
  EXPECT_EQ(evaluate_sample(e, SampleDict{{"b", 1}}), 1.0);
  EXPECT_EQ(evaluate_sample(e, SampleDict{{"b", 0}, {"ignored", 7}}), 10.0);
  Solution s(Sense::Min);
  s.add_binary_column("b", std::vector<double>{0, 1});
  EXPECT_EQ(evaluate(e, s), (std::vector<double>{10.0, 1.0}));
  EXPECT_EQ(evaluate_sample(e, s, 1), 1.0);

  // The partner removed: an error, not a crash.
  env.remove_variable(b);
  EXPECT_EQ(catch_error([&] { evaluate_sample(ops::var_mul_scalar(nb, 1), SampleDict{}); }).kind(),
            ErrorKind::VariableNotExisting);
}

TEST(Evaluation, ExpressionsOnSamples) {
  ArcEnv env;
  VarRef a = env.add_variable("a", Vtype::Real, BoundSpec::absent());
  VarRef b = env.add_variable("b", Vtype::Real, BoundSpec::absent());
  VarRef c = env.add_variable("c", Vtype::Real, BoundSpec::absent());
  // 0.1 + 0.2a + ab + 0.5abc
  Expression e = Expression::constant(env, 0.1);
  e.add_assign(ops::var_mul_scalar(a, 0.2));
  e.add_assign(ops::var_mul_var(a, b));
  Expression abc = ops::var_mul_var(a, b);
  abc.mul_assign_var(c);
  abc.mul_assign_scalar(0.5);
  e.add_assign(abc);

  const double av = 0.3, bv = 0.7, cv = 1.9;
  const double expected = ((0.1 + 0.2 * av) + (av * bv) * 1.0) + 0.5 * ((av * bv) * cv);
  EXPECT_EQ(evaluate_sample(e, SampleDict{{"a", av}, {"b", bv}, {"c", cv}}), expected);
  Solution s(Sense::Min);
  s.add_real_column("a", std::vector<double>{av, 0});
  s.add_real_column("b", std::vector<double>{bv, 0});
  s.add_real_column("c", std::vector<double>{cv, 0});
  EXPECT_EQ(evaluate(e, s), (std::vector<double>{expected, 0.1}));

  // Missing values fail, unless the variable was removed: its slot then reads 0.
  Error miss = catch_error([&] { evaluate_sample(e, SampleDict{{"a", 1}, {"b", 1}}); });
  EXPECT_EQ(miss.display(), "variable does not exist: c");
  env.remove_variable(c);
  EXPECT_EQ(evaluate_sample(e, SampleDict{{"a", 1}, {"b", 1}}), 0.1 + 0.2 + 1.0 + 0.0);

  // An index beyond the dense list is an error.
  Expression far(env);
  far.linear.add(1000, 1.0);
  std::vector<double> dense(3, 1.0);
  EXPECT_EQ(catch_error([&] { evaluate(far, dense); }).message(), "1000");
  EXPECT_EQ(catch_error([&] { evaluate(far, s); }).kind(), ErrorKind::VariableNotExisting);
  EXPECT_EQ(catch_error([&] { evaluate_sample(e, s, 2); }).kind(), ErrorKind::IndexOutOfBounds);
}

// A model whose sums depend on their order: terms of far-apart magnitudes over Real
// variables, a Binary one with its inversion, higher-order terms, and constraints of every
// comparator; the quadratic terms are many, so that a big solution is worth splitting up.
struct OrderSensitive {
  Model m = Model::make(std::nullopt, Sense::Min, ArcEnv());
  std::vector<VarRef> reals;
  VarRef b = m.add_variable("b", Vtype::Binary, BoundSpec::absent());
  VarRef nb = ops::var_invert(b);
  std::mt19937_64 rng{5};

  double magnitude() {
    static constexpr double kScales[] = {1e-8, 1.0, 1e8, 1e16};
    return std::uniform_real_distribution<double>(-2, 2)(rng) * kScales[rng() % 4];
  }

  explicit OrderSensitive(std::size_t quadratic_terms) {
    // The last one unbounded, so that even NaN lies within its bounds.
    const BoundSpec free = BoundSpec::of(BoundSideSpec::unbounded(), BoundSideSpec::unbounded());
    for (int i = 0; i < 120; ++i) {
      reals.push_back(m.add_variable("r" + std::to_string(i), Vtype::Real,
                                     i < 119 ? range(-1e17, 1e17) : free));
    }
    Expression obj = Expression::constant(m.environment, -0.0);
    for (const VarRef& r : reals) obj.add_assign(ops::var_mul_scalar(r, magnitude()));
    obj.add_assign(ops::var_mul_scalar(nb, 0.1));
    obj.quadratic.emplace();
    while (obj.quadratic->num_entries() < quadratic_terms) {
      obj.quadratic->add_entry(reals[rng() % 120].index(), reals[rng() % 120].index(), magnitude());
    }
    Expression cubic = ops::var_mul_var(reals[0], reals[1]);
    cubic.mul_assign_var(b);
    cubic.mul_assign_scalar(3.0);
    obj.add_assign(cubic);
    m.set_objective_expression(std::move(obj), std::nullopt);
    const Comparator kinds[] = {Comparator::Le, Comparator::Ge, Comparator::Eq};
    for (int k = 0; k < 6; ++k) {
      Expression lhs = ops::var_add_var(reals[k], reals[k + 1]);
      lhs.add_assign(ops::var_mul_var(reals[k], b));
      m.add_constraint(Constraint::make(std::move(lhs), kinds[k % 3], 0.5),
                       "c" + std::to_string(k));
    }
  }

  // Values mostly of all magnitudes, now and then on a constraint's edge, out of bounds,
  // a signed zero, an infinity or NaN.
  Solution samples(std::size_t n) {
    Solution s(Sense::Min);
    std::vector<double> bs(n);
    for (double& v : bs) v = static_cast<double>(rng() % 2);
    s.add_binary_column("b", bs);
    static constexpr double kRare[] = {0.25, 0.5, -0.0, 0.0, 1e18, kInf, -kInf, kNan};
    for (const VarRef& r : reals) {
      std::vector<double> vs(n);
      for (double& v : vs) v = rng() % 50 == 0 ? kRare[rng() % 8] : magnitude();
      s.add_real_column(r.name(), vs);
    }
    s.counts.assign(n, 1);
    return s;
  }
};

// The same bits, or both NaN: which NaN an operation on two NaNs gives depends on how the
// compiler orders the operands of an addition or product, not on the order of the terms.
::testing::AssertionResult same(double a, double b) {
  if (std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b) ||
      (std::isnan(a) && std::isnan(b))) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure() << a << " differs from " << b;
}

TEST(Evaluation, ManySamplesAgreeWithOneAtATime) {
  // Around the sizes where samples start to be evaluated together, and one big enough to be
  // shared among threads.
  for (std::size_t n : {1u, 15u, 16u, 17u, 50u, 3000u}) {
    SCOPED_TRACE(n);
    OrderSensitive f(n == 3000 ? 6000 : 300);
    const Solution s = f.samples(n);
    const std::vector<double> values = evaluate(f.m.objective, s);
    const Solution all = evaluate(f.m, s);
    ASSERT_EQ(values.size(), n);
    ASSERT_EQ(all.obj_values->size(), n);
    for (std::size_t i = 0; i < n; ++i) {
      const Solution one = evaluate_sample(f.m, s, i);
      ASSERT_TRUE(same(values[i], evaluate_sample(f.m.objective, s, i))) << i;
      ASSERT_TRUE(same((*all.obj_values)[i], (*one.obj_values)[0])) << i;
      ASSERT_EQ((*all.feasible)[i], (*one.feasible)[0]) << i;
      for (std::size_t k = 0; k < all.constraints.size(); ++k) {
        ASSERT_EQ(all.constraints.entry(k).second[i], one.constraints.entry(k).second[0]) << i;
      }
      for (std::size_t k = 0; k < all.variable_bounds.size(); ++k) {
        ASSERT_EQ(all.variable_bounds.entry(k).second[i], one.variable_bounds.entry(k).second[0])
            << i;
      }
    }
  }
}

TEST(Evaluation, ViolatedConstraints) {
  Fixture f;
  Solution s = columns({0, 1, 0}, {2, 4, 2}, {2, 4, kNan});
  EXPECT_EQ(violated_constraints(f.m, s, 0).size(), 0u);
  ConstraintCollection v1 = violated_constraints(f.m, s, 1);
  ASSERT_EQ(v1.size(), 1u);
  EXPECT_EQ(v1.entries()[0].key, "cap");
  EXPECT_EQ(v1.get_checked("cap").name, "cap");
  EXPECT_FALSE(v1.get_checked("cap").auto_name);
  EXPECT_EQ(v1.get_checked("cap").lhs.env.id(), f.m.environment.id());
  // NaN in r violates pin, whose left side holds r.
  ConstraintCollection v2 = violated_constraints(f.m, s, 2);
  ASSERT_EQ(v2.size(), 1u);
  EXPECT_EQ(v2.entries()[0].key, "pin");

  EXPECT_EQ(catch_error([&] { violated_constraints(f.m, s, 3); }).kind(),
            ErrorKind::IndexOutOfBounds);
  // Without constraints the sample is not read.
  Model bare = Model::make(std::nullopt, Sense::Min, f.m.environment);
  EXPECT_EQ(violated_constraints(bare, Solution(Sense::Min), 9).size(), 0u);
}

}  // namespace
}  // namespace vk
