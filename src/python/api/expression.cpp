// PyExpression: construction, operators, term listing and keys, queries and equality.
#include "api/expression.h"

#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "api/constraint.h"
#include "api/encoding.h"
#include "api/environment.h"
#include "api/expression_pool.h"
#include "api/messages.h"
#include "api/pins.h"
#include "api/solution.h"
#include "api/solution_views.h"
#include "api/variable.h"
#include "codec/convert.h"
#include "error/error.h"
#include "evaluation/evaluation.h"
#include "frame/args.h"
#include "frame/capsule.h"
#include "frame/convert.h"
#include "frame/exceptions.h"
#include "frame/messages.h"
#include "frame/numpy.h"
#include "text/expr_print.h"

namespace vk::py {
namespace {

// Hands small records back to the pool before the payload goes.
void expression_dealloc(PyObject* object) noexcept {
  release_expression(payload<PyExprData>(object).expr);
  dealloc<PyExprData>(object);
}

// Passes no parameter name, since a receiver is not a named argument. Methods that compute in
// in_body keep the result in a local declared before the call, so the hold is still in force while
// the record is read.
Held<Expression> record_of(PyObject* self) { return expression_of(self, nullptr); }

// The record of a receiver that may be of another type (a reflected slot): null when not.
Expression* receiver(PyObject* self) {
  // The class is final: an exact type test suffices.
  if (Py_TYPE(self) != expression_type.get() || head_of(self).borrow < 0) return nullptr;
  // A plain pointer that owns nothing: it stays good while the payload's shared pointer does.
  // Callers that go on to change the record take a shared_ptr of their own as well.
  return payload<PyExprData>(self).expr.get();
}

constexpr const char* kEnvParams[] = {"env"};
// The last field is the count of required arguments: 0 here because env may be left out, 1 for
// const, which must get val, and 2 for get_quadratic, which needs both variables.
constexpr Signature kNewSig{"PyExpression", "__new__", kEnvParams, 0};

// Python calls this slot directly, so it enters run_entry itself, with nullptr as the result on
// failure, as CPython expects from a failed tp_new. The type argument is ignored because the class
// is final and has no subtypes to build.
PyObject* expression_new(PyTypeObject*, PyObject* args, PyObject* kwargs) {
  return run_entry<PyObject*>(nullptr, [&] {
    PyObject* a[1];
    parse_args_tuple(kNewSig, args, kwargs, a);
    ArcEnv env = env_or_active(a[0], "env");
    // release() gives up the reference, because the interpreter becomes the owner of what tp_new
    // returns.
    return new_expression(Expression(std::move(env))).release();
  });
}

constexpr const char* kConstParams[] = {"val", "env"};

Ref expression_const(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr Signature kSig{"PyExpression", "const", kConstParams, 1};
  PyObject* a[2];
  parse_args(kSig, args, nargs, kwnames, a);
  // The value is converted before an environment is looked for, so a bad val is reported even on a
  // thread that has no active environment.
  const double value = extract_f64(a[0], "val");
  ArcEnv env = env_or_active(a[1], "env");
  auto record = std::make_shared<Expression>(std::move(env));
  // The record is filled before expression_on wraps it, so no Python object exists until the
  // constant is in place.
  record->add_assign_scalar(value);
  return expression_on(std::move(record));
}

// ---- arithmetic ----

// self (op) other, or other (op) self for a reflected slot.
template <ArithOp kOp, bool kReflected = false>
Ref expression_operator(PyObject* self, PyObject* other) {
  Expression* e = receiver(self);
  // NotImplemented rather than an error: Python then tries the other operand's slot and raises
  // TypeError itself if that one declines too.
  if (!e) return not_implemented();
  Operand operand;
  if (!extract_operand(other, operand)) return not_implemented();
  const Operand receiver_operand(*e);
  // The order matters for subtraction. For `5 - e` self is e and other is 5, so the reflected form
  // puts the 5 first and computes 5 - e; without the swap the result would be e - 5.
  if constexpr (kReflected) return new_expression(operand, kOp, receiver_operand);
  return new_expression(receiver_operand, kOp, operand);
}

Ref expression_neg(PyObject* self) {
  auto rec = record_of(self);
  // The negation is a new expression with its own object, so the receiver keeps its terms.
  return new_expression(in_body([&] {
    // The copy and negation of long stores answer a stop, which drops the copy.
    return rec->neg();
  }));
}

// An in-place operation: the receiver changes in its record and is handed back.
template <ArithOp kOp>
Ref expression_in_place(PyObject* self, PyObject* other) {
  // The receiver itself as operand falls back to the plain operator, which builds a new object.
  if (other == self) return not_implemented();
  Expression* e = receiver(self);
  if (!e) return not_implemented();
  Operand operand;
  if (!extract_operand(other, operand)) return not_implemented();
  // A second owner, held until the return, so that the record behind the plain pointer e outlives
  // the operation whatever happens to the object's own pointer meanwhile.
  std::shared_ptr<Expression> keep = payload<PyExprData>(self).expr;
  // A product, or a long operand's copy, negation or merge, looks for signals: each leaves the
  // receiver as it was when it stops.
  const bool polls =
      (kOp == ArithOp::Multiply && operand.kind() != Operand::Kind::Num) || may_ask(operand);
  // polls is true for `e *= x` with a variable x without asking may_ask, because the operand is
  // not a number. For `e *= 2.0` or `e += x` the first half is false and may_ask(operand) alone
  // decides.
  const Changing<Expression> target(polls, *e, operand);
  // Another object on the same record (a second objective view) is read from a copy.
  in_body([&] { ops::apply_in_place(*target, kOp, operand); });
  // Python binds the left-hand name to whatever the slot returns. Handing back self keeps `e += x`
  // on the same object, so other names for it see the change too.
  return Ref::borrow(self);
}

// The exponent and modulo of a power: false when either is no 64-bit integer.
bool power_operands(PyObject* n, PyObject* modulo, std::int64_t& exponent) {
  // Converts through __index__, so a float such as 2.0 is refused while an int or bool is
  // accepted. On failure the pending Python error is cleared, because the callers answer with
  // NotImplemented, which must not leave an error set.
  auto as_i64 = [](PyObject* object, std::int64_t& out) {
    Ref index = Ref::steal(PyNumber_Index(object));
    if (!index) {
      clear_error();
      return false;
    }
    out = PyLong_AsLongLong(index.get());
    // PyLong_AsLongLong returns -1 both for an error and for the number -1, so the pending error
    // decides. An exponent of -1 passes here and is refused later by checked_exponent; 2**63
    // overflows and makes the conversion fail.
    if (out == -1 && PyErr_Occurred()) {
      PyErr_Clear();
      return false;
    }
    return true;
  };
  // The modulo is converted just to learn whether it is an integer, and its value is dropped. So
  // pow(e, 2, 5) goes on to the modulo error of checked_exponent, while pow(e, 2, "a") gets
  // NotImplemented.
  std::int64_t unused = 0;
  return as_i64(n, exponent) && (modulo == Py_None || as_i64(modulo, unused));
}

// The modulo is tested first, so pow(e, -1, 5) reports the modulo and not the negative exponent.
// Past both tests the exponent is 0 or more, which makes the cast to unsigned keep its value.
std::uint64_t checked_exponent(PyObject* modulo, std::int64_t exponent) {
  if (modulo != Py_None) {
    throw Raise{exception_type(ExcClass::VeskModel), kModuloUnsupported};
  }
  if (exponent < 0) {
    throw Raise{PyExc_ValueError, negative_number_text(std::to_string(exponent))};
  }
  return static_cast<std::uint64_t>(exponent);
}

Ref expression_pow(PyObject* self, PyObject* n, PyObject* modulo) {
  Expression* e = receiver(self);
  std::int64_t exponent = 0;
  // The receiver is tested before the exponent is converted, so a foreign or busy receiver runs no
  // __index__ code.
  if (!e || !power_operands(n, modulo, exponent)) return not_implemented();
  // Borrowed once the exponent is converted: its __index__ may change the receiver.
  const Held<Expression> base(self, payload<PyExprData>(self).expr);
  // The result is a new object and the base is only read; expression_ipow is the form that changes
  // the receiver.
  return new_expression(in_body([&] { return base->pow(checked_exponent(modulo, exponent)); }));
}
// An expression cannot be an exponent, so `2 ** e` is declined here and Python raises its
// TypeError.
Ref expression_rpow(PyObject*, PyObject*, PyObject*) { return not_implemented(); }

Ref expression_ipow(PyObject* self, PyObject* n, PyObject* modulo) {
  Expression* e = receiver(self);
  std::int64_t exponent = 0;
  if (!e || !power_operands(n, modulo, exponent)) return not_implemented();
  std::shared_ptr<Expression> keep = payload<PyExprData>(self).expr;
  const Changing<Expression> target(*e);
  // checked_exponent is an argument and so is evaluated before pow_assign starts: a modulo or a
  // negative exponent throws while the receiver still has its old terms.
  in_body([&] { target->pow_assign(checked_exponent(modulo, exponent)); });
  return Ref::borrow(self);
}

// ---- comparisons: ==, <= and >= build constraints ----

Ref expression_compare(PyObject* self, PyObject* other, int op) {
  Expression* e = receiver(self);
  if (!e) return not_implemented();
  // Both Python objects go along with the operand because the operation code decides what is
  // built; this slot does not tell the comparisons apart.
  return compare_operand(Operand(*e), self, other, op, false);
}

// ---- term keys and the iterator ----

struct NoData {};
// The key classes hold variable references, not Python variables. Each read of a property makes a
// new variable object from the reference.
struct LinearKey {
  VarRef var;
};
struct QuadraticKey {
  VarRef a;
  VarRef b;
};
// Used for terms of three or more variables; make_key sends shorter ones to the other key types.
struct HigherOrderKey {
  std::vector<VarRef> vars;
};
// A snapshot of the terms and the index of the next one to hand out. The list is not changed after
// creation and position never passes its size.
struct TermIterator {
  std::vector<TermItem> items;
  std::size_t position = 0;
};

// Declared ahead because the accessors below name these cells, while the definitions further down
// need the method tables that point back at the accessors.
extern TypeCell constant_type;
extern TypeCell linear_key_type;
extern TypeCell quadratic_key_type;
extern TypeCell higher_order_key_type;
extern TypeCell iterator_type;

// Makes a new Python variable for each reference, in the order of the vector; an empty vector
// gives an empty list.
Ref variable_list(const std::vector<VarRef>& vars) {
  return list_from(vars, [](const VarRef& v) { return new_variable(v); });
}

Ref constant_str(PyObject*) { return to_py("Constant()"); }

Ref linear_var(PyObject* self, void*) {
  return new_variable(borrow_ref<LinearKey>(linear_key_type, self)->var);
}
Ref linear_str(PyObject* self) {
  // The reference is copied out, so the borrow ends with this statement and the name is then read
  // without touching the key object. A variable named x prints as Linear(x).
  VarRef v = borrow_ref<LinearKey>(linear_key_type, self)->var;
  return to_py(in_body([&] { return "Linear(" + v.name() + ")"; }));
}

Ref quadratic_var_a(PyObject* self, void*) {
  return new_variable(borrow_ref<QuadraticKey>(quadratic_key_type, self)->a);
}
Ref quadratic_var_b(PyObject* self, void*) {
  return new_variable(borrow_ref<QuadraticKey>(quadratic_key_type, self)->b);
}
Ref quadratic_str(PyObject* self) {
  // Copied whole for the same reason as in linear_str: the body works on the copy and not on the
  // Python object.
  QuadraticKey key = *borrow_ref<QuadraticKey>(quadratic_key_type, self);
  return to_py(in_body([&] { return "Quadratic(" + key.a.name() + ", " + key.b.name() + ")"; }));
}

Ref higher_order_vars(PyObject* self, void*) {
  return variable_list(borrow_ref<HigherOrderKey>(higher_order_key_type, self)->vars);
}
Ref higher_order_str(PyObject* self) {
  std::vector<VarRef> vars = borrow_ref<HigherOrderKey>(higher_order_key_type, self)->vars;
  return to_py(in_body([&] {
    std::string text = "HigherOrder(";
    // The separator goes before each name but the first, so x, y and z print as HigherOrder(x, y,
    // z).
    for (std::size_t i = 0; i < vars.size(); ++i) {
      if (i > 0) text += ", ";
      text += vars[i].name();
    }
    return text + ")";
  }));
}

// Supplies __match_args__, which lets a pattern such as `case PyQuadratic(a, b)` bind by position.
// The number comes from the third field of the ClassAttr entries, and the names must match the
// properties of the class in question.
Ref match_args(std::uintptr_t which) {
  if (which == 1) return tuple_of(to_py("var"));
  if (which == 2) return tuple_of(to_py("var_a"), to_py("var_b"));
  return tuple_of(to_py("vars"));
}

Ref make_key(const TermItem& item) {
  // The number of variables alone picks the class: none gives the constant key, one or two give
  // the linear and quadratic keys, and a term of four variables leaves the switch and becomes a
  // higher-order key.
  switch (item.vars.size()) {
    case 0:
      return create_object(constant_type, NoData{});
    case 1:
      return create_object(linear_key_type, LinearKey{item.vars[0]});
    case 2:
      return create_object(quadratic_key_type, QuadraticKey{item.vars[0], item.vars[1]});
    default:
      break;
  }
  return create_object(higher_order_key_type, HigherOrderKey{item.vars});
}

// The iterator is its own iterable, so a second loop over the same object carries on where the
// first stopped instead of starting again.
Ref iterator_iter(PyObject* self) { return Ref::borrow(self); }

Ref iterator_next(PyObject* self) {
  // A mutable borrow, because each step moves position.
  auto it = borrow_mut<TermIterator>(iterator_type, self);
  if (it->position >= it->items.size()) return Ref();  // the end, no error set
  // The position moves on before the tuple is made, so if making the key or the tuple fails, the
  // next call goes on with the following term. The reference stays valid because the vector is not
  // resized here.
  const TermItem& item = it->items[it->position++];
  return tuple_of(make_key(item), to_py(item.coefficient));
}

Ref expression_items(PyObject* self, PyObject*) {
  auto rec = record_of(self);
  // The terms are taken in full here. The iterator therefore walks the expression as it was at
  // this call, and later changes to the expression do not show in it.
  std::vector<TermItem> items = in_body([&] { return rec->terms(); });
  return create_object(iterator_type, TermIterator{std::move(items), 0});
}

Ref expression_linear_items(PyObject* self, PyObject*) {
  auto rec = record_of(self);
  // The terms are stored by bare variable index, and the index means something just within the
  // record's environment, which is why env is copied along with them.
  const std::vector<OneVarTerm> terms = rec->linear.biases();
  // The list is made from copies: making it may run Python code that changes the record.
  const ArcEnv env = rec->env;
  // Each index is joined with the environment to name a variable: an entry with idx 3 and bias 2.0
  // becomes the tuple (variable 3, 2.0).
  return list_from(terms, [&](const OneVarTerm& t) {
    return tuple_of(new_variable(VarRef(env, t.idx)), to_py(t.bias));
  });
}

Ref expression_quadratic_items(PyObject* self, PyObject*) {
  auto rec = record_of(self);
  struct Pair {
    std::uint32_t a, b;
    double bias;
  };
  // The quadratic store may be absent. The vector then stays empty and the caller gets an empty
  // list, not an error.
  std::vector<Pair> pairs;
  if (rec->quadratic) {
    pairs.reserve(rec->quadratic->num_entries());
    rec->quadratic->for_each([&](std::uint32_t a, std::uint32_t b, double bias) {
      // The callback collects plain numbers and makes no Python object, so no Python code can run
      // while the store is being walked.
      pairs.push_back({a, b, bias});
    });
  }
  const ArcEnv env = rec->env;
  return list_from(pairs, [&](const Pair& p) {
    return tuple_of(new_variable(VarRef(env, p.a)), new_variable(VarRef(env, p.b)), to_py(p.bias));
  });
}

Ref expression_higher_order_items(PyObject* self, PyObject*) {
  auto rec = record_of(self);
  std::vector<HigherOrderEntry> entries;
  // As with the quadratic store, a missing store leaves the entries empty. Otherwise they are
  // copied, so the list below does not depend on the record's own storage.
  if (rec->higher_order) entries = rec->higher_order->entries();
  const ArcEnv env = rec->env;
  return list_from(entries, [&](const HigherOrderEntry& h) {
    std::vector<VarRef> vars;
    vars.reserve(h.key.size());
    // The variables keep the order of the indices in the key, and all of them share the one
    // environment.
    for (std::uint32_t i : h.key) vars.emplace_back(env, i);
    return tuple_of(variable_list(vars), to_py(h.bias));
  });
}

// ---- queries ----

Ref expression_get_offset(PyObject* self, PyObject*) { return to_py(record_of(self)->offset); }

constexpr const char* kVarParams[] = {"var"};
constexpr const char* kPairParams[] = {"u", "v"};
constexpr const char* kVarsParams[] = {"vars"};

// A variable of another environment names no term here; its index must not be looked up.
void check_env(const Expression& e, const VarRef& v) { e.check_same_env(v.env()); }

Ref expression_get_linear(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                          PyObject* kwnames) {
  static constexpr Signature kSig{"PyExpression", "get_linear", kVarParams, 1};
  PyObject* a[1];
  parse_args(kSig, args, nargs, kwnames, a);
  auto rec = record_of(self);
  VarRef v = variable_of(a[0], "var");
  return to_py(in_body([&] {
    // The check has to come first: an index is just a number, so index 0 of another environment
    // would silently read the term of this environment's variable 0.
    check_env(*rec, v);
    return rec->linear.get(v.index());
  }));
}

Ref expression_get_quadratic(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                             PyObject* kwnames) {
  static constexpr Signature kSig{"PyExpression", "get_quadratic", kPairParams, 2};
  PyObject* a[2];
  parse_args(kSig, args, nargs, kwnames, a);
  auto rec = record_of(self);
  VarRef u = variable_of(a[0], "u");
  VarRef v = variable_of(a[1], "v");
  return to_py(in_body([&] {
    // Both variables are checked before either index is used, so a pair that mixes environments is
    // refused whichever side is foreign.
    check_env(*rec, u);
    check_env(*rec, v);
    return rec->get_quadratic(u.index(), v.index());
  }));
}

Ref expression_get_higher_order(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                                PyObject* kwnames) {
  static constexpr Signature kSig{"PyExpression", "get_higher_order", kVarsParams, 1};
  PyObject* a[1];
  parse_args(kSig, args, nargs, kwnames, a);
  // The sequence is read before the borrow: iterating it may run Python code.
  std::vector<VarRef> vars = extract_sequence<VarRef>(
      a[0], "vars", [](PyObject* item) { return variable_of(item, nullptr); });
  const auto rec = record_of(self);
  return to_py(in_body([&] {
    std::vector<std::uint32_t> indices;
    indices.reserve(vars.size());
    // Indices are gathered in the order given, with repeats kept as they are, and the lookup
    // receives them as they came. One variable of another environment ends the call before any
    // lookup.
    for (const VarRef& v : vars) {
      check_env(*rec, v);
      indices.push_back(v.index());
    }
    return rec->get_higher_order(indices);
  }));
}

Ref expression_degree(PyObject* self, PyObject*) { return to_py(record_of(self)->degree()); }
Ref expression_has_quadratic(PyObject* self, PyObject*) {
  return to_py(record_of(self)->has_quadratic());
}
Ref expression_has_higher_order(PyObject* self, PyObject*) {
  return to_py(record_of(self)->has_higher_order());
}
Ref expression_is_constant(PyObject* self, PyObject*) {
  return to_py(record_of(self)->is_constant());
}

Ref expression_variables(PyObject* self, PyObject*) {
  auto rec = record_of(self);
  return variable_list(in_body([&] { return rec->variable_refs(); }));
}
Ref expression_num_variables(PyObject* self, void*) {
  auto rec = record_of(self);
  return to_py(in_body([&] { return rec->num_variables(); }));
}
// Each read makes a new PyEnvironment on the same environment, so two reads give distinct Python
// objects.
Ref expression_environment(PyObject* self, void*) { return new_environment(record_of(self)->env); }

// ---- equality ----

constexpr const char* kOtherParams[] = {"other"};

// The Python and C++ names cross here. Python's equal_contents compares with equal_by_names, while
// Python's is_equal uses the C++ function called equal_contents. Keep this in mind when changing
// either one.
template <bool kByNames>
Ref equality(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr Signature kSig{"PyExpression", kByNames ? "equal_contents" : "is_equal",
                                  kOtherParams, 1};
  PyObject* a[1];
  parse_args(kSig, args, nargs, kwnames, a);
  auto first = record_of(self);
  // Anything but an expression is a cast error that names "other"; a number or variable does not
  // simply compare as unequal.
  auto second = expression_of(a[0], "other");
  return to_py(in_body([&] {
    // Both directions, so that the answer does not depend on which side asks.
    if constexpr (kByNames) {
      // The second direction runs just when the first one holds, so a difference found by the
      // first comparison ends the work at once.
      return Expression::equal_by_names(*first, *second) &&
             Expression::equal_by_names(*second, *first);
    } else {
      return Expression::equal_contents(*first, *second) &&
             Expression::equal_contents(*second, *first);
    }
  }));
}

// ---- substitution and separation ----

constexpr const char* kSubstituteParams[] = {"target", "replacement"};
constexpr const char* kSeparateParams[] = {"variables"};

// The replacement as an expression: a variable (tried first) or an expression's copy.
Expression replacement_of(PyObject* object) {
  // The exact type decides between the two forms, so an object that is a variable or an expression
  // but cannot be borrowed fails with its own borrow error and not with the combined one below.
  if (Py_TYPE(object) == variable_type.get()) {
    VarRef v = variable_of(object, nullptr);
    // A removed variable is refused with its index rather than treated as a broken invariant.
    return in_body([&] { return Expression::from_variable(v); });
  }
  // The return copies the record while the temporary hold is alive. The replacement is thus
  // independent of its source, and `e.substitute(x, e)` reads two separate expressions.
  if (Py_TYPE(object) == expression_type.get()) return *expression_of(object, nullptr);
  // The names and the errors below go by position, so both lists need the same order. Each form is
  // tried again for the sake of its error text.
  static constexpr const char* kForms[] = {"Var", "Expr"};
  Ref errors[] = {
      form_error("Replacement::Var", [&] { borrow_ref<PyVarData>(variable_type, object); }),
      form_error("Replacement::Expr", [&] { borrow_ref<PyExprData>(expression_type, object); }),
  };
  // Ends the function by throwing, which is why no return follows. A plain number such as 1.0 also
  // arrives here, since the two forms do not include numbers.
  enum_extraction_error("Replacement", kForms, errors, "replacement");
}

Ref expression_substitute(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                          PyObject* kwnames) {
  static constexpr Signature kSig{"PyExpression", "substitute", kSubstituteParams, 2};
  PyObject* a[2];
  parse_args(kSig, args, nargs, kwnames, a);
  auto rec = record_of(self);
  // The target must be a variable object, whereas the replacement may be a variable or an
  // expression.
  VarRef target = variable_of(a[0], "target");
  Expression replacement = replacement_of(a[1]);
  return new_expression(in_body([&] { return rec->substitute(target, replacement); }));
}

Ref expression_separate(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                        PyObject* kwnames) {
  static constexpr Signature kSig{"PyExpression", "separate", kSeparateParams, 1};
  PyObject* a[1];
  parse_args(kSig, args, nargs, kwnames, a);
  // Read before the record is held, since iterating the sequence may run Python code that changes
  // the expression.
  std::vector<VarRef> vars = extract_sequence<VarRef>(
      a[0], "variables", [](PyObject* item) { return variable_of(item, nullptr); });
  const auto rec = record_of(self);
  auto parts = in_body([&] { return rec->separate(vars); });
  // The pair is handed on in the order in which separate returns it, each half in an object of its
  // own.
  return tuple_of(new_expression(std::move(parts.first)), new_expression(std::move(parts.second)));
}

// ---- encoding ----

Ref encode_impl(const char* name, PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                PyObject* kwnames) {
  // The options are parsed before the record is held, so a bad argument is reported without
  // touching the expression. The method name is passed in because encode and serialize share this
  // body and errors should name the one that was called.
  const codec::EncodeOptions options =
      parse_encode_args("PyExpression", name, args, nargs, kwnames);
  auto rec = record_of(self);
  return bytes_object(in_body([&] { return codec::encode(*rec, options); }));
}

Ref decode_impl(const char* name, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  const DecodeArgs a = parse_decode_args("PyExpression", name, true, args, nargs, kwnames);
  // The whole expression is decoded before a Python object is made for it, so a failed decode
  // leaves no partly filled object behind.
  Expression e = in_body([&] {
    return decoding([&] {
      // The environment is resolved inside decoding, so a failure here goes through the same
      // handling as a failure in the bytes. The hold lasts until the expression has been read.
      const HeldEnv env(a.env.resolve());
      return codec::expression_from_bytes(a.data, *env);
    });
  });
  return new_expression(std::move(e));
}

using Encoding = EncodeMethods<&encode_impl>;
using Decoding = DecodeMethods<&decode_impl>;

// ---- capsules and copies ----

constexpr const char* kExprCapsule = "builtins.capsule.PyExprContent.Expr";
// The capsule name tells the reader which type of shared pointer is inside. Each name must stay
// paired with its type on both sides, in expression_to_capsule and expression_from_capsule, or a
// pointer would be read as the wrong type.
constexpr const char* kModelCapsule = "builtins.capsule.PyExprContent.Model";

Ref expression_to_capsule(PyObject* self, PyObject*) {
  auto data = borrow_ref<PyExprData>(expression_type, self);
  return in_body([&] {
    // A model is set just for an objective view. The model itself is then passed on, so that the
    // other side can rebuild a view on it instead of getting an expression cut off from its model.
    if (data->model) return make_capsule(data->model, kModelCapsule);
    return make_capsule(data->expr, kExprCapsule);
  });
}

Ref expression_from_capsule(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* capsule = checked_capsule(capsule_argument("PyExpression", args, nargs, kwnames));
  // The expression form is tried first and the model form second; an empty result means the name
  // did not fit. A capsule with neither name ends in the ValueError below.
  if (auto rec = try_capsule_handle<Expression>(capsule, kExprCapsule)) {
    return expression_on(std::move(rec));
  }
  if (auto model = try_capsule_handle<Model>(capsule, kModelCapsule)) {
    // Rebuilds the view on the model's objective, so both the expression and its link to the model
    // survive the trip.
    return objective_view(std::move(model));
  }
  throw Raise{PyExc_ValueError, kUnexpectedCapsule};
}

constexpr const char* kExprsParams[] = {"exprs"};

Ref expression_deep_clone_many(PyObject*, PyObject* const* args, Py_ssize_t nargs,
                               PyObject* kwnames) {
  static constexpr Signature kSig{"PyExpression", "deep_clone_many", kExprsParams, 1};
  PyObject* a[1];
  parse_args(kSig, args, nargs, kwnames, a);
  // The records are collected without a hold, because reading the sequence may run Python code.
  // They are pinned together once the reading is done.
  std::vector<std::shared_ptr<Expression>> records = extract_sequence<std::shared_ptr<Expression>>(
      a[0], "exprs", [](PyObject* item) { return expression_unpinned(item, nullptr); });
  // Declared outside the body so that the pins last through all the copying below. The shared
  // pointers in records keep the expressions alive even if the sequence drops them.
  ReadPin pin;
  for (const auto& r : records) pin_record(pin, *r);
  std::vector<Expression> clones = in_body([&] {
    std::vector<Expression> copies;
    copies.reserve(records.size());
    // A record that appears twice in the sequence is copied twice, so `[e, e]` gives two separate
    // inputs.
    for (const auto& r : records) copies.push_back(*r);
    std::vector<const Expression*> pointers;
    pointers.reserve(copies.size());
    // Addresses are taken once copies is full, because adding an element later could move the
    // vector's storage and leave these pointers dangling.
    for (const Expression& c : copies) pointers.push_back(&c);
    return Expression::deep_clone_many(pointers);
  });
  // Each clone is moved into its object, which leaves the vector with emptied expressions that are
  // not used again.
  return list_from(clones, [](Expression& e) { return new_expression(std::move(e)); });
}

// ---- text and evaluation ----

Ref expression_str(PyObject* self) {
  auto rec = record_of(self);
  return to_py(in_body([&] { return text::expression_text(*rec); }));
}

// One dict entry of a sample: a name, or a variable whose name is read in the body.
struct SampleEntry {
  // Filled for a string key and left empty when var is set; the two are never both filled.
  std::string name;
  std::optional<VarRef> var;
  double value;
};

constexpr const char* kSampleParams[] = {"sample"};

// Builds one error from the failures of both accepted forms and throws it. dict_reason is the
// failure of a single dict entry, or null when the object was no dict at all.
[[noreturn]] void sample_error(PyObject* object, Ref dict_reason) {
  static constexpr const char* kForms[] = {"Sample", "Dict"};
  Ref errors[2];
  try {
    // Called for the error it raises: the exception is caught and field_error turns the pending
    // Python error into the entry for this form.
    cast_error(object, "PySampleView");
  } catch (const PythonError&) {
    errors[0] = field_error("SampleIn::Sample");
  }
  if (dict_reason) {
    // Makes the given reason the pending error again, under its own type, because field_error
    // below works from the pending error.
    PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(dict_reason.get())), dict_reason.get());
  } else {
    try {
      // Without a reason the extraction is tried again on the object that is no dict, so that its
      // failure becomes the pending error.
      extract_dict(object, nullptr);
    } catch (const PythonError&) {
    }
  }
  errors[1] = field_error("SampleIn::Dict");
  enum_extraction_error("SampleIn", kForms, errors, "sample");
}

