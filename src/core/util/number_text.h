#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vk::util {

/// The plain number text of v: the shortest digits that read back as v, always in fixed
/// notation ("3", "-0.5", "0.0000001", "1" and 300 zeros for 1e300); "-0" for negative zero,
/// "NaN", "inf", "-inf" for the special values. Never throws except std::bad_alloc.
std::string number_text(double v);

/// Appends number_text(v) to out.
void append_number_text(std::string& out, double v);

/// number_text(v), except that a zero of either sign gives "0".
std::string value_text(double v);

/// The value of a whole decimal text: optional sign, digits with an optional point (one digit
/// at least), an optional exponent; or "inf", "infinity", "nan" in any letter case. Nothing for
/// any other text, blanks included. Out-of-range values give the infinity or zero of their
/// sign. One pass over the text; no allocation.
std::optional<double> parse_decimal(std::string_view text) noexcept;

}  // namespace vk::util
