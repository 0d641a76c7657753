#include "frame/release.h"

#include <cstdint>
#include <mutex>
#include <utility>
#include <vector>

#include "frame/capsule.h"
#include "frame/class.h"

namespace vk::py {
namespace {

std::mutex g_pending_mutex;
std::vector<PyObject*> g_pending;  // guarded by g_pending_mutex

// The references this thread let go that wait for a frame the unwind passes.
thread_local std::vector<PyObject*> t_deferred;

// Above 0 while a last reference is dropped inside a frame that must not run Python code: the
// deallocators on the way leave what they release on the list. Only changed and read under the
// interpreter lock, which such a release never lets go.
int g_quiet_depth = 0;

// The module's types, by open addressing; written once per type, under the interpreter lock.
constexpr std::size_t kTypeSlots = 256;
PyTypeObject* g_quiet_types[kTypeSlots] = {};
std::size_t g_quiet_type_count = 0;

// Type objects are a few hundred bytes apart: the address above the low bits spreads them.
std::size_t type_slot(const PyTypeObject* type) noexcept {
  return (reinterpret_cast<std::uintptr_t>(type) >> 6) % kTypeSlots;
}

bool is_quiet_type(const PyTypeObject* type) noexcept {
  for (std::size_t i = type_slot(type);; i = (i + 1) % kTypeSlots) {
    if (g_quiet_types[i] == type) return true;
    if (g_quiet_types[i] == nullptr) return false;
  }
}

// An object of the module's types is freed without Python code unless it is thread-bound and
// let go on another thread (its deallocator reports that).
bool owner_may_drop(PyObject* object) noexcept {
  const unsigned long owner = head_of(object).owner_thread;
  return owner == 0 || owner == current_thread();
}

// Whether freeing `object` runs no Python code: a number, text or bytes, a tuple, list or dict
// of such (nested up to `depth`), a capsule of the module, or an object of the module's own
// types. An item is judged by its type alone: one held twice is freed by the second release.
// A list or tuple left partly filled (its making failed or was stopped) holds null slots,
// which free nothing.

bool frees_quietly(PyObject* object, int depth) noexcept {
  PyTypeObject* const type = Py_TYPE(object);
  if (is_quiet_type(type)) return owner_may_drop(object);
  if (type == &PyUnicode_Type || type == &PyLong_Type || type == &PyFloat_Type ||
      type == &PyBool_Type || type == &PyBytes_Type || type == &PyComplex_Type ||
      object == Py_None) {
    return true;
  }
  if (type == &PyTuple_Type || type == &PyList_Type) {
    if (depth == 0) return false;
    const Py_ssize_t size = Py_SIZE(object);
    PyObject* const* const items = type == &PyTuple_Type
                                       ? reinterpret_cast<PyTupleObject*>(object)->ob_item
                                       : reinterpret_cast<PyListObject*>(object)->ob_item;
    // A list or tuple that a failed call was filling still has empty (null) slots.
    for (Py_ssize_t i = 0; i < size; ++i) {
      if (items[i] != nullptr && !frees_quietly(items[i], depth - 1)) return false;
    }
    return true;
  }
  if (type == &PyDict_Type) {
    if (depth == 0) return false;
    Py_ssize_t at = 0;
    PyObject *key, *value;
    while (PyDict_Next(object, &at, &key, &value)) {
      if (!frees_quietly(key, depth - 1) || !frees_quietly(value, depth - 1)) return false;
    }
    return true;
  }
  return type == &PyCapsule_Type && detail::is_own_capsule(object);
}

[[gnu::noinline]] void defer(PyObject* object) noexcept {
  try {
    t_deferred.push_back(object);
  } catch (...) {
    Py_DECREF(object);  // no memory to wait in: freed here, as before
    return;
  }
  g_deferred_count.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace

std::atomic<bool> g_has_pending_releases{false};
std::atomic<std::size_t> g_deferred_count{0};

namespace detail {

void release_last(PyObject* object) noexcept {
  // The module's own objects first, found at their type's first slot as a rule.
  PyTypeObject* const type = Py_TYPE(object);
  const bool quiet =
      g_quiet_types[type_slot(type)] == type ? owner_may_drop(object) : frees_quietly(object, 3);
  if (!quiet) {
    defer(object);
    return;
  }
  ++g_quiet_depth;
  Py_DECREF(object);
  --g_quiet_depth;
}

}  // namespace detail

void release_later(PyObject* object) noexcept {
  if (!object) return;
  if (PyGILState_Check()) {
    release_owned(object);
    return;
  }
  std::lock_guard lock(g_pending_mutex);
  g_pending.push_back(object);
  g_has_pending_releases.store(true, std::memory_order_release);
}

void drain_pending_releases() {
  std::vector<PyObject*> taken;
  {
    std::lock_guard lock(g_pending_mutex);
    taken.swap(g_pending);
    g_has_pending_releases.store(false, std::memory_order_relaxed);
  }
  for (PyObject* object : taken) Py_DECREF(object);
}

std::size_t detail::deferred_size() noexcept { return t_deferred.size(); }

void release_deferred(std::size_t mark) {
  if (g_quiet_depth != 0) return;
  std::vector<PyObject*>& list = t_deferred;
  // A release may add to the list, or (calling back into the module) empty it.
  for (std::size_t i = mark; i < list.size(); ++i) {
    PyObject* const object = std::exchange(list[i], nullptr);
    if (object == nullptr) continue;
    g_deferred_count.fetch_sub(1, std::memory_order_relaxed);
    Py_DECREF(object);
  }
  if (list.size() > mark) list.resize(mark);
}

void mark_quiet_type(PyTypeObject* type) noexcept {
  if (is_quiet_type(type) || g_quiet_type_count + 1 >= kTypeSlots) return;  // one slot stays free
  for (std::size_t i = type_slot(type);; i = (i + 1) % kTypeSlots) {
    if (g_quiet_types[i] == nullptr) {
      g_quiet_types[i] = type;
      ++g_quiet_type_count;
      return;
    }
  }
}

}  // namespace vk::py
