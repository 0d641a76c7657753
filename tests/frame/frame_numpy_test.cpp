// NumPy arrays with an embedded interpreter: the lazy load of NumPy's C API, new arrays from
// vectors, and array arguments read through every layout NumPy can hand over.
#include <Python.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "error/fault.h"
#include "frame/boundary.h"
#include "frame/call.h"
#include "frame/numpy.h"
#include "python_support.h"

namespace vk::py {
namespace {

// Checks the traffic between C++ values and NumPy arrays in both directions: array_from builds
// arrays that Python code then inspects, and extract_array wraps Python objects whose elements are
// read back into vectors. Objects cross over through names in __main__, written by set_global or
// python() and read by eval(), while error_of and fault_of turn expected throws into text. The
// interpreter, its imported modules and those names outlive each test, so order matters: the first
// two tests need NumPy not yet imported or not yet loaded, and skip themselves otherwise.
class Interpreter : public testing::Environment {
 public:
  void SetUp() override {
    Py_InitializeEx(0);
    // The NumPy whose headers the frame was built with.
    PyObject* path = PySys_GetObject("path");
    // Goes in at the front of sys.path, so this NumPy wins over any other installed one.
    PyObject* site = PyUnicode_FromString(VK_NUMPY_SITE);
    PyList_Insert(path, 0, site);
    // PyList_Insert took its own reference, so this one is released. `path` is borrowed and must
    // not be.
    Py_DECREF(site);
  }
  void TearDown() override { Py_FinalizeEx(); }
};
[[maybe_unused]] testing::Environment* const kInterpreter =
    testing::AddGlobalTestEnvironment(new Interpreter);

using test_support::python;

PyObject* globals() { return test_support::main_globals(); }

// The value of a Python expression in __main__.
Ref eval(const std::string& expression) {
  // Py_eval_input accepts a single expression; statements have to go through python().
  PyObject* result = PyRun_String(expression.c_str(), Py_eval_input, globals(), globals());
  if (!result) {
    // Printing also clears the error, so it cannot disturb later calls. The caller then gets a Ref
    // around null.
    PyErr_Print();
    ADD_FAILURE() << "Python expression failed: " << expression;
  }
  return Ref::steal(result);
}

void set_global(const char* name, const Ref& value) {
  // The dictionary takes its own reference, so `value` may be a temporary.
  PyDict_SetItemString(globals(), name, value.get());
}

// The "{class}: {text}" of the Python error that `body` raises, or a failure.
template <class F>
std::string error_of(F&& body) {
  // Only PythonError is caught: an InternalFault would pass through and fail the test, which keeps
  // the two kinds of failure apart.
  try {
    body();
  } catch (const PythonError&) {
    return take_error_text();
  }
  ADD_FAILURE() << "no Python error";
  return {};
}

// Counterpart of error_of for misuse by C++ callers. The body runs without run_entry around it, so
// the fault arrives here as a C++ exception.
template <class F>
std::string fault_of(F&& body) {
  try {
    body();
  } catch (const InternalFault& fault) {
    return fault.text();
  }
  ADD_FAILURE() << "no fault";
  return {};
}

// Looks in sys.modules only, so asking does not itself import NumPy.
bool numpy_imported() { return PyDict_GetItemString(PyImport_GetModuleDict(), "numpy"); }

// Runs first: nothing may have imported NumPy yet.
TEST(PyNumpy, NothingIsAnArrayBeforeNumpyIsImported) {
  if (numpy_imported()) GTEST_SKIP() << "NumPy imported by an earlier test";
  Ref list = eval("[1.0, 2.0]");
  EXPECT_FALSE(match_array(list.get(), Dtype::Float64, 1));
  EXPECT_EQ(error_of([&] { extract_array(list.get(), Dtype::Float64, 1, "values"); }),
            "TypeError: argument 'values': 'list' object cannot be cast as 'ndarray'");
  // While NumPy is not imported no object can be an array, so both calls above must answer without
  // importing it.
  EXPECT_FALSE(numpy_imported());
  EXPECT_FALSE(numpy_loaded());
}

TEST(PyNumpy, UnreachableApiIsAFaultAndRetried) {
  if (numpy_loaded()) GTEST_SKIP() << "NumPy's C API loaded by an earlier test";
  // A None entry in sys.modules makes the import raise ModuleNotFoundError. Both names are blocked
  // because NumPy 2 keeps the module under _core and NumPy 1 under core. `blocked` stays in
  // __main__ for the restoring step.
  python(R"py(
import sys, numpy
blocked = {m: sys.modules.pop(m, None)
           for m in ("numpy._core._multiarray_umath", "numpy.core._multiarray_umath")}
for m in blocked: sys.modules[m] = None
)py");
  const std::string text = fault_of([] { load_numpy(); });
  // rfind from position 0 is a starts-with test; the rest of the text is Python's own wording.
  EXPECT_EQ(text.rfind("Failed to access NumPy array API capsule: ModuleNotFoundError: ", 0), 0u)
      << text;
  EXPECT_FALSE(numpy_loaded());
  // The import error went into the fault's text and must not stay pending as well.
  EXPECT_FALSE(PyErr_Occurred());
  // Names that were absent before are deleted, because putting None back would go on blocking
  // them. The load must then succeed, which shows that the first failure was not remembered.
  python(R"py(
for m, module in blocked.items():
    if module is None: del sys.modules[m]
    else: sys.modules[m] = module
)py");
  load_numpy();
  EXPECT_TRUE(numpy_loaded());
}

TEST(PyNumpy, NewArraysOwnOneCopy) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // Equality cannot tell -0.0 from 0.0 or match NaN, so the Python side checks these with copysign
  // and isnan instead of a list of values.
  const std::vector<double> f64{1.5, -0.0, nan, inf, -inf};
  const std::vector<std::int64_t> i64{std::numeric_limits<std::int64_t>::min(), -1,
                                      std::numeric_limits<std::int64_t>::max()};
  const std::vector<std::uint64_t> u64{0, std::numeric_limits<std::uint64_t>::max()};
  const std::vector<std::int8_t> i8{-128, 0, 127};
  const std::vector<std::uint8_t> u8{0, 255};
  const bool flags[] = {true, false, true};
  // vector<bool> packs its elements into bits and cannot be viewed as a span of bool, hence a case
  // apart from `flags`.
  const std::vector<bool> packed{false, true, true, false};
  const std::vector<double> none;
  set_global("f64", array_from(f64));
  set_global("i64", array_from(i64));
  set_global("u64", array_from(u64));
  set_global("i8", array_from(i8));
  set_global("u8", array_from(u8));
  set_global("flags", array_from(std::span<const bool>(flags)));
  set_global("packed", array_from(packed));
  set_global("empty", array_from(none));
  // The first four values fill 2 x 2 row by row: 1.5, -0.0, then NaN, inf. That puts NaN at [1, 0]
  // and inf at [1, 1].
  set_global("m23", array_from(std::span<const double>(f64.data(), 4), 2, 2));
  // 0 x 3 needs no values, but the shape must keep its 3.
  set_global("m03", array_from(std::span<const std::int64_t>(), 0, 3));
  set_global("b12", array_from(std::span<const bool>(flags, 2), 1, 2));
  // owndata together with a null base proves that an array has its own memory and does not depend
  // on the C++ vector.
  python(R"py(
import math, numpy as np
cases = [
    (f64, "float64", (5,), None), (i64, "int64", (3,), [-2**63, -1, 2**63 - 1]),
    (u64, "uint64", (2,), [0, 2**64 - 1]), (i8, "int8", (3,), [-128, 0, 127]),
    (u8, "uint8", (2,), [0, 255]), (flags, "bool", (3,), [True, False, True]),
    (packed, "bool", (4,), [False, True, True, False]), (empty, "float64", (0,), []),
    (m23, "float64", (2, 2), None), (m03, "int64", (0, 3), []),
    (b12, "bool", (1, 2), [[True, False]]),
]
for a, dtype, shape, values in cases:
    assert type(a) is np.ndarray and a.dtype == np.dtype(dtype) and a.shape == shape, (a, dtype)
    assert a.flags.c_contiguous and a.flags.owndata and a.flags.writeable and a.base is None
    if values is not None: assert a.tolist() == values, (a, values)
assert f64[0] == 1.5 and math.copysign(1, f64[1]) == -1 and math.isnan(f64[2])
assert f64[3] == math.inf and f64[4] == -math.inf
assert m23[0, 0] == 1.5 and math.isnan(m23[1, 0]) and m23[1, 1] == math.inf
)py");
  // 2 x 3 needs 6 values and the vector has 5.
  EXPECT_EQ(fault_of([&] { array_from(std::span<const double>(f64), 2, 3); }),
            "array values do not fill its shape: 5 values for 2 x 3");
  // -1 x 0 multiplies to 0, which equals the number of values, so comparing counts alone would
  // accept the negative dimension.
  EXPECT_EQ(fault_of([&] { array_from(std::span<const double>(), -1, 0); }),
            "array values do not fill its shape: 0 values for -1 x 0");
}

// Every layout gives the values NumPy shows: values() in index order, contiguous_values() in
// memory order or the contiguity error.
TEST(PyNumpy, ReadsEveryLayout) {
  // Element [r, c] of m is 4r + c, from which the expected values below follow. The doubles in
  // `raw` start at byte 1, so their addresses are not multiples of 8.
  python(R"py(
import numpy as np
m = np.arange(12, dtype=np.float64).reshape(3, 4)
class Sub(np.ndarray): pass
raw = np.zeros(25, dtype=np.uint8)
raw[1:25] = np.arange(3, dtype=np.float64).view(np.uint8)
)py");
  struct Case {
    const char* expression;
    int ndim;
    std::vector<double> values;      // index order
    std::vector<double> contiguous;  // memory order; empty: not contiguous
  };
  // The two lists differ where memory does not follow index order. The Fortran copy of the 2 x 3
  // corner reads 0, 1, 2, 4, 5, 6 by index but lies in memory column by column as 0, 4, 1, 5, 2,
  // 6. m.T only swaps strides, so its memory is still 0 to 11.
  const Case cases[] = {
      {"m", 2, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}},
      {"np.asfortranarray(m[:2, :3])", 2, {0, 1, 2, 4, 5, 6}, {0, 4, 1, 5, 2, 6}},
      {"m.T", 2, {0, 4, 8, 1, 5, 9, 2, 6, 10, 3, 7, 11}, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}},
      {"m[:, ::2]", 2, {0, 2, 4, 6, 8, 10}, {}},
      {"m[::-1, ::-3]", 2, {11, 8, 7, 4, 3, 0}, {}},
      {"m[1:2, ::2]", 2, {4, 6}, {}},
      {"m[:, 1:2]", 2, {1, 5, 9}, {}},
      {"m[2:, :]", 2, {8, 9, 10, 11}, {8, 9, 10, 11}},
      {"m[:0, :]", 2, {}, {}},
      {"m[1]", 1, {4, 5, 6, 7}, {4, 5, 6, 7}},
      {"m[:, 2]", 1, {2, 6, 10}, {}},
      {"m[1, ::-1]", 1, {7, 6, 5, 4}, {}},
      {"m[0, 1:2]", 1, {1}, {1}},
      {"m.view(Sub)[2]", 1, {8, 9, 10, 11}, {8, 9, 10, 11}},
      {"raw[1:].view(np.float64)", 1, {0, 1, 2}, {0, 1, 2}},  // unaligned
      {"np.array([1.0, 2.0], dtype='=d')", 1, {1, 2}, {1, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expression);
    Ref object = eval(c.expression);
    ArrayArg array = extract_array(object.get(), Dtype::Float64, c.ndim, "data");
    // The same object is held, not a converted copy.
    EXPECT_EQ(array.object(), object.get());
    EXPECT_EQ(array.values<double>(), c.values);
    // An empty `contiguous` list is ambiguous: m[:0, :] has no elements at all and counts as
    // contiguous, so `values` decides.
    const bool contiguous = !c.contiguous.empty() || c.values.empty();
    EXPECT_EQ(array.contiguous(), contiguous);
    if (contiguous) {
      EXPECT_EQ(array.contiguous_values<double>(), c.contiguous);
    } else {
      EXPECT_EQ(error_of([&] { array.contiguous_values<double>(); }),
                "TypeError: The given array is not contiguous");
    }
  }
  // Element access in place through the strides.
  Ref view = eval("m[::-1, 1::2]");
  // The ArrayArg is a temporary, so `view` has to keep the array alive while the layout is read.
  // Rows are reversed and columns are 1 and 3: (0, 0) is m[2, 1] = 9 and (2, 1) is m[0, 3] = 3.
  const ArrayLayout layout = extract_array(view.get(), Dtype::Float64, 2, nullptr).layout();
  EXPECT_EQ(layout.shape[0], 3);
  EXPECT_EQ(layout.shape[1], 2);
  EXPECT_EQ(layout.at<double>(0, 0), 9.0);
  EXPECT_EQ(layout.at<double>(2, 1), 3.0);
  EXPECT_FALSE(layout.c_contiguous || layout.f_contiguous);
}

