#pragma once
// NumPy arrays: new arrays from core vectors, and array arguments read in place.
// NumPy's C API is loaded on the first array operation, never at module import; a NumPy that
// cannot be loaded is the fault "Failed to access NumPy array API capsule: {reason}".
// Everything here needs the interpreter lock and throws PythonError with the error set.
#include <Python.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <type_traits>
#include <utility>
#include <vector>

#include "frame/ref.h"

namespace vk::py {

/// The element types the module exchanges; each maps to one native-order NumPy dtype.
enum class Dtype : std::uint8_t { Float64, Int64, Uint64, Int8, Uint8, Bool };

/// The element type of a Dtype.
template <class T>
concept ArrayElement = std::is_same_v<T, double> || std::is_same_v<T, std::int64_t> ||
    std::is_same_v<T, std::uint64_t> || std::is_same_v<T, std::int8_t> ||
    std::is_same_v<T, std::uint8_t> || std::is_same_v<T, bool>;

template <ArrayElement T>
constexpr Dtype dtype_of() noexcept {
  if constexpr (std::is_same_v<T, double>) return Dtype::Float64;
  if constexpr (std::is_same_v<T, std::int64_t>) return Dtype::Int64;
  if constexpr (std::is_same_v<T, std::uint64_t>) return Dtype::Uint64;
  if constexpr (std::is_same_v<T, std::int8_t>) return Dtype::Int8;
  if constexpr (std::is_same_v<T, std::uint8_t>) return Dtype::Uint8;
  if constexpr (std::is_same_v<T, bool>) return Dtype::Bool;
}

/// Loads NumPy's C API (importing NumPy) unless loaded; throws the fault above when it fails.
/// A failed load is tried again on the next call.
void load_numpy();

/// Whether the C API has been loaded.
bool numpy_loaded() noexcept;

// ---- new arrays ----

/// A new 1-D C-contiguous array that owns its memory, holding a copy of `values`.
Ref array_from(std::span<const double> values);
Ref array_from(std::span<const std::int64_t> values);
Ref array_from(std::span<const std::uint64_t> values);
Ref array_from(std::span<const std::int8_t> values);
Ref array_from(std::span<const std::uint8_t> values);
Ref array_from(std::span<const bool> values);
Ref array_from(const std::vector<bool>& values);

/// A new 2-D C-contiguous (rows, cols) array holding a copy of the row-major `values`; a
/// size other than rows * cols is a fault.
Ref array_from(std::span<const double> values, Py_ssize_t rows, Py_ssize_t cols);
Ref array_from(std::span<const std::int64_t> values, Py_ssize_t rows, Py_ssize_t cols);
Ref array_from(std::span<const std::uint64_t> values, Py_ssize_t rows, Py_ssize_t cols);
Ref array_from(std::span<const std::int8_t> values, Py_ssize_t rows, Py_ssize_t cols);
Ref array_from(std::span<const std::uint8_t> values, Py_ssize_t rows, Py_ssize_t cols);
Ref array_from(std::span<const bool> values, Py_ssize_t rows, Py_ssize_t cols);

// ---- array arguments ----

/// Where an array's elements lie at one moment. Valid only until Python code next runs (which
/// may reshape or reallocate the array); take it right before reading.
struct ArrayLayout {
  const char* data;
  int ndim;               // 1 or 2
  Py_ssize_t shape[2];    // shape[1] is 1 for a 1-D array
  Py_ssize_t strides[2];  // in bytes, possibly negative
  bool c_contiguous;
  bool f_contiguous;

