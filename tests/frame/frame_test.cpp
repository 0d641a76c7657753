// The class layer with an embedded interpreter: a probe class built from static tables, driven
// from Python code. Covers what the module's own classes cannot show: borrows, threads,
// construction through __new__, subclasses, merged properties, capsules and calls into Python.
#include <Python.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "error/error.h"
#include "error/fault.h"
#include "frame/args.h"
#include "frame/call.h"
#include "frame/capsule.h"
#include "frame/class.h"
#include "frame/collect.h"
#include "frame/convert.h"
#include "frame/exceptions.h"
#include "frame/pin.h"
#include "frame/release.h"
#include "python_support.h"

namespace vk::py {
namespace {

// Number of Counter objects destroyed so far. ThreadBoundObjects sets it to 0 first and expects 2
// at its end, so no other live BoundThing may end during that test.
int g_bound_released = 0;

// The record inside a PyProbe object. `data` is shared, so a capsule, and an object built from
// that capsule, work on the same vector. `label` is held by value and belongs to one object alone.
// Copying a Probe copies the label but shares the vector.
struct Probe {
  std::shared_ptr<std::vector<std::int64_t>> data;
  std::string label;
};

// A payload that may be used only on the thread that made it. ThreadBoundObjects expects the text
// of kThreadPath at the start of both wrong-thread messages, so a change here has to be made there
// too.
struct BoundThing {
  static constexpr const char* kThreadPath = "probe::bound::PyBoundThing";
  struct Counter {
    ~Counter() { ++g_bound_released; }
  };
  // Held by pointer so that a move leaves null in the source, and ending a moved-from BoundThing
  // counts nothing. With a Counter by value, the temporary in bound_make would be counted as well
  // and the total would no longer be one for each payload.
  std::unique_ptr<Counter> counter = std::make_unique<Counter>();
};

// Declared ahead because the methods below name these cells, while the definitions of the cells
// need tables that in turn name the methods.
extern TypeCell probe_type;
extern TypeCell bound_type;

// ---- PyProbe ----

constexpr const char* kNewParams[] = {"items", "scale", "label"};
// Of the three names one is required and two may come by position, so `label` is given by keyword,
// as in `PyProbe([1, 2], 2.0, label="L")`.
constexpr Signature kNewSig{"PyProbe", "__new__", kNewParams, 1, 2, 0, 0};

// Runs inside run_entry, with nullptr as the result of a failure, because it goes into its slot as
// a bare function pointer and must let no C++ exception reach the interpreter. It builds an object
// of `subtype` and not of PyProbe itself, which is why `Sub((4, 5, 6))` has type Sub. The final
// release() hands the caller the new reference that tp_new has to return.
PyObject* probe_new(PyTypeObject* subtype, PyObject* args, PyObject* kwargs) {
  return run_entry<PyObject*>(nullptr, [&] {
    PyObject* a[3];
    parse_args_tuple(kNewSig, args, kwargs, a);
    // The item converter gets nullptr as its argument name, so its error text has no prefix of its
    // own. The name "items" given to the outer call supplies the single "argument 'items': " in
    // front.
    auto items = extract_sequence<std::int64_t>(
        a[0], "items", [](PyObject* item) { return extract_i64(item, nullptr); });
    // The number is converted for the check alone and then dropped: `PyProbe([1], "s")` raises a
    // TypeError, while a valid scale has no effect on the record.
    if (given(a[1])) extract_f64(a[1], "scale");
    std::string label = given(a[2]) ? extract_str(a[2], "label") : "";
    return create_object_of_type<Probe>(
               subtype, Probe{std::make_shared<std::vector<std::int64_t>>(std::move(items)), label})
        .release();
  });
}

// Takes the exclusive borrow before it converts the value. Inside visit, `push(1)` therefore fails
// on the borrow and the value is not looked at. A failed conversion, as with `push("x")`, unwinds
// through the guard, so the borrow is given back and nothing has been appended. An `__index__`
// method called by the conversion runs while the borrow is held.
Ref probe_push(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr const char* kParams[] = {"value"};
  static constexpr Signature kSig{"PyProbe", "push", kParams, 1};
  PyObject* a[1];
  parse_args(kSig, args, nargs, kwnames, a);
  auto probe = borrow_mut<Probe>(probe_type, self);
  const std::int64_t value = extract_i64(a[0], "value");
  probe->data->push_back(value);
  return none();
}

// `probe` is not read; it is a guard that keeps the shared borrow until the callback has returned.
// In that time the callback can read `size`, but push and the label setter are refused. The
// callback's result becomes the result of visit.
Ref probe_visit(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr const char* kParams[] = {"fn"};
  static constexpr Signature kSig{"PyProbe", "visit", kParams, 1};
  PyObject* a[1];
  parse_args(kSig, args, nargs, kwnames, a);
  auto probe = borrow_ref<Probe>(probe_type, self);
  return call(a[0], {self});
}

// Calls back into Python while holding the exclusive borrow.
Ref probe_change_with(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr const char* kParams[] = {"fn"};
  static constexpr Signature kSig{"PyProbe", "change_with", kParams, 1};
  PyObject* a[1];
  parse_args(kSig, args, nargs, kwnames, a);
  // The guard lives until the callback has returned, so even reading `size` on the same object
  // fails inside it. Another PyProbe has its own borrow state and stays usable.
  auto probe = borrow_mut<Probe>(probe_type, self);
  // Makes a real change under the borrow: a probe of size 2 has size 3 afterwards, whatever the
  // callback does.
  probe->data->push_back(0);
  return call(a[0], {self});
}

// Calls `obj._run(self, None)` without holding a borrow, so the Python method is free to read the
// probe or to change it. An object without `_run` gives the AttributeError of the lookup.
Ref probe_run(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr const char* kParams[] = {"obj"};
  static constexpr Signature kSig{"PyProbe", "run", kParams, 1};
  PyObject* a[1];
  parse_args(kSig, args, nargs, kwnames, a);
  return call_method(a[0], "_run", {self, Py_None});
}

// Calls `fn` without arguments and returns the text of the exception it raised, or None when it
// raised nothing. The error has to be taken out of the interpreter and not just read, because
// returning a value while an exception is still set makes the interpreter raise a SystemError.
Ref probe_error_text(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr const char* kParams[] = {"fn"};
  static constexpr Signature kSig{"PyProbe", "error_text", kParams, 1};
  PyObject* a[1];
  parse_args(kSig, args, nargs, kwnames, a);
  try {
    call(a[0], {});
  } catch (const PythonError&) {
    return to_py(take_error_text());
  }
  return none();
}

// Positional-only, optional and keyword-only parameters: returns what it was given.
Ref probe_args(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr const char* kParams[] = {"a", "b", "c", "d", "e"};
  // Two positional parameters are required (`a`, `b`) and three may come by position (`a` to `c`).
  // The two ones stand for `a` being positional-only and for `d` being a required keyword-only
  // parameter; `e` is optional.
  static constexpr Signature kSig{"PyProbe", "args", kParams, 2, 3, 1, 1};
  PyObject* a[5];
  parse_args(kSig, args, nargs, kwnames, a);
  std::vector<PyObject*> out(a, a + 5);
  // An omitted parameter arrives as a null pointer and is shown as Ellipsis, which keeps it apart
  // from a None that the caller passed. `args(1, 2, d=4)` gives `[1, 2, ..., 4, ...]`. The
  // pointers are borrowed, so each list item takes a reference of its own.
  return list_from(out, [](PyObject* o) { return Ref::borrow(o ? o : Py_Ellipsis); });
}

// Runs the converter chosen by `kind` and turns the C++ value back into a Python object, so a test
// sees both what is accepted and what arrives. An unknown kind gives None without an error, so a
// misspelt kind in a test shows up as a wrong value or as "no exception".
Ref probe_convert(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr const char* kParams[] = {"kind", "value"};
  static constexpr Signature kSig{"PyProbe", "convert", kParams, 2};
  PyObject* a[2];
  parse_args(kSig, args, nargs, kwnames, a);
  const std::string kind = extract_str(a[0], "kind");
  if (kind == "bool") return to_py(extract_bool(a[1], "value"));
  if (kind == "i32") return to_py(extract_i32(a[1], "value"));
  if (kind == "u32") return to_py(extract_u32(a[1], "value"));
  if (kind == "i64") return to_py(extract_i64(a[1], "value"));
  if (kind == "nonneg") return to_py(extract_non_negative(a[1], "value"));
  if (kind == "f64") return to_py(extract_f64(a[1], "value"));
  // The bytes come back as a str. `b"ab\0c"` returns all four characters, so the length must not
  // be found by searching for a zero byte.
  if (kind == "bytes") return to_py(extract_bytes(a[1], "value"));
  // The extractors for tuple and dict hand back the caller's own object, which is borrowed here;
  // the result needs a reference of its own.
  if (kind == "pair") return Ref::borrow(extract_tuple(a[1], 2, "value"));
  if (kind == "dict") return Ref::borrow(extract_dict(a[1], "value"));
  if (kind == "strs") {
    auto v = extract_sequence<std::string>(a[1], "value",
                                           [](PyObject* o) { return extract_str(o, nullptr); });
    return list_from(v, [](const std::string& s) { return to_py(s); });
  }
  if (kind == "enum") {
    // Two forms, an int and a str, as argument types with several forms report them.
    Ref errors[2];
    try {
      return to_py(extract_i64(a[1], nullptr));
    } catch (const PythonError&) {
      // Moves the first error out of the interpreter, so the second attempt starts with no
      // exception set and the failure is still there for the joint message.
      errors[0] = take_error();
    }
    try {
      return to_py(extract_str(a[1], nullptr));
    } catch (const PythonError&) {
      // field_error wraps the failure as one inside the form: the text gains "failed to extract
      // field Key::Name.0, caused by". The int form above uses take_error instead, so its line
      // shows the plain TypeError.
      errors[1] = field_error("Key::Name");
    }
    static constexpr const char* kForms[] = {"Index", "Name"};
    // `kForms` and `errors` are paired by index, so both must keep the order in which the forms
    // were tried.
    enum_extraction_error("Key", kForms, errors, "value");
  }
  return none();
}

// Raises the same kind of fault in two places. Within in_body it reaches Python as PanicError with
// "internal panic: " in front of the text; outside, it gets as far as the entry wrapper and
// becomes a BoundaryFault with the bare text. Any `where` other than "body" takes the second way.
// There is no return at the end because fault does not come back.
Ref probe_fault(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr const char* kParams[] = {"where"};
  static constexpr Signature kSig{"PyProbe", "fault", kParams, 1};
  PyObject* a[1];
  parse_args(kSig, args, nargs, kwnames, a);
  if (extract_str(a[0], "where") == "body") {
    return in_body([]() -> Ref { vk::fault("broken in body"); });
  }
  vk::fault("broken outside");
}

// Covers the third way out of in_body: a library error, not a fault, reaches Python as VeskError
// with the text "internal VeskModel error: 'x'".
Ref probe_error(PyObject*, PyObject*) {
  return in_body([]() -> Ref { throw err::internal("x"); });
}

// Gives the capsule a share in the vector, not a copy of its items, so the record outlives the
// PyProbe it came from. The name must be the same text as in probe_from_capsule, or the capsule is
// refused there.
Ref probe_to_capsule(PyObject* self, PyObject*) {
  auto probe = borrow_ref<Probe>(probe_type, self);
  return make_capsule(probe->data, "builtins.capsule.PyProbe");
}

// Checks in two steps: an argument that is no capsule is a TypeError, and a capsule that does not
// match is a ValueError. The new object shares the vector with the one that made the capsule, but
// the label does not travel and starts empty.
Ref probe_from_capsule(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* capsule = checked_capsule(capsule_argument("PyProbe", args, nargs, kwnames));
  auto data = capsule_handle<std::vector<std::int64_t>>(capsule, "builtins.capsule.PyProbe");
  return create_object(probe_type, Probe{std::move(data), ""});
}

// borrow_ref also checks the type of the receiver. ReceiverCastError relies on this when it passes
// an int straight to the entry wrapper.
Ref probe_size(PyObject* self, void*) {
  auto probe = borrow_ref<Probe>(probe_type, self);
  return to_py(static_cast<std::int64_t>(probe->data->size()));
}

// The borrow is a temporary that lasts to the end of the return expression, so the label has been
// turned into a Python string before the borrow ends.
Ref probe_label(PyObject* self, void*) { return to_py(borrow_ref<Probe>(probe_type, self)->label); }

int probe_set_label(PyObject* self, PyObject* value, void*) {
  // The interpreter calls a setter with a null value for `del p.label`, so this test must come
  // before the value is used.
  if (!value) throw Raise{PyExc_AttributeError, "can't delete attribute"};
  // Converted before the borrow is taken, so a value of the wrong type leaves the label as it was,
  // and the exclusive borrow covers nothing but the move.
  std::string text = extract_str(value, "label");
  borrow_mut<Probe>(probe_type, self)->label = std::move(text);
  return 0;
}

// Serves `p[i]`. A negative index is not counted from the end but refused. The exception has to be
// IndexError: iteration over a class without `__iter__` asks for 0, 1, 2 and so on and takes that
// error as the end. With three items, index 3 ends the loop; another exception type would come out
// of `list(iter(p))`.
Ref probe_getitem(PyObject* self, PyObject* key) {
  auto probe = borrow_ref<Probe>(probe_type, self);
  const std::int64_t index = extract_i64(key, "key");
  if (index < 0 || static_cast<std::size_t>(index) >= probe->data->size()) {
    throw Raise{PyExc_IndexError, "out of range"};
  }
  return to_py((*probe->data)[static_cast<std::size_t>(index)]);
}

// Operators: the forward and reflected forms tag their result so the test sees which ran.
Ref probe_operand(const char* tag, PyObject* self, PyObject* other) {
  // NotImplemented is a value, not an exception. It lets the interpreter try the other operand and
  // raise the TypeError itself when both decline.
  if (!is_instance(self, probe_type)) return not_implemented();
  // Declines str so that `p + "s"` and `"s" + p` show the path on which no operand accepts. Other
  // types, another PyProbe included, are returned as they came.
  if (PyUnicode_Check(other)) return not_implemented();
  return tuple_of(to_py(tag), Ref::borrow(other));
}
Ref probe_add(PyObject* self, PyObject* other) { return probe_operand("add", self, other); }
Ref probe_radd(PyObject* self, PyObject* other) { return probe_operand("radd", self, other); }
// The power slot takes three operands; the modulus of a three-argument `pow` is not looked at
// here.
Ref probe_pow(PyObject* self, PyObject* other, PyObject*) {
  return probe_operand("pow", self, other);
}
Ref probe_rpow(PyObject* self, PyObject* other, PyObject*) {
  return probe_operand("rpow", self, other);
}

// Receives the number from its row in the attribute table, so one function can make the values of
// several attributes. Here 42 comes back as `PyProbe.answer`.
Ref make_answer(std::uintptr_t arg) { return to_py(static_cast<std::int64_t>(arg)); }

// The order of the rows shows in `vars(PyProbe)`, which TypeProperties compares with a fixed list.
// Each text begins with the method's own name and ends its first line with `--`, the form from
// which the interpreter takes `__text_signature__`; `$self` belongs in those with a receiver and
// not in the static ones.
PyMethodDef probe_methods[] = {
    method<&probe_push>("push", "push($self, value)\n--\n\n"),
    method<&probe_visit>("visit", "visit($self, fn)\n--\n\n"),
    method<&probe_run>("run", "run($self, obj)\n--\n\n"),
    method<&probe_change_with>("change_with", "change_with($self, fn)\n--\n\n"),
    static_method<&probe_error_text>("error_text", "error_text(fn)\n--\n\n"),
    static_method<&probe_args>("args", "args(a, /, b, c=None, *, d, e=None)\n--\n\n"),
    static_method<&probe_convert>("convert", "convert(kind, value)\n--\n\n"),
    static_method<&probe_fault>("fault", "fault(where)\n--\n\n"),
    method_noargs<&probe_error>("error", "error($self)\n--\n\n"),
};
// `label` has just its getter and doc text here; the setter comes from a row with the same name in
// the further block. `size` has no setter in either table, so assigning to it raises an
// AttributeError.
PyGetSetDef probe_getters[] = {
    property<&probe_size>("size"),
    property<&probe_label>("label", "the label"),
};
// probe_new goes in with a plain cast because it has its own run_entry. The other functions throw
// C++ exceptions and return Ref, so they must go through the slot helpers and not be cast like
// this.
PyType_Slot probe_slots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&probe_new)},
    slot<Py_mp_subscript, &probe_getitem>(),
    binary_slot<Py_nb_add, &probe_add, &probe_radd>(),
    power_slot<&probe_pow, &probe_rpow>(),
};
ClassAttr probe_attributes[] = {{"answer", &make_answer, 42}};
const MethodBlock probe_block{probe_methods, probe_getters, probe_slots, probe_attributes};

