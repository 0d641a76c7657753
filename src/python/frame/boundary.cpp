#include "frame/boundary.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <new>
#include <stdexcept>

#include "error/error.h"
#include "error/fault.h"
#include "error/interrupt.h"
#include "frame/messages.h"

namespace vk::py {
namespace {

constexpr const char* kNoText = "an internal fault occurred";

// vk::fault() reports before it throws; other escaping exceptions are reported here, so
// every fault reaches standard error exactly once.
void report(const char* text) {
  std::fprintf(stderr, "internal fault at the Python boundary:\n%s\n", text);
  std::fflush(stderr);
}

void raise_fault(bool in_body, const std::string& text) {
  if (in_body) {
    set_error(exception_type(ExcClass::InternalPanic), "internal panic: " + text);
  } else {
    set_error(boundary_fault_type(), text);
  }
}

}  // namespace

void pass_through_non_exceptions() {
  PyObject* type = PyErr_Occurred();
  if (type != nullptr && !PyErr_GivenExceptionMatches(type, PyExc_Exception)) {
    throw vk::Interrupted{};
  }
}

void clear_error() {
  pass_through_non_exceptions();
  PyErr_Clear();
}

void translate_current_exception(bool in_body) noexcept {
  try {
    try {
      throw;
    } catch (const PythonError&) {
      if (!PyErr_Occurred()) {
        PyErr_SetString(PyExc_SystemError, kNoErrorSet);
      }
    } catch (const Raise& raise) {
      set_error(raise.type, raise.message);
    } catch (const vk::Error& error) {
      set_error(error);
    } catch (const vk::InternalFault& f) {
      raise_fault(in_body, f.text());
    } catch (const vk::Interrupted&) {
      // The exception of a signal handler or of Python code called back, still set.
      if (!PyErr_Occurred()) PyErr_SetNone(PyExc_KeyboardInterrupt);
    } catch (const vk::OutOfMemory& e) {
      PyErr_SetString(PyExc_MemoryError, e.what());
    } catch (const std::bad_alloc&) {
      PyErr_NoMemory();
    } catch (const std::length_error&) {
      // A size beyond what a container can hold is an allocation that cannot succeed.
      PyErr_NoMemory();
    } catch (const std::exception& e) {
      report(e.what());
      raise_fault(in_body, e.what());
    } catch (...) {
      report(kNoText);
      raise_fault(in_body, kNoText);
    }
  } catch (...) {
    // Creating the exception class itself failed (it has been reported).
    try {
      PyErr_SetString(PyExc_SystemError, "internal fault while raising an exception");
    } catch (...) {
      std::fputs("uncaught panic at ffi boundary\n", stderr);
      std::abort();
    }
  }
}

}  // namespace vk::py
