// PyConstraint: the constraint builder, the class and the comparisons that build constraints.
#include "api/constraint.h"

#include <string>
#include <utility>

#include "api/enums.h"
#include "api/pins.h"
#include "api/variable.h"
#include "error/error.h"
#include "error/interrupt.h"
#include "frame/args.h"
#include "frame/capsule.h"
#include "frame/convert.h"
#include "frame/exceptions.h"
#include "text/expr_print.h"

namespace vk::py {

namespace {

// Wraps constraint records as Python objects: it parses two sides, a comparator and an optional
// name, has the model layer build the constraint, and puts it on a shared record. The constructor
// and compare_operand, which serves the operators of expressions and variables, both go through
// make_constraint. Readers take the record pinned through constraint_of, while the name setter and
// the capsule export use constraint_unpinned. A capsule passes on the record itself, so an object
// made from it sees later changes made through the first.
constexpr const char* kCapsuleName = "builtins.capsule.PyConstraint";

Held<Constraint> record_of(PyObject* self) { return constraint_of(self, nullptr); }

// An operand argument of the constructor; the OpsOther error naming `param` otherwise.
// The constraint of two operands. Long sides are copied with the operands pinned, and their
// copies answer a stop (which drops the new constraint); short ones never look.
Constraint make_constraint(const Operand& lhs, Comparator cmp, const Operand& rhs,
                           std::optional<std::string> name) {
  if (may_ask(lhs) || may_ask(rhs)) {
    // The pin has to live until the call returns, which is why the call is repeated inside this
    // block instead of following it.
    const Reading pin(lhs, rhs);
    return ops::make_constraint(lhs, cmp, rhs, std::move(name));
  }
  return ops::make_constraint(lhs, cmp, rhs, std::move(name));
}

// Returns only with a filled operand. The error raised by operand_error is caught so that
// argument_error can answer with one that names the parameter.
Operand operand_argument(PyObject* object, const char* param) {
  Operand out;
  if (extract_operand(object, out)) return out;
  try {
    operand_error(object);
  } catch (const PythonError&) {
    argument_error(param);
  }
}

constexpr const char* kNewParams[] = {"lhs", "rhs", "cmp", "name"};
// The 3 counts the required parameters: name alone may be left out.
constexpr Signature kNewSig{"PyConstraint", "__new__", kNewParams, 3};

// Arguments are converted in the order lhs, rhs, cmp, name, and the first bad one is reported. Two
// numbers with a bad comparator therefore give the comparator's error, not the one about numerical
// values.
PyObject* constraint_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  return run_entry<PyObject*>(nullptr, [&] {
    PyObject* a[4];
    parse_args_tuple(kNewSig, args, kwargs, a);
    // The operands are views into the two objects: keep them alive while conversions of the
    // later arguments may run Python code.
    const Ref lhs_object = Ref::borrow(a[0]);
    const Ref rhs_object = Ref::borrow(a[1]);
    Operand lhs = operand_argument(a[0], "lhs");
    Operand rhs = operand_argument(a[1], "rhs");
    const Comparator cmp = extract_comparator(a[2], "cmp");
    std::optional<std::string> name;
    if (given(a[3])) name = extract_str(a[3], "name");
    Constraint con = in_body([&] {
      // Two numbers leave nothing to constrain: 1 and 2 raise here, a variable and 2 go on.
      if (lhs.kind() == Operand::Kind::Num && rhs.kind() == Operand::Kind::Num) {
        throw Raise{exception_type(ExcClass::VeskModel),
                    "cannot create a constraint from two numerical values."};
      }
      return make_constraint(lhs, cmp, rhs, std::move(name));
    });
    // The object is made for the type that tp_new was called with, and release hands its reference
    // to the interpreter.
    return create_object_of_type(type,
                                 PyConstraintData{std::make_shared<Constraint>(std::move(con))})
        .release();
  });
}

// The temporary Held lasts to the end of the full expression, so the record stays pinned while the
// result is made.
Ref constraint_lhs(PyObject* self, void*) { return new_expression(record_of(self)->lhs); }
Ref constraint_rhs(PyObject* self, void*) { return to_py(record_of(self)->rhs); }
Ref constraint_comparator(PyObject* self, void*) { return to_py(record_of(self)->comparator); }
Ref constraint_name(PyObject* self, void*) { return to_py(record_of(self)->name); }

// Deletion is refused and the text converted before the record is touched, so a failed conversion
// leaves the old name in place.
int constraint_set_name(PyObject* self, PyObject* value, void*) {
  refuse_delete(value);
  std::string name = extract_str(value, "name");
  const auto record = constraint_unpinned(self, nullptr);
  const Changing<Constraint> rec(*record);
  in_body([&] { rec->set_name(std::move(name)); });
  return 0;
}

constexpr const char* kOtherParams[] = {"other"};

Ref constraint_equal_contents(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                              PyObject* kwnames) {
  static constexpr Signature kSig{"PyConstraint", "equal_contents", kOtherParams, 1};
  PyObject* a[1];
  parse_args(kSig, args, nargs, kwnames, a);
  auto first = record_of(self);
  auto second = constraint_of(a[0], "other");
  // Both directions: matching by names looks up one side's terms in the other.
  return to_py(in_body([&] {
    // The second direction runs only if the first one matched.
    return Constraint::equal_contents(*first, *second) &&
           Constraint::equal_contents(*second, *first);
  }));
}

// Here == compares two existing constraints, whereas in compare_operand it builds one. Ordering
// operators and foreign types answer NotImplemented, which lets Python try the other operand.
Ref constraint_compare(PyObject* self, PyObject* other, int op) {
  if (op == Py_NE) return not_equal_via_eq(self, other);
  if (op != Py_EQ || !is_instance(self, constraint_type) || !is_instance(other, constraint_type)) {
    return not_implemented();
  }
  auto first = record_of(self);
  auto second = record_of(other);
  return to_py(in_body([&] { return Constraint::eq(*first, *second); }));
}

Ref constraint_str(PyObject* self) {
  auto rec = record_of(self);
  return to_py(in_body([&] { return text::constraint_text(*rec); }));
}

// The capsule holds its own share of the record, which can thus outlive this object.
Ref constraint_to_capsule(PyObject* self, PyObject*) {
  auto rec = constraint_unpinned(self, nullptr);
  return in_body([&] { return make_capsule(rec, kCapsuleName); });
}

Ref constraint_from_capsule(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* capsule = checked_capsule(capsule_argument("PyConstraint", args, nargs, kwnames));
  // The name has to be the one constraint_to_capsule used, or the handle is not accepted.
  return constraint_on(capsule_handle<Constraint>(capsule, kCapsuleName));
}

PyMethodDef constraint_methods[] = {
    method<&constraint_equal_contents>("equal_contents", "equal_contents($self, other)\n--\n\n"),
    method_noargs<&constraint_to_capsule>("_to_capsule", "_to_capsule($self)\n--\n\n"),
    static_method<&constraint_from_capsule>("_from_capsule", "_from_capsule(capsule)\n--\n\n"),
};
PyGetSetDef constraint_properties[] = {
    property<&constraint_lhs>("lhs"),
    property<&constraint_rhs>("rhs"),
    property<&constraint_comparator>("comparator"),
    property<&constraint_name, &constraint_set_name>("name"),
};
PyType_Slot constraint_slots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&constraint_new)},
    slot<Py_tp_str, &constraint_str>(),
    slot<Py_tp_repr, &constraint_str>(),
    slot<Py_tp_richcompare, &constraint_compare>(),
};
const MethodBlock constraint_block{constraint_methods, constraint_properties, constraint_slots, {}};

}  // namespace

