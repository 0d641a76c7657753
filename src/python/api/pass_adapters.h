#pragma once
// The framework passes that stand for passes written in Python: they read the object's name
// and requirements and call its _run and _backwards.
#include <Python.h>

#include <initializer_list>
#include <memory>

#include "frame/class.h"
#include "transform/pass.h"

namespace vk::py {

/// RuntimeError "{class} is not a valid {label}: must override '{attr}'" for the first of
/// `attributes` that the object's class takes unchanged from `base`. Throws PythonError.
void check_overrides(PyObject* object, TypeCell& base, const char* label,
                     std::initializer_list<const char*> attributes);

/// Adapters over a Python object (a new reference is taken); no check is made here.
std::unique_ptr<transform::TransformationPass> transformation_adapter(PyObject* object);
std::unique_ptr<transform::AnalysisPass> analysis_adapter(PyObject* object);
std::unique_ptr<transform::MetaAnalysisPass> meta_analysis_adapter(PyObject* object);

/// The Python object behind an adapter of this layer (borrowed), or null for a native pass.
PyObject* adapter_object(const transform::BasePass& pass) noexcept;

}  // namespace vk::py
