/*
 * Builds the message texts that carry run-time values: field_text("Point", "x") gives "failed to
 * extract field Point.x".
 */
#include "frame/messages.h"

namespace vk::py {

std::string negative_number_text(std::string_view received) {
  std::string out = "Expected a non-negative number, received: ";
  out += received;
  return out;
}

std::string field_text(std::string_view form, std::string_view field) {
  std::string out = "failed to extract field ";
  out += form;
  out += '.';
  out += field;
  return out;
}

}  // namespace vk::py
