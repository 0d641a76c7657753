#pragma once
// Capsules that carry one counted handle of a shared core record between extension modules.
// A capsule is read back only when it is ours: its name, our destructor and the payload's tag
// and kind must all match; a foreign capsule gets the interpreter's wrong-name ValueError.
#include <Python.h>

#include <memory>
#include <string>

#include "frame/boundary.h"
#include "frame/ref.h"

namespace vk::py {

namespace detail {
struct CapsulePayload {
  std::uint64_t tag;
  const void* kind;  // identifies the handle's record type
  std::shared_ptr<void> handle;
  std::string name;
};
Ref new_capsule(std::shared_ptr<void> handle, const void* kind, std::string name);
/// The payload of our capsule named `name` of that kind; null when the name differs or the
/// capsule is not ours (with `raise`: the interpreter's ValueError set and PythonError thrown).
const CapsulePayload* capsule_payload(PyObject* capsule, const char* name, const void* kind,
                                      bool raise);
template <class T>
inline const char kind_tag = 0;
/// Whether `object` is a capsule this module made (its release runs no Python code).
bool is_own_capsule(PyObject* object) noexcept;
}  // namespace detail

/// A new capsule named `name` holding a further handle of `handle`'s record.
template <class T>
Ref make_capsule(std::shared_ptr<T> handle, std::string name) {
  return detail::new_capsule(std::static_pointer_cast<void>(std::move(handle)),
                             &detail::kind_tag<T>, std::move(name));
}

/// A further handle from our capsule named `name`; the interpreter's ValueError otherwise.
/// `capsule` must be a capsule object (checked by the caller's argument extraction).
template <class T>
std::shared_ptr<T> capsule_handle(PyObject* capsule, const char* name) {
  auto* payload = detail::capsule_payload(capsule, name, &detail::kind_tag<T>, true);
  return std::static_pointer_cast<T>(payload->handle);
}

/// As capsule_handle, but null (no error set) when the capsule is not ours under `name`.
template <class T>
std::shared_ptr<T> try_capsule_handle(PyObject* capsule, const char* name) {
  auto* payload = detail::capsule_payload(capsule, name, &detail::kind_tag<T>, false);
  return payload ? std::static_pointer_cast<T>(payload->handle) : nullptr;
}

/// Whether `object` is exactly a capsule (the check of the `_from_capsule` arguments).
inline bool is_capsule(PyObject* object) noexcept { return PyCapsule_CheckExact(object); }

/// The one argument (borrowed, unchecked) of the static method `{cls}._from_capsule(capsule)`;
/// the argument TypeErrors of parse_args otherwise.
PyObject* capsule_argument(const char* cls, PyObject* const* args, Py_ssize_t nargs,
                           PyObject* kwnames);

/// `object` when it is exactly a capsule; the cast error naming 'PyCapsule' for the argument
/// 'capsule' otherwise.
PyObject* checked_capsule(PyObject* object);

}  // namespace vk::py
