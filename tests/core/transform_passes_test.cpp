// The native passes and analyses: forward rewriting, backwards translation of solutions,
// their errors, the batch substitution under them, and the constrained-to-unconstrained
// pipeline end to end.

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "evaluation/evaluation.h"
#include "model_builders.h"
#include "test_support.h"
#include "transform/pass_manager.h"
#include "transform/passes/binary_spin.h"
#include "transform/passes/change_sense.h"
#include "transform/passes/equality_penalty.h"
#include "transform/passes/inequality.h"
#include "transform/passes/integer_to_binary.h"
#include "transform/passes/substitution.h"
#include "transform/passes/to_unconstrained.h"
#include "util/number_text.h"
#include "util/sqids.h"

namespace vk::transform {
namespace {

using test_support::bounds;
using test_support::catch_error;
using test_support::error_text;
using test_support::sum;
using test_support::term;

// Nonzero terms by variable names, "a*b: c", joined by "; ", the constant first.
std::string show(const Expression& e) {
  // The constant is printed even when it is zero, and a negative zero comes out as "-0". Expected
  // strings therefore begin with "0; ", "-0; " or the like, and a change in the sign of a zero
  // constant shows up in these tests.
  std::string out = util::number_text(e.offset);
  e.for_each_term([&](std::span<const std::uint32_t> idx, double c) {
    // The constant may arrive here as a term without indices. It already leads the text, so
    // printing it again would give it twice.
    if (idx.empty()) return;
    out += "; ";
    for (std::size_t i = 0; i < idx.size(); ++i) {
      if (i) out += "*";
      out += e.env->variable_entry(idx[i]).name;
    }
    out += ": " + util::number_text(c);
  });
  return out;
}

// Names come out in the order of the environment's entries, and the tests compare that order too:
// it shows where a pass puts its new variables relative to those it keeps.
std::vector<std::string> env_names(const ArcEnv& env) {
  std::vector<std::string> out;
  for (const VariableEntry& e : env->entries()) out.push_back(e.name);
  return out;
}

std::vector<std::string> column_names(const Solution& s) { return s.variable_names(); }

// Builds a cache with a single entry, so that a pass can be run or undone without the analysis
// that would normally fill it. The name has to be the key the pass looks up, such as "max-bias";
// storing a value of another type under that key is how the tests make a malformed cache.
AnalysisCache cache_with(std::string name, AnalysisValue value) {
  AnalysisCache cache;
  cache.insert(std::move(name), std::move(value));
  return cache;
}

// ---------------------------------------------------------------------------------------------
// Batch substitution against the core's one-variable-at-a-time substitution

// The exact bits of a coefficient in hex; with `any_nan`, every NaN as "nan".
std::string hex_bits(double v, bool any_nan = false) {
  // A NaN has many bit patterns, so callers that do not care which one they get ask for the fixed
  // word instead. Without `any_nan` the payload and sign of a NaN take part in the comparison.
  if (any_nan && std::isnan(v)) return "nan";
  char buf[32];
  // Comparing bits is stricter than comparing doubles: 0.0 and -0.0 are equal as numbers, but
  // print as 0000000000000000 and 8000000000000000. Sixteen digits and the terminating zero fit
  // easily into the buffer.
  std::snprintf(buf, sizeof buf, "%016llx",
                static_cast<unsigned long long>(std::bit_cast<std::uint64_t>(v)));
  return buf;
}

// Every stored entry, zero ones included, with the exact bits of its coefficient.
std::string exact(const Expression& e) {
  // Each kind of entry gets its own letter: o for the constant, l linear, q quadratic, h higher
  // order. Two expressions give the same text when their entries agree in index, in order and in
  // every bit, so a result that is equal but stored in another order still counts as different.
  auto bits = [](double v) { return hex_bits(v); };
  std::string out = "o" + bits(e.offset);
  for (const OneVarTerm& t : e.linear.biases()) {
    out += " l" + std::to_string(t.idx) + ":" + bits(t.bias);
  }
  if (e.quadratic) {
    e.quadratic->for_each([&](std::uint32_t a, std::uint32_t b, double c) {
      out += " q" + std::to_string(a) + "," + std::to_string(b) + ":" + bits(c);
    });
  }
  if (e.higher_order) {
    for (const HigherOrderEntry& h : e.higher_order->entries()) {
      out += " h" + HigherOrder::key_text(h.key) + ":" + bits(h.bias);
    }
  }
  return out;
}

// Replacements are kept as plain indices and weights, not as expressions, because an expression is
// tied to one environment. The same case can then be applied to a model and to its deep clone,
// where the indices mean the same variables.
struct RandomCase {
  Model model;
  // Target index, then (fresh index, weight) terms and the constant of its replacement.
  struct Rep {
    std::uint32_t target;
    double constant;
    std::vector<std::pair<std::uint32_t, double>> terms;
  };
  std::vector<Rep> reps;
};

// Builds a model with twelve variables of mixed types, an objective and four constraints, then
// picks a replacement for six of the variables. All randomness comes from the one generator, so
// the seed in a failure trace is enough to get the case back in the same build.
RandomCase random_case(unsigned seed, bool higher) {
  std::mt19937 gen(seed);
  // Gives tenths from -2.0 to 2.0: a draw of 5 becomes (5 - 20) / 10 = -1.5. The cast to int comes
  // before the subtraction because the generator's type is unsigned and would wrap below zero.
  // Most tenths have no exact binary form, so a different order of additions shows in the last
  // bits.
  auto coef = [&] { return static_cast<double>(static_cast<int>(gen() % 41) - 20) / 10.0; };
  Model m = Model::new_with_new_environment(std::nullopt, Sense::Min);
  const Vtype kinds[] = {Vtype::Binary, Vtype::Spin, Vtype::Integer, Vtype::Real};
  std::vector<VarRef> vars;
  for (int i = 0; i < 12; ++i) {
    Vtype t = kinds[gen() % 4];
    BoundSpec spec = t == Vtype::Integer ? bounds(-2, 5) : BoundSpec::absent();
    vars.push_back(m.add_variable("v" + std::to_string(i), t, spec));
  }
  auto pick = [&] { return vars[gen() % vars.size()]; };
  // Sums a constant and n random products of up to `degree` factors. The factors are drawn with
  // repetition, so a variable may meet itself within a product, and the same product may come up
  // several times and be added together.
  auto random_expr = [&](int n, int degree) {
    Expression e = Expression::constant(m.environment, coef());
    for (int k = 0; k < n; ++k) {
      Expression term = Expression::constant(m.environment, coef());
      int d = 1 + static_cast<int>(gen() % static_cast<unsigned>(degree));
      for (int f = 0; f < d; ++f) term.mul_assign_var(pick());
      e.add_assign(term);
    }
    return e;
  };
  m.set_objective_expression(random_expr(30, higher ? 3 : 2), std::nullopt);
  for (int c = 0; c < 4; ++c) {
    // With `higher` set, c0 alone among the constraints may reach degree 3; the others stay at
    // degree 2. One case thus covers left sides with and without higher-order terms.
    m.add_constraint(Constraint::make(random_expr(6, higher && c == 0 ? 3 : 2), Comparator::Le,
                                      coef(), "c" + std::to_string(c)));
  }
  // The model moves into the result before the fresh variables are added, so they are created
  // through `out.model`. The handles in `vars` are still used below for the indices of the
  // original variables.
  RandomCase out{std::move(m), {}};
  // Replace every second variable; the fresh variables are of the replaced one's kind.
  int fresh = 0;
  for (std::size_t i = 0; i < vars.size(); i += 2) {
    RandomCase::Rep rep{vars[i].index(), coef(), {}};
    int n = 1 + static_cast<int>(gen() % 3);
    for (int k = 0; k < n; ++k) {
      // Each fresh variable is Binary or Spin by the toss of a coin, whatever the type of the
      // variable it stands in for. The running number in its name keeps it unique over all
      // replacements, so no replacement mentions a target or shares a fresh variable with another.
      Vtype t = gen() % 2 ? Vtype::Binary : Vtype::Spin;
      VarRef f = out.model.add_variable("f" + std::to_string(fresh++), t, BoundSpec::absent());
      double w = coef();
      // A drawn weight of zero is turned into 0.3, so each fresh variable really takes part in its
      // replacement.
      rep.terms.emplace_back(f.index(), w == 0.0 ? 0.3 : w);
    }
    out.reps.push_back(rep);
  }
  return out;
}

// Rebuilds a replacement as a linear expression in the given environment. The indices must already
// exist there with the same meaning, which holds for a model and a deep clone taken after the
// fresh variables were added.
Expression rep_expression(const ArcEnv& env, const RandomCase::Rep& rep) {
  Expression e = Expression::constant(env, rep.constant);
  for (const auto& [idx, w] : rep.terms) e.linear.add(idx, w);
  return e;
}

TEST(Substitution, MatchesOneByOneSubstitutionBitForBit) {
  for (bool higher : {false, true}) {
    for (unsigned seed = 1; seed <= 40; ++seed) {
      SCOPED_TRACE("seed " + std::to_string(seed) + (higher ? " with degree 3" : ""));
      RandomCase c = random_case(seed, higher);
      // The clone has to be taken before either side is changed and needs its own environment,
      // since substituting also takes the replaced variables out of the environment.
      Model one_by_one = c.model.deep_clone();
      std::vector<Replacement> reps;
      for (const auto& r : c.reps) {
        reps.push_back(
            {VarRef(c.model.environment, r.target), rep_expression(c.model.environment, r)});
        // The reference result: the core's own substitution, applied in the order in which the
        // replacements are listed. That order fixes the order of the floating-point additions,
        // which the batch version has to reproduce to agree in the last bit.
        one_by_one.substitute(VarRef(one_by_one.environment, r.target),
                              rep_expression(one_by_one.environment, r));
      }
      substitute_each(c.model, reps);
      EXPECT_EQ(exact(c.model.objective), exact(one_by_one.objective));
      for (std::size_t i = 0; i < c.model.constraints.size(); ++i) {
        EXPECT_EQ(exact(c.model.constraints.entries()[i].constraint.lhs),
                  exact(one_by_one.constraints.entries()[i].constraint.lhs));
      }
      // Equal expressions are not enough. Both ways must also leave the same variables in the same
      // order and the same next free index, or variables added later would get different indices.
      EXPECT_EQ(env_names(c.model.environment), env_names(one_by_one.environment));
      EXPECT_EQ(c.model.environment->next_idx(), one_by_one.environment->next_idx());
    }
  }
}

TEST(Substitution, AddEachMatchesOneByOneAdditionBitForBit) {
  for (unsigned seed = 1; seed <= 30; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 gen(seed);
    auto coef = [&] { return static_cast<double>(static_cast<int>(gen() % 41) - 20) / 10.0; };
    ArcEnv env;
    const Vtype kinds[] = {Vtype::Binary, Vtype::Spin, Vtype::Integer};
    std::vector<VarRef> vars;
    for (int i = 0; i < 10; ++i) {
      vars.push_back(
          env.add_variable("v" + std::to_string(i), kinds[gen() % 3], BoundSpec::absent()));
    }
    // Squares of sums with a fractional constant, so that collapsed products may cancel.
    std::vector<Expression> parts;
    for (int k = 0; k < 12; ++k) {
      // For odd seeds the constant is -0.5, which makes linear terms cancel. For a binary x with
      // bias 1, (x - 0.5)^2 = x - x + 0.25, because x*x is x, so the bias of x ends at zero. How
      // such zero entries are kept is part of what is compared.
      Expression e = Expression::constant(env, seed % 2 ? -0.5 : coef());
      for (int t = 0; t < 3; ++t) e.add_assign(term(vars[gen() % vars.size()], coef()));
      e.pow_assign(2);
      e.mul_assign_scalar(coef());
      parts.push_back(std::move(e));
    }
    // Two starting points: seeds not divisible by 3 begin with a linear target, the others with a
    // product of two variables. The additions thus meet a target without pairs as well as one that
    // already has some.
    Expression target = seed % 3 ? term(vars[0], coef()) : ops::var_mul_var(vars[1], vars[2]);
    // The copy is taken before `add_each` changes the target, so both sums start from the same
    // expression and add the same parts in the same order.
    Expression one_by_one = target;
    for (const Expression& p : parts) one_by_one.add_assign(p);
    add_each(target, parts);
    EXPECT_EQ(exact(target), exact(one_by_one));
  }
}

TEST(Substitution, RemovesManyVariablesKeepingOrderAndLookups) {
  ArcEnv env;
  std::vector<std::uint32_t> gone;
  for (int i = 0; i < 30; ++i) {
    VarRef v = env.add_variable("v" + std::to_string(i), Vtype::Binary, BoundSpec::absent());
    // Takes out indices 0, 3, 6 up to 27, ten of the thirty, so gaps appear at the front and all
    // through the middle.
    if (i % 3 == 0) gone.push_back(v.index());
  }
  ArcEnv one_by_one = env.deep_clone();
  for (std::uint32_t i : gone) one_by_one->remove_variable(i);
  remove_variables(env, gone);
  EXPECT_EQ(env_names(env), env_names(one_by_one));
  EXPECT_FALSE(env.contains_name("v3"));
  // Removal leaves the other variables with their old indices: v4 is still index 4 although v0 and
  // v3 before it are gone. Expressions that refer to the remaining variables by index stay valid
  // because of this.
  EXPECT_EQ(env.get_variable("v4").index(), 4u);
  // The counter does not go back, so a freed index is not handed out again. The name v3 is free
  // once more, but the new variable of that name gets index 30, not 3.
  EXPECT_EQ(env->next_idx(), 30u);
  EXPECT_EQ(env.add_variable("v3", Vtype::Spin, BoundSpec::absent()).index(), 30u);
  // Index 3 was removed above and the new v3 lives at index 30, so asking for 3 again is an error
  // and not a silent no-op.
  EXPECT_EQ(catch_error([&] { remove_variables(env, {3}); }).kind(),
            ErrorKind::VariableNotExisting);
}

// ---------------------------------------------------------------------------------------------
// Integer-to-binary

TEST(IntegerToBinary, WeightsSumToTheRange) {
  // The weights are powers of two as long as they fit, then whatever is left of the range. For 10
  // these are 1, 2, 4, which make 7, and a rest of 3; for 3 the powers already use up the range
  // and there is no rest. Subsets of the weights reach each whole number from 0 to the range and
  // none above it, so an expanded variable cannot leave its bounds.
  const std::map<std::uint64_t, std::vector<std::uint64_t>> cases = {
      {0, {}},
      {1, {1}},
      {2, {1, 1}},
      {3, {1, 2}},
      {4, {1, 2, 1}},
      {10, {1, 2, 4, 3}},
      {100, {1, 2, 4, 8, 16, 32, 37}},
      {(std::uint64_t{1} << 61) + 5, {}},
  };
  for (const auto& [r, expected] : cases) {
    std::vector<std::uint64_t> w = binary_weights(r);
    // The list for the huge range is left empty on purpose and is not compared; that case is
    // checked by its sum alone. At over 2^61 it lies beyond the whole numbers a double holds
    // exactly, so weights computed in doubles could miss the total.
    if (r < 1000) {
      EXPECT_EQ(w, expected) << r;
    }
    std::uint64_t total = 0;
    for (std::uint64_t x : w) total += x;
    EXPECT_EQ(total, r);
  }
}

TEST(IntegerToBinary, ExpandsEveryBoundedIntegerVariable) {
  Model m = Model::new_with_new_environment(std::nullopt, Sense::Min);
  // The expansion counts up from the lower bound: x in 2 to 5 has a range of 3 and weights 1 and
  // 2, z in -3 to 4 a range of 7 and weights 1, 2 and 4. The real y in between must come through
  // untouched.
  VarRef x = m.add_variable("x", Vtype::Integer, bounds(2, 5));
  VarRef y = m.add_variable("y", Vtype::Real, BoundSpec::absent());
  VarRef z = m.add_variable("z", Vtype::Integer, bounds(-3, 4));
  m.add_variable("unused", Vtype::Integer, bounds(0, 1));
  m.set_objective_expression(sum({term(x, 3.0), term(y)}), std::nullopt);
  m.add_to_objective(ops::var_mul_var(x, y));
  m.add_constraint(Constraint::make(sum({term(x), term(z, -1.0)}), Comparator::Le, 1.0, "c0"));

  TransformationOutcome out = IntegerToBinaryPass().run(std::move(m), AnalysisCache());
  EXPECT_EQ(out.action, ActionType::DidTransform);
  const Model& r = out.model;
  // Variables that are kept stay in front, and the new binaries follow, grouped by the variable
  // they replace in the original order. A variable no expression uses is expanded as well.
  EXPECT_EQ(env_names(r.environment),
            (std::vector<std::string>{"y", "x_b0", "x_b1", "z_b0", "z_b1", "z_b2", "unused_b0"}));
  // 3x + y + xy with x = 2 + x_b0 + 2 x_b1.
  EXPECT_EQ(show(r.objective), "6; y: 3; x_b0: 3; x_b1: 6; y*x_b0: 1; y*x_b1: 2");
  // x - z <= 1 with z = -3 + z_b0 + 2 z_b1 + 4 z_b2.
  const Constraint& c0 = r.constraints.get_checked("c0");
  // The constants of the replacements are gathered on the left, 2 - (-3) = 5, and the right side
  // stays at 1. A consumer of the constraint therefore has to take the left side's constant into
  // account.
  EXPECT_EQ(show(c0.lhs), "5; x_b0: 1; x_b1: 2; z_b0: -1; z_b1: -2; z_b2: -4");
  EXPECT_EQ(c0.rhs, 1.0);
  EXPECT_EQ(r.environment->vtype_by_name("x_b1"), Vtype::Binary);

  const auto& info = std::get<IntegerToBinaryInfo>(*out.analysis);
  // The recorded maps are what `backwards` works from: `varmap` gives the weight of each binary,
  // `offsetmap` the lower bound to add. For x the value is 2 + x_b0 + 2 x_b1.
  ASSERT_EQ(info.varmap.size(), 3u);
  EXPECT_EQ(*info.varmap.find("x")->find("x_b0"), 1u);
  EXPECT_EQ(*info.varmap.find("x")->find("x_b1"), 2u);
  EXPECT_EQ(*info.varmap.find("z")->find("z_b2"), 4u);
  EXPECT_EQ(*info.offsetmap.find("x"), 2);
  EXPECT_EQ(*info.offsetmap.find("z"), -3);
  EXPECT_EQ(*info.offsetmap.find("unused"), 0);
}

TEST(IntegerToBinary, SinglePointRangeBecomesItsConstant) {
  Model m = Model::new_with_new_environment(std::nullopt, Sense::Min);
  // With equal bounds the range is 0 and there are no weights, so x is replaced by the constant 4
  // and the objective 2x becomes 8 without variables.
  VarRef x = m.add_variable("x", Vtype::Integer, bounds(4, 4));
  m.set_objective_expression(term(x, 2.0), std::nullopt);
  TransformationOutcome out = IntegerToBinaryPass().run(std::move(m), AnalysisCache());
  EXPECT_EQ(out.action, ActionType::DidTransform);
  EXPECT_EQ(show(out.model.objective), "8");
  EXPECT_TRUE(env_names(out.model.environment).empty());

  Solution s;
  // The solution has no column that stems from x; the value 4 has to come from the recorded offset
  // alone, once per sample. The other column differs between the two rows, so that they are not
  // merged into one.
  s.add_real_column("other", std::vector<double>{1.5, 2.5});
  s.counts = {1, 1};
  Solution back =
      IntegerToBinaryPass().backwards(s, cache_with("integer-to-binary", *out.analysis));
  EXPECT_EQ(back.samples.find("x")->float_values(), (std::vector<double>{4, 4}));
}

TEST(IntegerToBinary, NothingToDoWithoutIntegerVariables) {
  Model m = Model::new_with_new_environment(std::nullopt, Sense::Min);
  VarRef b = m.add_variable("b", Vtype::Binary, BoundSpec::absent());
  m.set_objective_expression(term(b), std::nullopt);
  TransformationOutcome out = IntegerToBinaryPass().run(std::move(m), AnalysisCache());
  // An integer-free model comes back unchanged and without an analysis, so there is nothing for a
  // later translation to undo.
  EXPECT_EQ(out.action, ActionType::DidNothing);
  EXPECT_FALSE(out.analysis.has_value());
  EXPECT_EQ(show(out.model.objective), "0; b: 1");
}

TEST(IntegerToBinary, RefusesWhatItCannotExpand) {
  struct Case {
    BoundSpec spec;
    std::string text;
  };
  // Each entry is a range with no finite binary expansion, together with the exact message. Absent
  // bounds on an integer variable complain about the upper side only, so the lower side has a
  // finite default. The model itself accepts bounds of 3 to 2; it is the pass that refuses them.
  // The last range, 2e30, does not fit into the 64 bits of a weight.
  const Case cases[] = {
      {BoundSpec::absent(),
       "internal VeskModel error: 'Integer variable 'x' cannot be unbounded at upper for this "
       "pass.'"},
      {BoundSpec::of(BoundSideSpec::unbounded(), BoundSideSpec::of(3)),
       "internal VeskModel error: 'Integer variable 'x' cannot be unbounded at lower for this "
       "pass.'"},
      {BoundSpec::of(BoundSideSpec::unbounded(), BoundSideSpec::unbounded()),
       "internal VeskModel error: 'Integer variable 'x' cannot be unbounded at lower and upper "
       "for this pass.'"},
      {bounds(3, 2),
       "internal VeskModel error: 'Integer variable 'x' has an upper bound below its lower "
       "bound.'"},
      {bounds(-1e30, 1e30),
       "internal VeskModel error: 'Integer variable 'x' has a range too large for this pass.'"},
  };
  for (const Case& c : cases) {
    Model m = Model::new_with_new_environment(std::nullopt, Sense::Min);
    m.add_variable("x", Vtype::Integer, c.spec);
    EXPECT_EQ(error_text([&] { IntegerToBinaryPass().run(std::move(m), AnalysisCache()); }),
              c.text);
  }
  // The range 0 to 3 needs x_b0 and x_b1, and the second name belongs to a real variable. This
  // pass has no fallback name, unlike binary-spin, so the collision is an error.
  Model taken = Model::new_with_new_environment(std::nullopt, Sense::Min);
  taken.add_variable("x", Vtype::Integer, bounds(0, 3));
  taken.add_variable("x_b1", Vtype::Real, BoundSpec::absent());
  EXPECT_EQ(error_text([&] { IntegerToBinaryPass().run(std::move(taken), AnalysisCache()); }),
            "variable exists: x_b1");
}

TEST(IntegerToBinary, NameFreedByAnEarlierExpansionCanBeTaken) {
  // a_b0 goes first and leaves the environment, so a's first binary may take its name.
  Model m = Model::new_with_new_environment(std::nullopt, Sense::Min);
  VarRef first = m.add_variable("a_b0", Vtype::Integer, bounds(0, 1));
  VarRef second = m.add_variable("a", Vtype::Integer, bounds(0, 1));
  // Both variables have a range of 1 and thus one binary with weight 1, so the coefficients 2 and
  // 5 carry over unchanged. They tell the new a_b0, which stands for a, from the old one, which
  // now lives on as a_b0_b0.
  m.set_objective_expression(sum({term(first, 2.0), term(second, 5.0)}), std::nullopt);
  TransformationOutcome out = IntegerToBinaryPass().run(std::move(m), AnalysisCache());
  EXPECT_EQ(env_names(out.model.environment), (std::vector<std::string>{"a_b0_b0", "a_b0"}));
  EXPECT_EQ(show(out.model.objective), "0; a_b0_b0: 2; a_b0: 5");
}

TEST(IntegerToBinary, BackwardsRebuildsIntegerColumnsAndMergesSamples) {
  IntegerToBinaryInfo info;
  util::OrderedMap<std::uint64_t> xs;
  xs.insert_or_assign("x_b0", 1);
  // With weights 1 and 1 and an offset of -1, the values of x are -1, 0 and 1, and 0 can be
  // written in two ways. That makes different binary samples turn into the same integer sample.
  xs.insert_or_assign("x_b1", 1);
  info.varmap.insert_or_assign("x", xs);
  info.offsetmap.insert_or_assign("x", -1);
  const AnalysisCache cache = cache_with("integer-to-binary", info);

  Solution s;
  s.add_binary_column("x_b0", std::vector<double>{1, 0, 1});
  s.add_binary_column("y", std::vector<double>{0, 0, 0});
  s.add_binary_column("x_b1", std::vector<double>{0, 1, 1});
  s.counts = {2, 3, 4};
  s.obj_values = std::vector<double>{1.0, 1.0, 2.0};
  // The rows give x = -1+1+0 = 0, -1+0+1 = 0 and -1+1+1 = 1. The first two also agree in y, so
  // they become one sample with count 2 + 3 = 5 and the objective value of the first. The rebuilt
  // column goes to the end, after y.
  Solution back = IntegerToBinaryPass().backwards(s, cache);
  EXPECT_EQ(column_names(back), (std::vector<std::string>{"y", "x"}));
  EXPECT_EQ(back.samples.find("x")->kind(), ColKind::Integer);
  EXPECT_EQ(back.samples.find("x")->float_values(), (std::vector<double>{0, 1}));
  EXPECT_EQ(back.counts, (std::vector<std::uint64_t>{5, 4}));
  EXPECT_EQ(*back.obj_values, (std::vector<double>{1.0, 2.0}));

  // Without its entry in the cache, or with a value of another type under its key, the pass hands
  // the solution back as it is and reports no error.
  EXPECT_EQ(IntegerToBinaryPass().backwards(s, AnalysisCache()), s);
  EXPECT_EQ(IntegerToBinaryPass().backwards(s, cache_with("integer-to-binary", MaxBias{1})), s);

  // A recorded binary without a column is different: the integer value could not be computed, so
  // this is an error that names the pass and the column.
  Solution lacking;
  lacking.add_binary_column("x_b0", std::vector<double>{1});
  lacking.counts = {1};
  EXPECT_EQ(error_text([&] { IntegerToBinaryPass().backwards(lacking, cache); }),
            "error in Transformation pass 'integer-to-binary': the solution has no column for "
            "binary variable 'x_b1'");
}

// ---------------------------------------------------------------------------------------------
// Binary-spin

TEST(BinarySpin, SpinToBinaryWithTheDefaultPrefix) {
  Model m = Model::new_with_new_environment(std::nullopt, Sense::Min);
  VarRef s1 = m.add_variable("s1", Vtype::Spin, BoundSpec::absent());
  VarRef b = m.add_variable("b", Vtype::Binary, BoundSpec::absent());
  VarRef s2 = m.add_variable("s2", Vtype::Spin, BoundSpec::absent());
  m.set_objective_expression(sum({term(s1, 3.0), ops::var_mul_var(s1, s2), term(b)}), std::nullopt);
  m.add_constraint(Constraint::make(term(s2), Comparator::Ge, 0.0, "c"));

  // The first argument is the type to convert to, so spins are converted here and b is left alone.
  // Without a prefix the partner of s1 is called x_s1.
  TransformationOutcome out = BinarySpinPass(Vtype::Binary, std::nullopt).run(std::move(m), {});
  EXPECT_EQ(out.action, ActionType::DidTransform);
  EXPECT_EQ(env_names(out.model.environment), (std::vector<std::string>{"b", "x_s1", "x_s2"}));
  // 3 s1 + s1 s2 + b with s = 1 - 2x.
  EXPECT_EQ(show(out.model.objective), "4; b: 1; x_s1: -8; x_s2: -2; x_s1*x_s2: 4");
  EXPECT_EQ(show(out.model.constraints.get_checked("c").lhs), "1; x_s2: -2");
  const auto& info = std::get<BinarySpinInfo>(*out.analysis);
  EXPECT_EQ(*info.map.find("s1"), "x_s1");
  EXPECT_EQ(*info.map.find("s2"), "x_s2");
  EXPECT_EQ(info.map.size(), 2u);
  EXPECT_EQ(info.old_vtype, Vtype::Spin);
  EXPECT_EQ(info.new_vtype, Vtype::Binary);
}

TEST(BinarySpin, BinaryToSpinLeavesInvertedBinariesAlone) {
  Model m = Model::new_with_new_environment(std::nullopt, Sense::Min);
  VarRef b = m.add_variable("b", Vtype::Binary, BoundSpec::absent());
  // Inverting b adds a variable of its own, ~b, to the environment. Its type is not Binary, so
  // converting binaries to spins must skip it.
  VarRef nb = ops::var_invert(b);
  m.set_objective_expression(sum({term(b, 4.0), term(nb)}), std::nullopt);
  TransformationOutcome out = BinarySpinPass(Vtype::Spin, "q").run(std::move(m), {});
  EXPECT_EQ(env_names(out.model.environment), (std::vector<std::string>{"~b", "q_b"}));
  // Here b = (1 - q_b) / 2, so 4b becomes 2 - 2 q_b, while the term on ~b keeps its coefficient.
  // After the pass nothing ties ~b to q_b in the expression any more; they are two separate
  // variables.
  EXPECT_EQ(show(out.model.objective), "2; ~b: 1; q_b: -2");
  EXPECT_EQ(std::get<BinarySpinInfo>(*out.analysis).map.size(), 1u);
}

TEST(BinarySpin, TakenNameGetsTheShortIdentifierOfTheIndex) {
  Model m = Model::new_with_new_environment(std::nullopt, Sense::Min);
  m.add_variable("x_s1", Vtype::Binary, BoundSpec::absent());
  VarRef s1 = m.add_variable("s1", Vtype::Spin, BoundSpec::absent());
  m.set_objective_expression(term(s1), std::nullopt);
  TransformationOutcome out = BinarySpinPass(Vtype::Binary, std::nullopt).run(std::move(m), {});
  // The suffix encodes the index of the variable being converted: s1 was added second and has
  // index 1. It does not depend on the variable that holds the wanted name, which has index 0
  // here.
  const std::uint64_t one[1] = {1};
  const std::string expected = "x_s1_" + util::sqids_encode(one);
  EXPECT_EQ(*std::get<BinarySpinInfo>(*out.analysis).map.find("s1"), expected);
  EXPECT_TRUE(out.model.environment.contains_name(expected));
}

TEST(BinarySpin, FallbackNameFreedByAnEarlierConversionCanBeTaken) {
  // a's fallback name is the name of the first variable, which is converted and gone by the
  // time a's partner is created.
  const std::uint64_t two[1] = {2};
  const std::string fallback = "x_a_" + util::sqids_encode(two);
  Model m = Model::new_with_new_environment(std::nullopt, Sense::Min);
  VarRef first = m.add_variable(fallback, Vtype::Spin, BoundSpec::absent());
  m.add_variable("x_a", Vtype::Spin, BoundSpec::absent());
  VarRef a = m.add_variable("a", Vtype::Spin, BoundSpec::absent());
  m.set_objective_expression(sum({term(first, 2.0), term(a, 3.0)}), std::nullopt);
  TransformationOutcome out = BinarySpinPass(Vtype::Binary, std::nullopt).run(std::move(m), {});
  // The variable x_a is a spin and is converted before a, yet its name still counts as taken when
  // the name for a is chosen. The fallback, in contrast, can be used although a variable of that
  // name was there at the start.
  EXPECT_EQ(*std::get<BinarySpinInfo>(*out.analysis).map.find("a"), fallback);
  EXPECT_EQ(env_names(out.model.environment),
            (std::vector<std::string>{"x_" + fallback, "x_x_a", fallback}));
  // With s = 1 - 2x, 2 first + 3 a becomes 2 - 4 x_first + 3 - 6 x_a, so the coefficients -4 and
  // -6 show which partner belongs to which variable.
  EXPECT_EQ(show(out.model.objective), "5; x_" + fallback + ": -4; " + fallback + ": -6");
}

TEST(BinarySpin, NothingOfTheSourceTypeAndUnsupportedTargets) {
  Model m = Model::new_with_new_environment(std::nullopt, Sense::Min);
  m.add_variable("b", Vtype::Binary, BoundSpec::absent());
  // The target is Binary and the model has no spin, so there is nothing to convert and no analysis
  // is recorded.
  TransformationOutcome out = BinarySpinPass(Vtype::Binary, "p").run(m.deep_clone(), {});
  EXPECT_EQ(out.action, ActionType::DidNothing);
  EXPECT_FALSE(out.analysis.has_value());
  for (Vtype t : {Vtype::Integer, Vtype::Real, Vtype::InvertedBinary}) {
    EXPECT_EQ(error_text([&] { BinarySpinPass(t, std::nullopt).run(m.deep_clone(), {}); }),
              "error in Transformation pass 'binary-spin': Vtype '" + std::string(vtype_text(t)) +
                  "' not supported.");
  }
  // The fallback name is not checked again; its collision comes out through the pass.
  Model clash = Model::new_with_new_environment(std::nullopt, Sense::Min);
  clash.add_variable("x_s", Vtype::Real, BoundSpec::absent());
  // s gets index 1, so its fallback is x_s_<id of 1>; make that taken too.
  const std::uint64_t two[1] = {1};
  clash.add_variable("s", Vtype::Spin, BoundSpec::absent());
  clash.add_variable("x_s_" + util::sqids_encode(two), Vtype::Real, BoundSpec::absent());
  EXPECT_EQ(error_text([&] { BinarySpinPass(Vtype::Binary, std::nullopt).run(clash, {}); }),
            "error in Transformation pass 'binary-spin': variable exists: x_s_" +
                util::sqids_encode(two));
}

TEST(BinarySpin, BackwardsRebuildsTheOldColumns) {
  BinarySpinInfo info;
  info.map.insert_or_assign("s1", "x_s1");
  info.map.insert_or_assign("s2", "x_s2");
  info.old_vtype = Vtype::Spin;
  info.new_vtype = Vtype::Binary;
  const AnalysisCache cache = cache_with("binary-spin", info);
  Solution s;
  s.add_binary_column("x_s1", std::vector<double>{1, 0});
  s.add_real_column("r", std::vector<double>{0.5, 0.5});
  s.add_real_column("x_s2", std::vector<double>{1, 0});  // not binary: dropped, s2 not made
  s.counts = {1, 1};
  // Spins are rebuilt as s = 1 - 2x, so 1 becomes -1 and 0 becomes 1. The converted column leaves
  // the solution and s1 is added after the columns that stay.
  Solution back = BinarySpinPass(Vtype::Binary, std::nullopt).backwards(s, cache);
  EXPECT_EQ(column_names(back), (std::vector<std::string>{"r", "s1"}));
  EXPECT_EQ(back.samples.find("s1")->kind(), ColKind::Spin);
  EXPECT_EQ(back.samples.find("s1")->float_values(), (std::vector<double>{-1, 1}));

  BinarySpinInfo to_spin;
  to_spin.map.insert_or_assign("b", "s_b");
  to_spin.old_vtype = Vtype::Binary;
  to_spin.new_vtype = Vtype::Spin;
  Solution t;
  t.add_spin_column("s_b", std::vector<double>{-1, 1});
  t.counts = {1, 1};
  // The way back from spins is b = (1 - s) / 2, so -1 becomes 1 and 1 becomes 0. Both directions
  // use the same pairing as the forward pass; a different sign convention in either would swap the
  // values without any error.
  Solution tb =
      BinarySpinPass(Vtype::Spin, std::nullopt).backwards(t, cache_with("binary-spin", to_spin));
  EXPECT_EQ(tb.samples.find("b")->kind(), ColKind::Binary);
  EXPECT_EQ(tb.samples.find("b")->float_values(), (std::vector<double>{1, 0}));
  EXPECT_EQ(BinarySpinPass(Vtype::Spin, std::nullopt).backwards(t, AnalysisCache()), t);
}

// ---------------------------------------------------------------------------------------------
// Inequality passes and the minimum values

TEST(GeToLe, TurnsGreaterOrEqualConstraints) {
  Model m = Model::new_with_new_environment(std::nullopt, Sense::Min);
  VarRef x = m.add_variable("x", Vtype::Binary, BoundSpec::absent());
  VarRef y = m.add_variable("y", Vtype::Binary, BoundSpec::absent());
  m.add_constraint(Constraint::make(term(x), Comparator::Le, 1.0, "le"));
  m.add_constraint(Constraint::make(sum({term(x), term(y, 2.0)}), Comparator::Ge, 3.0, "ge"));
  m.add_constraint(Constraint::make(term(y), Comparator::Ge, 0.0, "zero"));
  // Both sides are multiplied by -1, so x + 2y >= 3 becomes -x - 2y <= -3. The constant 0 turns
  // into -0 on the way, hence the "-0" in the expected text. Constraints keep their position and
  // name, and le is not touched.
  TransformationOutcome out = GeToLeConstraintsPass().run(m.deep_clone(), {});
  EXPECT_EQ(out.action, ActionType::DidTransform);
  EXPECT_FALSE(out.analysis.has_value());
  const ConstraintCollection& cs = out.model.constraints;
  EXPECT_EQ(cs.entries()[0].key, "le");
  EXPECT_EQ(show(cs.get_checked("ge").lhs), "-0; x: -1; y: -2");
  EXPECT_EQ(cs.get_checked("ge").rhs, -3.0);
  EXPECT_EQ(cs.get_checked("ge").comparator, Comparator::Le);
  // A comparison with 0.0 would accept either zero, so the sign is checked on its own.
  EXPECT_TRUE(std::signbit(cs.get_checked("zero").rhs));
  EXPECT_EQ(show(cs.get_checked("le").lhs), "0; x: 1");

  // A second run finds no >= constraint and does nothing. The variables are the same before and
  // after the pass, so solutions need no translation and no analysis is kept.
  TransformationOutcome again = GeToLeConstraintsPass().run(std::move(out.model), {});
  EXPECT_EQ(again.action, ActionType::DidNothing);
  Solution s;
  s.add_binary_column("x", std::vector<double>{1});
  EXPECT_EQ(GeToLeConstraintsPass().backwards(s, {}), s);
}

TEST(MinValue, SumsTheNegativeCoefficients) {
  Model m = Model::new_with_new_environment(std::nullopt, Sense::Min);
  VarRef x = m.add_variable("x", Vtype::Binary, BoundSpec::absent());
  VarRef y = m.add_variable("y", Vtype::Binary, BoundSpec::absent());
  VarRef z = m.add_variable("z", Vtype::Binary, BoundSpec::absent());
  VarRef w = m.add_variable("w", Vtype::Binary, BoundSpec::absent());
  m.add_constraint(Constraint::make(sum({term(x, 3.0), term(y, -2.0), term(z, 4.0), term(w, -1.0)}),
                                    Comparator::Le, 1.0, "mixed"));
  m.add_constraint(Constraint::make(sum({term(x), term(y)}), Comparator::Eq, 1.0, "positive"));
  Expression q = ops::var_mul_var(x, y);
  q.mul_assign_scalar(-5.0);
  m.add_constraint(Constraint::make(q, Comparator::Ge, -2.0, "quadratic"));
  // For binaries the smallest value takes the variables with negative coefficients as 1 and the
  // rest as 0: mixed gives -2 - 1 = -3, and -5xy gives -5. Neither the comparator nor the right
  // side matters, so equalities and >= constraints get an entry as well.
  std::optional<AnalysisValue> v = MinValueForConstraintAnalysis().run(m, {});
  const auto& vals = std::get<MinConstraintValues>(*v).vals;
  ASSERT_EQ(vals.size(), 3u);
  EXPECT_EQ(vals.entry(0).first, "mixed");
  EXPECT_EQ(*vals.find("mixed"), -3.0);
  EXPECT_EQ(*vals.find("positive"), 0.0);
  // A left side without negative terms has a minimum of -0.0, not 0.0. The comparison above cannot
  // tell them apart, and the sign reaches the lower bound of the slack in le-to-eq.
  EXPECT_TRUE(std::signbit(*vals.find("positive")));
  EXPECT_EQ(*vals.find("quadratic"), -5.0);
}

// Integer, spin and real variables count with the bound their coefficient pulls towards; a
// bound taken for 0 or 1 would cut feasible points off the slack of le-to-eq.
TEST(MinValue, CountsEachTermOverItsVariablesBounds) {
  Model m = Model::new_with_new_environment(std::nullopt, Sense::Min);
  VarRef b = m.add_variable("b", Vtype::Binary, BoundSpec::absent());
  VarRef s = m.add_variable("s", Vtype::Spin, BoundSpec::absent());
  VarRef i = m.add_variable("i", Vtype::Integer,
                            BoundSpec::of(BoundSideSpec::of(-2.0), BoundSideSpec::of(3.0)));
  VarRef j = m.add_variable("j", Vtype::Integer,
                            BoundSpec::of(BoundSideSpec::of(1.0), BoundSideSpec::of(4.0)));
  VarRef r = m.add_variable("r", Vtype::Real, BoundSpec::absent());  // 0 to unbounded
  struct Case {
    const char* name;
    Expression lhs;
    double min;
  };
  // A term counts with its smallest value over the bounds, but with no more than 0: j is at least
  // 1, yet contributes 0. The recorded value may thus lie below the true minimum, which only makes
  // a slack range wider. For products the corners decide: i*j over -2 to 3 and 1 to 4 gives -2,
  // -8, 3 and 12, so -8.
  Case cases[] = {
      {"int_neg", term(i, -1.0), -3.0},                    // -i at i = 3
      {"int_pos", term(i, 2.0), -4.0},                     // 2i at i = -2
      {"int_above_zero", term(j, 1.0), 0.0},               // 1 <= j: nothing negative
      {"spin", sum({term(s, 2.0), term(b, -1.0)}), -3.0},  // 2s at s = -1, then -b
      {"int_times_int", ops::var_mul_var(i, j), -8.0},     // i*j at (-2, 4)
      {"spin_times_int",
       [&] {
         Expression e = ops::var_mul_var(s, j);
         e.mul_assign_scalar(-1.0);
         return e;
       }(),
       -4.0},
      {"real_pos", term(r, 1.0), 0.0},
      {"real_neg", term(r, -1.0), -std::numeric_limits<double>::infinity()},
  };
  // The right side of 5 is the same in all cases and has no influence on the recorded minima.
  for (Case& c : cases) m.add_constraint(Constraint::make(c.lhs, Comparator::Le, 5.0, c.name));
  std::optional<AnalysisValue> v = MinValueForConstraintAnalysis().run(m, {});
  const auto& vals = std::get<MinConstraintValues>(*v).vals;
  for (const Case& c : cases) {
    EXPECT_EQ(*vals.find(c.name), c.min) << c.name;
    if (c.min == 0.0) {
      EXPECT_TRUE(std::signbit(*vals.find(c.name))) << c.name;
    }
  }
}

// The model has to be declared before x and y, because members are initialised in the order of
// their declaration and both variables are added to it.
struct LeToEqFixture {
  Model model = Model::new_with_new_environment(std::nullopt, Sense::Min);
  VarRef x = model.add_variable("x", Vtype::Binary, BoundSpec::absent());
  VarRef y = model.add_variable("y", Vtype::Binary, BoundSpec::absent());

