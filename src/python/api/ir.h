#pragma once
// PyIR: the record of a pass-manager run; read-only, every getter hands out a new object built
// from a copy.
#include <Python.h>

#include "frame/class.h"
#include "frame/ref.h"
#include "transform/pass.h"

namespace vk::py {

/// The payload of a PyIR object: its own record.
struct PyIRData {
  transform::IR ir;
};

extern TypeCell ir_type;

/// A new PyIR holding the record. Throws PythonError.
Ref new_ir(transform::IR ir);

/// A shared borrow of a PyIR argument's record, held to the end of the caller's scope; the cast
/// error naming `param` otherwise.
inline SharedRef<PyIRData> ir_ref(PyObject* object, const char* param) {
  return borrow_ref<PyIRData>(ir_type, object, param);
}

}  // namespace vk::py
