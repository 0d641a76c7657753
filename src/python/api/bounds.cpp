// PyBounds and PyUnbounded.
#include "api/bounds.h"

#include <string>

#include "error/error.h"
#include "frame/args.h"
#include "frame/capsule.h"
#include "frame/convert.h"
#include "frame/exceptions.h"
#include "text/var_print.h"

namespace vk::py {
namespace {

// Implements the Python bounds object and the marker for an unbounded side. Bounds written by a
// program are kept lazy, with each side a value, unbounded or not given; bounds from the native
// side are stored resolved, with no side left out. Both forms sit in a shared BoundsRecord, which
// the getters, text, comparison and capsule methods read. Since capsules hand over the record
// itself, several Python objects may share one, so it must not be changed once made.
constexpr const char* kBoundsCapsule = "builtins.capsule.PyBounds";
// Unlike the bounds capsule, this is the text that gets exchanged, as the marker has no data to
// carry.
constexpr const char* kUnboundedCapsule = "builtins.capsule.unbounded";

struct NoData {};

Ref make_bounds(BoundsRecord record) {
  return create_object(bounds_type,
                       PyBoundsData{std::make_shared<BoundsRecord>(std::move(record))});
}

BoundSideSpec side_of(const Bound& bound) {
  return bound.is_unbounded() ? BoundSideSpec::unbounded() : BoundSideSpec::of(bound.value);
}

// A side that was not given would come out as unbounded here, losing the difference; bounds_text
// therefore calls this only for records that are not lazy.
Bounds resolved(const BoundsRecord& rec) {
  auto side = [](const BoundSideSpec& s) {
    return s.kind == BoundSideSpec::Kind::Value ? Bound::of(s.value) : Bound::unbounded();
  };
  return Bounds{side(rec.lower), side(rec.upper)};
}

Ref side_to_py(const BoundSideSpec& side) {
  switch (side.kind) {
    case BoundSideSpec::Kind::Value:
      return to_py(side.value);
    case BoundSideSpec::Kind::Unbounded:
      // The class object itself stands for an unbounded side, not an instance, so the result can
      // be passed straight back to the constructor.
      return Ref::borrow(reinterpret_cast<PyObject*>(unbounded_type.get()));
    case BoundSideSpec::Kind::NotGiven:
      break;
  }
  return none();
}

// The value counts only when both sides have one. Unbounded and not given are different kinds and
// compare unequal, and a NaN value is unequal even to itself.
bool sides_equal(const BoundSideSpec& a, const BoundSideSpec& b) {
  if (a.kind != b.kind) return false;
  return a.kind != BoundSideSpec::Kind::Value || a.value == b.value;
}

constexpr const char* kNewParams[] = {"lower", "upper"};
constexpr Signature kNewSig{"PyBounds", "__new__", kNewParams, 0};

PyObject* bounds_new(PyTypeObject*, PyObject* args, PyObject* kwargs) {
  return run_entry<PyObject*>(nullptr, [&] {
    PyObject* a[2];
    parse_args_tuple(kNewSig, args, kwargs, a);
    BoundsRecord record;
    record.lazy = true;
    // Leaving out an argument and passing None end the same way: extract_side also maps None to
    // not given.
    record.lower = a[0] ? extract_side(a[0]) : BoundSideSpec::not_given();
    record.upper = a[1] ? extract_side(a[1]) : BoundSideSpec::not_given();
    return make_bounds(record).release();
  });
}

// Returns a shared owner, so the record stays alive after the borrow on the Python object has
// ended.
std::shared_ptr<BoundsRecord> record_of(PyObject* self) {
  return borrow_ref<PyBoundsData>(bounds_type, self)->rec;
}

Ref bounds_lower(PyObject* self, void*) { return side_to_py(record_of(self)->lower); }
Ref bounds_upper(PyObject* self, void*) { return side_to_py(record_of(self)->upper); }

Ref preset(double lower, Bound upper) {
  return in_body([&] { return new_bounds(Bounds{Bound::of(lower), upper}); });
}
Ref bounds_binary(PyObject*, PyObject*) { return preset(0.0, Bound::of(1.0)); }
Ref bounds_spin(PyObject*, PyObject*) { return preset(-1.0, Bound::of(1.0)); }
Ref bounds_integer(PyObject*, PyObject*) { return preset(0.0, Bound::unbounded()); }
Ref bounds_real(PyObject*, PyObject*) { return preset(0.0, Bound::unbounded()); }

Ref bounds_text(PyObject* self, bool repr) {
  auto rec = record_of(self);
  return in_body([&] {
    // A resolved record has one text for both str and repr; only lazy records tell them apart.
    if (!rec->lazy) return to_py(text::bounds_repr(resolved(*rec)));
    return to_py(repr ? text::lazy_bounds_repr(rec->lower, rec->upper)
                      : text::lazy_bounds_str(rec->lower, rec->upper));
  });
}
Ref bounds_str(PyObject* self) { return bounds_text(self, false); }
Ref bounds_repr(PyObject* self) { return bounds_text(self, true); }

// The lazy flag takes no part in equality: PyBounds(0.0, 1.0) is lazy and PyBounds.binary() is
// not, yet both have sides 0.0 and 1.0 and compare equal. Ordering operators and foreign operands
// get NotImplemented, which lets Python try the other operand.
Ref bounds_compare(PyObject* self, PyObject* other, int op) {
  if (op == Py_NE) return not_equal_via_eq(self, other);
  if (op != Py_EQ) return not_implemented();
  if (!is_instance(self, bounds_type) || !is_instance(other, bounds_type)) {
    return not_implemented();
  }
  // Each side copied out on its own, so comparing a record with itself is safe.
  const BoundsRecord a = *record_of(self);
  const BoundsRecord b = *record_of(other);
  return to_py(sides_equal(a.lower, b.lower) && sides_equal(a.upper, b.upper));
}

// The capsule is given the shared record, not a copy of its sides, so it can outlive this object.
Ref bounds_to_capsule(PyObject* self, PyObject*) {
  auto rec = record_of(self);
  return in_body([&] { return make_capsule(rec, kBoundsCapsule); });
}

Ref bounds_from_capsule(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* capsule = checked_capsule(capsule_argument("PyBounds", args, nargs, kwnames));
  auto rec = capsule_handle<BoundsRecord>(capsule, kBoundsCapsule);
  // The new object shares the record from the capsule, lazy flag included, so its text matches
  // that of the object it came from.
  return create_object(bounds_type, PyBoundsData{std::move(rec)});
}

// ---- PyUnbounded ----

PyObject* unbounded_new(PyTypeObject*, PyObject* args, PyObject* kwargs) {
  // The return type is spelled out because the lambda has no return statement and would otherwise
  // be deduced as void.
  return run_entry<PyObject*>(nullptr, [&]() -> PyObject* {
    static constexpr Signature kSig{"PyUnbounded", "__new__", {}, 0};
    parse_args_tuple(kSig, args, kwargs, nullptr);
    throw Raise{exception_type(ExcClass::VeskModel),
                "Unbounded cannot be instantiated directly. Use the `Unbounded` type."};
  });
}

Ref unbounded_text(PyObject*) { return to_py("Unbounded"); }

Ref unbounded_to_capsule(PyObject*, PyObject*) {
  return in_body([] { return to_py(kUnboundedCapsule); });
}

Ref unbounded_from_capsule(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  const std::string text =
      extract_str(capsule_argument("PyUnbounded", args, nargs, kwnames), "capsule");
  in_body([&] {
    // The text is the only proof of what was passed, so anything but an exact match is an error.
    if (text != kUnboundedCapsule) {
      throw err::internal("unknown unbounded capsule: " + text);
    }
  });
  // This makes an instance, which the constructor refuses to do; extract_side accepts it just as
  // it does the class.
  return create_object(unbounded_type, NoData{});
}

PyMethodDef bounds_methods[] = {
    static_method<&bounds_from_capsule>("_from_capsule", "_from_capsule(capsule)\n--\n\n"),
    method_noargs<&bounds_to_capsule>("_to_capsule", "_to_capsule($self)\n--\n\n"),
    {"binary", c_function<&bounds_binary>(), METH_NOARGS | METH_STATIC, "binary()\n--\n\n"},
    {"spin", c_function<&bounds_spin>(), METH_NOARGS | METH_STATIC, "spin()\n--\n\n"},
    {"integer", c_function<&bounds_integer>(), METH_NOARGS | METH_STATIC, "integer()\n--\n\n"},
    {"real", c_function<&bounds_real>(), METH_NOARGS | METH_STATIC, "real()\n--\n\n"},
};
PyGetSetDef bounds_properties[] = {
    property<&bounds_lower>("lower"),
    property<&bounds_upper>("upper"),
};
PyType_Slot bounds_slots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&bounds_new)},
    slot<Py_tp_str, &bounds_str>(),
    slot<Py_tp_repr, &bounds_repr>(),
    slot<Py_tp_richcompare, &bounds_compare>(),
};
const MethodBlock bounds_block{bounds_methods, bounds_properties, bounds_slots, {}};