// A further block, as another file would define it: the setter of `label` and capsules.
PyMethodDef capsule_methods[] = {
    method_noargs<&probe_to_capsule>("_to_capsule", "_to_capsule($self)\n--\n\n"),
    static_method<&probe_from_capsule>("_from_capsule", "_from_capsule(capsule)\n--\n\n"),
};
// Must carry the same name as the getter's row. The two become one property that can be read and
// set and keeps the doc text "the label"; TypeProperties finds the name once in the class.
PyGetSetDef probe_setters[] = {property<nullptr, &probe_set_label>("label")};
const MethodBlock probe_block2{capsule_methods, probe_setters, {}, {}};

constexpr const MethodBlock* probe_further[] = {&probe_block2};

// constinit makes the compiler check that the cell needs no code at startup, so it can be used
// whatever the order of static initialisation. The type object has to wait for a running
// interpreter and is first asked for in Interpreter::SetUp. The size and the dealloc function must
// be for the same payload type that the methods borrow.
constinit TypeCell probe_type{ClassSpec{"PyProbe", "PyProbe(items, scale=1.0, label=None)\n--\n\n",
                                        true, sizeof(Object<Probe>), &dealloc<Probe>, &probe_block,
                                        probe_further}};

// ---- PyBoundThing: bound to its creating thread ----

