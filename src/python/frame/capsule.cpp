#include "frame/capsule.h"

#include <cstring>

#include "frame/args.h"
#include "frame/class.h"

namespace vk::py::detail {
namespace {

constexpr std::uint64_t kTag = 0x766b2d6361707331;  // marks payloads made here

// The handle may be the last one of a record holding Python objects: those are released here,
// where the unwind that ends the thread passes.
void destroy(PyObject* capsule) {
  const std::size_t mark = deferred_mark();
  const char* name = PyCapsule_GetName(capsule);
  auto* payload = static_cast<CapsulePayload*>(PyCapsule_GetPointer(capsule, name));
  if (!payload) {
    PyErr_Clear();
    return;
  }
  delete payload;
  if (g_deferred_count.load(std::memory_order_relaxed) != 0) release_deferred(mark);
}

}  // namespace

bool is_own_capsule(PyObject* object) noexcept {
  return PyCapsule_CheckExact(object) && PyCapsule_GetDestructor(object) == &destroy;
}

Ref new_capsule(std::shared_ptr<void> handle, const void* kind, std::string name) {
  auto payload = std::make_unique<CapsulePayload>(
      CapsulePayload{kTag, kind, std::move(handle), std::move(name)});
  PyObject* capsule = PyCapsule_New(payload.get(), payload->name.c_str(), &destroy);
  if (!capsule) throw PythonError{};
  payload.release();  // owned by the capsule now
  return Ref::steal(capsule);
}

const CapsulePayload* capsule_payload(PyObject* capsule, const char* name, const void* kind,
                                      bool raise) {
  void* pointer = PyCapsule_GetPointer(capsule, name);
  if (!pointer) {
    if (raise) throw PythonError{};
    PyErr_Clear();
    return nullptr;
  }
  auto* payload = static_cast<const CapsulePayload*>(pointer);
  if (PyCapsule_GetDestructor(capsule) != &destroy || payload->tag != kTag ||
      payload->kind != kind) {
    // Same name, but another module's capsule: refused as a wrong name.
    if (raise) {
      PyErr_SetString(PyExc_ValueError, "PyCapsule_GetPointer called with incorrect name");
      throw PythonError{};
    }
    return nullptr;
  }
  return payload;
}

}  // namespace vk::py::detail

namespace vk::py {

namespace {
constexpr const char* kCapsuleParams[] = {"capsule"};
}  // namespace

PyObject* capsule_argument(const char* cls, PyObject* const* args, Py_ssize_t nargs,
                           PyObject* kwnames) {
  const Signature sig{cls, "_from_capsule", kCapsuleParams, 1};
  PyObject* a[1];
  parse_args(sig, args, nargs, kwnames, a);
  return a[0];
}

PyObject* checked_capsule(PyObject* object) {
  if (!is_capsule(object)) cast_error(object, "PyCapsule", "capsule");
  return object;
}

}  // namespace vk::py