PyMethodDef unbounded_methods[] = {
    method_noargs<&unbounded_to_capsule>("_to_capsule", "_to_capsule($self)\n--\n\n"),
    static_method<&unbounded_from_capsule>("_from_capsule", "_from_capsule(capsule)\n--\n\n"),
};
PyType_Slot unbounded_slots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&unbounded_new)},
    slot<Py_tp_str, &unbounded_text>(),
    slot<Py_tp_repr, &unbounded_text>(),
};
const MethodBlock unbounded_block{unbounded_methods, {}, unbounded_slots, {}};

}  // namespace

// constinit has the cell initialised at compile time, so no other file's static initialiser can
// see it unfinished.
constinit TypeCell bounds_type{{"PyBounds", "PyBounds(lower=..., upper=...)\n--\n\n", false,
                                sizeof(Object<PyBoundsData>), &dealloc<PyBoundsData>,
                                &bounds_block}};
constinit TypeCell unbounded_type{{"PyUnbounded", "PyUnbounded()\n--\n\n", true,
                                   sizeof(Object<NoData>), &dealloc<NoData>, &unbounded_block}};

// The cheap identity and exact-float tests come first; other objects go through Python's float
// conversion, so the int 3 becomes 3.0. The instance test waits until that has failed.
BoundSideSpec extract_side(PyObject* object) {
  PyObject* cls = reinterpret_cast<PyObject*>(unbounded_type.get());
  if (object == cls) return BoundSideSpec::unbounded();
  if (object == Py_None) return BoundSideSpec::not_given();
  if (PyFloat_CheckExact(object)) return BoundSideSpec::of(PyFloat_AS_DOUBLE(object));
  const double value = PyFloat_AsDouble(object);
  // -1.0 is also the error return of PyFloat_AsDouble, so only together with a pending error does
  // it mean failure; a real -1 passes.
  if (!(value == -1.0 && PyErr_Occurred())) return BoundSideSpec::of(value);
  // The conversion's error must go before the object is tested further or a different error is
  // raised.
  clear_error();
  if (is_instance(object, unbounded_type)) return BoundSideSpec::unbounded();
  throw Raise{exception_type(ExcClass::VeskModel), "Expected float, None, or 'Unbounded'"};
}

// The record is marked not lazy, and side_of never yields a side that was not given, which is what
// resolved relies on.
Ref new_bounds(const Bounds& bounds) {
  return make_bounds(BoundsRecord{false, side_of(bounds.lower), side_of(bounds.upper)});
}

// Passes the sides on unresolved, so a side that was not given is still recognisable to the
// receiver.
BoundSpec bounds_spec(PyObject* object, const char* param) {
  auto rec = borrow_ref<PyBoundsData>(bounds_type, object, param)->rec;
  return BoundSpec::of(rec->lower, rec->upper);
}

}  // namespace vk::py
