#pragma once
// Collectors: walks that convert or gather items in order and stop at the first failure.
#include <Python.h>

#include <cstddef>
#include <iterator>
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

}  // namespace vk::py
