#pragma once

// The operands of the arithmetic operators and comparisons: a number, a variable or an
// expression on either side, and the one place that says what a (op) b is for each pair.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "model/constraint.h"
#include "model/expression.h"
#include "model/types.h"

namespace vk {

/// One side of an operator: a number, a variable or an expression. A view: the variable or the
/// expression it names must outlive it.
class Operand {
 public:
  enum class Kind : std::uint8_t { Num, Var, Expr };

  /// The number 0.0.
  Operand() noexcept = default;
  explicit Operand(double num) noexcept : num_(num) {}
  explicit Operand(const VarRef& var) noexcept : kind_(Kind::Var), var_(&var) {}
  explicit Operand(const Expression& expr) noexcept : kind_(Kind::Expr), expr_(&expr) {}
  // A view of a temporary would dangle.
  explicit Operand(VarRef&&) = delete;
  explicit Operand(Expression&&) = delete;

  Kind kind() const noexcept { return kind_; }
  /// The number of a Num operand.
  double num() const noexcept { return num_; }
  /// The variable of a Var operand.
  const VarRef& var() const noexcept { return *var_; }
  /// The expression of an Expr operand.
  const Expression& expr() const noexcept { return *expr_; }
  /// The environment of a Var or Expr operand; an internal fault for a number.
  const ArcEnv& env() const {
    if (kind_ == Kind::Var) return var_->env();
    if (kind_ == Kind::Expr) return expr_->env;
    no_env();
  }

 private:
  [[noreturn]] static void no_env();

  Kind kind_ = Kind::Num;
  double num_ = 0.0;
  const VarRef* var_ = nullptr;
  const Expression* expr_ = nullptr;
};

/// The arithmetic operators between operands.
enum class ArithOp : std::uint8_t { Add, Subtract, Multiply };

namespace ops {

/// a (op) b as a new expression; the operands are read, never changed. Products are reduced by
/// the variable types. Throws DifferentEnvironments, VariableNotExisting; two numbers are an
/// internal fault (no environment to put the result on).
Expression apply(const Operand& a, ArithOp op, const Operand& b);
/// As apply, the result written over out. A variable times a number is built in out's own
/// buffers, so a record reused for the terms of a sum keeps its capacity. On failure out is
/// unchanged.
inline void apply(const Operand& a, ArithOp op, const Operand& b, Expression& out);
/// target (op)= b. An operand that is the target itself is read from a copy taken first; a
/// small expression is added entry by entry (the sums of add_assign, without its work over the
/// whole target). Throws as apply; the target changes only on success.
inline void apply_in_place(Expression& target, ArithOp op, const Operand& b);
/// lhs (cmp) rhs in normal form: the variable terms on the left, one number on the right (a
/// number on the left negates both sides and keeps the comparator). The operands are copied,
/// never changed. Throws DifferentEnvironments, VariableNotExisting, then
/// ConstraintNameInvalid; two numbers are an internal fault.
Constraint make_constraint(const Operand& lhs, Comparator cmp, const Operand& rhs,
                           std::optional<std::string> name = std::nullopt);

// ---- the paths of sums built term by term, inline: an operator call costs no more than the
// store calls it comes down to ----

/// c v written over out: one term, and the offset 1.0 v scaled by c has (-0.0, or NaN for inf
/// and NaN), in out's own buffers. Throws VariableNotExisting; out unchanged on failure.
inline void scaled_variable_into(const VarRef& v, double c, Expression& out) {
  v.check_exists();
  // A reused record is often on the same environment already: spare the reference count.
  if (&out.env.get() != &v.env().get()) out.env = v.env();
  out.offset = c * 0.0;
  if (c != 0.0) {
    out.linear.assign_one(v.index(), c);
  } else {
    out.linear.clear();
  }
  out.quadratic.reset();
  out.higher_order.reset();
}

/// out = apply(a, op, b).
void apply_terms(const Operand& a, ArithOp op, const Operand& b, Expression& out);

inline void apply(const Operand& a, ArithOp op, const Operand& b, Expression& out) {
  using K = Operand::Kind;
  if (op == ArithOp::Multiply) {
    if (a.kind() == K::Var && b.kind() == K::Num)
      return scaled_variable_into(a.var(), b.num(), out);
    if (a.kind() == K::Num && b.kind() == K::Var)
      return scaled_variable_into(b.var(), a.num(), out);
  }
  apply_terms(a, op, b, out);
}

/// True for a term of a few entries, the usual item of a sum.
inline bool is_small_term(const Expression& term) {
  constexpr std::size_t kSmallTerm = 8;
  return !term.higher_order && term.linear.size() <= kSmallTerm &&
         (!term.quadratic || term.quadratic->adj().size() <= kSmallTerm);
}

/// The quadratic part of add_small_term: a copy into a target without quadratic terms, else
/// entry by entry.
void add_small_quadratic(Expression& target, const Quadratic& terms);

/// target += term entry by entry, for a term that is not the target: the same sums in the same
/// order as Expression::add_assign, without its size tests over the whole target. Throws
/// DifferentEnvironments; the target changes only on success.
inline void add_small_term(Expression& target, const Expression& term) {
  target.check_same_env(term.env);
  target.offset += term.offset;
  for (const OneVarTerm& t : term.linear.biases()) target.linear.add(t.idx, t.bias);
  if (term.quadratic) add_small_quadratic(target, *term.quadratic);
}

/// apply_in_place for an expression operand.
void apply_in_place_expression(Expression& target, ArithOp op, const Expression& b);

inline void apply_in_place(Expression& target, ArithOp op, const Operand& b) {
  switch (b.kind()) {
    case Operand::Kind::Num:
      if (op == ArithOp::Add) return target.add_assign_scalar(b.num());
      if (op == ArithOp::Subtract) return target.subtract_assign_scalar(b.num());
      return target.mul_assign_scalar(b.num());
    case Operand::Kind::Var:
      if (op == ArithOp::Add) return target.add_assign_var(b.var());
      if (op == ArithOp::Subtract) return target.subtract_assign_var(b.var());
      return target.mul_assign_var(b.var());
    case Operand::Kind::Expr:
      break;
  }
  if (op == ArithOp::Add && &b.expr() != &target && is_small_term(b.expr())) {
    return add_small_term(target, b.expr());
  }
  apply_in_place_expression(target, op, b.expr());
}

}  // namespace ops

}  // namespace vk