Ref expression_evaluate_sample(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                               PyObject* kwnames) {
  static constexpr Signature kSig{"PyExpression", "evaluate_sample", kSampleParams, 1};
  PyObject* a[1];
  parse_args(kSig, args, nargs, kwnames, a);
  if (is_sample_view(a[0])) {
    // The view's hold is taken outside the body and lasts until the result is computed, since the
    // body reads the solution through it.
    const HeldSample view = sample_of_view(a[0]);
    const auto rec = record_of(self);
    return to_py(in_body([&] {
      rec->check_registered();
      return vk::evaluate_sample(*rec, *view.solution, view.index);
    }));
  }
  // PyDict_Check also accepts subclasses of dict; other mappings are refused here.
  if (!PyDict_Check(a[0])) sample_error(a[0], Ref());
  std::vector<SampleEntry> entries;
  entries.reserve(static_cast<std::size_t>(PyDict_GET_SIZE(a[0])));
  Py_ssize_t pos = 0;
  PyObject* key;
  PyObject* value;
  while (PyDict_Next(a[0], &pos, &key, &value)) {
    SampleEntry entry;
    // Subclasses of str count as names, while a variable needs the exact type, as its class is
    // final.
    if (PyUnicode_Check(key)) {
      entry.name = extract_str(key, nullptr);
    } else if (Py_TYPE(key) == variable_type.get()) {
      entry.var = variable_of(key, nullptr);
    } else {
      // Creates the TypeError as an object without raising it, so that sample_error can place it
      // as the reason for the dict form.
      Ref reason = Ref::steal(check(PyObject_CallFunction(PyExc_TypeError, "s", kSampleKeyType)));
      sample_error(a[0], std::move(reason));
    }
    // An exact float is read directly. Other values go through PyFloat_AsDouble, which also takes
    // integers and objects with __float__.
    entry.value = PyFloat_CheckExact(value) ? PyFloat_AS_DOUBLE(value) : PyFloat_AsDouble(value);
    // -1.0 is both the error mark and a valid value, so a sample such as {"x": -1} passes because
    // no error is pending.
    if (entry.value == -1.0 && PyErr_Occurred()) sample_error(a[0], take_error());
    entries.push_back(std::move(entry));
  }
  // Borrowed once the values are converted: their __float__ may change the expression.
  const auto rec = record_of(self);
  return to_py(in_body([&] {
    rec->check_registered();
    SampleDict sample;
    sample.reserve(entries.size());
    for (SampleEntry& e : entries) {
      std::string name = e.var ? e.var->name() : std::move(e.name);
      // Names and variables end in one table keyed by name, and the later entry wins. With x a
      // variable named "x", the dict {"x": 1.0, x: 2.0} first stores 1.0 and then overwrites it,
      // so x is evaluated as 2.0.
      sample[std::move(name)] = e.value;
    }
    return vk::evaluate_sample(*rec, sample);
  }));
}

