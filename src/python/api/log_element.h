#pragma once
// PyLogElement: one entry of a run's execution log; read-only, every getter hands out a new
// object built from a copy.
#include <Python.h>

#include <vector>

#include "frame/class.h"
#include "frame/ref.h"
#include "transform/pass.h"

namespace vk::py {

/// The payload of a PyLogElement object: its own entry.
struct PyLogElementData {
  transform::LogElement element;
};

extern TypeCell log_element_type;

/// A new PyLogElement holding the entry. Throws PythonError.
Ref new_log_element(transform::LogElement element);

/// A list of new PyLogElement objects, one per entry. Throws PythonError.
Ref log_list(const std::vector<transform::LogElement>& entries);

}  // namespace vk::py
