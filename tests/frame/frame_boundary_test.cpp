// The Python boundary with an embedded interpreter: error kinds to exception classes, and
// faults contained as exceptions.
#include <Python.h>
#include <gtest/gtest.h>

#include <new>
#include <string>

#include "error/error.h"
#include "error/fault.h"
#include "frame/boundary.h"
#include "frame/class.h"
#include "frame/exceptions.h"

using vk::Error;
using vk::ErrorKind;
using vk::py::ExcClass;

namespace {

// Runs C++ callables through run_entry and in_body and checks the Python exception each leaves
// pending. run() hands the boundary a throwing body and expects the null failure value, then
// take() removes the pending error and returns it as a Raised for the tests to compare. The
// interpreter has to be up before the first test body, so a global environment starts it and
// finalizes it after the last one. All tests share its single error indicator, so each must leave
// it clear for the next.
class Interpreter : public testing::Environment {
 public:
  // The 0 keeps Python from installing its signal handlers, so Ctrl-C still stops the test
  // program.
  void SetUp() override { Py_InitializeEx(0); }
  void TearDown() override { Py_FinalizeEx(); }
};
// Registered during static initialization, before main runs the tests. GoogleTest takes ownership
// of the object.
[[maybe_unused]] testing::Environment* const kInterpreter =
    testing::AddGlobalTestEnvironment(new Interpreter);

struct Raised {
  std::string type_name;
  PyObject* type = nullptr;  // borrowed (classes live for the process)
  std::string message;
  // -1 survives only when no error was pending, so a comparison with 1 then fails cleanly.
  Py_ssize_t nargs = -1;
};

// Takes the pending error and describes it.
Raised take() {
  Raised out;
  PyObject *type, *value, *trace;
  // Fetching also clears the indicator and hands over three references. Normalizing must come
  // before "args" is read, since the fetched value may be null or a bare message instead of an
  // exception object.
  PyErr_Fetch(&type, &value, &trace);
  PyErr_NormalizeException(&type, &value, &trace);
  if (!type) return out;
  out.type = type;
  out.type_name = reinterpret_cast<PyTypeObject*>(type)->tp_name;
  PyObject* args = PyObject_GetAttrString(value, "args");
  out.nargs = PyTuple_Size(args);
  if (out.nargs == 1) out.message = PyUnicode_AsUTF8(PyTuple_GetItem(args, 0));
  Py_XDECREF(args);
  Py_XDECREF(type);
  Py_XDECREF(value);
  Py_XDECREF(trace);
  return out;
}

// A method body as the entry functions run it: in_body inside run_entry.
template <class F>
Raised run(F&& body) {
  // The null passed first is what run_entry returns on failure, the C API's sign that an error is
  // set.
  PyObject* result =
      vk::py::run_entry<PyObject*>(nullptr, [&] { return vk::py::in_body(std::forward<F>(body)); });
  EXPECT_EQ(result, nullptr);
  return take();
}

// An error of the kind through its factory, with made-up payload texts.
Error sample_of(Error (*factory)()) { return factory(); }
// Overload resolution picks the helper by the factory's signature. The é checks that non-ASCII
// text survives the trip through a Python string.
Error sample_of(Error (*factory)(std::string)) { return factory("msg é"); }
Error sample_of(Error (*factory)(std::string, std::string)) { return factory("nm", "msg"); }

// VK_ERROR_KINDS expands to one case per kind, each returning, so a kind added to that list is
// sampled without a change here.
Error sample(ErrorKind kind) {
  switch (kind) {
#define VK_ERROR_SAMPLE(kind, factory, payload, text) \
  case ErrorKind::kind:                               \
    return sample_of(&vk::err::factory);
    VK_ERROR_KINDS(VK_ERROR_SAMPLE)
#undef VK_ERROR_SAMPLE
  }
  // Reached only by a value that has no case; the return below merely satisfies the signature.
  ADD_FAILURE() << "no factory for kind " << static_cast<int>(kind);
  return vk::err::internal("none");
}

}  // namespace

TEST(Boundary, EveryKindRaisesItsClassWithItsDisplayText) {
  // Indexed by the numeric value of ErrorKind, so the order must follow the enum. Kinds may share
  // a class: entries 6 and 10 both raise PyUnsupportedOperationError.
  const char* expected[] = {
      "PyDifferentEnvsError",
      "PyVariableExistsError",
      "PyVariableNotExistingError",
      "PyVariableNamesError",
      "PyIllegalConstraintNameError",
      "PyVariableCreationError",
      "PyUnsupportedOperationError",
      "PyCompressionError",
      "PyDecodeError",
      "PyVeskModelError",
      "PyUnsupportedOperationError",
      "PyVeskModelError",
      "PySampleColCreationError",
      "PyComputationError",
      "PyNoConstraintForKeyError",
      "PyDuplicateConstraintNameError",
      "PyModelNotQuadraticError",
      "PyModelNotUnconstrainedError",
      "PyModelSenseNotMinimizeError",
      "PyModelVtypeError",
      "PyTranslationError",
      "IndexError",
      "PyEvaluationError",
      "PySampleIncorrectLengthError",
      "PySampleUnexpectedVariableError",
      "PySampleIncompatibleVtypeError",
      "PyVariableNamesError",
      "PyTransformationPassError",
      "PyAnalysisPassError",
      "PyIfElsePassError",
      "PyMetaAnalysisPassError",
      "PyCompilationError",
      "PyRandomSamplingError",
  };
  // Has to stop the test, as the loop would otherwise read past a table that is too short.
  ASSERT_EQ(std::size(expected), static_cast<std::size_t>(vk::kErrorKindCount));
  for (int k = 0; k < vk::kErrorKindCount; ++k) {
    const Error error = sample(static_cast<ErrorKind>(k));
    SCOPED_TRACE(error.debug());
    const Raised raised = run([&]() -> PyObject* { throw error; });
    const std::string name = expected[k];
    // A built-in class, so identity is checked: another class of the same name would not do.
    if (name == "IndexError") {
      EXPECT_EQ(raised.type, PyExc_IndexError);
    } else {
      EXPECT_EQ(raised.type_name, name);
    }
    EXPECT_EQ(raised.message, error.display());
    EXPECT_EQ(raised.nargs, 1);
  }
}

