#pragma once
// The enumeration classes: one byte per instance, class attributes per variant.
#include <Python.h>

#include <cstdint>

#include "frame/class.h"
#include "frame/ref.h"
#include "model/types.h"

namespace vk::py {

/// The seven enumeration classes, in the order the module adds the first six.
enum class PyEnum : std::uint8_t {
  ValueSource,
  Vtype,
  Sense,
  Ctype,
  Comparator,
  TranslationTarget,
  ActionType,
};

inline constexpr int kPyEnumCount = 7;

/// The class's type cell (for add_class and type checks).
TypeCell& enum_type(PyEnum e) noexcept;

/// A new instance holding `value` (not the class attribute). Throws PythonError.
Ref new_enum(PyEnum e, std::uint8_t value);

/// The byte of an instance of the class; the cast error naming the class otherwise (prefixed
/// with `param` for an argument).
std::uint8_t enum_value(PyEnum e, PyObject* object, const char* param = nullptr);

/// Core enumerations as Python values and back.
inline Ref to_py(vk::Vtype v) { return new_enum(PyEnum::Vtype, static_cast<std::uint8_t>(v)); }
inline Ref to_py(vk::Sense v) { return new_enum(PyEnum::Sense, static_cast<std::uint8_t>(v)); }
inline Ref to_py(vk::Ctype v) { return new_enum(PyEnum::Ctype, static_cast<std::uint8_t>(v)); }
inline Ref to_py(vk::Comparator v) {
  return new_enum(PyEnum::Comparator, static_cast<std::uint8_t>(v));
}
inline vk::Vtype extract_vtype(PyObject* object, const char* param) {
  return static_cast<vk::Vtype>(enum_value(PyEnum::Vtype, object, param));
}
inline vk::Sense extract_sense(PyObject* object, const char* param) {
  return static_cast<vk::Sense>(enum_value(PyEnum::Sense, object, param));
}
inline vk::Ctype extract_ctype(PyObject* object, const char* param) {
  return static_cast<vk::Ctype>(enum_value(PyEnum::Ctype, object, param));
}
inline vk::Comparator extract_comparator(PyObject* object, const char* param) {
  return static_cast<vk::Comparator>(enum_value(PyEnum::Comparator, object, param));
}

}  // namespace vk::py
