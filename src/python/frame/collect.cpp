/*
 * Gathers an iterable's items as owned references, keeping those that precede a failure.
 */
#include "frame/collect.h"

#include "frame/args.h"

namespace vk::py {

Drained drain_iterable(PyObject* iterable) {
  Ref iter = Ref::steal(PyObject_GetIter(iterable));
  if (!iter) throw PythonError{};
  Drained out;
  Py_ssize_t hint = PyObject_LengthHint(iterable, 0);
  if (hint < 0) clear_error();
  out.items.reserve(reserve_hint(iterable, hint));
  while (PyObject* item = PyIter_Next(iter.get())) out.items.push_back(Ref::steal(item));
  // PyIter_Next returns null for both exhaustion and failure; only the pending error differs.
  out.error = take_error();
  return out;
}

}  // namespace vk::py
