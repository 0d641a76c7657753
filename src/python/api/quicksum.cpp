// quicksum(iterable, start=None): every item is added in place into one accumulator, so a sum
// of n terms makes no intermediate expressions.
#include "api/quicksum.h"

#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "api/environment.h"
#include "api/expression.h"
#include "api/variable.h"
#include "frame/args.h"
#include "frame/convert.h"
#include "frame/exceptions.h"

namespace vk::py {
namespace {

// The attribute, or null when reading it fails for any reason (the error is dropped).
Ref attribute(PyObject* item, const char* name) {
  PyObject* value = PyObject_GetAttrString(item, name);
  if (!value) PyErr_Clear();
  return Ref::steal(value);
}

// Numbers and the module's own (final) classes carry no wrapped operand.
bool is_own(PyObject* item) {
  PyTypeObject* type = Py_TYPE(item);
  return type == &PyFloat_Type || type == &PyLong_Type || type == expression_type.get() ||
         type == variable_type.get();
}

// The environment an item names, if any.
std::optional<ArcEnv> environment_named(PyObject* item) {
  if (is_instance(item, variable_type) && head_of(item).borrow >= 0) {
    return payload<PyVarData>(item).var.env();
  }
  if (is_instance(item, expression_type) && head_of(item).borrow >= 0) {
    return payload<PyExprData>(item).expr->env;
  }
  if (is_own(item)) return std::nullopt;
  if (Ref inner = attribute(item, "_expr")) return expression_of(inner.get(), nullptr)->env;
  if (Ref inner = attribute(item, "_v")) return variable_of(inner.get(), nullptr).env();
  return std::nullopt;
}

Operand operand_of(PyObject* item) {
  Operand operand;
  if (!is_own(item)) {
    if (Ref inner = attribute(item, "_expr")) {
      operand.kind = Operand::Kind::Expr;
      operand.expr = expression_of(inner.get(), nullptr);
      return operand;
    }
    if (Ref inner = attribute(item, "_v")) {
      operand.kind = Operand::Kind::Var;
      operand.var = variable_of(inner.get(), nullptr);
      return operand;
    }
  }
  if (!extract_operand(item, operand)) operand_error(item);
  return operand;
}

// Terms with a few entries, the usual items of a sum, are added entry by entry: the same sums
// in the same order as Expression::add_assign, without its size tests over the whole target.
constexpr std::size_t kSmallTerm = 8;

bool is_small(const Expression& term) {
  return !term.higher_order && term.linear.size() <= kSmallTerm &&
         (!term.quadratic || term.quadratic->adj().size() <= kSmallTerm);
}

void add_small(Expression& target, const Expression& term) {
  target.check_same_env(term.env);
  target.offset += term.offset;
  for (const OneVarTerm& t : term.linear.biases()) target.linear.add(t.idx, t.bias);
  if (!term.quadratic) return;
  if (!target.quadratic) {
    target.quadratic = term.quadratic;
    return;
  }
  Quadratic& q = *target.quadratic;
  term.quadratic->for_each(
      [&](std::uint32_t a, std::uint32_t b, double bias) { q.add_entry(a, b, bias); });
}

void add_into(const std::shared_ptr<Expression>& acc, PyObject* item) {
  Expression& target = *acc;
  if (Py_TYPE(item) == expression_type.get() && head_of(item).borrow >= 0) {
    // The common term: added straight from its record, which the item keeps alive.
    Expression* term = payload<PyExprData>(item).expr.get();
    in_body([&] {
      if (term == &target) {
        const Expression copy = *term;
        target.add_assign(copy);
      } else if (is_small(*term)) {
        add_small(target, *term);
      } else {
        target.add_assign(*term);
      }
    });
    return;
  }
  Operand operand = operand_of(item);
  in_body([&] {
    switch (operand.kind) {
      case Operand::Kind::Expr:
        // The accumulator's own record among the items: add a copy of it.
        if (operand.expr == acc) {
          const Expression copy = *operand.expr;
          target.add_assign(copy);
        } else {
          target.add_assign(*operand.expr);
        }
        return;
      case Operand::Kind::Var:
        target.add_assign_var(*operand.var);
        return;
      case Operand::Kind::Num:
        break;
    }
    target.add_assign_scalar(operand.num);
  });
}

constexpr const char* kParams[] = {"iterable", "start"};
constexpr Signature kSig{nullptr, "quicksum", kParams, 1};

// Items are added as they are pulled, so that each term is released at once and the sum runs in
// constant memory. Without `start` or an active environment, the items before the first one
// that names an environment wait in a buffer; the environment of that item is the sum's (a
// later item of another environment fails its addition, as it would on any other choice).
Ref quicksum(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* a[2];
  parse_args(kSig, args, nargs, kwnames, a);
  std::shared_ptr<Expression> acc;
  if (given(a[1])) acc = expression_of(a[1], "start");
  Ref iter = Ref::steal(check(PyObject_GetIter(a[0])));
  if (!acc) {
    if (std::optional<ArcEnv> env = active_env_if_any()) {
      acc = std::make_shared<Expression>(std::move(*env));
    }
  }
  std::vector<Ref> waiting;
  while (PyObject* raw = PyIter_Next(iter.get())) {
    Ref item = Ref::steal(raw);
    if (!acc) {
      std::optional<ArcEnv> env = environment_named(item.get());
      waiting.push_back(std::move(item));
      if (!env) continue;
      acc = std::make_shared<Expression>(std::move(*env));
      for (const Ref& w : waiting) add_into(acc, w.get());
      waiting.clear();
      continue;
    }
    add_into(acc, item.get());
  }
  if (PyErr_Occurred()) throw PythonError{};
  if (!acc) {
    throw Raise{exception_type(ExcClass::StartCannotBeInferred),
                "start cannot be inferred and no active environment found."};
  }
  return expression_on(std::move(acc));
}

PyMethodDef g_definition = {"quicksum", c_function<&quicksum>(), METH_FASTCALL | METH_KEYWORDS,
                            "quicksum(iterable, start=None)\n--\n\n"};

}  // namespace

PyMethodDef* quicksum_definition() noexcept { return &g_definition; }

}  // namespace vk::py
