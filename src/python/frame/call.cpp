#include "frame/call.h"

#include <vector>

#include "frame/args.h"
#include "frame/boundary.h"
#include "frame/messages.h"

namespace vk::py {
namespace {

[[noreturn]] void call_failed() {
  if (!PyErr_Occurred()) {
    PyErr_SetString(PyExc_SystemError, kNoErrorSet);
  }
  throw PythonError{};
}

// Each call runs Python code, so the unwind that ends the thread passes here: what waits to
// be released goes first, so that a loop of calls holds no more than one call's leavings.
void release_waiting() {
  if (g_deferred_count.load(std::memory_order_relaxed) != 0) release_deferred();
}

}  // namespace

Ref call(PyObject* callable, std::initializer_list<PyObject*> args) {
  release_waiting();
  // One spare slot in front lets the callee reuse the vector for a bound call.
  PyObject* vector[8];
  std::vector<PyObject*> big;
  PyObject** base = vector;
  if (args.size() + 1 > std::size(vector)) {
    big.resize(args.size() + 1);
    base = big.data();
  }
  std::size_t i = 1;
  for (PyObject* a : args) base[i++] = a;
  PyObject* result = PyObject_Vectorcall(callable, base + 1,
                                         args.size() | PY_VECTORCALL_ARGUMENTS_OFFSET, nullptr);
  if (!result) call_failed();
  return Ref::steal(result);
}

Ref call_method(PyObject* object, const char* name, std::initializer_list<PyObject*> args) {
  release_waiting();
  Ref method_name = Ref::steal(PyUnicode_InternFromString(name));
  if (!method_name) throw PythonError{};
  std::vector<PyObject*> vector;
  vector.reserve(args.size() + 1);
  vector.push_back(object);
  for (PyObject* a : args) vector.push_back(a);
  PyObject* result =
      PyObject_VectorcallMethod(method_name.get(), vector.data(), vector.size(), nullptr);
  if (!result) call_failed();
  return Ref::steal(result);
}

std::string take_error_text() {
  Ref error = take_error();
  if (!error) return {};
  std::string out;
  PyObject* qualname = PyType_GetQualName(Py_TYPE(error.get()));
  const char* name = qualname ? PyUnicode_AsUTF8(qualname) : nullptr;
  out = name ? name : kUnknownTypeName;
  Py_XDECREF(qualname);
  PyErr_Clear();
  Ref text = Ref::steal(PyObject_Str(error.get()));
  const char* t = text ? PyUnicode_AsUTF8(text.get()) : nullptr;
  if (t) {
    out += ": ";
    out += t;
  } else {
    PyErr_Clear();
    out += ": ";
    out += kStrFailed;
  }
  return out;
}

}  // namespace vk::py
