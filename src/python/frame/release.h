#pragma once
// References dropped on threads without the interpreter lock: queued, and released by the
// next thread that enters the module.
#include <Python.h>

#include <atomic>

namespace vk::py {

/// Releases a reference: at once when this thread holds the interpreter lock, else queued
/// until a thread next enters the module. Safe to call from any thread.
void release_later(PyObject* object) noexcept;

/// Set while queued references wait; the entry functions test it before draining.
extern std::atomic<bool> g_has_pending_releases;

/// Releases the queued references; the entry functions call it. Needs the interpreter lock.
void drain_pending_releases() noexcept;

}  // namespace vk::py