  AnalysisCache minima() const {
    // Runs the real analysis on the model as it is at the time of the call. Tests have to add
    // their constraints first, or the cache would lack their entries.
    return cache_with("min-value-for-constraint", *MinValueForConstraintAnalysis().run(model, {}));
  }
};

TEST(LeToEq, AddsIntegerSlackVariables) {
  LeToEqFixture f;
  f.model.add_constraint(Constraint::make(sum({term(f.x), term(f.y)}), Comparator::Le, 1.0, "c0"));
  f.model.add_constraint(Constraint::make(term(f.x), Comparator::Eq, 1.0, "eq"));
  f.model.add_constraint(Constraint::make(term(f.x, -1.0), Comparator::Le, -2.0, "c1"));
  // A constraint lhs <= rhs becomes lhs - slack == 0, with the slack between the recorded minimum
  // and the right side. For x + y <= 1 that is 0 to 1: the slack takes the value of the left side,
  // so a left side of 2 has no matching slack. The old right side lives on as the upper bound of
  // the slack.
  TransformationOutcome out = LeToEqConstraintsPass().run(f.model.deep_clone(), f.minima());
  EXPECT_EQ(out.action, ActionType::DidTransform);
  EXPECT_EQ(std::get<Names>(*out.analysis).names,
            (std::vector<std::string>{"slack_c0", "slack_c1"}));
  const Model& r = out.model;
  const Constraint& c0 = r.constraints.get_checked("c0");
  EXPECT_EQ(show(c0.lhs), "0; x: 1; y: 1; slack_c0: -1");
  EXPECT_EQ(c0.comparator, Comparator::Eq);
  EXPECT_EQ(c0.rhs, 0.0);
  const VarRef slack = r.get_variable("slack_c0");
  EXPECT_EQ(slack.vtype(), Vtype::Integer);
  // The lower bound is taken over from the recorded minimum with its sign, so it is -0.0 here.
  EXPECT_TRUE(std::signbit(slack.bounds().lower.value));
  EXPECT_EQ(slack.bounds().upper.value, 1.0);
  // The recorded minimum may exceed the right side; the pass does not compare them.
  EXPECT_EQ(r.get_variable("slack_c1").bounds().lower.value, -1.0);
  EXPECT_EQ(r.get_variable("slack_c1").bounds().upper.value, -2.0);
  EXPECT_EQ(r.constraints.get_checked("eq").comparator, Comparator::Eq);
}

TEST(LeToEq, TakenSlackNameFallsBackToTheShortIdentifier) {
  LeToEqFixture f;
  VarRef taken = f.model.add_variable("slack_c0", Vtype::Real, BoundSpec::absent());
  f.model.add_constraint(Constraint::make(term(f.x), Comparator::Le, 1.0, "c0"));
  TransformationOutcome out = LeToEqConstraintsPass().run(f.model.deep_clone(), f.minima());
  // The suffix encodes the index of the variable that already holds the wanted name, not that of
  // the constraint or of the new slack. In binary-spin it is the index of the variable being
  // converted.
  const std::uint64_t idx[1] = {taken.index()};
  EXPECT_EQ(std::get<Names>(*out.analysis).names,
            (std::vector<std::string>{"slack_c0_" + util::sqids_encode(idx)}));
}

TEST(LeToEq, NothingToDoAndErrors) {
  LeToEqFixture f;
  f.model.add_constraint(Constraint::make(term(f.x), Comparator::Eq, 1.0, "eq"));
  TransformationOutcome out = LeToEqConstraintsPass().run(f.model.deep_clone(), f.minima());
  EXPECT_EQ(out.action, ActionType::DidNothing);
  // Even when it does nothing this pass records an analysis, an empty list of names, where
  // integer-to-binary and binary-spin record none.
  EXPECT_TRUE(std::get<Names>(*out.analysis).names.empty());

  f.model.add_constraint(Constraint::make(term(f.y), Comparator::Le, 2.5, "half"));
  // A missing cache entry and one of the wrong type give the same message. The forward run is
  // strict here, because without the minimum no lower bound for the slack can be given.
  EXPECT_EQ(error_text([&] { LeToEqConstraintsPass().run(f.model.deep_clone(), {}); }),
            "internal VeskModel error: 'required cache does not exist or is malformed.'");
  EXPECT_EQ(error_text([&] {
              LeToEqConstraintsPass().run(f.model.deep_clone(),
                                          cache_with("min-value-for-constraint", MaxBias{0}));
            }),
            "internal VeskModel error: 'required cache does not exist or is malformed.'");
  MinConstraintValues partial;
  // This cache has the right type but covers eq only, so the error names the constraint whose
  // minimum is absent.
  partial.vals.insert_or_assign("eq", 0.0);
  EXPECT_EQ(error_text([&] {
              LeToEqConstraintsPass().run(f.model.deep_clone(),
                                          cache_with("min-value-for-constraint", partial));
            }),
            "no constraint for key: cache does not contain an entry for constraint 'half'");
  // The slack is an integer variable, and 2.5 is no valid bound for one, so the constraint is
  // refused and not rounded.
  EXPECT_EQ(
      catch_error([&] { LeToEqConstraintsPass().run(f.model.deep_clone(), f.minima()); }).kind(),
      ErrorKind::InvalidBounds);
}

// A left side unbounded below gets a slack unbounded below, not a bound that cuts it off.
TEST(LeToEq, SlackOfALeftSideUnboundedBelow) {
  LeToEqFixture f;
  VarRef r = f.model.add_variable("r", Vtype::Real, BoundSpec::absent());
  // The real r runs from 0 upwards without limit, so the recorded minimum of -r is minus infinity.
  // The pass turns that into an open lower side, while the right side of 5 still becomes the upper
  // bound.
  f.model.add_constraint(Constraint::make(term(r, -1.0), Comparator::Le, 5.0, "c"));
  TransformationOutcome out = LeToEqConstraintsPass().run(f.model.deep_clone(), f.minima());
  const Bounds b = out.model.get_variable("slack_c").bounds();
  EXPECT_TRUE(b.lower.is_unbounded());
  EXPECT_EQ(b.upper, Bound::of(5.0));
}

TEST(LeToEq, BackwardsDropsSlackColumnsAndMerges) {
  Solution s;
  s.add_binary_column("x", std::vector<double>{1, 1, 0});
  s.add_integer_column("slack_c0", std::vector<double>{0, 1, 0});
  s.counts = {1, 2, 3};
  // A recorded name without a column in the solution is skipped, unlike a missing binary column in
  // integer-to-binary: slack columns are dropped, and no value has to be computed from them.
  Names names{{"slack_c0", "never_made"}};
  // Without the slack the first two rows are both x = 1, so they merge with count 1 + 2 = 3. The
  // third row stays on its own with its count of 3.
  Solution back = LeToEqConstraintsPass().backwards(s, cache_with("le-to-eq-constraints", names));
  EXPECT_EQ(column_names(back), (std::vector<std::string>{"x"}));
  EXPECT_EQ(back.samples.find("x")->float_values(), (std::vector<double>{1, 0}));
  EXPECT_EQ(back.counts, (std::vector<std::uint64_t>{3, 3}));
  EXPECT_EQ(LeToEqConstraintsPass().backwards(s, AnalysisCache()), s);
}

// ---------------------------------------------------------------------------------------------
// Max bias and the equality penalty

TEST(MaxBias, LargestAbsoluteCoefficientWithoutTheConstant) {
  ArcEnv env;
  VarRef x = env.add_variable("x", Vtype::Binary, BoundSpec::absent());
  VarRef y = env.add_variable("y", Vtype::Binary, BoundSpec::absent());
  env.add_variable("z", Vtype::Binary, BoundSpec::absent());
  Expression e = sum({term(x, 3.0), term(y, -7.0), ops::var_mul_var(x, y)});
  // The pair is set to 2 by hand and the constant to 5, so each store has its own magnitude; the
  // maximum of 7 comes from the linear -7 and its sign is dropped.
  e.quadratic->entry(0, 1) = 2.0;
  e.offset = 5.0;
  EXPECT_EQ(max_bias(e), 7.0);
  EXPECT_EQ(max_bias(Expression::constant(env, -9.0)), 0.0);
  // A NaN must not win or poison the maximum, so the other bias decides the result even though the
  // NaN comes first.
  Expression nan = sum({term(x, std::nan("")), term(y, -1.5)});
  EXPECT_EQ(max_bias(nan), 1.5);
  Expression high(env);
  high.higher_order.emplace();
  const std::uint32_t key[3] = {0, 1, 2};
  high.higher_order->add(key, -8.0);
  // The key with index 1 twice has to stay an entry of its own. Folded into the key 0, 1, 2 it
  // would cancel the -8 there, and the maximum would be 0.
  high.higher_order->add(std::vector<std::uint32_t>{0, 1, 1, 2}, 8.0);
  EXPECT_EQ(max_bias(high), 8.0);
  Model m = Model::new_with_new_environment(std::nullopt, Sense::Min);
  EXPECT_EQ(std::get<MaxBias>(*MaxBiasAnalysis().run(m, {})).val, 0.0);
}

TEST(EqualityPenalty, MovesEqualitiesIntoTheObjective) {
  Model m = Model::new_with_new_environment(std::nullopt, Sense::Min);
  VarRef x = m.add_variable("x", Vtype::Binary, BoundSpec::absent());
  VarRef y = m.add_variable("y", Vtype::Binary, BoundSpec::absent());
  m.set_objective_expression(term(x, 1.0), std::nullopt);
  m.add_constraint(Constraint::make(sum({term(x), term(y)}), Comparator::Eq, 1.0, "c"));
  // The weight of a penalty is the scaling times the largest bias of the objective, here 2 * 7 =
  // 14. The maximum is read from the cache and not recomputed, which is why 7 works although the
  // objective is just x.
  TransformationOutcome out = EqualityConstraintsToQuadraticPenalty(2.0).run(
      m.deep_clone(), cache_with("max-bias", MaxBias{7.0}));
  EXPECT_EQ(out.action, ActionType::DidTransform);
  EXPECT_TRUE(out.model.constraints.empty());
  // x + 14 (x + y - 1)^2 = x + 14 (-x - y + 2xy + 1) over binaries.
  EXPECT_EQ(show(out.model.objective), "14; x: -13; y: -14; x*y: 28");

  // A largest bias of 0 would wipe out the penalties, so it counts as 1. The weight is then 3 * 1,
  // and x gets 1 - 3 = -2.
  TransformationOutcome zero = EqualityConstraintsToQuadraticPenalty(3.0).run(
      m.deep_clone(), cache_with("max-bias", MaxBias{0.0}));
  EXPECT_EQ(show(zero.model.objective), "3; x: -2; y: -3; x*y: 6");

  Model none = Model::new_with_new_environment(std::nullopt, Sense::Min);
  EXPECT_EQ(EqualityConstraintsToQuadraticPenalty(1.0)
                .run(none, cache_with("max-bias", MaxBias{1}))
                .action,
            ActionType::DidNothing);
}

TEST(EqualityPenalty, Errors) {
  Model m = Model::new_with_new_environment(std::nullopt, Sense::Min);
  VarRef x = m.add_variable("x", Vtype::Binary, BoundSpec::absent());
  m.add_constraint(Constraint::make(term(x), Comparator::Eq, 1.0, "eq"));
  m.add_constraint(Constraint::make(term(x), Comparator::Le, 1.0, "le"));
  // The model holds a <= constraint as well, but the missing cache entry is reported first. The
  // inequality is found once the entry is there, as the next check shows.
  EXPECT_EQ(error_text([&] { EqualityConstraintsToQuadraticPenalty(1.0).run(m.deep_clone(), {}); }),
            "internal VeskModel error: 'expected cache entry 'max-bias' missing, requires "
            "'MaxBiasAnalysis' to be executed first.'");
  EXPECT_EQ(error_text([&] {
              EqualityConstraintsToQuadraticPenalty(1.0).run(m.deep_clone(),
                                                             cache_with("max-bias", MaxBias{1}));
            }),
            "internal VeskModel error: 'cannot move inequality constraints to objective. "
            "Transform inequality constraints to equality constraints using the "
            "'GeToLeConstraintsPass' and the 'LeToEqConstraintsPass' first.'");
}

// Every stored entry with the exact bits of its coefficient (any NaN as "nan": its sign is the
// compiler's choice of operand order), the stores' presence and every owner of the quadratic
// store, partners or not.
std::string exact_layout(const Expression& e) {
  // Stricter than `exact` about structure: an empty quadratic store differs from an absent one,
  // and an owner without partners is listed. It is looser about NaN, and of the higher-order store
  // it records the presence alone.
  auto bits = [](double v) { return hex_bits(v, true); };
  std::string out = "o" + bits(e.offset);
  for (const OneVarTerm& t : e.linear.biases()) {
    out += " l" + std::to_string(t.idx) + ":" + bits(t.bias);
  }
  out += e.quadratic ? " Q" : " -";
  if (e.quadratic) {
    for (const TwoVarTerm& t : e.quadratic->adj()) {
      out += " o" + std::to_string(t.idx);
      for (const OneVarTerm& p : t.neighborhood.terms) {
        out += " q" + std::to_string(p.idx) + ":" + bits(p.bias);
      }
    }
  }
  out += e.higher_order ? " H" : " -";
  return out;
}

// Biases over many magnitudes and both signs, with zeros, repeats and now and then a value
// that overflows or underflows once squared and weighted, an infinity or a NaN.
double random_bias(std::mt19937& gen) {
  // Ten of the forty draws are special values; the other thirty give an ordinary number of either
  // sign between 2^-60 and 2^61.
  switch (gen() % 40) {
    case 0:
      return 0.0;
    case 1:
      return -0.0;
    case 2:
      return 1.0;
    case 3:
      // From 2^500 to 2^539. Squares pass the largest double once the exponent reaches 512, so
      // some of these overflow to infinity and some do not.
      return std::ldexp(1.0, static_cast<int>(gen() % 40) + 500);
    case 4:
    case 5:
    case 6:
      // The counterpart at the small end, -2^-500 to -2^-539. Their squares go down to 2^-1078,
      // past the smallest denormal 2^-1074, so some become denormal and some zero.
      return -std::ldexp(1.0, -static_cast<int>(gen() % 40) - 500);
    case 7:
      return std::numeric_limits<double>::denorm_min() * static_cast<double>(gen() % 9);
    case 8:
      return gen() % 2 ? std::numeric_limits<double>::infinity()
                       : -std::numeric_limits<double>::infinity();
    case 9:
      return std::numeric_limits<double>::quiet_NaN();
    default: {
      // The division by 1000003 fills the whole mantissa, so sums of these values round and a
      // changed order of additions becomes visible.
      const double mantissa = 1.0 + static_cast<double>(gen() % 1000003) / 1000003.0;
      const double v = std::ldexp(mantissa, static_cast<int>(gen() % 121) - 60);
      return gen() % 2 ? v : -v;
    }
  }
}

// Each penalty added to the objective on its own, in constraint order.
Expression penalties_one_by_one(const Model& m, double w) {
  // The plain reference for the pass: for each constraint, (lhs - rhs)^2 times the weight is built
  // as an expression and added to a copy of the objective. The constraint order matters, because
  // floating-point sums depend on the order of their terms.
  Expression out = m.objective;
  for (const ConstraintEntry& entry : m.constraints.entries()) {
    Expression p = entry.constraint.lhs.subtract_scalar(entry.constraint.rhs);
    p.pow_assign(2);
    p.mul_assign_scalar(w);
    out.add_assign(p);
  }
  return out;
}

TEST(EqualityPenalty, MatchesAddingEachPenaltyBitForBit) {
  // The weight is picked by seed modulo 9. The list covers zero, a negative value, NaN, and sizes
  // at which products with the squares overflow or sink into denormals or zero.
  const double weights[] = {
      1.0, 3.7, 0.0, 1e-300, 1e300, -2.5, 5e-324, 1e-310, std::numeric_limits<double>::quiet_NaN()};
  for (unsigned seed = 1; seed <= 300; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 gen(seed);
    Model m = Model::new_with_new_environment(std::nullopt, Sense::Min);
    const Vtype kinds[] = {Vtype::Binary, Vtype::Binary, Vtype::Spin, Vtype::Integer, Vtype::Real};
    std::vector<VarRef> vars;
    const int n = 3 + static_cast<int>(gen() % 14);
    for (int i = 0; i < n; ++i) {
      const Vtype t = seed % 4 == 0 ? Vtype::Binary : kinds[gen() % 5];
      vars.push_back(m.add_variable("v" + std::to_string(i), t,
                                    t == Vtype::Integer ? bounds(-3, 3) : BoundSpec::absent()));
    }
    // Inverted partners of some binaries share left sides with them.
    if (seed % 3 == 0) {
      // The loop stops at the original n although `vars` grows inside it, so inverted partners are
      // not themselves visited.
      for (int i = 0; i < n; ++i) {
        if (vars[i].vtype() == Vtype::Binary && gen() % 2) vars.push_back(ops::var_invert(vars[i]));
      }
    }
    auto pick = [&] { return vars[gen() % vars.size()]; };
    // An objective without a quadratic store, with an empty one, or with pairs (zero ones too).
    Expression obj(m.environment);
    obj.offset = random_bias(gen);
    for (int k = 0; k < n; ++k) obj.linear.add(pick().index(), random_bias(gen));
    // Seeds divisible by 4 have no quadratic store, those with remainder 1 an empty one, and the
    // rest one with up to 2n pairs. The owner added last may have no partners, and the layout
    // comparison requires that it is kept as the reference keeps it.
    switch (seed % 4) {
      case 0:
        break;
      case 1:
        obj.quadratic.emplace();
        break;
      default:
        obj.quadratic.emplace();
        for (int k = 0; k < 2 * n; ++k) {
          obj.quadratic->set_entry(pick().index(), pick().index(), random_bias(gen));
        }
        obj.quadratic->add_owner(pick().index());
    }
    m.set_objective_expression(std::move(obj), std::nullopt);
    const int num_constraints = 1 + static_cast<int>(gen() % (seed % 2 ? 8 : 16));
    for (int c = 0; c < num_constraints; ++c) {
      Expression lhs = Expression::constant(m.environment, seed % 5 ? random_bias(gen) : 0.0);
      // Zero terms are possible, so some left sides are constants and their penalty changes only
      // the constant of the objective.
      const int terms = static_cast<int>(gen() % 7);
      for (int k = 0; k < terms; ++k) lhs.linear.add(pick().index(), random_bias(gen));
      // A pair cancelled to zero, or a left side that stays quadratic (the general path).
      if (gen() % 6 == 0) {
        VarRef v = pick();
        lhs.add_assign(ops::var_mul_scalar(v, 2.0));
        lhs.add_assign(ops::var_mul_scalar(v, -2.0));
      }
      // A product on the left gives a square that can go beyond degree 2, so this case also checks
      // whether a higher-order store is present in the result.
      if (seed % 7 == 0 && c == 0) lhs.add_assign(ops::var_mul_var(pick(), pick()));
      m.add_constraint(Constraint::make(std::move(lhs), Comparator::Eq, random_bias(gen),
                                        "c" + std::to_string(c)));
    }
    // Seeds divisible by 9 force the largest bias to zero, which tests its replacement by 1. Other
    // seeds can give infinity or NaN here, and these go into the weight as they are.
    const double max_bias_value = seed % 9 == 0 ? 0.0 : std::fabs(random_bias(gen));
    const double scaling = weights[seed % std::size(weights)];
    const double m_used = max_bias_value == 0.0 ? 1.0 : max_bias_value;
    // The reference is given the finished product of the two factors. Multiplying the squares by
    // one factor after the other could round differently and would no longer be a bitwise
    // reference.
    const Expression want = penalties_one_by_one(m, m_used * scaling);
    TransformationOutcome out = EqualityConstraintsToQuadraticPenalty(scaling).run(
        m.deep_clone(), cache_with("max-bias", MaxBias{max_bias_value}));
    EXPECT_EQ(exact_layout(out.model.objective), exact_layout(want));
    EXPECT_TRUE(out.model.constraints.empty());
  }
}

TEST(EqualityPenalty, OverlappingOneHotRowsAndColumns) {
  // Every variable in two constraints, pairs shared by several squares and the objective.
  Model m = Model::new_with_new_environment(std::nullopt, Sense::Min);
  const int n = 6;
  std::vector<VarRef> x;
  for (int i = 0; i < n * n; ++i) {
    x.push_back(m.add_variable("x" + std::to_string(i), Vtype::Binary, BoundSpec::absent()));
  }
  std::mt19937 gen(3);
  Expression obj(m.environment);
  obj.quadratic.emplace();
  for (int k = 0; k < 3 * n * n; ++k) {
    obj.quadratic->add_entry(x[gen() % x.size()].index(), x[gen() % x.size()].index(),
                             random_bias(gen));
  }
  m.set_objective_expression(std::move(obj), std::nullopt);
  // Each variable lies in one row, one column and one wrapped diagonal, so three squares add to
  // its linear bias. For r = 1 the diagonal holds x1, x8, x15, x22, x29 and x30. Two different
  // cells share at most one of these lines, so a pair gets its bias from at most one square and
  // the objective.
  for (int r = 0; r < n; ++r) {
    Expression row(m.environment), col(m.environment), diag(m.environment);
    for (int t = 0; t < n; ++t) {
      row.linear.add(x[r * n + t].index(), random_bias(gen));
      col.linear.add(x[t * n + r].index(), random_bias(gen));
      diag.linear.add(x[t * n + (t + r) % n].index(), 1.0);
    }
    m.add_constraint(
        Constraint::make(std::move(row), Comparator::Eq, 1.0, "r" + std::to_string(r)));
    m.add_constraint(
        Constraint::make(std::move(col), Comparator::Eq, 1.0, "c" + std::to_string(r)));
    m.add_constraint(
        Constraint::make(std::move(diag), Comparator::Eq, 1.0, "d" + std::to_string(r)));
  }
  const Expression want = penalties_one_by_one(m, 0.75);
  TransformationOutcome out = EqualityConstraintsToQuadraticPenalty(0.75).run(
      m.deep_clone(), cache_with("max-bias", MaxBias{1.0}));
  EXPECT_EQ(exact_layout(out.model.objective), exact_layout(want));
}

// ---------------------------------------------------------------------------------------------
// Change-sense and the specs analyses

TEST(ChangeSense, NegatesTheObjectiveAndTheObjectiveValues) {
  Model m = Model::new_with_new_environment(std::nullopt, Sense::Max);
  VarRef x = m.add_variable("x", Vtype::Binary, BoundSpec::absent());
  m.set_objective_expression(term(x, 3.0).subtract_scalar(2.0), std::nullopt);
  m.add_constraint(Constraint::make(term(x), Comparator::Le, 1.0, "c"));
  // The whole objective is negated, its constant too: 3x - 2 to be maximised becomes -3x + 2 to be
  // minimised. Constraints do not depend on the sense and stay as they are.
  TransformationOutcome out = ChangeSensePass(Sense::Min).run(m.deep_clone(), {});
  EXPECT_EQ(out.action, ActionType::DidTransform);
  EXPECT_EQ(out.model.sense, Sense::Min);
  EXPECT_EQ(show(out.model.objective), "2; x: -3");
  EXPECT_EQ(show(out.model.constraints.get_checked("c").lhs), "0; x: 1");
  TransformationOutcome same = ChangeSensePass(Sense::Max).run(m.deep_clone(), {});
  EXPECT_EQ(same.action, ActionType::DidNothing);
  EXPECT_EQ(show(same.model.objective), "-2; x: 3");

  Solution s(Sense::Min);
  s.add_binary_column("x", std::vector<double>{0, 1});
  s.obj_values = std::vector<double>{1.5, -4.0};
  // The way back needs no cache: the objective values are negated and the sense of the solution is
  // flipped, here from Min to Max.
  Solution back = ChangeSensePass(Sense::Min).backwards(s, {});
  EXPECT_EQ(*back.obj_values, (std::vector<double>{-1.5, 4.0}));
  EXPECT_EQ(back.sense, Sense::Max);
  // A solution without objective values is allowed; its sense is flipped and the values stay
  // absent instead of becoming an empty list.
  Solution bare(Sense::Max);
  Solution flipped = ChangeSensePass(Sense::Max).backwards(bare, {});
  EXPECT_EQ(flipped.sense, Sense::Min);
  EXPECT_FALSE(flipped.obj_values.has_value());
}

TEST(CheckSpecs, TestsOnlyTheRequiredEntries) {
  auto types = [](std::initializer_list<Vtype> ts) {
    VtypeSet s;
    for (Vtype t : ts) s.insert(t);
    return s;
  };
  Model real = Model::new_with_new_environment(std::nullopt, Sense::Min);
  real.set_objective_expression(term(real.add_variable("r", Vtype::Real, BoundSpec::absent())),
                                std::nullopt);
  Model inverted = Model::new_with_new_environment(std::nullopt, Sense::Min);
  inverted.set_objective_expression(
      term(ops::var_invert(inverted.add_variable("b", Vtype::Binary, BoundSpec::absent()))),
      std::nullopt);
  Model empty = Model::new_with_new_environment(std::nullopt, Sense::Max);
  Specs bsi;
  // The set leaves out Real and also InvertedBinary. The second model therefore fails although b
  // itself is binary: inverting it put ~b into the environment.
  bsi.vtypes = types({Vtype::Binary, Vtype::Spin, Vtype::Integer});
  Specs no_vars;
  no_vars.max_num_variables = 0;
  Specs constrained;
  // An empty set of constraint types is a requirement, namely that there be no constraints,
  // whereas an entry that is not set asks for nothing. The model without constraints meets both
  // this and the maximum degree of 0.
  constrained.constraints = CtypeSet{};
  constrained.max_constraint_degree = 0;
  Specs minimise;
  minimise.sense = Sense::Min;
  struct Case {
    const Model* model;
    Specs specs;
    bool ok;
  };
  // Entries that are not set are not tested, so default specs accept even the real variable. The
  // empty model meets each limit on variables and constraints, but fails on the sense because it
  // maximises.
  const Case cases[] = {
      {&real, Specs{}, true},      {&real, bsi, false},       {&inverted, bsi, false},
      {&empty, bsi, true},         {&real, no_vars, false},   {&empty, no_vars, true},
      {&empty, constrained, true}, {&empty, minimise, false}, {&real, minimise, true},
  };
  for (const Case& c : cases) {
    std::string text = error_text([&] { CheckModelSpecsAnalysis(c.specs).run(*c.model, {}); });
    EXPECT_EQ(text, c.ok ? "ok"
                         : "error in Analysis pass 'check-specs': model specs do not match the "
                           "requirements.");
  }
  const Specs got = std::get<Specs>(*SpecsAnalysis().run(real, {}));
  EXPECT_EQ(got, real.get_specs());
  EXPECT_TRUE(got.max_num_variables.has_value());
}

TEST(NativePasses, NamesRequirementsAndDebugTexts) {
  Specs specs;
  VtypeSet types;
  // Integer goes in before Binary, yet the expected text lists Binary first: the set prints in a
  // fixed order of its own, not in order of insertion.
  types.insert(Vtype::Integer);
  types.insert(Vtype::Binary);
  specs.vtypes = types;
  specs.constraints = CtypeSet{};
  specs.max_constraint_degree = 1;
  specs.sense = Sense::Max;
  struct Case {
    std::unique_ptr<BasePass> pass;
    std::string name;
    std::string debug;
    std::vector<std::string> requires_list;
  };
  std::vector<Case> cases;
  cases.push_back(
      {std::make_unique<IntegerToBinaryPass>(), "integer-to-binary", "IntegerToBinaryPass", {}});
  cases.push_back({std::make_unique<BinarySpinPass>(Vtype::Binary, "b"),
                   "binary-spin",
                   "BinarySpinPass { vtype: Binary, prefix: Some(\"b\") }",
                   {}});
  cases.push_back({std::make_unique<BinarySpinPass>(Vtype::Spin, std::nullopt),
                   "binary-spin",
                   "BinarySpinPass { vtype: Spin, prefix: None }",
                   {}});
  cases.push_back({std::make_unique<GeToLeConstraintsPass>(),
                   "ge-to-le-constraints",
                   "GeToLeConstraintsPass",
                   {}});
  cases.push_back({std::make_unique<MinValueForConstraintAnalysis>(),
                   "min-value-for-constraint",
                   "MinValueForConstraintAnalysis",
                   {}});
  cases.push_back({std::make_unique<LeToEqConstraintsPass>(),
                   "le-to-eq-constraints",
                   "LeToEqConstraintsPass",
                   {"min-value-for-constraint"}});
  cases.push_back({std::make_unique<MaxBiasAnalysis>(), "max-bias", "MaxBiasAnalysis", {}});
  cases.push_back({std::make_unique<EqualityConstraintsToQuadraticPenalty>(2.0),
                   "equality-constraints-to-quadratic-penalty",
                   "EqualityConstraintsToQuadraticPenalty { penalty_scaling: 2.0 }",
                   {"max-bias"}});
  cases.push_back({std::make_unique<ChangeSensePass>(Sense::Max),
                   "change-sense",
                   "ChangeSensePass { sense: Max }",
                   {}});
  cases.push_back({std::make_unique<SpecsAnalysis>(), "specs", "SpecsAnalysis", {}});
  cases.push_back({std::make_unique<CheckModelSpecsAnalysis>(specs),
                   "check-specs",
                   "CheckModelSpecsAnalysis { specs: Specs { sense: Some(Max), vtypes: "
                   "Some(VtypeSet(Binary | Integer)), constraints: Some(CtypeSet()), max_degree: "
                   "None, max_constraint_degree: Some(1), max_num_variables: None } }",
                   {}});
  // The names double as cache keys. The requirements of le-to-eq and of the penalty pass are the
  // names of the analyses that fill those entries, so renaming an analysis means changing the
  // passes that depend on it.
  for (const Case& c : cases) {
    EXPECT_EQ(c.pass->name(), c.name);
    EXPECT_EQ(c.pass->debug_text(), c.debug);
    EXPECT_EQ(c.pass->requirements(), c.requires_list) << c.name;
  }
  using Names_ = std::vector<std::string>;
  EXPECT_EQ(IntegerToBinaryPass().invalidates(), Names_{"specs"});
  EXPECT_EQ(BinarySpinPass(Vtype::Binary, std::nullopt).invalidates(), Names_{});
  // Adding slacks and turning <= into == changes the left sides, so the recorded minima no longer
  // describe the model and are dropped together with the specs.
  EXPECT_EQ(LeToEqConstraintsPass().invalidates(), (Names_{"specs", "min-value-for-constraint"}));
  EXPECT_EQ(EqualityConstraintsToQuadraticPenalty(1).invalidates(), Names_{"specs"});
  EXPECT_EQ(ChangeSensePass(Sense::Min).invalidates(), Names_{"specs"});
  EXPECT_EQ(GeToLeConstraintsPass().invalidates(), Names_{"specs"});
  EXPECT_EQ(BinarySpinPass(Vtype::Spin, "p").clone_box()->debug_text(),
            "BinarySpinPass { vtype: Spin, prefix: Some(\"p\") }");
}

// ---------------------------------------------------------------------------------------------
// The constrained-to-unconstrained pipeline

TEST(ToUnconstrained, PassesInOrderAndNothingRequired) {
  Pipeline p = ToUnconstrainedBinaryPipeline::create(1.5);
  EXPECT_EQ(p.name(), "constrained-to-unconstrained");
  std::vector<std::string> names;
  for (const PassKind& k : p.pass_list()) names.push_back(k.name());
  // The order carries the dependencies. Minima are taken after >= has been turned into <=, since
  // they belong to the negated left sides. Slacks are integers, so integer-to-binary has to follow
  // le-to-eq. The largest bias is taken once the objective has its final variables, just before
  // the penalty pass that needs it.
  EXPECT_EQ(names,
            (std::vector<std::string>{"check-specs", "binary-spin", "change-sense", "specs",
                                      "ge-to-le-constraints", "min-value-for-constraint",
                                      "le-to-eq-constraints", "integer-to-binary", "max-bias",
                                      "equality-constraints-to-quadratic-penalty"}));
  // The passes inside need cached analyses, but each of these is run earlier in the same pipeline,
  // so nothing is asked of the surroundings.
  EXPECT_TRUE(p.requirements().empty());
  EXPECT_EQ(p.pass_list()[9].transformation()->debug_text(),
            "EqualityConstraintsToQuadraticPenalty { penalty_scaling: 1.5 }");
  // The pipeline does compute the specs, but later passes such as le-to-eq invalidate them, so it
  // cannot promise them at its end. The largest bias survives, because the penalty pass after it
  // invalidates the specs alone.
  EXPECT_FALSE(p.satisfies().contains("specs"));
  EXPECT_TRUE(p.satisfies().contains("max-bias"));
  PassManager pm;
  pm.add(PassKind(std::unique_ptr<PipelinePass>(std::make_unique<Pipeline>(p))));
  EXPECT_NO_THROW(PassManager::check_requirements(pm.passes()));
}

TEST(ToUnconstrained, StopsAtCheckSpecsForARealVariable) {
  Model m = Model::new_with_new_environment(std::nullopt, Sense::Min);
  m.set_objective_expression(term(m.add_variable("r", Vtype::Real, BoundSpec::absent())),
                             std::nullopt);
  PassManager pm;
  pm.add(PassKind(std::unique_ptr<PipelinePass>(
      std::make_unique<Pipeline>(ToUnconstrainedBinaryPipeline::create(1.0)))));
  EXPECT_EQ(error_text([&] { pm.run(m.deep_clone()); }),
            "error in Analysis pass 'check-specs': model specs do not match the requirements.");
}

// Every assignment of the binary columns, each sample once.
Solution all_assignments(const ArcEnv& env) {
  std::vector<std::string> names = env_names(env);
  const std::size_t n = names.size();
  const std::size_t rows = std::size_t{1} << n;
  Solution s;
  for (std::size_t v = 0; v < n; ++v) {
    std::vector<double> col(rows);
    // Bit v of the row number is the value of variable v: in row 5, binary 101, variables 0 and 2
    // are 1 and the others 0. The number of rows doubles with each variable, so this suits small
    // models whose variables are all binary.
    for (std::size_t r = 0; r < rows; ++r) col[r] = static_cast<double>((r >> v) & 1u);
    s.add_binary_column(names[v], col);
  }
  s.counts.assign(rows, 1);
  return s;
}

TEST(ToUnconstrained, SolutionsTranslateBackToTheInputModel) {
  // Maximise 2x + 3s - y over x in [0, 3], y in [1, 2] and a spin s with x + y <= 4,
  // x - s >= 1 and x + y == 3.
  Model m = Model::new_with_new_environment("small", Sense::Max);
  VarRef x = m.add_variable("x", Vtype::Integer, bounds(0, 3));
  VarRef y = m.add_variable("y", Vtype::Integer, bounds(1, 2));
  VarRef s = m.add_variable("s", Vtype::Spin, BoundSpec::absent());
  m.set_objective_expression(sum({term(x, 2.0), term(s, 3.0), term(y, -1.0)}), std::nullopt);
  m.add_constraint(Constraint::make(sum({term(x), term(y)}), Comparator::Le, 4.0, "cap"));
  m.add_constraint(Constraint::make(sum({term(x), term(s, -1.0)}), Comparator::Ge, 1.0, "low"));
  m.add_constraint(Constraint::make(sum({term(x), term(y)}), Comparator::Eq, 3.0, "tie"));

  PassManager pm;
  pm.add(PassKind(std::unique_ptr<PipelinePass>(
      std::make_unique<Pipeline>(ToUnconstrainedBinaryPipeline::create(4.0)))));
  // Besides the model the run returns the execution log and the cache of analyses. `backwards`
  // needs both to undo the passes, so the IR has to be kept together with the samples drawn from
  // its model.
  IR ir = pm.run(m.deep_clone());
  const Model& q = ir.model;
  EXPECT_TRUE(q.constraints.empty());
  EXPECT_EQ(q.sense, Sense::Min);
  for (const VariableEntry& e : q.environment->entries())
    EXPECT_EQ(e.vtype, Vtype::Binary) << e.name;
  // The pipeline is one entry in the log, and its ten passes appear as components of that entry.
  ASSERT_EQ(ir.execution_log.size(), 1u);
  EXPECT_EQ(ir.execution_log[0].kind, ActionType::DidPipeline);
  ASSERT_TRUE(ir.execution_log[0].components.has_value());
  EXPECT_EQ(ir.execution_log[0].components->size(), 10u);
  // The slack variables were expanded too.
  EXPECT_NE(ir.cache.get_as<IntegerToBinaryInfo>("integer-to-binary")->varmap.find("slack_cap"),
            nullptr);

  Solution samples = all_assignments(q.environment);
  // These are energies of the penalised minimisation model. They must not turn up as objective
  // values of the translated solution, which the loop at the end checks.
  samples.obj_values = evaluate(q.objective, samples);
  Solution back = pm.backwards(samples, ir);
  EXPECT_EQ(column_names(back), (std::vector<std::string>{"x", "y", "s"}));
  EXPECT_EQ(back.sense, Sense::Max);
  std::uint64_t total = 0;
  for (std::uint64_t c : back.counts) total += c;
  // Many rows end in the same input sample, since slacks are dropped and some values have two
  // encodings: with weights 1, 2, 1 the slack of cap reaches 3 in two ways. Merging sums the
  // counts, so the total still equals the number of rows.
  EXPECT_EQ(total, samples.counts.size());

  // Each translated sample is a point of the input domain, its values and flags those of the
  // input model; the best point of the penalised model is the best feasible input point.
  double best_feasible = -1e300;
  for (int xv = 0; xv <= 3; ++xv) {
    for (int yv = 1; yv <= 2; ++yv) {
      for (int sv : {-1, 1}) {
        // A search by hand that is independent of the passes. The points with x + y = 3 are (2, 1)
        // and (1, 2). The first allows s = 1 and gives 4 + 3 - 1 = 6, the second needs s = -1 and
        // gives 2 - 3 - 2 = -3, so the best is 6.
        bool ok = xv + yv <= 4 && xv - sv >= 1 && xv + yv == 3;
        if (ok) best_feasible = std::max(best_feasible, 2.0 * xv + 3.0 * sv - yv);
      }
    }
  }
  ASSERT_TRUE(back.feasible.has_value());
  std::size_t best_row = 0;
  double best_penalised = 1e300;
  for (std::size_t i = 0; i < samples.counts.size(); ++i) {
    if ((*samples.obj_values)[i] < best_penalised) {
      best_penalised = (*samples.obj_values)[i];
      best_row = i;
    }
  }
  // Merging renumbers the samples, so `best_row` is no valid index into `back`. The best row is
  // therefore cut out and translated on its own.
  Solution best_only = samples.filter([&] {
    std::vector<bool> mask(samples.counts.size(), false);
    mask[best_row] = true;
    return mask;
  }());
  Solution best_back = pm.backwards(best_only, ir);
  ASSERT_EQ(best_back.counts.size(), 1u);
  EXPECT_TRUE((*best_back.feasible)[0]);
  EXPECT_EQ((*best_back.obj_values)[0], best_feasible);
  for (std::size_t i = 0; i < back.counts.size(); ++i) {
    const double xv = (*back.samples.find("x"))[i];
    const double yv = (*back.samples.find("y"))[i];
    const double sv = (*back.samples.find("s"))[i];
    // Exact comparison is fine here, because all values and coefficients are small whole numbers.
    // Objective values and feasibility must be those of the original model, with the bounds of x
    // and y counted as part of feasibility.
    EXPECT_EQ((*back.obj_values)[i], 2.0 * xv + 3.0 * sv - yv);
    EXPECT_EQ((*back.feasible)[i], xv + yv <= 4 && xv - sv >= 1 && xv + yv == 3 && xv >= 0 &&
                                       xv <= 3 && yv >= 1 && yv <= 2);
  }
}

// ---------------------------------------------------------------------------------------------
// What backwards translation leaves of the per-sample data: counts, series, flags, timing and
// sense, pass by pass and through a whole run.

Solution two_samples(const std::vector<std::pair<std::string, std::vector<double>>>& binaries) {
  // Fixed data for two samples, so each column passed in needs two values. The series differ
  // between the samples, which shows whose data survives a merge, and the first objective value is
  // 0.0 so that a negation can be seen in its sign.
  Solution s(Sense::Min);
  for (const auto& [name, values] : binaries) s.add_binary_column(name, values);
  s.counts = {2, 5};
  s.obj_values = std::vector<double>{0.0, -3.0};
  s.raw_energies = std::vector<double>{1.0, 2.0};
  s.feasible = std::vector<bool>{true, false};
  s.timing = Timing{Instant{}, Instant{}, 0.25};
  return s;
}

TEST(Backwards, PerSampleDataSurvivesEachPass) {
  BinarySpinInfo spin;
  spin.map.insert_or_assign("s", "x_s");
  spin.old_vtype = Vtype::Spin;
  spin.new_vtype = Vtype::Binary;
  // The old column already exists: it is replaced where it stands.
  Solution s = two_samples({{"x_s", {1, 0}}, {"y", {0, 1}}});
  s.add_spin_column("s", std::vector<double>{1, 1});
  s.add_binary_column("z", std::vector<double>{1, 1});
  // Forward, s was replaced by x_s; backwards the column x_s goes and s becomes 1 - 2 x_s, that is
  // -1 and 1 instead of the two ones it held. The rows are not merged by this pass, so the counts
  // and all series stay as they were.
  Solution b =
      BinarySpinPass(Vtype::Binary, std::nullopt).backwards(s, cache_with("binary-spin", spin));
  EXPECT_EQ(column_names(b), (std::vector<std::string>{"y", "s", "z"}));
  EXPECT_EQ(b.samples.find("s")->float_values(), (std::vector<double>{-1, 1}));
  EXPECT_EQ(b.counts, s.counts);
  EXPECT_EQ(b.obj_values, s.obj_values);
  EXPECT_EQ(b.raw_energies, s.raw_energies);
  EXPECT_EQ(b.feasible, s.feasible);
  EXPECT_EQ(b.timing, s.timing);
  EXPECT_EQ(b.sense, Sense::Min);

  // Change-sense: objective values negated (0 to -0), everything else as it was.
  Solution c = ChangeSensePass(Sense::Min).backwards(two_samples({{"y", {0, 1}}}), {});
  EXPECT_TRUE(std::signbit((*c.obj_values)[0]));
  EXPECT_EQ((*c.obj_values)[1], 3.0);
  EXPECT_EQ(c.raw_energies, (std::vector<double>{1.0, 2.0}));
  EXPECT_EQ(c.counts, (std::vector<std::uint64_t>{2, 5}));
  EXPECT_EQ(c.feasible, (std::vector<bool>{true, false}));
  EXPECT_EQ(c.sense, Sense::Max);

  // Merging passes keep the first sample's series and flags and sum the counts.
  IntegerToBinaryInfo ib;
  util::OrderedMap<std::uint64_t> inner;
  inner.insert_or_assign("x_b0", 1);
  inner.insert_or_assign("x_b1", 1);
  ib.varmap.insert_or_assign("x", inner);
  ib.offsetmap.insert_or_assign("x", 0);
  // The rows (1, 0) and (0, 1) both mean x = 1, so one sample is left with count 2 + 5 = 7. Its
  // objective value, raw energy and flag are those of the first row, neither summed nor averaged.
  Solution i = IntegerToBinaryPass().backwards(two_samples({{"x_b0", {1, 0}}, {"x_b1", {0, 1}}}),
                                               cache_with("integer-to-binary", ib));
  EXPECT_EQ(column_names(i), (std::vector<std::string>{"x"}));
  EXPECT_EQ(i.counts, (std::vector<std::uint64_t>{7}));
  EXPECT_EQ(i.obj_values, (std::vector<double>{0.0}));
  EXPECT_EQ(i.raw_energies, (std::vector<double>{1.0}));
  EXPECT_EQ(i.feasible, (std::vector<bool>{true}));
  EXPECT_EQ(i.timing, (Timing{Instant{}, Instant{}, 0.25}));
}

TEST(Backwards, ARunKeepsTimingAndRestoresTheSense) {
  Model m = Model::new_with_new_environment("m", Sense::Max);
  VarRef x = m.add_variable("x", Vtype::Binary, BoundSpec::absent());
  m.set_objective_expression(term(x, 2.0), std::nullopt);
  PassManager pm;
  pm.add(
      PassKind(std::unique_ptr<TransformationPass>(std::make_unique<ChangeSensePass>(Sense::Min))));
  IR ir = pm.run(m.deep_clone());
  EXPECT_EQ(show(ir.model.objective), "-0; x: -2");
  Solution s = two_samples({{"x", {1, 0}}});
  // The raw energies are removed so that any found after the translation must have been filled in
  // by the pass manager.
  s.raw_energies.reset();
  s.obj_values = std::vector<double>{-2.0, 0.0};
  Solution back = pm.backwards(s, ir);
  EXPECT_EQ(back.sense, Sense::Max);
  // Raw energies come from the objective values after the passes, here negated back.
  ASSERT_TRUE(back.raw_energies.has_value());
  EXPECT_EQ((*back.raw_energies)[0], 2.0);
  // The second value may come back as -0.0 after the negation; the comparison treats that as equal
  // to 0.0.
  EXPECT_EQ(back.obj_values, (std::vector<double>{2.0, 0.0}));
  EXPECT_EQ(back.counts, (std::vector<std::uint64_t>{2, 5}));
  EXPECT_EQ(back.timing, (Timing{Instant{}, Instant{}, 0.25}));
}

// Right sides and minima that no whole number bounds: the slack is refused with an error.
TEST(LeToEq, NonFiniteBoundsOfTheSlack) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    double coefficient;
    double rhs;
  };
  // A right side of plus or minus infinity or NaN cannot be an upper bound here, and with a NaN
  // coefficient the right side of 1 is fine but the recorded minimum is not. Compare the left side
  // that is unbounded below: there a minimum of minus infinity is accepted as an open lower side.
  for (const Case& c : {Case{1.0, inf}, Case{1.0, nan}, Case{nan, 1.0}, Case{1.0, -inf}}) {
    LeToEqFixture f;
    f.model.add_constraint(Constraint::make(term(f.x, c.coefficient), Comparator::Le, c.rhs, "c"));
    EXPECT_EQ(
        catch_error([&] { LeToEqConstraintsPass().run(f.model.deep_clone(), f.minima()); }).kind(),
        ErrorKind::InvalidBounds)
        << c.coefficient << " " << c.rhs;
  }
}

}  // namespace
}  // namespace vk::transform