Ref bound_make(PyObject*, PyObject*) { return create_object(bound_type, BoundThing{}); }

// Reading nothing is enough: it is the borrow that notices the wrong thread. On another thread the
// caller gets a BoundaryFault, and the object stays usable on its own thread.
Ref bound_touch(PyObject* self, PyObject*) {
  auto thing = borrow_ref<BoundThing>(bound_type, self);
  return none();
}

// `make` is the way to get an instance, since the class has no `__new__` and calling it raises a
// TypeError. It is static and takes no arguments, so its row spells out both flags.
PyMethodDef bound_methods[] = {
    {"make", c_function<&bound_make>(), METH_NOARGS | METH_STATIC, "make()\n--\n\n"},
    method_noargs<&bound_touch>("touch", "touch($self)\n--\n\n"),
};
const MethodBlock bound_block{bound_methods, {}, {}, {}};
// Without a doc text `__doc__` and `__text_signature__` are None. PyProbe's text has nothing after
// the `--` line, so its `__doc__` is an empty string instead.
constinit TypeCell bound_type{ClassSpec{"PyBoundThing", nullptr, false, sizeof(Object<BoundThing>),
                                        &dealloc<BoundThing>, &bound_block}};

// ---- PyFailing: its class attribute cannot be made ----

Ref failing_attribute(std::uintptr_t) {
  // The Python error is set first; PythonError then tells the callers that the details wait in the
  // interpreter. FailedTypeRequests finds this ValueError as the root of the chain.
  PyErr_SetString(PyExc_ValueError, "no value");
  throw PythonError{};
}
ClassAttr failing_attributes[] = {{"bad", &failing_attribute, 0}};
const MethodBlock failing_block{{}, {}, {}, failing_attributes};
constinit TypeCell failing_type{
    ClassSpec{"PyFailing", nullptr, false, sizeof(Object<char>), &dealloc<char>, &failing_block}};

