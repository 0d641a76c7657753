#pragma once

#include <Python.h>
#include <cxxabi.h>

#include <string>
#include <utility>

#include "error/interrupt.h"
#include "frame/exceptions.h"
#include "frame/release.h"

namespace vk::py {

/// Thrown by code that found a Python error already set (a failed C API call).
struct PythonError {};

/// A Python exception to raise by class and message, for failures outside the error kinds.
struct Raise {
  PyObject* type;  // borrowed; a built-in or one of exception_type()
  std::string message;
};

/// An exception that is no Exception (KeyboardInterrupt, SystemExit) leaves every call
/// unchanged, as Python's own calls let it: when one is pending, throws vk::Interrupted with it
/// still set, which no conversion of a Python error catches. Otherwise does nothing.
void pass_through_non_exceptions();

/// PyErr_Clear for an error that Python code (a callback, a dunder method) may have raised:
/// passes an exception that is no Exception through as pass_through_non_exceptions does.
void clear_error();

/// Throws PythonError when `result` is null (a failed C API call that set the error).
template <class T>
T* check(T* result) {
  if (!result) throw PythonError{};
  return result;
}

/// Turns the exception being handled into the interpreter's error. Call only inside a
/// catch block. `in_body`: a fault becomes PyInternalPanicError; otherwise it becomes the
/// boundary fault class. Never throws.
void translate_current_exception(bool in_body) noexcept;

// At exit the interpreter ends a thread that waits for the GIL by unwinding its stack. That
// unwind is no error: it passes through every catch-all on its way, and through no noexcept
// frame, or the runtime aborts the process.

// On a function that lets that unwind pass: its catch binds a reference to an object the
// unwind does not carry, which UBSan's null check would report on every such exit.
#define VK_LETS_UNWIND_PASS __attribute__((no_sanitize("null")))

namespace detail {
template <class R, class F>
VK_LETS_UNWIND_PASS R contained(R failed, F&& body) {
  try {
    return as_job(std::forward<F>(body));
  } catch (abi::__forced_unwind&) {
    throw;
  } catch (...) {
    translate_current_exception(false);
    return failed;
  }
}
}  // namespace detail

/// Runs an entry point (an entry function, module initialisation): its result, or `failed` with
/// the interpreter's error set. The body runs as one job (error/interrupt.h), so that every
/// loop of the core it reaches counts its work and answers a stop. A fault outside in_body
/// (class.h) becomes the boundary fault class. No C++ exception leaves this function, only the
/// unwind that ends the thread. The references the call let go that wait for such a frame are
/// released on the way out.
template <class R, class F>
R run_entry(R failed, F&& body) {
  R result = detail::contained<R>(failed, std::forward<F>(body));
  if (g_deferred_count.load(std::memory_order_relaxed) != 0) [[unlikely]] {
    release_deferred();
  }
  return result;
}

}  // namespace vk::py
