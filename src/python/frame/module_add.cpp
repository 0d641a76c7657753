/*
 * Publishes names in an extension module. The helpers turn a name, and where needed a value, into
 * Python objects and end in module_add, which lists the name in `__all__` and sets the attribute.
 * Ref holds the new references, so an exception thrown midway releases them.
 */
#include "frame/module_add.h"

#include "error/fault.h"
#include "frame/boundary.h"
#include "frame/class.h"
#include "frame/ref.h"

namespace vk::py {

void module_add(PyObject* module, PyObject* name, PyObject* value) {
  Ref all = Ref::steal(PyObject_GetAttrString(module, "__all__"));
  if (!all) {
    // Only a missing `__all__` leads to a new list; another lookup error stays set and goes out
    // with PythonError.
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) throw PythonError{};
    PyErr_Clear();
    all = Ref::steal(check(PyList_New(0)));
    if (PyObject_SetAttrString(module, "__all__", all.get()) < 0) throw PythonError{};
  }
  if (!PyList_Check(all.get())) {
    throw Raise{PyExc_TypeError, "__all__ must be a list"};
  }
  if (PyList_Append(all.get(), name) < 0) {
    PyErr_Clear();
    fault("could not append __name__ to __all__");
  }
  if (PyObject_SetAttr(module, name, value) < 0) throw PythonError{};
}

void add_attribute(PyObject* module, const char* name, const char* text) {
  Ref key = Ref::steal(check(PyUnicode_FromString(name)));
  Ref value = Ref::steal(check(PyUnicode_FromString(text)));
  module_add(module, key.get(), value.get());
}

void add_function(PyObject* module, PyMethodDef* definition) {
  Ref module_name = Ref::steal(check(PyModule_GetNameObject(module)));
  // The function object keeps a pointer to `definition`, which must therefore outlive it. The
  // module is passed as the function's `self`.
  Ref function = Ref::steal(check(PyCMethod_New(definition, module, module_name.get(), nullptr)));
  Ref name = Ref::steal(check(PyObject_GetAttrString(function.get(), "__name__")));
  if (!PyUnicode_Check(name.get())) throw Raise{PyExc_TypeError, "__name__ must be a string"};
  module_add(module, name.get(), function.get());
}

void add_class(PyObject* module, const char* name, PyTypeObject* type) {
  Ref key = Ref::steal(check(PyUnicode_FromString(name)));
  module_add(module, key.get(), reinterpret_cast<PyObject*>(type));
}

// The name and the type come from the same cell.
void add_class(PyObject* module, TypeCell& cell) { add_class(module, cell.name(), cell.try_get()); }

void add_exception_class(PyObject* module, const char* name, PyObject* type) {
  Ref key = Ref::steal(check(PyUnicode_FromString(name)));
  module_add(module, key.get(), type);
}

}  // namespace vk::py