// ---- the interpreter and the Python side ----

class Interpreter : public testing::Environment {
 public:
  // Runs once, before the first test. It puts the classes and exception types into `__main__`,
  // where the Python snippets look them up. That namespace lasts for the whole run, so a name left
  // by one test is still there in the next. The zero given to Py_InitializeEx keeps Python from
  // installing signal handlers in the test program.
  void SetUp() override {
    Py_InitializeEx(0);
#ifdef VK_NUMPY_SITE
    // The NumPy of the build's interpreter, which the embedded one may not see by itself.
    PyObject* site = PyUnicode_FromString(VK_NUMPY_SITE);
    // Position 0 puts the directory ahead of the other entries. PyList_Insert takes its own
    // reference, so ours is dropped on the next line; the list from PySys_GetObject is borrowed
    // and must not be.
    PyList_Insert(PySys_GetObject("path"), 0, site);
    Py_DECREF(site);
#endif
    PyObject* main = PyImport_AddModule("__main__");
    PyObject* globals = PyModule_GetDict(main);
    PyDict_SetItemString(globals, "PyProbe", reinterpret_cast<PyObject*>(probe_type.try_get()));
    PyDict_SetItemString(globals, "PyBoundThing",
                         reinterpret_cast<PyObject*>(bound_type.try_get()));
    PyDict_SetItemString(globals, "BoundaryFault", boundary_fault_type());
    PyDict_SetItemString(globals, "PanicError", exception_type(ExcClass::InternalPanic));
    PyDict_SetItemString(globals, "VeskError", exception_type(ExcClass::VeskModel));
  }
  void TearDown() override { Py_FinalizeEx(); }
};
// The variable exists so that the registration runs during static initialisation, before the tests
// start. GoogleTest owns the environment from then on and deletes it, so nothing here may.
[[maybe_unused]] testing::Environment* const kInterpreter =
    testing::AddGlobalTestEnvironment(new Interpreter);

using test_support::python;

// `raises` wants the exact exception type, not a subclass, and returns the message for comparison.
// It catches BaseException because BoundaryFault is not an Exception. The AssertionError for a
// missing exception is raised outside the `try`, so it cannot be caught by mistake. Tests that use
// it run this text themselves and so also work when run alone.
constexpr const char* kHelpers = R"py(
def raises(exc, fn, *args, **kwargs):
    try:
        fn(*args, **kwargs)
    except BaseException as e:
        assert type(e) is exc, (type(e), e)
        return str(e)
    raise AssertionError("no exception")
)py";

TEST(PyFrame, TypeProperties) {
  python(kHelpers);
  python(R"py(
import gc, weakref
assert PyProbe.__module__ == "builtins" and PyProbe.__qualname__ == "PyProbe"
assert PyProbe.__text_signature__ == "(items, scale=1.0, label=None)"
assert PyProbe.__doc__ == ""
assert PyBoundThing.__doc__ is None and PyBoundThing.__text_signature__ is None
assert raises(TypeError, PyBoundThing) == "cannot create 'builtins.PyBoundThing' instances"
assert PyProbe.answer == 42
assert PyProbe.push.__text_signature__ == "($self, value)"
# Methods, properties, then class attributes; a further block's rows after the class's own.
members = [name for name in vars(PyProbe) if not name.startswith("__")]
assert members == ["push", "visit", "run", "change_with", "error_text", "args", "convert", "fault",
                   "error", "_to_capsule", "_from_capsule", "size", "label", "answer"], members
p = PyProbe([1, 2, 3])
assert not gc.is_tracked(p)
raises(AttributeError, setattr, p, "other", 1)
raises(TypeError, weakref.ref, p)
p.label = "x"
assert p.label == "x" and type(p).label.__doc__ == "the label"
raises(AttributeError, setattr, p, "size", 1)
)py");
}

// Each instance of these classes holds a reference to its type, which deallocation has to give
// back. The loop makes 1000 objects of both classes; a reference leaked or dropped once too often
// would move the counts by about 1000.
TEST(PyFrame, ConstructionAndSubclasses) {
  python(kHelpers);
  python(R"py(
p = PyProbe([1, 2], 2.0, label="L")
assert (p.size, p.label) == (2, "L")
assert raises(TypeError, PyProbe) == "PyProbe.__new__() missing 1 required positional argument: 'items'"
assert raises(TypeError, PyProbe, "abc") == "argument 'items': Can't extract `str` to `Vec`"
assert raises(TypeError, PyProbe, 5) == "argument 'items': 'int' object cannot be cast as 'Sequence'"
assert raises(TypeError, PyProbe, [1, "a"]).startswith("argument 'items': ")
assert raises(TypeError, PyProbe, [1], "s") == "argument 'scale': must be real number, not str"

class Sub(PyProbe):
    def extra(self):
        return self.size * 10

s = Sub((4, 5, 6))
assert type(s) is Sub and s.extra() == 30 and s.size == 3
s.anything = 1  # a Python subclass has its own dict
import sys
before = sys.getrefcount(Sub), sys.getrefcount(PyProbe)
for _ in range(1000):
    Sub([1]); PyProbe([1])
assert (sys.getrefcount(Sub), sys.getrefcount(PyProbe)) == before
)py");
}

TEST(PyFrame, MappingGivesSequenceAccess) {
  python(R"py(
p = PyProbe([7, 8, 9])
assert p[1] == 8
assert list(iter(p)) == [7, 8, 9]  # falls back on item access with 0, 1, ...
)py");
  // Goes through the C sequence calls, which do not look at the mapping slot that `p[1]` uses. The
  // table fills in just Py_mp_subscript, so the class layer has to provide the sequence access.
  PyObject* probe = PyRun_String("PyProbe([7, 8])", Py_eval_input,
                                 PyModule_GetDict(PyImport_AddModule("__main__")), nullptr);
  ASSERT_NE(probe, nullptr);
  EXPECT_TRUE(PySequence_Check(probe));
  PyObject* item = PySequence_GetItem(probe, 1);
  ASSERT_NE(item, nullptr);
  EXPECT_EQ(PyLong_AsLong(item), 8);
  Py_DECREF(item);
  Py_DECREF(probe);
}

