#pragma once
// PyModelSpecs: an immutable Specs value, what a model uses or what a consumer accepts.
#include <Python.h>

#include "frame/class.h"
#include "frame/ref.h"
#include "model/specs.h"

namespace vk::py {

/// The payload of a PyModelSpecs object.
struct PySpecsData {
  Specs specs;
};

extern TypeCell model_specs_type;

/// A new PyModelSpecs holding the value.
Ref new_specs(const Specs& specs);

/// The value of a PyModelSpecs argument; the cast error naming `param` otherwise.
Specs specs_of(PyObject* object, const char* param);

}  // namespace vk::py