constexpr const char* kSolParams[] = {"sol"};

Ref expression_evaluate(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                        PyObject* kwnames) {
  static constexpr Signature kSig{"PyExpression", "evaluate", kSolParams, 1};
  PyObject* a[1];
  parse_args(kSig, args, nargs, kwnames, a);
  auto rec = record_of(self);
  const auto sol = solution_of(a[0], "sol");
  std::vector<double> values = in_body([&] {
    // Runs before the evaluation, so an expression that fails the check is reported without
    // reading the solution.
    rec->check_registered();
    return vk::evaluate(*rec, *sol);
  });
  // The span points into the local vector, which stays alive until the array has been made.
  return array_from(std::span<const double>(values));
}

// ---- tables ----

PyMethodDef expression_methods[] = {
    static_method<&expression_const>("const", "const(val, env=None)\n--\n\n"),
    method_noargs<&expression_items>("items", "items($self)\n--\n\n"),
    method_noargs<&expression_linear_items>("linear_items", "linear_items($self)\n--\n\n"),
    method_noargs<&expression_quadratic_items>("quadratic_items", "quadratic_items($self)\n--\n\n"),
    method_noargs<&expression_higher_order_items>("higher_order_items",
                                                  "higher_order_items($self)\n--\n\n"),
    method_noargs<&expression_get_offset>("get_offset", "get_offset($self)\n--\n\n"),
    method<&expression_get_linear>("get_linear", "get_linear($self, var)\n--\n\n"),
    method<&expression_get_quadratic>("get_quadratic", "get_quadratic($self, u, v)\n--\n\n"),
    method<&expression_get_higher_order>("get_higher_order",
                                         "get_higher_order($self, vars)\n--\n\n"),
    method_noargs<&expression_degree>("degree", "degree($self)\n--\n\n"),
    method_noargs<&expression_variables>("variables", "variables($self)\n--\n\n"),
    method_noargs<&expression_has_quadratic>("has_quadratic", "has_quadratic($self)\n--\n\n"),
    method_noargs<&expression_has_higher_order>("has_higher_order",
                                                "has_higher_order($self)\n--\n\n"),
    method_noargs<&expression_is_constant>("is_constant", "is_constant($self)\n--\n\n"),
    method<&equality<false>>("is_equal", "is_equal($self, other)\n--\n\n"),
    method<&equality<true>>("equal_contents", "equal_contents($self, other)\n--\n\n"),
    method<&expression_substitute>("substitute", "substitute($self, target, replacement)\n--\n\n"),
    method<&expression_separate>("separate", "separate($self, variables)\n--\n\n"),
    method<&Encoding::encode>(
        "encode",
        "encode($self, compress=True, level=3)\n--\n\n"
        "Serialize the expression into a compact binary format.\n\n"
        "Parameters\n----------\ncompress : bool, optional\n    Whether to compress the data. "
        "Default is True.\nlevel : int, optional\n    Compression level (0\u20139). Default is "
        "3.\n\nReturns\n-------\nbytes\n    Encoded representation of the expression.\n\n"
        "Raises\n------\nIOError\n    If serialization fails.\n"),
    method<&Encoding::serialize>("serialize",
                                 "serialize($self, compress=True, level=3)\n--\n\n"
                                 "Alias for `encode()`.\n\nSee `encode()` for full "
                                 "documentation."),
    class_method<&Decoding::decode>(
        "decode",
        "decode($cls, data, env)\n--\n\n"
        "Reconstruct an expression from encoded bytes.\n\n"
        "Parameters\n----------\ndata : bytes\n    Binary blob returned by `encode()`.\n\n"
        "Returns\n-------\nExpression\n    Deserialized expression object.\n\n"
        "Raises\n------\nDecodeError\n    If decoding fails due to corruption or "
        "incompatibility.\n"),
    class_method<&Decoding::deserialize>("deserialize",
                                         "deserialize($cls, data, env)\n--\n\n"
                                         "Alias for `decode()`.\n\nSee `decode()` for full "
                                         "documentation."),
    method_noargs<&expression_to_capsule>("_to_capsule", "_to_capsule($self)\n--\n\n"),
    static_method<&expression_from_capsule>("_from_capsule", "_from_capsule(capsule)\n--\n\n"),
    method<&expression_evaluate>("evaluate", "evaluate($self, sol)\n--\n\n"),
    method<&expression_evaluate_sample>("evaluate_sample",
                                        "evaluate_sample($self, sample)\n--\n\n"),
    static_method<&expression_deep_clone_many>("deep_clone_many", "deep_clone_many(exprs)\n--\n\n"),
};
PyGetSetDef expression_properties[] = {
    property<&expression_num_variables>("num_variables"),
    property<&expression_environment>("environment"),
};
PyType_Slot expression_slots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&expression_new)},
    slot<Py_tp_str, &expression_str>(),
    // Comparisons build constraints, so expressions are not hashable.
    {Py_tp_hash, reinterpret_cast<void*>(&PyObject_HashNotImplemented)},
    slot<Py_tp_richcompare, &expression_compare>(),
    // Sums and products are computed with the receiver first from both sides.
    binary_slot<Py_nb_add, &expression_operator<ArithOp::Add>,
                &expression_operator<ArithOp::Add>>(),
    binary_slot<Py_nb_subtract, &expression_operator<ArithOp::Subtract>,
                &expression_operator<ArithOp::Subtract, true>>(),
    binary_slot<Py_nb_multiply, &expression_operator<ArithOp::Multiply>,
                &expression_operator<ArithOp::Multiply>>(),
    power_slot<&expression_pow, &expression_rpow>(),
    slot<Py_nb_negative, &expression_neg>(),
    slot<Py_nb_inplace_add, &expression_in_place<ArithOp::Add>>(),
    slot<Py_nb_inplace_subtract, &expression_in_place<ArithOp::Subtract>>(),
    slot<Py_nb_inplace_multiply, &expression_in_place<ArithOp::Multiply>>(),
    slot<Py_nb_inplace_power, &expression_ipow>(),
};
// The fields are methods, properties, slots and class attributes, in that order; empty braces
// stand for a group the class lacks.
const MethodBlock expression_block{expression_methods, expression_properties, expression_slots, {}};