// With a PyProbe on the left the forward function answers, with it on the right the reflected one.
// In `p + q` both would accept, and the tag shows that the left operand is asked first.
TEST(PyFrame, NumberSlots) {
  python(kHelpers);
  python(R"py(
p, q = PyProbe([1]), PyProbe([2])
assert p + 1 == ("add", 1) and 1 + p == ("radd", 1)
assert (p + q)[0] == "add" and (p + q)[1] is q
assert p ** 2 == ("pow", 2) and 2 ** p == ("rpow", 2)
raises(TypeError, lambda: p + "s")
raises(TypeError, lambda: "s" + p)
)py");
}

// A shared borrow fails against an exclusive one with "Already mutably borrowed". An exclusive
// borrow fails against either kind and says "Already borrowed", even when the holder is exclusive
// too. The sizes show that refused calls change nothing: 1 after `push(5)`, 2 after `push(6)`, 3
// after change_with. `other.push(1) or other.size` gives 1, since push returns None.
TEST(PyFrame, Borrows) {
  python(kHelpers);
  python(R"py(
p = PyProbe([])
seen = []
def inside(obj):
    seen.append(obj.size)                                  # shared inside shared: fine
    seen.append(raises(RuntimeError, obj.push, 1))         # exclusive inside shared
    seen.append(raises(RuntimeError, setattr, obj, "label", "y"))
    return "done"
assert p.visit(inside) == "done"
assert seen == [0, "Already borrowed", "Already borrowed"]
p.push(5)                                                   # flag released after the call
assert p.size == 1
assert raises(TypeError, p.push, "x") == "argument 'value': 'str' object cannot be interpreted as an integer"
assert raises(TypeError, p.push, 1.5).startswith("argument 'value': ")
p.push(6)
assert p.size == 2
def while_changed(obj):
    return [raises(RuntimeError, getattr, obj, "size"), raises(RuntimeError, obj.push, 1),
            raises(RuntimeError, obj.visit, len)]
assert p.change_with(while_changed) == ["Already mutably borrowed", "Already borrowed",
                                        "Already mutably borrowed"]
assert p.size == 3  # released after the failed borrows too
other = PyProbe([])
assert p.change_with(lambda obj: other.push(1) or other.size) == 1  # other objects are free
raises(TypeError, PyProbe.push, 3, 1)  # the interpreter's descriptor check
)py");
}

TEST(PyFrame, ReceiverCastError) {
  // A receiver that is not an instance: the unprefixed cast error.
  PyObject* number = PyLong_FromLong(3);
  // Calls the entry wrapper directly, because from Python the descriptor would refuse the int
  // before any of our code ran.
  PyObject* result = entry<&probe_size>(number, nullptr);
  EXPECT_EQ(result, nullptr);
  PyObject *type, *value, *trace;
  // Takes the three references over and clears the error, so the next test starts without one.
  // Some of them may be null, which is why they are dropped with Py_XDECREF.
  PyErr_Fetch(&type, &value, &trace);
  EXPECT_EQ(type, PyExc_TypeError);
  PyObject* text = PyObject_Str(value);
  EXPECT_STREQ(PyUnicode_AsUTF8(text), "'int' object cannot be cast as 'PyProbe'");
  Py_XDECREF(text);
  Py_XDECREF(type);
  Py_XDECREF(value);
  Py_XDECREF(trace);
  Py_DECREF(number);
}

// The first check builds its expected list in pieces: the slice keeps `[1, 2]`, and `[E, 4, E]`
// adds the omitted `c` and `e` around `d`. The last case leaves `a` unfilled by position, and its
// message must name the misuse of a positional-only name, not a missing argument.
TEST(PyFrame, ArgumentMatching) {
  python(kHelpers);
  python(R"py(
A = PyProbe.args
E = ...
assert A(1, 2, d=4) == [1, 2, None, 4, None][:2] + [E, 4, E]
assert A(1, b=2, c=3, d=4, e=5) == [1, 2, 3, 4, 5]
cases = [
    ((), {}, "PyProbe.args() missing 2 required positional arguments: 'a' and 'b'"),
    ((1,), {}, "PyProbe.args() missing 1 required positional argument: 'b'"),
    ((1, 2), {}, "PyProbe.args() missing 1 required keyword argument: 'd'"),
    ((1, 2, 3, 4), {"d": 1}, "PyProbe.args() takes from 2 to 3 positional arguments but 4 were given"),
    ((1, 2), {"d": 1, "f": 2}, "PyProbe.args() got an unexpected keyword argument 'f'"),
    ((1, 2), {"b": 1, "d": 1}, "PyProbe.args() got multiple values for argument 'b'"),
    ((), {"a": 1, "b": 2, "d": 3}, "PyProbe.args() got some positional-only arguments passed as keyword arguments: 'a'"),
]
for args, kwargs, text in cases:
    assert raises(TypeError, A, *args, **kwargs) == text, (args, kwargs)
assert raises(TypeError, PyProbe.fault, 1, 2) == "PyProbe.fault() takes 1 positional arguments but 2 were given"
assert raises(TypeError, PyProbe.error_text) == "PyProbe.error_text() missing 1 required positional argument: 'fn'"
)py");
}

