#pragma once
// Argument matching against static signatures, and the conversions of arguments.
// Every function throws PythonError with the interpreter's error set; `param` names the
// argument so that a TypeError reads "argument '{param}': ..." (null for no prefix).
#include <Python.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "frame/class.h"
#include "frame/ref.h"

namespace vk::py {

/// A function's parameters: the first `positional` may come by position (the first
/// `positional_only` only so), the rest by keyword only; the first `required` positional ones
/// and the keyword-only ones listed in `required_keyword` must be given.
struct Signature {
  const char* cls;   // class name, or nullptr for a module function
  const char* name;  // function name
  std::span<const char* const> params;
  int required = 0;
  int positional = -1;  // -1: all
  int positional_only = 0;
  int required_keyword = 0;  // the first n keyword-only parameters are required
};

/// Matches a fast call's arguments: out[i] is the argument of params[i] (borrowed) or null.
/// `out` has params.size() entries. Raises the interpreter-style TypeErrors naming
/// "{cls}.{name}()".
void parse_args(const Signature& sig, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
                PyObject** out);

/// As parse_args, for a tuple and an optional dict (tp_new, tp_init).
void parse_args_tuple(const Signature& sig, PyObject* args, PyObject* kwargs, PyObject** out);

/// Whether an optional argument counts as given (present and not None).
inline bool given(PyObject* arg) noexcept { return arg && arg != Py_None; }

/// A str or str subclass as UTF-8 (the interpreter's encoding error for lone surrogates);
/// otherwise the cast error naming 'str'.
std::string extract_str(PyObject* object, const char* param);

/// A bytes object or bytes subclass (not bytearray); otherwise the cast error naming 'bytes'.
std::string extract_bytes(PyObject* object, const char* param);
/// extract_bytes without the copy: a view of the object's bytes, valid while the object lives
/// (bytes objects never change).
std::string_view bytes_view(PyObject* object, const char* param);

/// A bool, or a NumPy bool scalar through its truth value; otherwise the cast error naming
/// `target` ("PyBool" unless a caller needs another name).
bool extract_bool(PyObject* object, const char* param, const char* target = "PyBool");

/// Integers through the interpreter's index conversion: TypeError for a non-integer,
/// OverflowError out of range.
std::int64_t extract_i64(PyObject* object, const char* param);
std::int32_t extract_i32(PyObject* object, const char* param);
std::uint32_t extract_u32(PyObject* object, const char* param);
std::uint64_t extract_u64(PyObject* object, const char* param);

/// A signed 64-bit integer that is 0 or more; ValueError "Expected a non-negative number,
/// received: {}" otherwise (not prefixed, since it is no TypeError).
std::int64_t extract_non_negative(PyObject* object, const char* param);

/// A float through the interpreter's float conversion (ints, __float__, __index__).
double extract_f64(PyObject* object, const char* param);

/// A tuple of exactly `length` items (borrowed); cast error naming 'tuple', else ValueError
/// "expected tuple of length {}, but got tuple of length {}".
PyObject* extract_tuple(PyObject* object, Py_ssize_t length, const char* param);

/// A dict or dict subclass (borrowed); otherwise the cast error naming 'dict'.
PyObject* extract_dict(PyObject* object, const char* param);

/// The items of a sequence argument, each converted by `item` (which throws PythonError).
/// A str is refused with TypeError "Can't extract `str` to `Vec`"; a non-sequence with the
/// cast error naming 'Sequence'.
template <class T, class F>
std::vector<T> extract_sequence(PyObject* object, const char* param, F&& item);

/// As extract_sequence, but nothing for an argument not given (absent or None).
template <class T, class F>
std::optional<std::vector<T>> optional_sequence(PyObject* object, const char* param, F&& item) {
  if (!given(object)) return std::nullopt;
  return extract_sequence<T>(object, param, std::forward<F>(item));
}

/// The TypeError of an argument with several forms: "failed to extract enum {name} ('{A | B}')"
/// and one line per form. `errors` are the forms' exceptions, in form order (consumed).
[[noreturn]] void enum_extraction_error(const char* name, std::span<const char* const> forms,
                                        std::span<Ref> errors, const char* param);

/// The pending exception, taken: null when none is set. One that is no Exception is not taken
/// but passed through (pass_through_non_exceptions).
Ref take_error();

/// A form that wraps one value reports its failure as TypeError "failed to extract field
/// {form}.0" caused by the pending error; returns that exception (taken, not set).
Ref field_error(const char* form);

/// Runs one form's conversion of a failed argument: its field_error when the conversion fails,
/// null when it succeeds.
template <class F>
Ref form_error(const char* form, F&& attempt) {
  try {
    std::forward<F>(attempt)();
  } catch (const PythonError&) {
    return field_error(form);
  }
  return Ref();
}

namespace detail {
void check_sequence(PyObject* object, const char* param);
}

/// Room to reserve for the length an object reports: exact for a list or tuple, which hold
/// their items; capped otherwise, since a __len__ may claim far more items than it yields.
inline std::size_t reserve_hint(PyObject* object, Py_ssize_t hint) noexcept {
  constexpr Py_ssize_t kCap = Py_ssize_t{1} << 16;
  if (hint <= 0) return 0;
  if (PyList_CheckExact(object) || PyTuple_CheckExact(object) || hint < kCap) {
    return static_cast<std::size_t>(hint);
  }
  return static_cast<std::size_t>(kCap);
}

template <class T, class F>
std::vector<T> extract_sequence(PyObject* object, const char* param, F&& item) {
  detail::check_sequence(object, param);
  std::vector<T> out;
  Py_ssize_t hint = PyObject_Size(object);
  if (hint < 0) clear_error();
  out.reserve(reserve_hint(object, hint));
  Ref iter = Ref::steal(PyObject_GetIter(object));
  if (!iter) argument_error(param);
  while (PyObject* raw = PyIter_Next(iter.get())) {
    Ref element = Ref::steal(raw);
    try {
      out.push_back(item(element.get()));
    } catch (const PythonError&) {
      argument_error(param);
    }
  }
  if (PyErr_Occurred()) argument_error(param);
  return out;
}

}  // namespace vk::py
