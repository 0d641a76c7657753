#pragma once

#include <optional>
#include <string_view>

namespace vk::mps {

/// A decimal number: optional sign, digits with an optional point (one digit at least), an
/// optional exponent; or "inf", "infinity", "nan" in any letter case. Nothing else, no blanks.
/// Out of range values give the infinity or zero of their sign.
std::optional<double> parse_decimal(std::string_view text) noexcept;

}  // namespace vk::mps
