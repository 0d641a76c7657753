/*
 * Pins down how a single constraint is built, named, renamed, compared and checked against a
 * value. Each test but the one on name rules starts from its own fixture, feeds a small linear
 * expression through Constraint::make and then reads the public fields of the result or calls its
 * comparisons. Fixtures keep environments apart, but the counter behind generated names is shared
 * by the process, so expected generated names are worked out from a value read just before.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "error/error.h"
#include "model/constraint.h"
#include "test_support.h"

using vk::test_support::catch_error;
using vk::test_support::kNaN;

namespace vk {
namespace {

// env has to stay declared ahead of x and y: members are initialised in declaration order, and
// both initialisers call into env.
struct ConstraintFixture {
  ArcEnv env;
  VarRef x = env.add_variable("x", Vtype::Real, BoundSpec::absent());
  VarRef y = env.add_variable("y", Vtype::Binary, BoundSpec::absent());

  // bias*x + offset
  Expression lin(double bias, double offset) const {
    Expression e = ops::var_mul_scalar(x, bias);
    e.add_assign_scalar(offset);
    return e;
  }
};

TEST(ModelConstraint, ConstantMovesToTheRight) {
  ConstraintFixture f;
  // x + 3 <= 5 is stored as x <= 2: the offset is subtracted from both sides, leaving 0 on the
  // left.
  Constraint a = Constraint::make(f.lin(1, 3), Comparator::Le, 5, "a");
  EXPECT_EQ(a.rhs, 2.0);
  EXPECT_EQ(a.lhs.offset, 0.0);
  EXPECT_EQ(a.lhs.linear.get(f.x.index()), 1.0);
  EXPECT_EQ(a.comparator, Comparator::Le);
  EXPECT_FALSE(a.auto_name);

  // A negative constant raises the right side: 2x - 1 = 0 gives 0 - (-1) = 1.
  Constraint b = Constraint::make(f.lin(2, -1), Comparator::Eq, 0, "b");
  EXPECT_EQ(b.rhs, 1.0);
  // An infinite constant leaves NaN behind on the left: inf - inf.
  Constraint c =
      Constraint::make(f.lin(1, std::numeric_limits<double>::infinity()), Comparator::Ge, 0, "c");
  // NaN is unequal even to itself, so EXPECT_EQ could not check this.
  EXPECT_TRUE(std::isnan(c.lhs.offset));
  EXPECT_EQ(c.rhs, -std::numeric_limits<double>::infinity());
}

TEST(ModelConstraint, GeneratedNamesCountProcessWide) {
  ConstraintFixture f;
  // Earlier tests may already have taken numbers, so the expectations are offsets from n. They
  // hold only while nothing else generates a name in between.
  const std::uint64_t n = peek_constraint_name_counter();
  Constraint a = Constraint::make(f.lin(1, 0), Comparator::Eq, 0);
  // Named and rejected constructions do not step the counter.
  Constraint named = Constraint::make(f.lin(1, 0), Comparator::Eq, 0, "named");
  EXPECT_THROW(Constraint::make(f.lin(1, 0), Comparator::Eq, 0, "nan"), Error);
  Constraint b = Constraint::make(f.lin(1, 0), Comparator::Eq, 0);
  EXPECT_EQ(a.name, "c" + std::to_string(n));
  EXPECT_EQ(b.name, "c" + std::to_string(n + 1));
  EXPECT_TRUE(a.auto_name);
  EXPECT_TRUE(b.auto_name);
  EXPECT_EQ(peek_constraint_name_counter(), n + 2);
}

TEST(ModelConstraint, NameRules) {
  // The cases append the first character alone to this text, complete even when it takes several
  // bytes, but the whole name to the prefix text.
  const std::string lead = "constraint names must start with an alphabetical character, is ";
  const std::string prefix = "constraint names cannot start with one of 'inf, nan', is ";
  struct Case {
    std::string name;
    std::string text;  // empty: accepted
  };
  // Where a hex escape is followed by plain text, that text must not begin with a hex digit, which
  // C++ would read as part of the escape. The prefix rule ignores case and applies to longer words
  // too, while "fin" passes because the match is only at the start.
  const std::vector<Case> cases = {
      {"", "constraint names cannot be empty strings"},
      {"_x", lead + "_"},
      {"1x", lead + "1"},
      {" x", lead + " "},
      {"\xC2\xAA", ""},                         // U+00AA, the first non-ASCII alphabetic
      {"\xC2\xA9x", lead + "\xC2\xA9"},         // U+00A9 is not alphabetic
      {"\xC3\xA9t\xC3\xA9", ""},                // é
      {"\xCE\xA9mega", ""},                     // Ω
      {"\xE2\x82\xAC", lead + "\xE2\x82\xAC"},  // €
      {"\xF0\x9D\x90\x80x", ""},                // U+1D400, alphabetic outside the BMP
      {"\xFFx", lead + "\xEF\xBF\xBD"},         // ill-formed UTF-8
      {"Inflow", prefix + "Inflow"},
      {"NaNs", prefix + "NaNs"},
      {"nanometre", prefix + "nanometre"},
      {"INFEASIBLE", prefix + "INFEASIBLE"},
      {"in", ""},
      {"na", ""},
      {"fin", ""},
      {"x y, z!", ""},
      {"\xC4\xB0nf", ""},  // İ lower-cases to i and a combining dot
  };
  for (const Case& c : cases) {
    if (c.text.empty()) {
      EXPECT_NO_THROW(validate_constraint_name(c.name)) << c.name;
    } else {
      Error e = catch_error([&] { validate_constraint_name(c.name); });
      EXPECT_EQ(e.kind(), ErrorKind::ConstraintNameInvalid) << c.name;
      EXPECT_EQ(e.message(), c.text) << c.name;
      EXPECT_EQ(e.display(), "constraint name invalid: " + c.text) << c.name;
    }
  }
}

TEST(ModelConstraint, RenameKeepsOldStateOnFailure) {
  ConstraintFixture f;
  Constraint a = Constraint::make(f.lin(1, 0), Comparator::Eq, 0);
  const std::string old = a.name;
  // A rejected name must leave both the name and the auto_name flag as they were, so validation
  // has to come before either is written.
  EXPECT_THROW(a.set_name("9lives"), Error);
  EXPECT_EQ(a.name, old);
  EXPECT_TRUE(a.auto_name);
  a.set_name("fresh");
  EXPECT_EQ(a.name, "fresh");
  EXPECT_FALSE(a.auto_name);
}

TEST(ModelConstraint, Equalities) {
  ConstraintFixture f;
  Constraint a = Constraint::make(f.lin(1, 0), Comparator::Le, 1, "a");
  Constraint auto_named = Constraint::make(f.lin(1, 0), Comparator::Le, 1);
  // Assigned directly because set_name would also clear auto_name, and with it the one difference
  // under test.
  auto_named.name = "a";  // differs from a only in auto_name
  EXPECT_TRUE(Constraint::eq(a, auto_named));

  Constraint other_name = Constraint::make(f.lin(1, 0), Comparator::Le, 1, "b");
  EXPECT_FALSE(Constraint::eq(a, other_name));
  EXPECT_TRUE(Constraint::equal_contents(a, other_name));

  Constraint other_cmp = Constraint::make(f.lin(1, 0), Comparator::Ge, 1, "a");
  EXPECT_FALSE(Constraint::eq(a, other_cmp));
  EXPECT_FALSE(Constraint::equal_contents(a, other_cmp));
  Constraint minus_zero = Constraint::make(f.lin(1, 0), Comparator::Le, 1, "z");
  // The two zeros differ in bits but compare equal as doubles, so this fails if equality ever goes
  // by bit pattern.
  minus_zero.rhs = -0.0;
  Constraint plus_zero = minus_zero;
  plus_zero.rhs = 0.0;
  EXPECT_TRUE(Constraint::eq(minus_zero, plus_zero));

  Constraint nan = Constraint::make(f.lin(1, 0), Comparator::Eq, kNaN, "n");
  // The same object is passed twice, so a shortcut that treats equal addresses as equal
  // constraints would break this.
  EXPECT_FALSE(Constraint::eq(nan, nan));
  EXPECT_FALSE(Constraint::equal_contents(nan, nan));

  // A copy on a deep clone of the environment: equal by contents, not strictly.
  Constraint moved = a.clone_into_environment(f.env.deep_clone());
  EXPECT_NE(moved.lhs.env.id(), a.lhs.env.id());
  EXPECT_EQ(moved.name, "a");
  EXPECT_FALSE(Constraint::eq(a, moved));
  EXPECT_TRUE(Constraint::equal_contents(a, moved));
}

TEST(ModelConstraint, HoldsComparesExactly) {
  ConstraintFixture f;
  struct Case {
    Comparator cmp;
    double v;
    bool holds;
  };
  // In doubles this sum is slightly above 0.3. The cases step from it to the neighbouring double
  // with nextafter, so even the smallest tolerance in holds would show. NaN must fail all three
  // comparators, which rules out writing Le as "not greater".
  const double r = 0.1 + 0.2;
  const std::vector<Case> cases = {
      {Comparator::Eq, r, true},     {Comparator::Eq, std::nextafter(r, 1.0), false},
      {Comparator::Le, r, true},     {Comparator::Le, std::nextafter(r, 1.0), false},
      {Comparator::Ge, r, true},     {Comparator::Ge, std::nextafter(r, 0.0), false},
      {Comparator::Eq, kNaN, false}, {Comparator::Le, kNaN, false},
      {Comparator::Ge, kNaN, false},
  };
  for (const Case& c : cases) {
    // The offset is 0, so make leaves the right side at exactly r and the one-step neighbours stay
    // meaningful.
    Constraint k = Constraint::make(f.lin(1, 0), c.cmp, r, "k");
    EXPECT_EQ(k.holds(c.v), c.holds) << comparator_text(c.cmp) << " " << c.v;
  }
}

}  // namespace
}  // namespace vk
