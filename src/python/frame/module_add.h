#pragma once

#include <Python.h>

namespace vk::py {

class TypeCell;

/// Appends `name` to the module's `__all__` (created on first use), then sets the attribute.
/// Throws PythonError on a failed lookup or set; a failed append is an internal fault.
void module_add(PyObject* module, PyObject* name, PyObject* value);

/// module_add with a text value.
void add_attribute(PyObject* module, const char* name, const char* text);

/// A built-in function bound to the module, added under its own __name__.
void add_function(PyObject* module, PyMethodDef* definition);

/// Adds a class under `name` (the caller has built its type object).
void add_class(PyObject* module, const char* name, PyTypeObject* type);

/// Builds a class's type object (a failure ends the import with its RuntimeError) and adds it
/// under its name.
void add_class(PyObject* module, TypeCell& cell);

/// Adds an exception class under `name`.
void add_exception_class(PyObject* module, const char* name, PyObject* type);

}  // namespace vk::py
