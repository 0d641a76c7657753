#pragma once
// Calls from the system into Python callables and methods.
#include <Python.h>

#include <initializer_list>
#include <string>

#include "frame/ref.h"

namespace vk::py {

/// Calls `callable` with positional arguments (borrowed). Returns its result; throws
/// PythonError with its exception set (SystemError "attempted to fetch exception but none was
/// set" when it failed without one).
Ref call(PyObject* callable, std::initializer_list<PyObject*> args);

/// Calls the method `name` of `object` with positional arguments (borrowed). As call().
Ref call_method(PyObject* object, const char* name, std::initializer_list<PyObject*> args);

/// Takes the pending exception and writes it as "{qualified class name}: {str}" (": <exception
/// str() failed>" in place of the text when str() fails). Empty when none is pending. One that
/// is no Exception is passed through (pass_through_non_exceptions), as by take_error.
std::string take_error_text();

}  // namespace vk::py