// The limits are tried on both sides: `2**31` is one too many for i32 while `-2**31` still fits,
// and u32 takes `2**32 - 1` but not `2**32` or -1. True passes as the integer 1, but 1 does not
// pass as a bool; NumPy's own bool does. A str is refused as a sequence, since it would otherwise
// fall apart into letters. The test needs an importable NumPy.
TEST(PyFrame, Conversions) {
  python(kHelpers);
  python(R"py(
C = PyProbe.convert
class Idx:
    def __index__(self): return 7
assert C("i64", Idx()) == 7 and C("i64", True) == 1
assert raises(TypeError, C, "i64", 1.5) == "argument 'value': 'float' object cannot be interpreted as an integer"
assert raises(OverflowError, C, "i64", 2**63)
assert raises(OverflowError, C, "i32", 2**31) == "out of range integral type conversion attempted"
assert C("i32", -2**31) == -2**31
assert C("u32", 2**32 - 1) == 2**32 - 1
raises(OverflowError, C, "u32", 2**32)
raises(OverflowError, C, "u32", -1)
assert C("nonneg", 0) == 0
assert raises(ValueError, C, "nonneg", -5) == "Expected a non-negative number, received: -5"
assert raises(TypeError, C, "nonneg", 2.5).startswith("argument 'value': ")
assert C("f64", 3) == 3.0 and C("f64", Idx()) == 7.0 and C("f64", 1.5) == 1.5
raises(TypeError, C, "f64", "1")
assert C("bool", True) is True and C("bool", False) is False
assert raises(TypeError, C, "bool", 1) == "argument 'value': 'int' object cannot be cast as 'PyBool'"
import numpy
assert C("bool", numpy.bool_(True)) is True and C("bool", numpy.True_) is True
assert C("bool", numpy.bool_(False)) is False
raises(TypeError, C, "bool", numpy.int64(1))
assert C("bytes", b"ab\0c") == "ab\0c"
class B(bytes): pass
assert C("bytes", B(b"x")) == "x"
assert raises(TypeError, C, "bytes", bytearray(b"x")) == "argument 'value': 'bytearray' object cannot be cast as 'bytes'"
assert raises(TypeError, C, "bytes", "x") == "argument 'value': 'str' object cannot be cast as 'bytes'"
assert C("pair", (1, 2)) == (1, 2)
assert raises(ValueError, C, "pair", (1, 2, 3)) == "expected tuple of length 2, but got tuple of length 3"
assert raises(TypeError, C, "pair", [1, 2]) == "argument 'value': 'list' object cannot be cast as 'tuple'"
assert raises(TypeError, C, "dict", []) == "argument 'value': 'list' object cannot be cast as 'dict'"
assert C("strs", ("a", "b")) == ["a", "b"] and C("strs", []) == []
class S(str): pass
assert raises(TypeError, C, "strs", S("ab")) == "argument 'value': Can't extract `str` to `Vec`"
assert raises(TypeError, C, "strs", ["a", 1]) == "argument 'value': 'int' object cannot be cast as 'str'"
import collections.abc
class Seq(collections.abc.Sequence):
    def __len__(self): return 1
    def __getitem__(self, i):
        if i: raise IndexError
        return "z"
assert C("strs", Seq()) == ["z"]
assert C("enum", 3) == 3 and C("enum", "n") == "n"
text = raises(TypeError, C, "enum", 1.5)
assert text == ("argument 'value': failed to extract enum Key ('Index | Name')\n"
    "- variant Index (Index): TypeError: 'float' object cannot be interpreted as an integer\n"
    "- variant Name (Name): TypeError: failed to extract field Key::Name.0, caused by "
    "TypeError: 'float' object cannot be cast as 'str'"), text
)py");
}

// BoundaryFault must stay outside Exception, so that an ordinary `except Exception` in Python code
// does not swallow it.
TEST(PyFrame, FaultsAndErrors) {
  python(kHelpers);
  python(R"py(
assert raises(PanicError, PyProbe.fault, "body") == "internal panic: broken in body"
assert raises(BoundaryFault, PyProbe.fault, "entry") == "broken outside"
assert issubclass(BoundaryFault, BaseException) and not issubclass(BoundaryFault, Exception)
assert raises(VeskError, PyProbe([]).error) == "internal VeskModel error: 'x'"
)py");
}

// Reading the text of an exception can itself fail: one whose `__str__` raises is reported by its
// type name with a placeholder. The last check shows that a callback receives the very same object
// and not a new wrapper around the record.
TEST(PyFrame, CallsIntoPython) {
  python(kHelpers);
  python(R"py(
class Pass:
    def _run(self, probe, cache):
        return (probe.size, cache)
class Failing:
    def _run(self, probe, cache):
        raise ValueError("bad pass")
p = PyProbe([1, 2])
assert p.run(Pass()) == (2, None)
assert raises(ValueError, p.run, Failing()) == "bad pass"
assert raises(AttributeError, p.run, object())
assert PyProbe.error_text(lambda: 1 / 0) == "ZeroDivisionError: division by zero"
class Unprintable(Exception):
    def __str__(self): raise RuntimeError
def boom(): raise Unprintable()
assert PyProbe.error_text(boom) == "Unprintable: <exception str() failed>"
assert PyProbe.error_text(lambda: None) is None
assert p.visit(lambda obj: obj is p) is True
)py");
}

// Pushing through `q` makes `p.size` 3, as both hold one vector. After `del p` a further object
// made from the capsule still finds the three items.
TEST(PyFrame, Capsules) {
  python(kHelpers);
  python(R"py(
import sys
p = PyProbe([1, 2])
c = p._to_capsule()
assert type(c).__name__ == "PyCapsule"
q = PyProbe._from_capsule(c)
q.push(3)
assert p.size == 3 and q is not p    # one record behind both
del p
r = PyProbe._from_capsule(capsule=c) # the capsule keeps the record
assert r.size == 3
assert raises(TypeError, PyProbe._from_capsule, "x") == "argument 'capsule': 'str' object cannot be cast as 'PyCapsule'"
)py");
  // A capsule with our name made by someone else is refused like a wrong name.
  static int dummy = 0;
  // PyCapsule_New refuses a null payload, hence the address of a real variable. It keeps the name
  // pointer without copying the text, so the name must live as long as the capsule; a literal
  // does.
  PyObject* foreign = PyCapsule_New(&dummy, "builtins.capsule.PyProbe", nullptr);
  PyObject* other = PyCapsule_New(&dummy, "builtins.capsule.Other", nullptr);
  ASSERT_TRUE(foreign && other);
  PyObject* globals = PyModule_GetDict(PyImport_AddModule("__main__"));
  PyDict_SetItemString(globals, "foreign", foreign);
  PyDict_SetItemString(globals, "other", other);
  Py_DECREF(foreign);
  Py_DECREF(other);
  python(R"py(
assert raises(ValueError, PyProbe._from_capsule, foreign) == "PyCapsule_GetPointer called with incorrect name"
assert raises(ValueError, PyProbe._from_capsule, other) == "PyCapsule_GetPointer called with incorrect name"
)py");
}