  Py_ssize_t size() const noexcept { return shape[0] * shape[1]; }
  /// Element i of a 1-D array (or row i, column 0). No bounds check; unaligned data is fine.
  template <ArrayElement T>
  T at(Py_ssize_t i) const noexcept {
    return read<T>(data + i * strides[0]);
  }
  /// Element [i, j]. No bounds check.
  template <ArrayElement T>
  T at(Py_ssize_t i, Py_ssize_t j) const noexcept {
    return read<T>(data + i * strides[0] + j * strides[1]);
  }
  /// The element stored at `p`.
  template <ArrayElement T>
  static T read(const char* p) noexcept {
    if constexpr (std::is_same_v<T, bool>) {
      // Any nonzero byte is true: a view may hold bytes other than 0 and 1.
      return *reinterpret_cast<const unsigned char*>(p) != 0;
    } else {
      T value;
      std::memcpy(&value, p, sizeof value);
      return value;
    }
  }
};

/// An array argument held by a strong reference for the length of a call: an instance of
/// NumPy's array class or of a subclass, with the dimensions and element type asked for.
class ArrayArg {
 public:
  PyObject* object() const noexcept { return ref_.get(); }
  Dtype dtype() const noexcept { return dtype_; }
  int ndim() const noexcept { return ndim_; }

  /// The layout as it stands. When Python code has since changed the array's dimensions or
  /// element type, TypeError "array changed its dimensions or element type while in use".
  ArrayLayout layout() const;
  /// Nothing when the array still lies where `held` (a layout of it) says, with the same
  /// shape and strides; else TypeError "array was resized or reallocated while in use". For
  /// reads in place that ask the host (whose handlers may resize the array) between stretches.
  void check_unmoved(const ArrayLayout& held) const;
  /// Whether the array is C- or Fortran-contiguous now.
  bool contiguous() const;
  /// The elements in memory order (row-major, or column-major for a Fortran array); T must
  /// match dtype() (else a fault). TypeError "The given array is not contiguous" when the array
  /// is neither C- nor Fortran-contiguous; check_unmoved's TypeError when Python code run
  /// between stretches moved the array. A is the list's allocator. O(size).
  template <ArrayElement T, class A = std::allocator<T>>
  std::vector<T, A> contiguous_values() const;
  /// The elements in row-major order of their indices, read through the strides: any layout.
  /// T must match dtype() (else a fault); check_unmoved's TypeError as above. O(size).
  template <ArrayElement T>
  std::vector<T> values() const;

 private:
  friend std::optional<ArrayArg> match_array(PyObject*, Dtype, int);
  ArrayArg(Ref ref, Dtype dtype, int ndim) : ref_(std::move(ref)), dtype_(dtype), ndim_(ndim) {}

  Ref ref_;
  Dtype dtype_;
  int ndim_;
};

/// The array when `object` is a NumPy array (or subclass instance) with `ndim` dimensions (1 or
/// 2) and an element type NumPy holds equivalent to `dtype`; else nothing, no error set. Does
/// not import NumPy: while NumPy is not imported nothing is an array.
std::optional<ArrayArg> match_array(PyObject* object, Dtype dtype, int ndim);

/// As match_array, but a mismatch is the cast error naming 'ndarray' ("argument '{param}':
/// '{type}' object cannot be cast as 'ndarray'"; no prefix when `param` is null).
ArrayArg extract_array(PyObject* object, Dtype dtype, int ndim, const char* param);

/// How many items iterating `object` yields, known without iterating: the length of a list or
/// a tuple, the first dimension of a NumPy array (of those exact types); nothing for any other
/// object, whose __len__ may claim another number. Loads NumPy's C API once NumPy is imported.
std::optional<std::size_t> exact_length(PyObject* object);

/// What every item of a list argument is converted by.
enum class ItemKind : std::uint8_t {
  Real,   // the interpreter's float conversion
  Count,  // the index conversion into an unsigned 64-bit integer
  Flag,   // a bool or a NumPy bool scalar
};

/// The length of `object` when it is a 1-D NumPy array (of that exact type) whose items all
/// convert as `kind` says without fail and without a warning, whatever their values: bool,
/// integer and real elements of up to 64 bits for Real, unsigned ones for Count, bool ones for
/// Flag. Nothing for any other object. A caller that refuses a list of the wrong length may
/// then refuse it unread, as reading it would have ended alike. Loads NumPy's C API once
/// NumPy is imported.
std::optional<std::size_t> unfailing_length(PyObject* object, ItemKind kind);

}  // namespace vk::py
