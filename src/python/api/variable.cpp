// PyVariable: construction, accessors, hash, texts, capsules, inversion and operators.
#include "api/variable.h"
#include "api/messages.h"

#include <string>
#include <utility>

#include "api/bounds.h"
#include "api/constraint.h"
#include "api/enums.h"
#include "api/environment.h"
#include "api/expression.h"
#include "api/pins.h"
#include "error/error.h"
#include "frame/args.h"
#include "frame/capsule.h"
#include "frame/convert.h"
#include "frame/exceptions.h"
#include "frame/messages.h"
#include "model/expression.h"
#include "text/var_print.h"

namespace vk::py {
namespace {

// Exposes one environment variable to Python as a reference, an environment handle plus an index,
// rather than as data of its own. Accessors copy that reference out of the object and ask the
// environment through in_body. Arithmetic turns the variable into an operand and builds a new
// expression, comparisons build constraints, and only construction and a first inversion change
// the environment, both after refuse_change. Capsules carry the same handle and index out of one
// object and into another.
constexpr const char* kCapsuleName = "builtins.capsule.PyVar";

// Returns a copy, so the borrow ends here and callers work on without holding the object.
VarRef var_of(PyObject* self) { return borrow_ref<PyVarData>(variable_type, self)->var; }

// The reference of a receiver that may be of another type (a reflected slot): null when not.
const VarRef* receiver(PyObject* self) {
  // The class is final: an exact type test suffices.
  if (Py_TYPE(self) != variable_type.get() || head_of(self).borrow < 0) return nullptr;
  // Points into the object's payload without taking a borrow, so it is valid only while self
  // lives. A negative borrow count gives null above, and the operators then answer NotImplemented
  // instead of raising.
  return &payload<PyVarData>(self).var;
}

constexpr const char* kNewParams[] = {"name", "vtype", "bounds", "env"};
// The last number is the count of required parameters: bounds and env may be left out.
constexpr Signature kNewSig{"PyVariable", "__new__", kNewParams, 2};

PyObject* variable_new(PyTypeObject*, PyObject* args, PyObject* kwargs) {
  return run_entry<PyObject*>(nullptr, [&] {
    PyObject* a[4];
    parse_args_tuple(kNewSig, args, kwargs, a);
    const std::string name = extract_str(a[0], "name");
    const auto vtype = static_cast<Vtype>(enum_value(PyEnum::Vtype, a[1], "vtype"));
    const BoundSpec spec = given(a[2]) ? bounds_spec(a[2], "bounds") : BoundSpec::absent();
    std::optional<ArcEnv> env;
    if (given(a[3])) env = environment_of(a[3], "env");
    VarRef var = in_body([&] {
      // Tested before the environment is looked up or touched, since an inverted variable must
      // come from an existing one.
      if (vtype == Vtype::InvertedBinary) {
        throw err::unsupported_operation(
            "cannot create an inverted binary variable directly. Use the '.inv` "
            "method or the '~' operator.");
      }
      // The active environment is looked up only when none was passed, so an explicit env works
      // without an active one.
      ArcEnv target = env ? *env : active_env();
      // Must come before add_variable, so that a refused change leaves the environment as it was.
      refuse_change(target);
      return target.add_variable(name, vtype, spec);
    });
    return new_variable(std::move(var)).release();
  });
}

Ref variable_id(PyObject* self, void*) {
  VarRef v = var_of(self);
  return in_body([&] {
    // The check runs first, so that a variable that fails it raises instead of giving out an
    // index.
    v.check_exists();
    return to_py(v.index());
  });
}
Ref variable_name(PyObject* self, void*) {
  VarRef v = var_of(self);
  return to_py(in_body([&] { return v.name(); }));
}
Ref variable_vtype(PyObject* self, void*) {
  VarRef v = var_of(self);
  return to_py(in_body([&] { return v.vtype(); }));
}
Ref variable_bounds(PyObject* self, void*) {
  VarRef v = var_of(self);
  return new_bounds(in_body([&] { return v.bounds(); }));
}
Ref variable_environment(PyObject* self, void*) {
  VarRef v = var_of(self);
  in_body([&] { v.check_exists(); });
  return new_environment(v.env());
}

Py_ssize_t variable_hash(PyObject* self) {
  VarRef v = var_of(self);
  const auto h = static_cast<Py_ssize_t>(in_body([&] { return v.hash(); }));
  // CPython reserves -1 from a hash slot for an error, so a real hash of -1 is reported as -2. The
  // two values then collide, which a hash allows.
  return h == -1 ? -2 : h;
}

Ref variable_str(PyObject* self) {
  VarRef v = var_of(self);
  return to_py(in_body([&] { return text::variable_str(v); }));
}
Ref variable_repr(PyObject* self) {
  VarRef v = var_of(self);
  return to_py(in_body([&] { return text::variable_repr(v); }));
}

constexpr const char* kOtherParams[] = {"other"};

Ref variable_is_equal(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr Signature kSig{"PyVariable", "is_equal", kOtherParams, 1};
  PyObject* a[1];
  parse_args(kSig, args, nargs, kwnames, a);
  VarRef v = var_of(self);
  VarRef w = variable_of(a[0], "other");
  // Symmetric: the contents must match from both sides.
  return to_py(in_body([&] { return v.is_equal(w) && w.is_equal(v); }));
}

Ref variable_to_capsule(PyObject* self, PyObject*) {
  VarRef v = var_of(self);
  // The capsule gets its own shared ArcEnv handle, so it does not depend on this PyVariable
  // staying alive. The index travels beside it in the tuple, because the capsule holds only the
  // environment.
  Ref capsule =
      in_body([&] { return make_capsule(std::make_shared<ArcEnv>(v.env()), kCapsuleName); });
  return tuple_of(to_py(v.index()), std::move(capsule));
}

Ref variable_from_capsule(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  // Reverses _to_capsule and expects the same layout: a pair with the index first and the capsule
  // second. The capsule name must match the one used for writing, as it is what identifies the
  // pointer's type.
  PyObject* pair =
      extract_tuple(capsule_argument("PyVariable", args, nargs, kwnames), 2, "capsule");
  const std::uint32_t index = extract_u32(PyTuple_GET_ITEM(pair, 0), "capsule");
  PyObject* capsule = checked_capsule(PyTuple_GET_ITEM(pair, 1));
  auto env = capsule_handle<ArcEnv>(capsule, kCapsuleName);
  return new_variable(VarRef(*env, index));
}

// ---- unary operators ----

Ref variable_invert(PyObject* self) {
  // Once the entry has an inverse, refuse_change is skipped, so repeating ~x still works on an
  // environment that currently refuses changes.
  VarRef v = var_of(self);
  return new_variable(in_body([&] {
    // Only a first inversion adds a variable.
    if (!v.entry().inverse) refuse_change(v.env());
    return ops::var_invert(v);
  }));
}
Ref variable_inv(PyObject* self, PyObject*) { return variable_invert(self); }

// The result is an expression, not a variable, so unlike inversion this adds nothing to the
// environment and needs no refuse_change.
Ref variable_neg(PyObject* self) {
  VarRef v = var_of(self);
  return new_expression(in_body([&] {
    v.check_exists();
    return ops::var_neg(v);
  }));
}

// ---- binary operators ----

// self (op) other, or other (op) self for a reflected slot.
template <ArithOp kOp, bool kReflected = false>
Ref variable_operator(PyObject* self, PyObject* other) {
  const VarRef* v = receiver(self);
  // NotImplemented, rather than an error, lets Python try the other operand's type before it
  // raises TypeError. The same holds for an operand that cannot be extracted below.
  if (!v) return not_implemented();
  Operand operand;
  if (!extract_operand(other, operand)) return not_implemented();
  const Operand receiver_operand(*v);
  // Keeps the written order when the variable stands on the right: for 5 - x, self is x and other
  // is 5, and the result is 5 - x, not x - 5.
  if constexpr (kReflected) return new_expression(operand, kOp, receiver_operand);
  return new_expression(receiver_operand, kOp, operand);
}

// The interpreter's integer conversion, its errors unchanged.
std::int64_t exponent_of(PyObject* n) {
  // PyNumber_Index accepts integers and objects with __index__ but not floats, so x ** 2.0 raises
  // TypeError.
  Ref index = Ref::steal(check(PyNumber_Index(n)));
  const long long value = PyLong_AsLongLong(index.get());
  // -1 is both a legal value and the error mark, so only a pending error tells an overflow from a
  // real -1.
  if (value == -1 && PyErr_Occurred()) throw PythonError{};
  return value;
}

Ref variable_pow(PyObject* self, PyObject* n, PyObject* modulo) {
  const VarRef* v = receiver(self);
  if (!v) return not_implemented();
  // Python passes None for a plain x ** n. A modulo that is no 64-bit integer gives
  // NotImplemented; one that is gets the unsupported error below, after the existence check.
  if (modulo != Py_None) {
    Ref index = Ref::steal(PyNumber_Index(modulo));
    if (!index || (PyLong_AsLongLong(index.get()) == -1 && PyErr_Occurred())) {
      clear_error();
      return not_implemented();
    }
  }
  // A copy, because converting the exponent can run Python code through __index__ and the steps
  // after it should not depend on the payload pointer.
  VarRef var = *v;
  in_body([&] {
    var.check_exists();
    if (modulo != Py_None) {
      throw Raise{exception_type(ExcClass::VeskModel), kModuloUnsupported};
    }
  });
  const std::int64_t exponent = exponent_of(n);
  // Must precede the cast to unsigned, which would turn -1 into 18446744073709551615.
  if (exponent < 0) {
    throw Raise{PyExc_ValueError, negative_number_text(std::to_string(exponent))};
  }
  // Declared before the return so that it is held until the power is computed and the new
  // expression is built.
  const HeldEnv env(self, var.env());
  return new_expression(
      in_body([&] { return ops::var_pow(var, static_cast<std::uint64_t>(exponent)); }));
}
// A variable cannot be an exponent, so 2 ** x ends in Python's own TypeError unless the base's
// type handles it.
Ref variable_rpow(PyObject*, PyObject*, PyObject*) { return not_implemented(); }

// ==, <= and >= build constraints; == between two variables is refused (is_equal compares).
Ref variable_compare(PyObject* self, PyObject* other, int op) {
  const VarRef* v = receiver(self);
  if (!v) return not_implemented();
  return compare_operand(Operand(*v), self, other, op, true);
}

PyMethodDef variable_methods[] = {
    method<&variable_is_equal>("is_equal", "is_equal($self, other)\n--\n\n"),
    method_noargs<&variable_to_capsule>("_to_capsule", "_to_capsule($self)\n--\n\n"),
    static_method<&variable_from_capsule>("_from_capsule", "_from_capsule(capsule)\n--\n\n"),
    method_noargs<&variable_inv>("inv", "inv($self)\n--\n\n"),
};
PyGetSetDef variable_properties[] = {
    property<&variable_id>("id"),
    property<&variable_name>("name"),
    property<&variable_vtype>("vtype"),
    property<&variable_bounds>("bounds"),
    property<&variable_environment>("environment"),
};
// The hash slot has to stay beside the comparison slot: CPython makes a type that defines only
// comparison unhashable. Subtraction needs a separate reflected form because, unlike sums and
// products, swapping its operands changes the result.
PyType_Slot variable_slots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&variable_new)},
    slot<Py_tp_hash, &variable_hash>(),
    slot<Py_tp_richcompare, &variable_compare>(),
    slot<Py_tp_str, &variable_str>(),
    slot<Py_tp_repr, &variable_repr>(),
    slot<Py_nb_invert, &variable_invert>(),
    slot<Py_nb_negative, &variable_neg>(),
    // Sums and products are computed with the receiver first from both sides.
    binary_slot<Py_nb_add, &variable_operator<ArithOp::Add>, &variable_operator<ArithOp::Add>>(),
    binary_slot<Py_nb_subtract, &variable_operator<ArithOp::Subtract>,
                &variable_operator<ArithOp::Subtract, true>>(),
    binary_slot<Py_nb_multiply, &variable_operator<ArithOp::Multiply>,
                &variable_operator<ArithOp::Multiply>>(),
    power_slot<&variable_pow, &variable_rpow>(),
};
const MethodBlock variable_block{variable_methods, variable_properties, variable_slots, {}};

}  // namespace

constinit TypeCell variable_type{{"PyVariable",
                                  "PyVariable(name, vtype, bounds=None, env=None)\n--\n\n", false,
                                  sizeof(Object<PyVarData>), &dealloc<PyVarData>, &variable_block}};

Ref new_variable(VarRef var) { return create_object(variable_type, PyVarData{std::move(var)}); }

// Hands back a copy of the reference, so the argument's borrow is over before the caller uses it.
VarRef variable_of(PyObject* object, const char* param) {
  return borrow_ref<PyVarData>(variable_type, object, param)->var;
}

}  // namespace vk::py