TEST(PyFrame, CapsuleKinds) {
  // Same name, other record type: refused without touching the payload.
  auto text = std::make_shared<std::string>("t");
  Ref capsule = make_capsule(text, "builtins.capsule.K");
  // One share is held by `text`, the other by the capsule.
  EXPECT_EQ(text.use_count(), 2);
  // The try_ form answers a mismatch with null and leaves no Python error set, so a caller can go
  // on to another kind of capsule without clearing anything.
  EXPECT_EQ(try_capsule_handle<std::vector<int>>(capsule.get(), "builtins.capsule.K"), nullptr);
  EXPECT_FALSE(PyErr_Occurred());
  EXPECT_EQ(try_capsule_handle<std::string>(capsule.get(), "builtins.capsule.X"), nullptr);
  EXPECT_FALSE(PyErr_Occurred());
  auto back = try_capsule_handle<std::string>(capsule.get(), "builtins.capsule.K");
  ASSERT_EQ(back, text);
  // `back` is a share as well and has to go before the count is read. Dropping the last reference
  // to the capsule then runs its destructor, and a count of 1 shows that its share was given back.
  back.reset();
  capsule = Ref();
  EXPECT_EQ(text.use_count(), 1);
}

// `made` is global so that it outlives the thread that created it and is dropped by the main one.
// A deallocator cannot raise, so that error goes to `sys.unraisablehook`, which the test replaces
// for the time being. The two releases expected at the end are `made` and `thing`.
TEST(PyFrame, ThreadBoundObjects) {
  python(kHelpers);
  g_bound_released = 0;
  python(R"py(
import sys, threading
thing = PyBoundThing.make()
thing.touch()
out = {}
def other_thread():
    try:
        thing.touch()
    except BaseException as e:
        out["use"] = (type(e), str(e))
    global made
    made = PyBoundThing.make()
t = threading.Thread(target=other_thread); t.start(); t.join()
assert out["use"] == (BoundaryFault, "probe::bound::PyBoundThing is unsendable, but sent to another thread"), out
thing.touch()
hooked = []
old_hook = sys.unraisablehook
sys.unraisablehook = lambda u: hooked.append((type(u.exc_value), str(u.exc_value)))
del made            # created on the other thread, dropped here
sys.unraisablehook = old_hook
assert hooked == [(RuntimeError, "probe::bound::PyBoundThing is unsendable, but is being dropped on another thread")], hooked
del thing
)py");
  // Both payloads released: the one dropped on the wrong thread too.
  EXPECT_EQ(g_bound_released, 2);
}

// The buffer from PyUnicode_AsUTF8 belongs to the str object; the returned std::string copies it
// before `text` goes out of scope.
std::string text_of(PyObject* error) {
  Ref text = Ref::steal(PyObject_Str(error));
  return text ? PyUnicode_AsUTF8(text.get()) : "";
}

// The chain has three links: the class, the attribute `bad`, and the ValueError from
// failing_attribute. PyException_GetCause returns a new reference, so each link is taken with
// steal.
TEST(PyFrame, FailedTypeRequests) {
  // At import: a RuntimeError chained to the attribute's failure and its cause.
  EXPECT_THROW(failing_type.try_get(), PythonError);
  Ref error = take_error();
  ASSERT_TRUE(error);
  EXPECT_EQ(Py_TYPE(error.get()), reinterpret_cast<PyTypeObject*>(PyExc_RuntimeError));
  EXPECT_EQ(text_of(error.get()), "An error occurred while initializing class PyFailing");
  Ref cause = Ref::steal(PyException_GetCause(error.get()));
  ASSERT_TRUE(cause);
  EXPECT_EQ(text_of(cause.get()), "An error occurred while initializing `PyFailing.bad`");
  Ref root = Ref::steal(PyException_GetCause(cause.get()));
  ASSERT_TRUE(root);
  EXPECT_EQ(Py_TYPE(root.get()), reinterpret_cast<PyTypeObject*>(PyExc_ValueError));
  EXPECT_EQ(text_of(root.get()), "no value");
  // Later: written as unraisable, then a fault naming the class; a later request tries again.
  python(
      "import sys\nhooked = []\nold_hook = sys.unraisablehook\n"
      "sys.unraisablehook = lambda u: hooked.append(str(u.exc_value))\n");
  // Two rounds show that a failure is not remembered as a result: each request builds the type
  // anew, so the hook ends up with two messages. get() reports by a C++ fault and not by
  // PythonError, and the Python error has already gone to the hook, so none is set afterwards.
  for (int attempt = 0; attempt < 2; ++attempt) {
    try {
      failing_type.get();
      ADD_FAILURE() << "no fault";
    } catch (const vk::InternalFault& f) {
      EXPECT_EQ(f.text(), "failed to create type object for `PyFailing`");
    }
    EXPECT_FALSE(PyErr_Occurred());
  }
  python(R"py(
sys.unraisablehook = old_hook
assert hooked == ["An error occurred while initializing class PyFailing"] * 2, hooked
)py");
}

// A failure in the middle loses nothing: the two items yielded before it are kept, and the
// exception is handed over as an object and not left set. An argument that cannot be iterated at
// all throws instead.
TEST(PyFrame, DrainIterable) {
  PyObject* globals = PyModule_GetDict(PyImport_AddModule("__main__"));
  python("def gen():\n    yield 1\n    yield 2\n    raise ValueError('third')\n");
  Ref generator = Ref::steal(PyRun_String("gen()", Py_eval_input, globals, nullptr));
  ASSERT_TRUE(generator);
  Drained drained = drain_iterable(generator.get());
  EXPECT_EQ(drained.items.size(), 2u);
  ASSERT_TRUE(drained.error);
  EXPECT_EQ(text_of(drained.error.get()), "third");
  EXPECT_FALSE(PyErr_Occurred());
  Ref list = Ref::steal(PyRun_String("[1, 2, 3]", Py_eval_input, globals, nullptr));
  Drained all = drain_iterable(list.get());
  EXPECT_EQ(all.items.size(), 3u);
  EXPECT_FALSE(all.error);
  Ref number = Ref::steal(PyLong_FromLong(1));
  EXPECT_THROW(drain_iterable(number.get()), PythonError);
  // Catching the C++ exception does not clear the Python error that goes with it, and the next
  // test must not start with one set.
  PyErr_Clear();
}

TEST(PyFrame, ResultConversions) {
  // "b" comes before "a" so that the check on the dict's keys can tell input order from sorted
  // order.
  std::vector<std::pair<std::string, bool>> flags{{"b", true}, {"a", false}};
  Ref dict = dict_from(
      flags, [](const std::string& k) { return to_py(k); }, [](bool v) { return to_py(v); });
  // The integer is 2**64 - 1, which does not fit a signed 64-bit type, so it arrives correctly
  // only if the unsigned conversion is used.
  Ref tuple =
      tuple_of(to_py(1.5), to_py(std::uint64_t{18446744073709551615u}), none(), std::move(dict));
  PyObject* globals = PyModule_GetDict(PyImport_AddModule("__main__"));
  PyDict_SetItemString(globals, "converted", tuple.get());
  python(R"py(
assert converted == (1.5, 2**64 - 1, None, {"b": True, "a": False}), converted
assert list(converted[3]) == ["b", "a"]
)py");
}

