#pragma once
// The native transformation pass classes: each object holds one framework pass, runs it on a
// copy of a model and translates solutions back. They are not passes for a pass manager.
#include "frame/class.h"

namespace vk::py {

extern TypeCell change_sense_pass_type;
extern TypeCell ge_to_le_pass_type;
extern TypeCell le_to_eq_pass_type;
extern TypeCell equality_penalty_pass_type;
extern TypeCell binary_spin_pass_type;
extern TypeCell integer_to_binary_pass_type;

}  // namespace vk::py