TEST(PyNumpy, ReadsEveryElementType) {
  // longlong can be a separate NumPy type from int64 with the same size and sign, and has to be
  // accepted as Int64. The reversed i8 gives a negative stride.
  python(R"py(
import numpy as np
i64 = np.array([-2**63, 5, 2**63 - 1], dtype=np.int64)
longlong = np.array([[1, -2]], dtype=np.longlong)
u64 = np.array([[0], [2**64 - 1]], dtype=np.uint64)
i8 = np.array([-128, 127], dtype=np.int8)[::-1]
u8 = np.array([[255, 0], [1, 2]], dtype=np.uint8, order="F")
odd_bools = np.frombuffer(b"\x00\x02\x01\xff", dtype=np.bool_)
)py");
  Ref o = eval("i64");
  // The extremes of the range would be lost if values passed through double.
  EXPECT_EQ(extract_array(o.get(), Dtype::Int64, 1, "a").contiguous_values<std::int64_t>(),
            (std::vector<std::int64_t>{std::numeric_limits<std::int64_t>::min(), 5,
                                       std::numeric_limits<std::int64_t>::max()}));
  o = eval("longlong");
  EXPECT_EQ(extract_array(o.get(), Dtype::Int64, 2, "a").values<std::int64_t>(),
            (std::vector<std::int64_t>{1, -2}));
  o = eval("u64");
  EXPECT_EQ(extract_array(o.get(), Dtype::Uint64, 2, "a").values<std::uint64_t>(),
            (std::vector<std::uint64_t>{0, std::numeric_limits<std::uint64_t>::max()}));
  o = eval("i8");
  EXPECT_EQ(extract_array(o.get(), Dtype::Int8, 1, "a").values<std::int8_t>(),
            (std::vector<std::int8_t>{127, -128}));
  o = eval("u8");
  ArrayArg u8 = extract_array(o.get(), Dtype::Uint8, 2, "a");
  EXPECT_EQ(u8.values<std::uint8_t>(), (std::vector<std::uint8_t>{255, 0, 1, 2}));
  // Column order in memory: [[255, 0], [1, 2]] is stored as 255, 1, 0, 2.
  EXPECT_EQ(u8.contiguous_values<std::uint8_t>(), (std::vector<std::uint8_t>{255, 1, 0, 2}));
  // Bytes other than 0 and 1 in a bool array read as true.
  o = eval("odd_bools");
  // A C++ bool may not hold a byte such as 2 or 255, so both ways of reading must turn the bytes
  // 0, 2, 1, 255 into proper truth values.
  ArrayArg bools = extract_array(o.get(), Dtype::Bool, 1, "a");
  EXPECT_EQ(bools.values<bool>(), (std::vector<bool>{false, true, true, true}));
  EXPECT_EQ(bools.contiguous_values<bool>(), (std::vector<bool>{false, true, true, true}));
  // Reading with another element type than the array's is the caller's fault.
  EXPECT_EQ(fault_of([&] { bools.values<std::uint8_t>(); }),
            "array read with an element type other than its own");
}