// A constant key holds no variable, so its class has a text form but no properties and no
// __match_args__.
PyType_Slot constant_slots[] = {slot<Py_tp_str, &constant_str>()};
const MethodBlock constant_block{{}, {}, constant_slots, {}};

PyGetSetDef linear_properties[] = {property<&linear_var>("var")};
PyType_Slot linear_slots[] = {slot<Py_tp_str, &linear_str>()};
// The 1 reaches match_args as its argument and selects ("var",). It has to agree with the property
// table above, since pattern matching reads the attribute by that name.
const ClassAttr linear_attributes[] = {{"__match_args__", &match_args, 1}};
const MethodBlock linear_block{{}, linear_properties, linear_slots, linear_attributes};

PyGetSetDef quadratic_properties[] = {
    property<&quadratic_var_a>("var_a"),
    property<&quadratic_var_b>("var_b"),
};
PyType_Slot quadratic_slots[] = {slot<Py_tp_str, &quadratic_str>()};
const ClassAttr quadratic_attributes[] = {{"__match_args__", &match_args, 2}};
const MethodBlock quadratic_block{{}, quadratic_properties, quadratic_slots, quadratic_attributes};

PyGetSetDef higher_order_properties[] = {property<&higher_order_vars>("vars")};
PyType_Slot higher_order_slots[] = {slot<Py_tp_str, &higher_order_str>()};
// The 3 has no test of its own in match_args and takes the final return, ("vars",).
const ClassAttr higher_order_attributes[] = {{"__match_args__", &match_args, 3}};
const MethodBlock higher_order_block{
    {}, higher_order_properties, higher_order_slots, higher_order_attributes};