constinit TypeCell constraint_type{
    {"PyConstraint", "PyConstraint(lhs, rhs, cmp, name=None)\n--\n\n", false,
     sizeof(Object<PyConstraintData>), &dealloc<PyConstraintData>, &constraint_block}};

Ref new_constraint(Constraint con) {
  return constraint_on(std::make_shared<Constraint>(std::move(con)));
}

Ref constraint_on(std::shared_ptr<Constraint> record) {
  return create_object(constraint_type, PyConstraintData{std::move(record)});
}

Held<Constraint> constraint_of(PyObject* object, const char* param) {
  return Held<Constraint>(object,
                          borrow_ref<PyConstraintData>(constraint_type, object, param)->con);
}

// The returned shared_ptr keeps the record alive, but does not pin it against changes.
std::shared_ptr<Constraint> constraint_unpinned(PyObject* object, const char* param) {
  return borrow_ref<PyConstraintData>(constraint_type, object, param)->con;
}

namespace {

// The right side of a comparison: an operand, or a 2-tuple of an operand and a str naming
// the constraint. False (no error set) for any other object.
bool extract_other_or_tuple(PyObject* object, Operand& out, std::optional<std::string>& name) {
  if (extract_operand(object, out)) return true;
  // The tuple form is tried only once the object itself is no operand. In x <= (5, "cap") the
  // right side becomes 5 and the name "cap"; (5, 3) is refused because its label is no str.
  if (!PyTuple_Check(object) || PyTuple_GET_SIZE(object) != 2) return false;
  PyObject* label = PyTuple_GET_ITEM(object, 1);
  if (!PyUnicode_Check(label) || !extract_operand(PyTuple_GET_ITEM(object, 0), out)) return false;
  try {
    name = extract_str(label, nullptr);
  } catch (const PythonError&) {
    PyErr_Clear();  // a str the UTF-8 conversion refuses is no name either
    return false;
  }
  return true;
}

}  // namespace

// The receiver is the left side even when it was written on the right: for 3 <= x Python asks x
// with >=, and the result is x >= 3. An unsupported operator is turned away before `other` is
// examined.
Ref compare_operand(const Operand& left, PyObject* self, PyObject* other, int op,
                    bool reject_var_eq) {
  Comparator cmp;
  switch (op) {
    case Py_EQ:
      cmp = Comparator::Eq;
      break;
    case Py_LE:
      cmp = Comparator::Le;
      break;
    case Py_GE:
      cmp = Comparator::Ge;
      break;
    case Py_NE:
      return not_equal_via_eq(self, other);
    default:
      return not_implemented();
  }
  Operand right;
  std::optional<std::string> name;
  if (!extract_other_or_tuple(other, right, name)) return not_implemented();
  Constraint con = in_body([&] {
    // The check looks at the extracted operand, so x == (y, "c") is refused just like x == y. x <=
    // y and x == 3 pass.
    if (reject_var_eq && cmp == Comparator::Eq && right.kind() == Operand::Kind::Var) {
      throw Raise{exception_type(ExcClass::VeskModel),
                  "cannot use '__eq__' on two PyVariables directly. Use '.is_equal'"};
    }
    return make_constraint(left, cmp, right, std::move(name));
  });
  return new_constraint(std::move(con));
}

}  // namespace vk::py
