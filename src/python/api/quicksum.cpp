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
#include "error/interrupt.h"
#include "frame/args.h"
#include "frame/convert.h"
#include "frame/exceptions.h"

namespace vk::py {
namespace {

// The attribute, or null when reading it fails for any reason (the error is dropped).
Ref attribute(PyObject* item, const char* name) {
  PyObject* value = PyObject_GetAttrString(item, name);
  if (!value) clear_error();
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

// The operand of an item: its own, or the one its `_expr` or `_v` attribute wraps, which
// `holder` then keeps alive.
Operand operand_of(PyObject* item, Ref& holder) {
  Operand operand;
  if (!is_own(item)) {
    if ((holder = attribute(item, "_expr"))) {
      return Operand(*borrow_ref<PyExprData>(expression_type, holder.get())->expr);
    }
    if ((holder = attribute(item, "_v"))) {
      return Operand(borrow_ref<PyVarData>(variable_type, holder.get())->var);
    }
  }
  if (!extract_operand(item, operand)) operand_error(item);
  return operand;
}

// A long term's merge polls: as for `+=`, it holds the accumulator and the term, so that a
// handler can change neither under it.
[[gnu::noinline]] void add_long_term(Expression& acc, const Operand& term) {
  const Changing<Expression> target(acc, term);
  in_body([&] { ops::apply_in_place(*target, ArithOp::Add, term); });
}

void add_into(Expression& acc, PyObject* item) {
  // `start` is the accumulator: a call that reads it meanwhile (a handler's caller, another
  // thread) refuses the change, as `+=` does.
  refuse_change(acc);
  if (Py_TYPE(item) == expression_type.get() && head_of(item).borrow >= 0) {
    // The common term: added straight from its record, which the item keeps alive.
    const Operand term(*payload<PyExprData>(item).expr);
    if (may_ask(term)) [[unlikely]]
      return add_long_term(acc, term);
    in_body([&] { ops::apply_in_place(acc, ArithOp::Add, term); });
    return;
  }
  Ref holder;
  const Operand operand = operand_of(item, holder);
  if (may_ask(operand)) [[unlikely]]
    return add_long_term(acc, operand);
  in_body([&] { ops::apply_in_place(acc, ArithOp::Add, operand); });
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
  if (given(a[1])) acc = expression_unpinned(a[1], "start");
  Ref iter = Ref::steal(check(PyObject_GetIter(a[0])));
  if (!acc) {
    if (std::optional<ArcEnv> env = active_env_if_any()) {
      acc = std::make_shared<Expression>(std::move(*env));
    }
  }
  std::vector<Ref> waiting;
  // Iterating a list runs no Python code, so nothing else would see Ctrl-C: a stop ends the
  // sum between two items, the earlier ones added (as any failed item leaves them).
  JobTick poll;
  while (PyObject* raw = PyIter_Next(iter.get())) {
    Ref item = Ref::steal(raw);
    poll.tick();
    if (!acc) {
      std::optional<ArcEnv> env = environment_named(item.get());
      waiting.push_back(std::move(item));
      if (!env) continue;
      acc = std::make_shared<Expression>(std::move(*env));
      for (const Ref& w : waiting) add_into(*acc, w.get());
      waiting.clear();
      continue;
    }
    add_into(*acc, item.get());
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
