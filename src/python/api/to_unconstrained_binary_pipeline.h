#pragma once
// PyToUnconstrainedBinaryPipeline: the factory of the pipeline that makes a model an
// unconstrained binary one.

namespace vk::py {

class TypeCell;

extern TypeCell to_unconstrained_binary_pipeline_type;

}  // namespace vk::py
