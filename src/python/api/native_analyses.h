#pragma once
// The native analysis classes: each object runs one framework analysis on a model and hands
// the result to the caller. They are not passes for a pass manager.
#include "frame/class.h"

namespace vk::py {

extern TypeCell max_bias_analysis_type;
extern TypeCell min_value_analysis_type;
extern TypeCell specs_analysis_type;
extern TypeCell check_specs_analysis_type;

}  // namespace vk::py
