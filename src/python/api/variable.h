#pragma once
// PyVariable: one variable of an environment, its accessors and operators.
#include <Python.h>

#include "frame/class.h"
#include "frame/ref.h"
#include "model/environment.h"

namespace vk::py {

/// The payload of a PyVariable object.
struct PyVarData {
  VarRef var;
};

extern TypeCell variable_type;

/// A new PyVariable on the reference.
Ref new_variable(VarRef var);

/// The reference of a PyVariable argument; the cast error naming `param` otherwise.
VarRef variable_of(PyObject* object, const char* param);

}  // namespace vk::py
