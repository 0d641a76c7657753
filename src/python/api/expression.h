#pragma once
// PyExpression, its term keys and iterator, and the operand conversion that variables share.
#include <Python.h>

#include <memory>

#include "api/expression_pool.h"
#include "api/pins.h"
#include "error/interrupt.h"
#include "frame/class.h"
#include "frame/ref.h"
#include "model/expression.h"
#include "model/model.h"
#include "model/operand.h"

namespace vk::py {

/// The payload of a PyExpression object: the shared record of its expression. A model's
/// objective view holds the model record, and `expr` aliases that model's objective, so
/// changes show on both sides.
struct PyExprData {
  std::shared_ptr<Expression> expr;
  /// The model whose objective this is; null for an expression of its own.
  std::shared_ptr<Model> model;
};

extern TypeCell expression_type;

/// The classes the module adds beside PyExpression: the iterator of items() and the term keys
/// (0 PyConstant, 1 PyLinear, 2 PyQuadratic, 3 PyHigherOrder).
TypeCell& expression_iterator_type() noexcept;
TypeCell& term_key_type(int arity) noexcept;

/// A new PyExpression on a new record holding the expression.
Ref new_expression(Expression expr);

/// A new PyExpression sharing the record.
Ref expression_on(std::shared_ptr<Expression> record);

/// A new PyExpression that is a live view of the model's objective.
Ref objective_view(std::shared_ptr<Model> model);

/// Converts an operand: a view into the object's payload, valid while the object lives. False
/// (no error set) when the object is none of the three kinds. Throws PythonError only for an
/// error that is no conversion failure.
bool extract_operand(PyObject* object, Operand& out);

/// Whether work on the operand's stores may look for signals in a job: a long store's copy,
/// merge or negation asks once its work reaches kInterruptStride units, a short one never.
inline bool may_ask(const Operand& operand) {
  if (operand.kind() != Operand::Kind::Expr) return false;
  const Expression& e = operand.expr();
  if (e.linear.size() >= kInterruptStride) return true;
  if (!e.quadratic) return false;
  std::size_t units = 0;
  for (const TwoVarTerm& t : e.quadratic->adj()) {
    units += 1 + t.neighborhood.terms.size();
    if (units >= kInterruptStride) return true;
  }
  return false;
}

/// A new PyExpression holding a * b, neither a number, its factors pinned while it is made.
Ref new_product(const Operand& a, const Operand& b);

/// A new PyExpression holding a (op) b, on a record the small terms of sums reuse. Run outside
/// a body: it runs its own. Inline, so that an operator's own kinds pick the core's path at
/// compile time.
inline Ref new_expression(const Operand& a, ArithOp op, const Operand& b) {
  // A product looks for signals as it folds, so its factors are pinned.
  if (op == ArithOp::Multiply && a.kind() != Operand::Kind::Num && b.kind() != Operand::Kind::Num) {
    return new_product(a, b);
  }
  return expression_on(in_body([&] {
    auto make = [&] {
      std::shared_ptr<Expression> record =
          expression_record(a.kind() == Operand::Kind::Num ? b.env() : a.env());
      ops::apply(a, op, b, *record);
      return record;
    };
    // Sums and scalings look only when a store is long: its copy, merge or negation answers
    // a stop (which drops the new record), so the operands are pinned then. The terms of a
    // sum built in a loop pay for no pin.
    if (may_ask(a) || may_ask(b)) {
      const Reading pin(a, b);
      return make();
    }
    return make();
  }));
}

/// Raises the TypeError of an object that is no operand: "failed to extract enum OpsOther
/// ('Expr | Var | Num')" with the reason of each form.
[[noreturn]] void operand_error(PyObject* object);

/// The record of a PyExpression argument borrowed for reading, pinned while the borrow lives;
/// the cast error naming `param` otherwise.
Held<Expression> expression_of(PyObject* object, const char* param);

/// The record of a PyExpression argument without a pin, for a result that keeps it.
std::shared_ptr<Expression> expression_unpinned(PyObject* object, const char* param);

}  // namespace vk::py