TEST(Boundary, ClassesAreCreatedOncePerProcess) {
  PyObject* decode = vk::py::exception_type(ExcClass::Decode);
  EXPECT_EQ(decode, vk::py::exception_type(ExcClass::Decode));
  EXPECT_EQ(decode, vk::py::exception_type_for(ErrorKind::Decoding));
  // Null means the kind has no class of its own; it raises the built-in IndexError instead.
  EXPECT_EQ(vk::py::exception_type_for(ErrorKind::IndexOutOfBounds), nullptr);
  EXPECT_TRUE(PyObject_IsSubclass(vk::py::exception_type(ExcClass::Compilation),
                                  vk::py::exception_type(ExcClass::Transformation)));
}

TEST(Boundary, ResultsPassThroughUnchanged) {
  PyObject* value = PyLong_FromLong(7);
  // The body returns the pointer without taking a reference, so the single Py_DECREF below
  // balances PyLong_FromLong.
  EXPECT_EQ(
      vk::py::run_entry<PyObject*>(nullptr, [&] { return vk::py::in_body([&] { return value; }); }),
      value);
  EXPECT_EQ(vk::py::run_entry<int>(-1, [] { return vk::py::in_body([] { return 3; }); }), 3);
  Py_DECREF(value);
  EXPECT_FALSE(PyErr_Occurred());
}

TEST(Boundary, FaultsBecomeInternalPanicAfterOneReport) {
  struct Case {
    const char* label;
    void (*body)();
    const char* message;
  } cases[] = {
      {"literal", [] { vk::fault("index 5 outside 3 entries"); },
       "internal panic: index 5 outside 3 entries"},
      {"formatted", [] { vk::fault_on_error("expected success", vk::err::internal("x")); },
       "internal panic: expected success: Internal(ErrString(\"x\"))"},
      {"std exception", [] { throw std::out_of_range("vector::at"); },
       "internal panic: vector::at"},
      {"no text", [] { throw 42; }, "internal panic: an internal fault occurred"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    testing::internal::CaptureStderr();
    const Raised raised = run([&]() -> PyObject* {
      c.body();
      return nullptr;
    });
    const std::string report = testing::internal::GetCapturedStderr();
    EXPECT_EQ(raised.type_name, "PyInternalPanicError");
    EXPECT_EQ(raised.message, c.message);
    // Strips the prefix and cuts at the first colon: "expected success: Internal(...)" leaves
    // "expected success", and "vector::at" leaves "vector". Equal results of find and rfind then
    // prove that the text was reported exactly once.
    const std::string text = std::string(c.message).substr(std::string("internal panic: ").size());
    const std::string first_line = text.substr(0, text.find(':'));
    EXPECT_NE(report.find(first_line), std::string::npos) << report;
    EXPECT_EQ(report.find(first_line), report.rfind(first_line)) << report;
    // The source location must not leak into the message that Python users see.
    EXPECT_EQ(raised.message.find(".cpp"), std::string::npos);
  }
}

TEST(Boundary, ErrorsAreNotReported) {
  testing::internal::CaptureStderr();
  run([]() -> PyObject* { throw vk::err::different_environments(); });
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(Boundary, MemoryExhaustionAndPythonErrors) {
  // bad_alloc is a std::exception too, yet it must not end up as an internal panic.
  EXPECT_EQ(run([]() -> PyObject* { throw std::bad_alloc(); }).type, PyExc_MemoryError);
  // PythonError says that the Python error is already set, so the boundary has to leave that error
  // as it is.
  const Raised py = run([]() -> PyObject* {
    PyErr_SetString(PyExc_KeyError, "k");
    throw vk::py::PythonError{};
  });
  EXPECT_EQ(py.type, PyExc_KeyError);
  EXPECT_EQ(py.message, "k");
  const Raised fixed = run([]() -> PyObject* {
    throw vk::py::Raise{PyExc_RuntimeError, "Solution timing could not be computed correctly"};
  });
  EXPECT_EQ(fixed.type, PyExc_RuntimeError);
  EXPECT_EQ(fixed.message, "Solution timing could not be computed correctly");
}

// run() cannot be used here because it wraps the body in in_body. The fault reaches run_entry
// directly, so its message lacks the "internal panic: " prefix, and its class derives from
// BaseException only, which "except Exception" does not catch.
TEST(Boundary, FaultsOutsideABodyUseTheBoundaryClass) {
  testing::internal::CaptureStderr();
  PyObject* result =
      vk::py::run_entry<PyObject*>(nullptr, []() -> PyObject* { vk::fault("outside"); });
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(result, nullptr);
  const Raised raised = take();
  EXPECT_EQ(raised.type, vk::py::boundary_fault_type());
  EXPECT_EQ(raised.message, "outside");
  EXPECT_TRUE(PyObject_IsSubclass(raised.type, PyExc_BaseException));
  EXPECT_FALSE(PyObject_IsSubclass(raised.type, PyExc_Exception));
}
