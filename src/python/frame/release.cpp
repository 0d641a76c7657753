#include "frame/release.h"

#include <mutex>
#include <vector>

namespace vk::py {
namespace {

std::mutex g_pending_mutex;
std::vector<PyObject*> g_pending;  // guarded by g_pending_mutex

}  // namespace

std::atomic<bool> g_has_pending_releases{false};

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
