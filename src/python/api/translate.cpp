// Shared argument helpers of the translator classes.
#include "api/translate.h"

#include <optional>
#include <string>

#include "frame/args.h"
#include "frame/boundary.h"
#include "frame/class.h"
#include "frame/exceptions.h"

namespace vk::py {
namespace {

const char* dtype_name(Dtype dtype) noexcept {
  switch (dtype) {
    case Dtype::Float64:
      return "float64";
    case Dtype::Int64:
      return "int64";
    case Dtype::Uint64:
      return "uint64";
    case Dtype::Int8:
      return "int8";
    case Dtype::Uint8:
      return "uint8";
    case Dtype::Bool:
      return "bool";
  }
  return "?";
}

// "a 2-dimensional int32 array" for an object with NumPy's `ndim` and `dtype` (arrays, NumPy
// scalars); nothing for any other object, which gets the plain cast error.
std::optional<std::string> array_description(PyObject* object) {
  Ref ndim = Ref::steal(PyObject_GetAttrString(object, "ndim"));
  Ref dtype = ndim ? Ref::steal(PyObject_GetAttrString(object, "dtype")) : Ref();
  Ref text = dtype ? Ref::steal(PyObject_Str(dtype.get())) : Ref();
  const long dims = ndim && PyLong_Check(ndim.get()) ? PyLong_AsLong(ndim.get()) : -1;
  const char* name = text ? PyUnicode_AsUTF8(text.get()) : nullptr;
  if (!name || dims < 0) {
    clear_error();
    return std::nullopt;
  }
  return "a " + std::to_string(dims) + "-dimensional " + name + " array";
}

}  // namespace

ArrayArg translator_array(PyObject* object, Dtype dtype, int ndim, const char* param) {
  if (std::optional<ArrayArg> array = match_array(object, dtype, ndim)) return std::move(*array);
  std::optional<std::string> given = array_description(object);
  if (!given) cast_error(object, "ndarray", param);
  set_error(PyExc_TypeError, "expected a " + std::to_string(ndim) + "-dimensional " +
                                 dtype_name(dtype) + " array, got " + *given);
  argument_error(param);
}

}  // namespace vk::py
