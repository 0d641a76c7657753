#pragma once
// Collectors: walks that convert or gather items in order and stop at the first failure.
#include <Python.h>

#include <cstddef>
#include <iterator>
#include <string>
#include <unordered_map>
#include <vector>

#include "frame/ref.h"

namespace vk::py {

/// Runs `step` on each item in order and gathers the results; the first failing step (it
/// throws) ends the walk, later steps never run and the partial result is dropped.
template <class R, class C, class F>
std::vector<R> try_collect(C&& items, F&& step) {
  std::vector<R> out;
  out.reserve(std::size(items));
  for (auto&& item : items) out.push_back(step(std::forward<decltype(item)>(item)));
  return out;
}

/// What draining a Python iterable gave: the items up to the first failed step, and that
/// step's exception (null when the iterable was exhausted).
struct Drained {
  std::vector<Ref> items;
  Ref error;
};

/// Iterates `iterable` to its end or its first failure, sizing from its length hint. A
/// failure to get an iterator at all throws PythonError.
Drained drain_iterable(PyObject* iterable);

/// Each name's position in the list (0-based); a repeated name keeps its last position.
std::unordered_map<std::string, std::size_t> name_positions(const std::vector<std::string>& names);

/// Releases a reference: at once when this thread holds the interpreter lock, else queued
/// until a thread next enters the module. Safe to call from any thread.
void release_later(PyObject* object) noexcept;

/// Releases the queued references; the entry functions call it. Needs the interpreter lock.
void drain_pending_releases() noexcept;

}  // namespace vk::py
