#pragma once

// Number texts of LP files.

#include <optional>
#include <string_view>

namespace vk::lp {

/// The value of a whole number text: optional sign, digits with an optional point, optional
/// exponent, or "inf", "infinity", "nan" in any letter case; nothing when the text is anything
/// else. Out-of-range values give the infinity or zero of their sign.
std::optional<double> parse_number(std::string_view text);

}  // namespace vk::lp
