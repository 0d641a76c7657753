/*
 * Gives the modelling enumerations and bounds their text: enum names are views of string literals,
 * valid for the whole run, while a bound's text is an owned string.
 */
#include "model/types.h"

#include "util/number_text.h"

namespace vk {

std::string_view vtype_text(Vtype vtype) noexcept {
  switch (vtype) {
    case Vtype::Binary:
      return "Binary";
    case Vtype::InvertedBinary:
      return "InvertedBinary";
    case Vtype::Spin:
      return "Spin";
    case Vtype::Integer:
      return "Integer";
    case Vtype::Real:
      return "Real";
  }
  // Reached only by a number outside the enumerators, such as 7 cast to Vtype.
  return "?";
}

std::string_view sense_text(Sense sense) noexcept {
  // Anything but Min reads as Maximize, with no "?" for a number outside the enumerators.
  return sense == Sense::Min ? "Minimize" : "Maximize";
}

std::string_view sense_debug_name(Sense sense) noexcept {
  return sense == Sense::Min ? "Min" : "Max";
}

std::string_view comparator_text(Comparator comparator) noexcept {
  switch (comparator) {
    case Comparator::Eq:
      return "==";
    case Comparator::Le:
      return "<=";
    case Comparator::Ge:
      return ">=";
  }
  return "?";
}

std::string_view ctype_text(Ctype ctype) noexcept {
  switch (ctype) {
    case Ctype::Unconstrained:
      return "Unconstrained";
    case Ctype::Equality:
      return "Equality";
    case Ctype::Inequality:
      return "Inequality";
    case Ctype::LessEqual:
      return "LessEqual";
    case Ctype::GreaterEqual:
      return "GreaterEqual";
  }
  return "?";
}

std::string bound_text(const Bound& bound) {
  // The kind alone decides, so an unbounded side's 0.0 never shows as a number.
  return bound.is_unbounded() ? "Unbounded" : util::number_text(bound.value);
}

}  // namespace vk