// The third of four items throws, so the function runs three times and the fourth item is not
// reached.
TEST(PyFrame, TryCollectStopsAtTheFirstFailure) {
  int steps = 0;
  std::vector<int> items{1, 2, 3, 4};
  EXPECT_THROW(try_collect<int>(items,
                                [&](int v) {
                                  ++steps;
                                  if (v == 3) throw Raise{PyExc_ValueError, "third"};
                                  return v;
                                }),
               Raise);
  EXPECT_EQ(steps, 3);
  EXPECT_EQ(try_collect<int>(std::vector<int>{}, [](int v) { return v; }).size(), 0u);
}

TEST(PyFrame, ReleaseWithoutTheInterpreterLock) {
  PyObject* object = PyList_New(0);
  Py_INCREF(object);
  const Py_ssize_t before = Py_REFCNT(object);
  // Gives the lock up, so the thread calls release_later without holding it. The count is read
  // after the lock is back.
  Py_BEGIN_ALLOW_THREADS;
  std::thread([object] { release_later(object); }).join();
  Py_END_ALLOW_THREADS;
  EXPECT_EQ(Py_REFCNT(object), before);  // queued, not touched without the lock
  // The next entry into the layer releases it.
  Ref probe = Ref::steal(PyRun_String("PyProbe([1])", Py_eval_input,
                                      PyModule_GetDict(PyImport_AddModule("__main__")), nullptr));
  Ref size = Ref::steal(entry<&probe_size>(probe.get(), nullptr));
  EXPECT_EQ(Py_REFCNT(object), before - 1);
  release_later(object);  // with the lock held: at once
  Py_DECREF(object);
}

// An object whose release might run Python code is queued instead of freed on the spot.
// g_deferred_count has to be 0 at the start, so an earlier test must not leave anything waiting.
TEST(PyFrame, LastReferencesThatMayRunPythonWaitForABoundary) {
  python(R"py(
class Noted:
    freed = []
    def __init__(self, tag): self.tag = tag
    def __del__(self): Noted.freed.append(self.tag)
)py");
  PyObject* globals = PyModule_GetDict(PyImport_AddModule("__main__"));
  auto eval = [&](const char* code) {
    return Ref::steal(PyRun_String(code, Py_eval_input, globals, nullptr));
  };
  ASSERT_EQ(g_deferred_count.load(), 0u);
  {
    // Numbers, texts, tuples of them and the module's own objects go at once.
    Ref values = eval("(1, 2.5, 'x', b'y', None, [True, {'k': 3}])");
    Ref probe = eval("PyProbe([1])");
    ASSERT_TRUE(values && probe);
    // A list that a failed call was filling: its empty slots are no objects to judge.
    Ref partly = Ref::steal(PyList_New(3));
    ASSERT_TRUE(partly);
    // SET_ITEM takes over the reference to the float. Slots 1 and 2 stay null, and the scan of the
    // list's contents has to pass over them.
    PyList_SET_ITEM(partly.get(), 0, PyFloat_FromDouble(1.5));
  }
  EXPECT_EQ(g_deferred_count.load(), 0u);
  {
    // Locals end in reverse order, so `b` is let go before `a`; that is the order expected at the
    // end. The tuple is held back as a whole because of the object inside it.
    Ref a = eval("Noted('a')");
    Ref b = eval("(1, Noted('b'))");
  }
  // The snippet must not use PyProbe, since an entry function would empty the queue before the
  // count is read.
  python("assert Noted.freed == [], Noted.freed");
  EXPECT_EQ(g_deferred_count.load(), 2u);
  // A mark keeps what waited before it; the rest goes in the order it was let go.
  const std::size_t mark = deferred_mark();
  { Ref c = eval("Noted('c')"); }
  // The mark was taken with two objects waiting, so this frees just `c`, the one queued after it,
  // and leaves `b` and `a`.
  release_deferred(mark);
  python("assert Noted.freed == ['c'], Noted.freed");
  // An entry function releases on its way out.
  Ref probe = eval("PyProbe([1])");
  Ref size = Ref::steal(entry<&probe_size>(probe.get(), nullptr));
  python("assert Noted.freed == ['c', 'b', 'a'], Noted.freed");
  EXPECT_EQ(g_deferred_count.load(), 0u);
}

// A pin names a range of memory, and a change is refused when its own range shares any part with a
// pinned one. Ranges that merely touch do not overlap: `two.a` ends where the pinned `two.b`
// begins.
TEST(PyFrame, PinsRefuseChangesThatOverlapThem) {
  struct Record {
    double a;
    double b;
  };
  Record one{}, two{};
  // Turns the outcome of refuse_change into a bool and checks the message on the way.
  const auto refused = [](PinSpan span) {
    try {
      refuse_change(span, "PyThing");
    } catch (const Raise& r) {
      EXPECT_EQ(r.message, "PyThing cannot change while a call in progress reads it");
      return true;
    }
    return false;
  };
  EXPECT_FALSE(refused(span_of(one)));
  {
    // Held by pointer so that it can end before `inner`, which a plain local could not. Pins
    // therefore cannot be kept as a strict stack: removing the older one must leave the newer in
    // force.
    auto outer = std::make_unique<ReadPin>();
    outer->add(span_of(one));
    {
      ReadPin inner;
      inner.add(span_of(two.b));
      // A part of a pinned record, a record holding a pinned part; not the part beside it.
      EXPECT_TRUE(refused(span_of(one.b)));
      EXPECT_TRUE(refused(span_of(two)));
      EXPECT_FALSE(refused(span_of(two.a)));
      // The older pin goes first, as when another thread's call ends before this one.
      outer.reset();
      EXPECT_FALSE(refused(span_of(one)));
      EXPECT_TRUE(refused(span_of(two.b)));
    }
    EXPECT_FALSE(refused(span_of(two)));
  }
  // Past its room for spans a pin holds every record.
  Record many[8]{};
  ReadPin pin;
  for (const Record& r : many) pin.add(span_of(r));
  // `one` is not among the eight pinned records. A pin that has run out of room errs towards
  // refusing, because it can no longer tell which records it covers.
  EXPECT_TRUE(refused(span_of(one)));
}

}  // namespace
}  // namespace vk::py
