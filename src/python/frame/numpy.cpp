/*
 * Copies C++ values into new NumPy arrays, reads arrays back into vectors, and reports the lengths
 * of sequences. NumPy's function table must be filled by load_numpy before an array function is
 * called, so entry points either load it or first find out that NumPy was not imported.
 * match_array wraps a fitting array in an ArrayArg, whose readers take a fresh layout and copy
 * piece by piece. Between pieces Python code may run, so they check that the array has not moved
 * before reading on.
 */
#include "frame/numpy.h"

#include "util/shared_heap.h"

// The only file that sees NumPy's headers: its table of C functions stays local to this file
// and is filled by load_numpy(), not at module import.
#define NPY_NO_DEPRECATED_API NPY_1_7_API_VERSION
#include <numpy/arrayobject.h>

#include <algorithm>
#include <string>

#include "error/fault.h"
#include "error/interrupt.h"
#include "frame/boundary.h"
#include "frame/call.h"
#include "frame/class.h"
#include "frame/exceptions.h"

namespace vk::py {
namespace {

static_assert(sizeof(bool) == sizeof(npy_bool), "bool elements are copied bytewise");
// Shapes and strides pass between the two types below without conversion checks.
static_assert(sizeof(npy_intp) == sizeof(Py_ssize_t));

bool g_loaded = false;

// NPY_NOTYPE is reached only by a value outside the enumerators.
int typenum(Dtype dtype) noexcept {
  switch (dtype) {
    case Dtype::Float64:
      return NPY_FLOAT64;
    case Dtype::Int64:
      return NPY_INT64;
    case Dtype::Uint64:
      return NPY_UINT64;
    case Dtype::Int8:
      return NPY_INT8;
    case Dtype::Uint8:
      return NPY_UINT8;
    case Dtype::Bool:
      return NPY_BOOL;
  }
  return NPY_NOTYPE;
}

PyArrayObject* as_array(PyObject* object) noexcept {
  return reinterpret_cast<PyArrayObject*>(object);
}

// No object is an array while NumPy has not been imported, so the test needs no import.
bool numpy_imported() noexcept {
  // The reference is borrowed. A None entry in sys.modules marks a blocked import, so it counts as
  // not imported.
  PyObject* module = PyDict_GetItemString(PyImport_GetModuleDict(), "numpy");
  return module && module != Py_None;
}

// Equivalence is tested rather than equal type numbers: where long and long long both have 8
// bytes, arrays of either match Int64. A byte-swapped array is not equivalent, so elements can be
// read in native order.
bool has_form(PyArrayObject* array, Dtype dtype, int ndim) {
  if (PyArray_NDIM(array) != ndim) return false;
  PyArray_Descr* wanted = PyArray_DescrFromType(typenum(dtype));
  if (!wanted) throw PythonError{};
  const bool equivalent = PyArray_EquivTypes(PyArray_DESCR(array), wanted) != 0;
  Py_DECREF(wanted);
  return equivalent;
}

// Compares the compile-time element type with the dtype the array was matched for; a mismatch
// would reinterpret its bytes.
template <ArrayElement T>
void check_element(Dtype dtype) {
  if (dtype_of<T>() != dtype) vk::fault("array read with an element type other than its own");
}

// The new array is C-ordered with uninitialised elements, so row-major values are copied in one
// go. With a size of 0 nothing is copied, and the caller must fill whatever elements there are.
Ref new_array(Dtype dtype, int ndim, npy_intp* dims, const void* bytes, std::size_t size) {
  load_numpy();
  PyObject* array = PyArray_SimpleNew(ndim, dims, typenum(dtype));
  if (!array) throw PythonError{};
  // An empty span may have a null pointer, which memcpy must not be given even for zero bytes.
  if (size != 0) std::memcpy(PyArray_DATA(as_array(array)), bytes, size);
  return Ref::steal(array);
}

template <ArrayElement T>
Ref new_1d(std::span<const T> values) {
  npy_intp dims[1] = {static_cast<npy_intp>(values.size())};
  return new_array(dtype_of<T>(), 1, dims, values.data(), values.size_bytes());
}

template <ArrayElement T>
Ref new_2d(std::span<const T> values, Py_ssize_t rows, Py_ssize_t cols) {
  Py_ssize_t count = 0;
  // Negative sizes are tested first because their product can look right: -2 x -3 gives 6 and
  // would pass for six values. Overflow is caught before the count is compared.
  if (rows < 0 || cols < 0 || __builtin_mul_overflow(rows, cols, &count) ||
      static_cast<std::size_t>(count) != values.size()) {
    vk::fault("array values do not fill its shape: " + std::to_string(values.size()) +
              " values for " + std::to_string(rows) + " x " + std::to_string(cols));
  }
  npy_intp dims[2] = {rows, cols};
  return new_array(dtype_of<T>(), 2, dims, values.data(), values.size_bytes());
}

}  // namespace

void load_numpy() {
  if (g_loaded) [[likely]]
    return;
  // The function form reports failure by its result, with the Python error set, which lets that
  // error be turned into a fault.
  if (_import_array() < 0) {
    std::string reason = take_error_text();
    if (reason.empty()) reason = "no reason given";
    vk::fault("Failed to access NumPy array API capsule: " + reason);
  }
  // Set only after success, so a failed load is tried again on the next call.
  g_loaded = true;
}

bool numpy_loaded() noexcept { return g_loaded; }

Ref array_from(std::span<const double> values) { return new_1d(values); }
Ref array_from(std::span<const std::int64_t> values) { return new_1d(values); }
Ref array_from(std::span<const std::uint64_t> values) { return new_1d(values); }
Ref array_from(std::span<const std::int8_t> values) { return new_1d(values); }
Ref array_from(std::span<const std::uint8_t> values) { return new_1d(values); }
Ref array_from(std::span<const bool> values) { return new_1d(values); }

// std::vector<bool> packs its values as bits and offers no bool array to copy from, so the array
// is created unfilled and written one byte per element.
Ref array_from(const std::vector<bool>& values) {
  npy_intp dims[1] = {static_cast<npy_intp>(values.size())};
  Ref array = new_array(Dtype::Bool, 1, dims, nullptr, 0);
  auto* out = static_cast<npy_bool*>(PyArray_DATA(as_array(array.get())));
  for (std::size_t i = 0; i < values.size(); ++i) out[i] = values[i] ? 1 : 0;
  return array;
}

Ref array_from(std::span<const double> values, Py_ssize_t rows, Py_ssize_t cols) {
  return new_2d(values, rows, cols);
}
Ref array_from(std::span<const std::int64_t> values, Py_ssize_t rows, Py_ssize_t cols) {
  return new_2d(values, rows, cols);
}
Ref array_from(std::span<const std::uint64_t> values, Py_ssize_t rows, Py_ssize_t cols) {
  return new_2d(values, rows, cols);
}
Ref array_from(std::span<const std::int8_t> values, Py_ssize_t rows, Py_ssize_t cols) {
  return new_2d(values, rows, cols);
}
Ref array_from(std::span<const std::uint8_t> values, Py_ssize_t rows, Py_ssize_t cols) {
  return new_2d(values, rows, cols);
}
Ref array_from(std::span<const bool> values, Py_ssize_t rows, Py_ssize_t cols) {
  return new_2d(values, rows, cols);
}

// An empty result means that the object does not fit, with no Python error set, so the caller can
// try another form. Real failures throw.
std::optional<ArrayArg> match_array(PyObject* object, Dtype dtype, int ndim) {
  if (ndim != 1 && ndim != 2) vk::fault("arrays are taken with 1 or 2 dimensions");
  if (!g_loaded) {
    if (!numpy_imported()) return std::nullopt;
    load_numpy();
  }
  // The type test must come first, since as_array is an unchecked cast. Subclasses of ndarray are
  // accepted.
  if (!PyArray_Check(object) || !has_form(as_array(object), dtype, ndim)) return std::nullopt;
  return ArrayArg(Ref::borrow(object), dtype, ndim);
}

ArrayArg extract_array(PyObject* object, Dtype dtype, int ndim, const char* param) {
  std::optional<ArrayArg> array = match_array(object, dtype, ndim);
  // The dereference below relies on cast_error not returning.
  if (!array) cast_error(object, "ndarray", param);
  return std::move(*array);
}

// Only exact types are answered, because a subclass can define its own `__len__`. An array of
// shape (3, 4) gives 3; a zero-dimensional one has no first dimension and gives nothing.
std::optional<std::size_t> exact_length(PyObject* object) {
  if (PyList_CheckExact(object)) return static_cast<std::size_t>(PyList_GET_SIZE(object));
  if (PyTuple_CheckExact(object)) return static_cast<std::size_t>(PyTuple_GET_SIZE(object));
  if (!g_loaded) {
    if (!numpy_imported()) return std::nullopt;
    load_numpy();
  }
  if (!PyArray_CheckExact(object)) return std::nullopt;
  PyArrayObject* array = as_array(object);
  if (PyArray_NDIM(array) == 0) return std::nullopt;
  return static_cast<std::size_t>(PyArray_DIMS(array)[0]);
}

std::optional<std::size_t> unfailing_length(PyObject* object, ItemKind kind) {
  // The lists callers mostly pass need no NumPy.
  if (PyList_CheckExact(object) || PyTuple_CheckExact(object)) return std::nullopt;
  if (!g_loaded) {
    if (!numpy_imported()) return std::nullopt;
    load_numpy();
  }
  // A subclass could change how its items are produced, so only an exact ndarray is judged by its
  // dtype.
  if (!PyArray_CheckExact(object)) return std::nullopt;
  PyArrayObject* array = as_array(object);
  if (PyArray_NDIM(array) != 1) return std::nullopt;
  // The dtype's kind letter decides: an int32 array of 5 items gives 5 for Real but nothing for
  // Count, while uint32 gives 5 for both.
  const char code = PyArray_DESCR(array)->kind;
  bool unfailing = false;
  switch (kind) {
    case ItemKind::Real:
      // A long double may overflow a double, with a warning.
      unfailing = code == 'b' || code == 'i' || code == 'u' ||
                  (code == 'f' && PyArray_ITEMSIZE(array) <= 8);
      break;
    case ItemKind::Count:
      // A NumPy bool has no index conversion; a signed item may be negative.
      unfailing = code == 'u';
      break;
    case ItemKind::Flag:
      unfailing = code == 'b';
      break;
  }
  if (!unfailing) return std::nullopt;
  return static_cast<std::size_t>(PyArray_DIMS(array)[0]);
}

// Read anew on each call. The raw pointer in the result holds only until Python code runs again,
// after which check_unmoved has to confirm it.
ArrayLayout ArrayArg::layout() const {
  PyArrayObject* array = as_array(ref_.get());
  // Python code may have set the array's shape or dtype since it was matched.
  if (!has_form(array, dtype_, ndim_)) {
    set_error(PyExc_TypeError, "array changed its dimensions or element type while in use");
    throw PythonError{};
  }
  const npy_intp* dims = PyArray_DIMS(array);
  const npy_intp* strides = PyArray_STRIDES(array);
  ArrayLayout out{};
  out.data = PyArray_BYTES(array);
  out.ndim = ndim_;
  out.shape[0] = dims[0];
  out.strides[0] = strides[0];
  // A one-dimensional array is described as n x 1, so readers can use two indices for both forms:
  // five contiguous doubles give shape {5, 1} and strides {8, 0}.
  out.shape[1] = ndim_ == 2 ? dims[1] : 1;
  out.strides[1] = ndim_ == 2 ? strides[1] : 0;
  out.c_contiguous = PyArray_IS_C_CONTIGUOUS(array);
  out.f_contiguous = PyArray_IS_F_CONTIGUOUS(array);
  return out;
}

void ArrayArg::check_unmoved(const ArrayLayout& held) const {
  // layout() itself throws if the dtype or number of dimensions changed, so only position, shape
  // and strides are left to compare.
  const ArrayLayout now = layout();
  if (now.data != held.data || now.shape[0] != held.shape[0] || now.shape[1] != held.shape[1] ||
      now.strides[0] != held.strides[0] || now.strides[1] != held.strides[1]) {
    set_error(PyExc_TypeError, "array was resized or reallocated while in use");
    throw PythonError{};
  }
}

bool ArrayArg::contiguous() const {
  const ArrayLayout l = layout();
  return l.c_contiguous || l.f_contiguous;
}

namespace {
// A contiguous array's elements fill one block from its data pointer, whichever its order, a
// stretch at a time with a question between: a billion elements take seconds. A handler run
// by the question may resize the array and free what is left to read, so the array must still
// lie where it did before the next stretch is read.
template <ArrayElement T, class A = std::allocator<T>>
std::vector<T, A> copy_block(const ArrayArg& array, const ArrayLayout& l) {
  // Counted in elements: 200,000 of them are copied as three stretches of 65,536 and one of 3,392.
  constexpr std::size_t kStretch = std::size_t{1} << 16;
  const auto size = static_cast<std::size_t>(l.size());
  std::vector<T, A> out;
  // Reserving everything up front keeps the resize in each round from reallocating and copying
  // earlier stretches.
  out.reserve(size);
  for (std::size_t done = 0; done < size;) {
    const std::size_t k = std::min(kStretch, size - done);
    out.resize(done + k);
    // A bool vector has no data pointer to copy into, so its elements are assigned singly.
    if constexpr (std::is_same_v<T, bool>) {
      for (std::size_t i = done; i < done + k; ++i) out[i] = ArrayLayout::read<bool>(l.data + i);
    } else {
      std::memcpy(out.data() + done, l.data + done * sizeof(T), k * sizeof(T));
    }
    done += k;
    check_interrupt();
    // After the last stretch nothing more is read from the array, so a move no longer matters.
    if (done < size) array.check_unmoved(l);
  }
  return out;
}
}  // namespace

// Values come in memory order, not always by rows: a Fortran-ordered [[1, 2, 3], [4, 5, 6]] yields
// 1, 4, 2, 5, 3, 6. A caller to whom order matters has to consult the layout.
template <ArrayElement T, class A>
std::vector<T, A> ArrayArg::contiguous_values() const {
  check_element<T>(dtype_);
  const ArrayLayout l = layout();
  if (!l.c_contiguous && !l.f_contiguous) {
    set_error(PyExc_TypeError, "The given array is not contiguous");
    throw PythonError{};
  }
  return copy_block<T, A>(*this, l);
}

// Values come row by row whatever the memory order. C-contiguous arrays take the block copy;
// others, Fortran-ordered ones included, are read through their strides.
template <ArrayElement T>
std::vector<T> ArrayArg::values() const {
  check_element<T>(dtype_);
  const ArrayLayout l = layout();
  if (l.c_contiguous) return copy_block<T>(*this, l);
  std::vector<T> out;
  out.reserve(static_cast<std::size_t>(l.size()));
  std::size_t count = 0;
  for (Py_ssize_t i = 0; i < l.shape[0]; ++i) {
    // The extra 1 lets rows without columns advance the count too, so a long n x 0 array can still
    // be interrupted.
    count += static_cast<std::size_t>(l.shape[1]) + 1;
    if (count >= kInterruptStride) {
      count = 0;
      check_interrupt();
      // Comes before the row is read, since the interrupt check may have let the array be resized.
      check_unmoved(l);
    }
    for (Py_ssize_t j = 0; j < l.shape[1]; ++j) out.push_back(l.at<T>(i, j));
  }
  return out;
}

// The reader templates are defined only here, so each element type used elsewhere has to be
// instantiated below, or linking fails.
#define VK_ARRAY_READERS(T)                                                                        \
  template std::vector<T> ArrayArg::contiguous_values<T>() const;                                  \
  template util::SharedVector<T> ArrayArg::contiguous_values<T, util::SharedAllocator<T>>() const; \
  template std::vector<T> ArrayArg::values<T>() const;
VK_ARRAY_READERS(double)
VK_ARRAY_READERS(std::int64_t)
VK_ARRAY_READERS(std::uint64_t)
VK_ARRAY_READERS(std::int8_t)
VK_ARRAY_READERS(std::uint8_t)
VK_ARRAY_READERS(bool)
#undef VK_ARRAY_READERS

}  // namespace vk::py
