/*
 * Checks operand arithmetic and constraint building against expected results written out by hand.
 * Operands supplies a small model, and pick turns a table row's Side into an Operand, so the
 * tables can cross numbers, variables and expressions. The results of ops::apply are compared
 * through render, and the same rows are then run through the overload that writes into an existing
 * Expression and through ops::apply_in_place, which must agree. Further tests pin what a rendered
 * string cannot show: signed zeros, a target that is its own operand, and which error wins when
 * several apply.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <span>
#include <string>
#include <vector>

#include "model/operand.h"
#include "test_support.h"

using vk::test_support::error_text;

namespace vk {
namespace {

// x Binary (index 0) and y Integer (index 1); e = 3 y + 1.
struct Operands {
  // Must stay the first member: x, y and e are initialised from it in declaration order. Adding x
  // before y is what gives them the indices 0 and 1.
  ArcEnv env;
  VarRef x = env.add_variable("x", Vtype::Binary, BoundSpec::absent());
  VarRef y = env.add_variable("y", Vtype::Integer, BoundSpec::absent());
  Expression e = make_e();

  // Runs while e is being initialised, so it may only read members declared above e.
  Expression make_e() const {
    Expression out(env);
    out.linear.add(y.index(), 3.0);
    out.offset = 1.0;
    return out;
  }
  Operand num() const { return Operand(2.0); }
  Operand var() const { return Operand(x); }
  Operand expr() const { return Operand(e); }
};

// The non-zero terms in store order, each "+{coefficient}{names joined by *}", the constant
// last: "+1.0x +3.0x*y -1.0".
std::string render(const Expression& e) {
  const Environment& env = e.env.get();
  std::string out;
  // Zero coefficients are skipped, so x - x renders as "" although its linear store still holds an
  // entry. An empty string therefore does not prove an empty store.
  e.for_each_term([&](std::span<const std::uint32_t> vars, double c) {
    if (!out.empty()) out += ' ';
    // The sign bit decides, not a comparison with zero, so a negative value brings its own minus
    // from debug_float and gets no plus in front.
    out += (std::signbit(c) ? "" : "+") + debug_float(c);
    for (std::size_t i = 0; i < vars.size(); ++i) {
      if (i > 0) out += '*';
      out += env.variable_entry(vars[i]).name;
    }
  });
  return out;
}

enum class Side { Num, Var, Expr };

// Without a default label, compilers that check switches over enums can point out a Side added
// later; Expr leaves the switch so that every path returns.
Operand pick(const Operands& o, Side s) {
  switch (s) {
    case Side::Num:
      return o.num();
    case Side::Var:
      return o.var();
    case Side::Expr:
      break;
  }
  return o.expr();
}

TEST(ModelOperand, EveryPairOfKindsUnderEveryOperator) {
  struct Case {
    Side a;
    ArithOp op;
    Side b;
    const char* expected;
  };
  using S = Side;
  using O = ArithOp;
  // Eight pairs under three operators. Num with Num is absent because it is an error, tested
  // further down. Example: e * e = (3y + 1)(3y + 1) gives 9 y*y, 3y + 3y = 6y and 1; y is Integer,
  // so y*y stays a quadratic term.
  const Case cases[] = {
      {S::Expr, O::Add, S::Num, "+3.0y +3.0"},
      {S::Expr, O::Add, S::Var, "+1.0x +3.0y +1.0"},
      {S::Expr, O::Add, S::Expr, "+6.0y +2.0"},
      {S::Var, O::Add, S::Num, "+1.0x +2.0"},
      {S::Var, O::Add, S::Var, "+2.0x"},
      {S::Var, O::Add, S::Expr, "+1.0x +3.0y +1.0"},
      {S::Num, O::Add, S::Var, "+1.0x +2.0"},
      {S::Num, O::Add, S::Expr, "+3.0y +3.0"},
      {S::Expr, O::Subtract, S::Num, "+3.0y -1.0"},
      {S::Expr, O::Subtract, S::Var, "-1.0x +3.0y +1.0"},
      {S::Expr, O::Subtract, S::Expr, ""},
      {S::Var, O::Subtract, S::Num, "+1.0x -2.0"},
      {S::Var, O::Subtract, S::Var, ""},
      {S::Var, O::Subtract, S::Expr, "+1.0x -3.0y -1.0"},
      {S::Num, O::Subtract, S::Var, "-1.0x +2.0"},
      {S::Num, O::Subtract, S::Expr, "-3.0y +1.0"},
      {S::Expr, O::Multiply, S::Num, "+6.0y +2.0"},
      {S::Expr, O::Multiply, S::Var, "+1.0x +3.0x*y"},
      {S::Expr, O::Multiply, S::Expr, "+6.0y +9.0y*y +1.0"},
      {S::Var, O::Multiply, S::Num, "+2.0x"},
      {S::Var, O::Multiply, S::Var, "+1.0x"},  // x * x = x for a Binary x
      {S::Var, O::Multiply, S::Expr, "+1.0x +3.0x*y"},
      {S::Num, O::Multiply, S::Var, "+2.0x"},
      {S::Num, O::Multiply, S::Expr, "+6.0y +2.0"},
  };
  for (const Case& c : cases) {
    Operands o;
    const Operand a = pick(o, c.a);
    const Operand b = pick(o, c.b);
    SCOPED_TRACE(testing::Message() << int(c.a) << " op" << int(c.op) << " " << int(c.b));
    const Expression result = ops::apply(a, c.op, b);
    EXPECT_EQ(render(result), c.expected);
    EXPECT_EQ(result.env.id(), o.env.id());

    // Written over a reused record of another environment, with stores of its own.
    ArcEnv other;
    Expression out(other);
    // None of this may survive the call: not the offset 5.0, not the entry at index 3, which
    // neither environment has, nor the pair (0, 1).
    out.offset = 5.0;
    out.linear.add(3, 1.0);
    out.quadratic.emplace();
    out.quadratic->add_entry(0, 1, 1.0);
    out.higher_order.emplace();
    ops::apply(a, c.op, b, out);
    EXPECT_TRUE(Expression::equal_contents(out, result));

    // The in-place form needs an Expression as its target, so only rows with one on the left
    // apply. The target is a copy, as o.e may also be the right operand.
    if (c.a == S::Expr) {
      Expression target = o.e;
      ops::apply_in_place(target, c.op, b);
      EXPECT_TRUE(Expression::equal_contents(target, result));
    }
    // The operands are read, never changed.
    EXPECT_EQ(render(o.e), "+3.0y +1.0");
  }
}

TEST(ModelOperand, SignedZerosAndNonFiniteScales) {
  Operands o;
  // c * x carries the offset 1.0 x scaled by c has: -0.0 for a negative c, NaN for inf.
  const Expression neg = ops::apply(o.var(), ArithOp::Multiply, Operand(-1.0));
  // Tested by sign bit, since -0.0 == 0.0 would let a lost sign pass.
  EXPECT_TRUE(std::signbit(neg.offset));
  const Expression zero = ops::apply(Operand(0.0), ArithOp::Multiply, o.var());
  EXPECT_TRUE(zero.linear.empty());
  EXPECT_FALSE(std::signbit(zero.offset));
  const Expression inf =
      ops::apply(o.var(), ArithOp::Multiply, Operand(std::numeric_limits<double>::infinity()));
  EXPECT_TRUE(std::isnan(inf.offset));
  // x - x keeps a zero entry, and -(x - x) its negative zero.
  const Expression xx = ops::apply(o.var(), ArithOp::Subtract, o.var());
  ASSERT_EQ(xx.linear.size(), 1u);
  const Expression back = ops::apply(Operand(0.0), ArithOp::Subtract, Operand(xx));
  ASSERT_EQ(back.linear.size(), 1u);
  EXPECT_TRUE(std::signbit(back.linear.biases()[0].bias));
}

TEST(ModelOperand, InPlaceOnItselfAndOnFailure) {
  Operands o;
  Expression t = o.e;
  // Target and operand are the same object. The squaring step shows why that matters: (6y + 2)(6y
  // + 2) = 36 y*y + 24y + 4 only comes out if the operand's old values are used throughout.
  ops::apply_in_place(t, ArithOp::Add, Operand(t));
  EXPECT_EQ(render(t), "+6.0y +2.0");
  ops::apply_in_place(t, ArithOp::Multiply, Operand(t));
  EXPECT_EQ(render(t), "+24.0y +36.0y*y +4.0");
  ops::apply_in_place(t, ArithOp::Subtract, Operand(t));
  EXPECT_EQ(render(t), "");

  // A failed operation leaves the target as it was.
  ArcEnv other;
  VarRef w = other.add_variable("w", Vtype::Binary, BoundSpec::absent());
  Expression foreign(other);
  foreign.linear.add(w.index(), 1.0);
  for (ArithOp op : {ArithOp::Add, ArithOp::Subtract, ArithOp::Multiply}) {
    Expression target = o.e;
    EXPECT_EQ(error_text([&] { ops::apply_in_place(target, op, Operand(w)); }),
              "different environments encountered");
    EXPECT_EQ(error_text([&] { ops::apply_in_place(target, op, Operand(foreign)); }),
              "different environments encountered");
    EXPECT_TRUE(Expression::equal_contents(target, o.e));
  }
}

TEST(ModelOperand, ErrorsAndWhichComesFirst) {
  Operands o;
  ArcEnv other;
  // w has index 0 in its environment, just as x has in o.env, so an index lookup alone would not
  // notice the mix-up.
  VarRef w = other.add_variable("w", Vtype::Binary, BoundSpec::absent());
  Expression foreign(other);
  foreign.linear.add(w.index(), 1.0);
  // Third variable added, hence index 2, the number in kGone. The reference is kept after the
  // removal to serve as a stale operand.
  VarRef gone = o.env.add_variable("gone", Vtype::Real, BoundSpec::absent());
  o.env.remove_variable(gone);
  const std::string kEnvs = "different environments encountered";
  const std::string kGone = "variable does not exist: 2";
  struct Case {
    Operand a;
    ArithOp op;
    Operand b;
    std::string expected;
  };
  const Case cases[] = {
      {o.var(), ArithOp::Add, Operand(w), kEnvs},
      {o.expr(), ArithOp::Multiply, Operand(foreign), kEnvs},
      {Operand(gone), ArithOp::Add, o.num(), kGone},
      {Operand(2.0), ArithOp::Subtract, Operand(gone), kGone},
      {o.expr(), ArithOp::Multiply, Operand(gone), kGone},
      // A missing variable on the left of + and * is found before another environment on the
      // right; a difference takes the other order.
      {Operand(gone), ArithOp::Add, Operand(foreign), kGone},
      {Operand(gone), ArithOp::Multiply, Operand(w), kGone},
      {Operand(gone), ArithOp::Subtract, Operand(foreign), kEnvs},
      {Operand(gone), ArithOp::Subtract, Operand(w), kEnvs},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(error_text([&] { ops::apply(c.a, c.op, c.b); }), c.expected);
  }
  // rfind with position 0 can match only at the start, so a result of 0 means the text begins with
  // "fault: ".
  EXPECT_EQ(
      error_text([&] { ops::apply(Operand(1.0), ArithOp::Add, Operand(2.0)); }).rfind("fault: ", 0),
      0u);
}

TEST(ModelOperand, ConstraintsInNormalForm) {
  struct Case {
    Side lhs;
    Side rhs;
    const char* left;
    double right;
  };
  using S = Side;
  // Everything moves left and the constant goes right with its sign flipped: e <= x becomes 3y + 1
  // - x <= 0, then -x + 3y <= -1. A number on the left does not turn the comparator round: 2 <= x
  // becomes -x <= -2.
  const Case cases[] = {
      {S::Expr, S::Num, "+3.0y", 1.0}, {S::Expr, S::Var, "-1.0x +3.0y", -1.0},
      {S::Expr, S::Expr, "", 0.0},     {S::Var, S::Num, "+1.0x", 2.0},
      {S::Var, S::Var, "", 0.0},       {S::Var, S::Expr, "+1.0x -3.0y", 1.0},
      {S::Num, S::Var, "-1.0x", -2.0}, {S::Num, S::Expr, "-3.0y", -1.0},
  };
  for (const Case& c : cases) {
    Operands o;
    SCOPED_TRACE(testing::Message() << int(c.lhs) << " <= " << int(c.rhs));
    const Constraint con =
        ops::make_constraint(pick(o, c.lhs), Comparator::Le, pick(o, c.rhs), "c_test");
    EXPECT_EQ(render(con.lhs), c.left);
    EXPECT_EQ(con.lhs.offset, 0.0);
    EXPECT_EQ(con.rhs, c.right);
    EXPECT_EQ(con.comparator, Comparator::Le);
    EXPECT_EQ(con.name, "c_test");
    EXPECT_EQ(render(o.e), "+3.0y +1.0");
  }
  Operands o;
  // 0 <= x: -x with the offset -0.0 moved over leaves +0.0 on the right.
  const Constraint zero = ops::make_constraint(Operand(0.0), Comparator::Ge, o.var());
  EXPECT_FALSE(std::signbit(zero.rhs));
  EXPECT_TRUE(zero.auto_name);

  // The operands are checked before the name.
  ArcEnv other;
  VarRef w = other.add_variable("w", Vtype::Binary, BoundSpec::absent());
  // Both the operands and the name "1x" are bad here, and the environment error must win. The next
  // check keeps the name but uses good operands, which proves the name is rejected on its own.
  EXPECT_EQ(error_text([&] { ops::make_constraint(o.var(), Comparator::Eq, Operand(w), "1x"); }),
            "different environments encountered");
  EXPECT_EQ(error_text([&] { ops::make_constraint(o.var(), Comparator::Eq, o.num(), "1x"); }),
            "constraint name invalid: constraint names must start with an alphabetical "
            "character, is 1");
  EXPECT_EQ(error_text([&] {
              ops::make_constraint(Operand(1.0), Comparator::Eq, Operand(2.0));
            }).rfind("fault: ", 0),
            0u);
}

}  // namespace
}  // namespace vk
