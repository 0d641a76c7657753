#pragma once
// PyPipeline: a framework pipeline owned by a Python object bound to its thread, and the
// adapter through which the object stands as a pass.
#include <Python.h>

#include <memory>

#include "frame/class.h"
#include "frame/ref.h"
#include "transform/pipeline.h"

namespace vk::py {

/// The payload of a PyPipeline object.
struct PyPipelineData {
  static constexpr const char* kThreadPath = "zivodudad_avedar::transform::pipeline::PyPipeline";
  transform::Pipeline pipeline;
};

extern TypeCell pipeline_type;

/// A new PyPipeline (exact class) holding the pipeline, owned by this thread.
Ref new_pipeline(transform::Pipeline pipeline);

/// A pipeline pass over a PyPipeline object (a new reference): every operation reads a fresh
/// copy of the object's pipeline.
std::unique_ptr<transform::PipelinePass> pipeline_adapter(PyObject* object);

}  // namespace vk::py