PyType_Slot iterator_slots[] = {
    slot<Py_tp_iter, &iterator_iter>(),
    slot<Py_tp_iternext, &iterator_next>(),
};
// The iterator has slots alone, so Python code can use it in a loop or with next() but finds no
// named methods from this block.
const MethodBlock iterator_block{{}, {}, iterator_slots, {}};

// constinit makes the compiler reject a cell that would need code at startup, so no other static
// object can see it half built. The size and the dealloc must name the same payload type that
// make_key passes to create_object, or the object's memory would be laid out or destroyed as the
// wrong type.
constinit TypeCell constant_type{
    {"PyConstant", nullptr, true, sizeof(Object<NoData>), &dealloc<NoData>, &constant_block}};
constinit TypeCell linear_key_type{
    {"PyLinear", nullptr, true, sizeof(Object<LinearKey>), &dealloc<LinearKey>, &linear_block}};
constinit TypeCell quadratic_key_type{{"PyQuadratic", nullptr, true, sizeof(Object<QuadraticKey>),
                                       &dealloc<QuadraticKey>, &quadratic_block}};
constinit TypeCell higher_order_key_type{{"PyHigherOrder", nullptr, true,
                                          sizeof(Object<HigherOrderKey>), &dealloc<HigherOrderKey>,
                                          &higher_order_block}};
