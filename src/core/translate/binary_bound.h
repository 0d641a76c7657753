#pragma once

#include <string>

#include "error/error.h"
#include "translate/text_fields.h"

namespace vk::translate {

/// The translation error for a bound of a binary variable other than 0 (lower) or 1 (upper):
/// "Invalid {lower|upper} bound for binary variable '{name}'. Is {value}, expected {0|1}",
/// the value in number_text form. The LP and MPS readers both raise it.
Error invalid_binary_bound(BoundSide side, const std::string& name, double value);

}  // namespace vk::translate