TEST(PyNumpy, RefusesOtherObjects) {
  python(R"py(
import numpy as np
class Sub(np.ndarray): pass
)py");
  struct Case {
    const char* expression;
    Dtype dtype;
    int ndim;
    const char* type_name;
  };
  // Nothing is converted, even where it could be done without loss. '>f8' agrees with Float64 in
  // kind and size and differs only in byte order, and int64 against uint64 only in sign.
  const Case cases[] = {
      {"[1.0, 2.0]", Dtype::Float64, 1, "list"},
      {"None", Dtype::Float64, 1, "NoneType"},
      {"np.float64(1.0)", Dtype::Float64, 1, "float64"},
      {"np.array(1.0)", Dtype::Float64, 1, "ndarray"},                  // 0-d
      {"np.zeros((2, 2))", Dtype::Float64, 1, "ndarray"},               // 2-d for 1-d
      {"np.zeros(2)", Dtype::Float64, 2, "ndarray"},                    // 1-d for 2-d
      {"np.zeros((1, 1, 1))", Dtype::Float64, 2, "ndarray"},            // 3-d
      {"np.zeros(2, dtype=np.float32)", Dtype::Float64, 1, "ndarray"},  // narrower float
      {"np.zeros(2, dtype='>f8')", Dtype::Float64, 1, "ndarray"},       // byte-swapped
      {"np.zeros(2, dtype=np.int64)", Dtype::Float64, 1, "ndarray"},    // ints for floats
      {"np.zeros(2, dtype=np.uint64)", Dtype::Int64, 1, "ndarray"},     // sign differs
      {"np.zeros(2, dtype=np.int64)", Dtype::Uint64, 1, "ndarray"},
      {"np.zeros(2, dtype=np.int32)", Dtype::Int64, 1, "ndarray"},
      {"np.zeros(2, dtype=np.bool_)", Dtype::Uint8, 1, "ndarray"},
      {"np.zeros(2, dtype=np.uint8)", Dtype::Bool, 1, "ndarray"},
      {"np.zeros(2, dtype=np.int8)", Dtype::Uint8, 1, "ndarray"},
      {"np.array([1.0, None], dtype=object)", Dtype::Float64, 1, "ndarray"},  // objects
      {"np.zeros(2, dtype=[('x', '<f8')])", Dtype::Float64, 1, "ndarray"},    // records
      {"np.zeros(2, dtype=np.complex128)", Dtype::Float64, 1, "ndarray"},
      {"np.zeros(3, dtype=np.float32).view(Sub)", Dtype::Float64, 1, "Sub"},
      {"memoryview(np.zeros(2))", Dtype::Float64, 1, "memoryview"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expression);
    Ref object = eval(c.expression);
    EXPECT_FALSE(match_array(object.get(), c.dtype, c.ndim));
    // match_array reports a mismatch by its result alone, leaving no error pending, so a caller
    // can go on to try another form. extract_array raises for the same input.
    EXPECT_FALSE(PyErr_Occurred());
    EXPECT_EQ(error_of([&] { extract_array(object.get(), c.dtype, c.ndim, "values"); }),
              std::string("TypeError: argument 'values': '") + c.type_name +
                  "' object cannot be cast as 'ndarray'");
  }
  Ref list = eval("[]");
  // Without an argument name the "argument '...': " part is dropped.
  EXPECT_EQ(error_of([&] { extract_array(list.get(), Dtype::Float64, 1, nullptr); }),
            "TypeError: 'list' object cannot be cast as 'ndarray'");
  // Asking for 3 dimensions is a mistake in the C++ call, so it faults even for a list, which
  // would otherwise just not match.
  EXPECT_EQ(fault_of([&] { match_array(list.get(), Dtype::Float64, 3); }),
            "arrays are taken with 1 or 2 dimensions");
}

