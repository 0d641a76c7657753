/*
 * Builds the error and leaves throwing to the caller; one flag picks both the side's word and the
 * expected value, so they always agree.
 */
#include "translate/binary_bound.h"

#include "util/number_text.h"

namespace vk::translate {

Error invalid_binary_bound(BoundSide side, const std::string& name, double value) {
  const bool upper = side == BoundSide::Upper;
  return err::translation(std::string(upper ? "Invalid upper" : "Invalid lower") +
                          " bound for binary variable '" + name + "'. Is " +
                          util::number_text(value) + (upper ? ", expected 1" : ", expected 0"));
}

}  // namespace vk::translate