constinit TypeCell iterator_type{{"PyExpressionIterator", nullptr, false,
                                  sizeof(Object<TermIterator>), &dealloc<TermIterator>,
                                  &iterator_block}};

}  // namespace

// Has its own dealloc in place of the plain template, because the record must be offered to the
// pool first.
constinit TypeCell expression_type{{"PyExpression", "PyExpression(env=None)\n--\n\n", false,
                                    sizeof(Object<PyExprData>), &expression_dealloc,
                                    &expression_block}};

// Gives other sources access to a cell that is local to this one through the unnamed namespace.
TypeCell& expression_iterator_type() noexcept { return iterator_type; }
// Follows the same mapping as make_key and must change together with it. An arity of 3 or more
// gives the higher-order key, and so would a negative one.
TypeCell& term_key_type(int arity) noexcept {
  switch (arity) {
    case 0:
      return constant_type;
    case 1:
      return linear_key_type;
    case 2:
      return quadratic_key_type;
    default:
      break;
  }
  return higher_order_key_type;
}

Ref new_expression(Expression expr) {
  // The environment is read from expr before the next line moves expr away. The null model below
  // marks an expression that stands on its own.
  std::shared_ptr<Expression> record = expression_record(expr.env);
  *record = std::move(expr);
  return create_object(expression_type, PyExprData{std::move(record), nullptr});
}

