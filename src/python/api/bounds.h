#pragma once
// PyBounds and PyUnbounded: the bounds a program writes or reads back, and the marker of an
// unbounded side.
#include <Python.h>

#include <memory>

#include "frame/class.h"
#include "frame/ref.h"
#include "model/types.h"

namespace vk::py {

/// An immutable bounds record: the resolved form of a variable, or the sides a program wrote
/// (either may be left out).
struct BoundsRecord {
  bool lazy = false;
  BoundSideSpec lower;
  BoundSideSpec upper;
};

/// The payload of a PyBounds object.
struct PyBoundsData {
  std::shared_ptr<BoundsRecord> rec;
};

extern TypeCell bounds_type;
extern TypeCell unbounded_type;

/// One side from Python: the class PyUnbounded or an instance, None, or a float-convertible
/// value. Throws PyVeskModelError "Expected float, None, or 'Unbounded'" otherwise.
BoundSideSpec extract_side(PyObject* object);

/// A new PyBounds in the resolved form.
Ref new_bounds(const Bounds& bounds);

/// The sides of a PyBounds argument as the variable constructor takes them; the cast error
/// naming `param` for anything else.
BoundSpec bounds_spec(PyObject* object, const char* param);

}  // namespace vk::py
