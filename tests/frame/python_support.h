#pragma once
// Running Python code in the embedded interpreter of the binding-layer tests.

#include <Python.h>
#include <gtest/gtest.h>

#include <string>

namespace vk::test_support {

/// The globals of the interpreter's __main__ module (borrowed).
inline PyObject* main_globals() { return PyModule_GetDict(PyImport_AddModule("__main__")); }

/// Runs Python statements in __main__; on an exception prints it and fails the test.
inline void python(const std::string& code) {
  PyObject* result = PyRun_String(code.c_str(), Py_file_input, main_globals(), main_globals());
  if (!result) {
    PyErr_Print();
    ADD_FAILURE() << "Python code failed:\n" << code;
    return;
  }
  Py_DECREF(result);
}

}  // namespace vk::test_support
