/*
 * Works out a (op) b for numbers, variables and expressions, updates an expression in place, and
 * brings comparisons into normal form. New results go through compute, which picks a helper by the
 * left operand's kind; the helper then chooses by operator and right kind. In-place work bypasses
 * compute and changes the target directly, while make_constraint first builds a left side and a
 * number and then hands both to Constraint::make.
 */
#include "model/operand.h"

#include <utility>

#include "error/fault.h"

namespace vk {

namespace {

[[noreturn]] void two_numbers() { fault("an operation on two numbers has no environment"); }

// 1.0 v. Throws VariableNotExisting.
Expression one_var(const VarRef& v) {
  v.check_exists();
  Expression e(v.env());
  e.linear.add(v.index(), 1.0);
  return e;
}

// The checks run in the order each pair has always run them, so that an operation with two
// faults reports the same one.

Expression expr_op(const Expression& e, ArithOp op, const Operand& b) {
  using K = Operand::Kind;
  switch (op) {
    case ArithOp::Add:
      if (b.kind() == K::Expr) return e.add_ref(b.expr());
      if (b.kind() == K::Var) return e.add_var(b.var());
      return e.add_scalar(b.num());
    case ArithOp::Subtract:
      if (b.kind() == K::Expr) return e.subtract_ref(b.expr());
      if (b.kind() == K::Var) return e.subtract_var(b.var());
      return e.subtract_scalar(b.num());
    case ArithOp::Multiply:
      break;
  }
  if (b.kind() == K::Expr) return e.mul_ref(b.expr());
  if (b.kind() == K::Var) return e.mul_var(b.var());
  return e.mul_scalar(b.num());
}

Expression var_op(const VarRef& v, ArithOp op, const Operand& b) {
  using K = Operand::Kind;
  switch (op) {
    case ArithOp::Add:
      // Tested before b is looked at, so a missing v is reported ahead of any fault in b.
      v.check_exists();
      if (b.kind() == K::Var) return ops::var_add_var(v, b.var());
      if (b.kind() == K::Expr) return b.expr().add_var(v);
      return ops::var_add_scalar(v, b.num());
    case ArithOp::Subtract:
      if (b.kind() == K::Var) return ops::var_sub_var(v, b.var());
      if (b.kind() == K::Expr) return ops::var_sub_expr(v, b.expr());
      return ops::var_sub_scalar(v, b.num());
    case ArithOp::Multiply:
      break;
  }
  v.check_exists();
  if (b.kind() == K::Var) return ops::var_mul_var(v, b.var());
  if (b.kind() == K::Expr) return b.expr().mul_var(v);
  // v * 3 gives the single term 3 v; v * 0 gives no linear term at all.
  Expression e(v.env());
  ops::scaled_variable_into(v, b.num(), e);
  return e;
}

// x (op) b, b no number: sums and products are taken the other way round; x - b is -b + x.
Expression num_op(double x, ArithOp op, const Operand& b) {
  using K = Operand::Kind;
  if (b.kind() == K::Num) two_numbers();
  if (op != ArithOp::Subtract) {
    const Operand number(x);
    // Only Add and Multiply get here, where order does not matter: 3 + v is computed as v + 3.
    return b.kind() == K::Var ? var_op(b.var(), op, number) : expr_op(b.expr(), op, number);
  }
  if (b.kind() == K::Expr) {
    // For 5 - (2v + 1), the negation gives -2v - 1 and adding 5 gives -2v + 4.
    Expression e = b.expr().neg();
    e.add_assign_scalar(x);
    return e;
  }
  b.var().check_exists();
  Expression e = ops::var_neg(b.var());
  e.add_assign_scalar(x);
  return e;
}

// Two numbers are refused only in num_op, since the other two helpers have an environment from
// their left operand.
Expression compute(const Operand& a, ArithOp op, const Operand& b) {
  switch (a.kind()) {
    case Operand::Kind::Expr:
      return expr_op(a.expr(), op, b);
    case Operand::Kind::Var:
      return var_op(a.var(), op, b);
    case Operand::Kind::Num:
      break;
  }
  return num_op(a.num(), op, b);
}

}  // namespace

// A number operand holds null pointers, so env() has nothing to return a reference to.
void Operand::no_env() { fault("a number operand has no environment"); }

namespace ops {

Expression apply(const Operand& a, ArithOp op, const Operand& b) { return compute(a, op, b); }

void apply_terms(const Operand& a, ArithOp op, const Operand& b, Expression& out) {
  // The result is complete before out is written, so a or b may view out itself, and a throw while
  // computing leaves it as it was.
  out = compute(a, op, b);
}

void add_small_quadratic(Expression& target, const Quadratic& terms) {
  if (!target.quadratic) {
    target.quadratic = terms;
    return;
  }
  // terms must not be the target's own quadratic part, which would change while being walked.
  Quadratic& q = *target.quadratic;
  terms.for_each([&](std::uint32_t a, std::uint32_t b, double bias) { q.add_entry(a, b, bias); });
}

void apply_in_place_expression(Expression& target, ArithOp op, const Expression& b) {
  if (&b == &target) {
    // For e -= e, the operand must keep its values while the target changes. The copy has another
    // address, so the nested call cannot enter this branch again.
    const Expression copy = target;
    apply_in_place(target, op, Operand(copy));
    return;
  }
  switch (op) {
    case ArithOp::Add:
      // apply_in_place has already taken small sums; this test serves callers that come here
      // directly. A term with 9 linear entries goes to add_assign.
      if (is_small_term(b)) return add_small_term(target, b);
      return target.add_assign(b);
    case ArithOp::Subtract:
      return target.subtract_assign(b);
    case ArithOp::Multiply:
      break;
  }
  target.mul_assign(b);
}

Constraint make_constraint(const Operand& lhs, Comparator cmp, const Operand& rhs,
                           std::optional<std::string> name) {
  using K = Operand::Kind;
  // Every case copies its operands: the constraint shares nothing with them but the
  // environment, also when both sides are one record (e == e).
  auto sides = [&]() -> std::pair<Expression, double> {
    switch (lhs.kind()) {
      case K::Expr:
        // The left side keeps the constants here: 2v + 1 against v + 4 becomes v - 3 against 0.0.
        if (rhs.kind() == K::Expr) return {lhs.expr().subtract_ref(rhs.expr()), 0.0};
        if (rhs.kind() == K::Var) return {lhs.expr().subtract_var(rhs.var()), 0.0};
        return {Expression(lhs.expr()), rhs.num()};
      case K::Var:
        if (rhs.kind() == K::Expr) return {var_sub_expr(lhs.var(), rhs.expr()), 0.0};
        if (rhs.kind() == K::Var) return {var_sub_var(lhs.var(), rhs.var()), 0.0};
        return {one_var(lhs.var()), rhs.num()};
      case K::Num:
        break;
    }
    if (rhs.kind() == K::Expr) return {rhs.expr().neg(), -lhs.num()};
    if (rhs.kind() == K::Num) two_numbers();
    // 3 >= x becomes -x >= -3: with both sides moved across and negated, the comparator still
    // holds.
    Expression e = one_var(rhs.var());
    e.negate();
    return {std::move(e), -lhs.num()};
  };
  auto [left, right] = sides();
  // The sides are computed before the name is passed on, so an operand error comes before a name
  // error.
  return Constraint::make(std::move(left), cmp, right, std::move(name));
}

}  // namespace ops

}  // namespace vk