// Python code that runs while an argument is held may change the array; reads then follow the
// array as it is, or refuse when it no longer has the form that was matched.
TEST(PyNumpy, ArrayChangedWhileHeld) {
  python("import numpy as np\nheld = np.arange(4, dtype=np.float64)");
  Ref object = eval("held");
  ArrayArg array = extract_array(object.get(), Dtype::Float64, 1, "values");
  // Drops the local reference; once the global name is deleted too, only `array` holds the object.
  object = Ref();
  python("del held");  // the argument keeps the array alive
  python("import gc; gc.collect()");
  EXPECT_EQ(array.values<double>(), (std::vector<double>{0, 1, 2, 3}));

  // A reallocation behind the argument's back: the new buffer is read, not the freed one.
  set_global("held", Ref::borrow(array.object()));
  // Other references exist, so resize would refuse without refcheck=False. Going from 4 to 1000
  // elements needs a larger buffer.
  python("held.resize(1000, refcheck=False); held[999] = 7.0");
  // Pointer and length must both be taken from the array at the time of reading: 1.0 at index 1
  // shows that the old data was kept, 7.0 at index 999 that the new end is reached.
  const std::vector<double> grown = array.values<double>();
  ASSERT_EQ(grown.size(), 1000u);
  EXPECT_EQ(grown[1], 1.0);
  EXPECT_EQ(grown[999], 7.0);

  // Both changes keep the object and its 8000 bytes: 10 x 100 is still 1000 elements, and int64 is
  // as wide as float64. Only comparing dimensions and element type again can notice them.
  const char* const changes[] = {"held.shape = (10, 100)", "held.dtype = np.int64"};
  for (const char* change : changes) {
    SCOPED_TRACE(change);
    // A new array for each round, since the previous change altered its array in place.
    python("held = np.arange(1000, dtype=np.float64)");
    Ref fresh = eval("held");
    ArrayArg changed = extract_array(fresh.get(), Dtype::Float64, 1, "values");
    // `held` and `fresh` name one object, so this alters the array that `changed` has already
    // matched.
    python(change);
    EXPECT_EQ(error_of([&] { changed.values<double>(); }),
              "TypeError: array changed its dimensions or element type while in use");
  }
  python("del held");
}

}  // namespace
}  // namespace vk::py
