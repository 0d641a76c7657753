#include "frame/collect.h"

#include <atomic>
#include <mutex>

#include "frame/args.h"

namespace vk::py {
namespace {

std::mutex g_pending_mutex;
std::vector<PyObject*> g_pending;  // guarded by g_pending_mutex

}  // namespace

std::atomic<bool> g_has_pending_releases{false};

Drained drain_iterable(PyObject* iterable) {
  Ref iter = Ref::steal(PyObject_GetIter(iterable));
  if (!iter) throw PythonError{};
  Drained out;
  Py_ssize_t hint = PyObject_LengthHint(iterable, 0);
  if (hint < 0) PyErr_Clear();
  out.items.reserve(reserve_hint(iterable, hint));
  while (PyObject* item = PyIter_Next(iter.get())) out.items.push_back(Ref::steal(item));
  out.error = take_error();
  return out;
}

std::unordered_map<std::string, std::size_t> name_positions(const std::vector<std::string>& names) {
  std::unordered_map<std::string, std::size_t> out;
  out.reserve(names.size());
  for (std::size_t i = 0; i < names.size(); ++i) out[names[i]] = i;
  return out;
}

void release_later(PyObject* object) noexcept {
  if (!object) return;
  if (PyGILState_Check()) {
    Py_DECREF(object);
    return;
  }
  std::lock_guard lock(g_pending_mutex);
  g_pending.push_back(object);
  g_has_pending_releases.store(true, std::memory_order_release);
}

void drain_pending_releases() noexcept {
  std::vector<PyObject*> taken;
  {
    std::lock_guard lock(g_pending_mutex);
    taken.swap(g_pending);
    g_has_pending_releases.store(false, std::memory_order_relaxed);
  }
  for (PyObject* object : taken) Py_DECREF(object);
}

}  // namespace vk::py