// Wraps the given record without copying it, so whoever else holds the record sees changes made
// through the new object.
Ref expression_on(std::shared_ptr<Expression> record) {
  return create_object(expression_type, PyExprData{std::move(record), nullptr});
}

Ref objective_view(std::shared_ptr<Model> model) {
  // The aliasing constructor points at the objective but shares ownership of the whole model. The
  // model thus lives as long as the view's record, and changes through the view land in the model
  // itself.
  std::shared_ptr<Expression> objective(model, &model->objective);
  // model is moved just after the line above has taken its share; moved earlier, it would be null
  // there.
  return create_object(expression_type, PyExprData{std::move(objective), std::move(model)});
}

Ref new_product(const Operand& a, const Operand& b) {
  return expression_on(in_body([&] {
    const Reading pin(a, b);
    std::shared_ptr<Expression> record = expression_record(a.env());
    // The product is written straight into the record that the new object will hold, which saves
    // building a temporary expression and moving it over.
    ops::apply(a, ArithOp::Multiply, b, *record);
    return record;
  }));
}

Held<Expression> expression_of(PyObject* object, const char* param) {
  // The borrow checks the type and the borrow state and names param in its error. It is a
  // temporary that ends with this statement, and the returned Held takes over for the caller.
  return Held<Expression>(object, borrow_ref<PyExprData>(expression_type, object, param)->expr);
}

