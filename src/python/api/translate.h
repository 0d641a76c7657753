#pragma once
// Shared argument helpers of the translator classes.
#include <Python.h>

#include "frame/numpy.h"

namespace vk::py {

/// A NumPy array argument of exactly `ndim` dimensions and the element type; otherwise
/// TypeError naming `param` (null: no prefix) that tells what was expected and what was given.
ArrayArg translator_array(PyObject* object, Dtype dtype, int ndim, const char* param);

}  // namespace vk::py
