#pragma once
// Values into Python objects, lists, tuples and dicts. Every function throws PythonError.
#include <Python.h>

#include <cstdint>
#include <string_view>
#include <utility>

#include "error/interrupt.h"
#include "frame/boundary.h"
#include "frame/ref.h"

namespace vk::py {

/// A new str from UTF-8 text.
inline Ref to_py(std::string_view text) {
  return Ref::steal(
      check(PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size()))));
}
inline Ref to_py(const char* text) { return to_py(std::string_view(text)); }
/// True or False.
inline Ref to_py(bool value) { return Ref::borrow(value ? Py_True : Py_False); }
/// A new float.
inline Ref to_py(double value) { return Ref::steal(check(PyFloat_FromDouble(value))); }
/// A new int.
inline Ref to_py(std::int64_t value) { return Ref::steal(check(PyLong_FromLongLong(value))); }
inline Ref to_py(std::uint64_t value) {
  return Ref::steal(check(PyLong_FromUnsignedLongLong(value)));
}
inline Ref to_py(std::int32_t value) { return to_py(static_cast<std::int64_t>(value)); }
inline Ref to_py(std::uint32_t value) { return to_py(static_cast<std::uint64_t>(value)); }
/// None.
inline Ref none() { return Ref::borrow(Py_None); }
/// NotImplemented.
inline Ref not_implemented() { return Ref::borrow(Py_NotImplemented); }

/// `self != other` as the negation of the full `==` (not PyObject_RichCompareBool, whose
/// identity shortcut would make a value holding NaN equal to itself).
inline Ref not_equal_via_eq(PyObject* self, PyObject* other) {
  Ref eq = Ref::steal(check(PyObject_RichCompare(self, other, Py_EQ)));
  const int truth = PyObject_IsTrue(eq.get());
  if (truth < 0) throw PythonError{};
  return to_py(truth == 0);
}

/// A new tuple of the given objects (references taken over).
template <class... R>
Ref tuple_of(R&&... items) {
  PyObject* tuple = check(PyTuple_New(static_cast<Py_ssize_t>(sizeof...(items))));
  Py_ssize_t i = 0;
  (PyTuple_SET_ITEM(tuple, i++, Ref(std::forward<R>(items)).release()), ...);
  return Ref::steal(tuple);
}

/// A list of exactly the container's length, element i made by `convert(element)` (a Ref).
/// A failing conversion or a stop (millions of items take a second) releases the items made
/// so far with the list and propagates.
template <class C, class F>
Ref list_from(C&& items, F&& convert) {
  Ref list = Ref::steal(check(PyList_New(static_cast<Py_ssize_t>(std::size(items)))));
  Py_ssize_t i = 0;
  JobTick poll;
  for (auto&& item : items) {
    poll.tick();
    Ref element = convert(std::forward<decltype(item)>(item));
    PyList_SET_ITEM(list.get(), i++, element.release());
  }
  return list;
}

/// A dict from (key, value) pairs in order, each side made by its converter (Refs).
template <class C, class FK, class FV>
Ref dict_from(C&& pairs, FK&& key, FV&& value) {
  Ref dict = Ref::steal(check(PyDict_New()));
  for (auto&& [k, v] : pairs) {
    Ref pk = key(k);
    Ref pv = value(v);
    if (PyDict_SetItem(dict.get(), pk.get(), pv.get()) < 0) throw PythonError{};
  }
  return dict;
}

}  // namespace vk::py