// The same checks, but the caller gets bare shared ownership and has to pin the record before
// reading it, as expression_deep_clone_many does.
std::shared_ptr<Expression> expression_unpinned(PyObject* object, const char* param) {
  return borrow_ref<PyExprData>(expression_type, object, param)->expr;
}

bool extract_operand(PyObject* object, Operand& out) {
  // Numbers first: they are the common operand of sums built term by term.
  if (PyFloat_CheckExact(object)) {
    out = Operand(PyFloat_AS_DOUBLE(object));
    return true;
  }
  // Both classes are final: exact type tests suffice.
  PyTypeObject* type = Py_TYPE(object);
  if (type == expression_type.get()) {
    // A negative borrow count means the expression is being changed. It then falls through to the
    // float conversion, which fails because the class has no float slot, so the caller gets false
    // and no exception.
    if (head_of(object).borrow >= 0) {
      out = Operand(*payload<PyExprData>(object).expr);
      return true;
    }
  } else if (type == variable_type.get()) {
    if (head_of(object).borrow >= 0) {
      out = Operand(payload<PyVarData>(object).var);
      return true;
    }
  }
  // Takes integers and anything with __float__ or __index__. Text, or an integer too large for a
  // double, leaves an error that is cleared, and out keeps its old value.
  const double value = PyFloat_AsDouble(object);
  if (value == -1.0 && PyErr_Occurred()) {
    clear_error();
    return false;
  }
  out = Operand(value);
  return true;
}

// Explains a refused operand: it tries the three forms again and gathers one reason for each. The
// two lists go by position, so a new form needs an entry in both.
void operand_error(PyObject* object) {
  static constexpr const char* kForms[] = {"Expr", "Var", "Num"};
  Ref errors[] = {
      form_error("OpsOther::Expr", [&] { borrow_ref<PyExprData>(expression_type, object); }),
      form_error("OpsOther::Var", [&] { borrow_ref<PyVarData>(variable_type, object); }),
      form_error("OpsOther::Num", [&] { extract_f64(object, nullptr); }),
  };
  enum_extraction_error("OpsOther", kForms, errors, nullptr);
}

}  // namespace vk::py
