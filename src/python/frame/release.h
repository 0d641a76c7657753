#pragma once
// Letting go of Python references. At exit the interpreter ends a daemon thread by unwinding
// its stack as the thread takes the interpreter lock back, and that unwind aborts the process
// in any noexcept frame (every destructor among them). A reference whose clean-up may run
// Python code, which may let the lock go, is therefore never dropped inside such a frame: it
// waits on its thread's list until the thread reaches a frame the unwind passes (the end of
// an entry function or a deallocator, a call into Python). References dropped on threads
// without the interpreter lock are queued and released by the next thread that enters the
// module.
#include <Python.h>

#include <atomic>
#include <cstddef>

namespace vk::py {

namespace detail {
void release_last(PyObject* object) noexcept;
std::size_t deferred_size() noexcept;
}  // namespace detail

/// Drops an owned reference; needs the interpreter lock and runs no Python code. A last
/// reference to an object whose clean-up may run Python code waits for the thread's next
/// release_deferred().
inline void release_owned(PyObject* object) noexcept {
  if (Py_REFCNT(object) > 1) {
    Py_DECREF(object);
  } else {
    detail::release_last(object);
  }
}

/// Releases a reference: as release_owned() when this thread holds the interpreter lock, else
/// queued until a thread next enters the module. Safe to call from any thread.
void release_later(PyObject* object) noexcept;

/// Set while queued references wait; the entry functions test it before draining.
extern std::atomic<bool> g_has_pending_releases;

/// Releases the queued references; the entry functions call it. Needs the interpreter lock.
/// Runs Python code: the unwind that ends the thread may leave it.
void drain_pending_releases();

/// The number of references waiting on all threads' lists; 0 lets callers skip the lists.
extern std::atomic<std::size_t> g_deferred_count;

/// Where this thread's list of waiting references ends now.
inline std::size_t deferred_mark() noexcept {
  return g_deferred_count.load(std::memory_order_relaxed) == 0 ? 0 : detail::deferred_size();
}

/// Releases the references that this thread's list holds from `mark` on, in the order they
/// came, and those their release adds; nothing while a reference is let go inside a frame
/// that must not run Python code. Runs Python code: the unwind that ends the thread may leave
/// it. Needs the interpreter lock.
void release_deferred(std::size_t mark = 0);

/// Registers a type of the module whose deallocator runs no Python code of its own (what its
/// instances hold waits on the list), so that its last references are dropped at once.
void mark_quiet_type(PyTypeObject* type) noexcept;

}  // namespace vk::py
