#pragma once

#include <Python.h>

#include <utility>

#include "frame/release.h"

namespace vk::py {

/// An owned (strong) reference to a Python object; null allowed.
class Ref {
 public:
  Ref() noexcept = default;
  /// Takes over a new reference.
  static Ref steal(PyObject* object) noexcept { return Ref(object); }
  /// Adds a reference to a borrowed object.
  static Ref borrow(PyObject* object) noexcept {
    Py_XINCREF(object);
    return Ref(object);
  }
  Ref(const Ref& other) noexcept : object_(other.object_) { Py_XINCREF(object_); }
  Ref(Ref&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
  Ref& operator=(Ref other) noexcept {
    std::swap(object_, other.object_);
    return *this;
  }
  /// A last reference whose clean-up may run Python code waits for the thread's next
  /// release_deferred() (release.h).
  ~Ref() {
    if (object_) release_owned(object_);
  }

  PyObject* get() const noexcept { return object_; }
  /// Gives up ownership: the caller now holds the reference.
  PyObject* release() noexcept { return std::exchange(object_, nullptr); }
  explicit operator bool() const noexcept { return object_ != nullptr; }

 private:
  explicit Ref(PyObject* object) noexcept : object_(object) {}
  PyObject* object_ = nullptr;
};

}  // namespace vk::py
