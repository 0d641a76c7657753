#pragma once

#include <cstddef>
#include <cstdint>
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

/// The most bytes number_text gives: a sign, "0.", 323 zeros and 17 digits, rounded up.
inline constexpr std::size_t kNumberTextRoom = 352;

/// Writes number_text(v) at out, which has room for kNumberTextRoom bytes; returns the end.
char* write_number_text(char* out, double v) noexcept;

/// number_text(v), except that a zero of either sign gives "0".
std::string value_text(double v);

/// The value of a run of at most sixteen digits with at most one point ("3", "4.5", ".25") that
/// make an integer m up to 2^53 with k digits after the point: m / 10^k, one correctly rounded
/// division of two exact doubles, is the nearest double, as from_chars finds it. Most numbers of
/// LP and MPS texts are such. False for any other text (a sign included). Inline: the readers
/// call it for nearly every number.
inline bool read_short_decimal(std::string_view text, double& value) noexcept {
  constexpr double kPowers[] = {1e0, 1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7, 1e8,
                                1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15, 1e16};
  // Sixteen digits and a point at most: m cannot wrap, and a longer text (the 17 digits of a
  // full-precision value) fails at once.
  const std::size_t n = text.size();
  if (n > 17) return false;
  const auto digit = [&](std::size_t i) { return text[i] >= '0' && text[i] <= '9'; };
  std::uint64_t m = 0;
  std::size_t i = 0;
  while (i < n && digit(i)) m = m * 10 + static_cast<std::uint64_t>(text[i++] - '0');
  std::size_t digits = i;
  std::size_t after_point = 0;
  if (i < n && text[i] == '.') {
    const std::size_t first = ++i;
    while (i < n && digit(i)) m = m * 10 + static_cast<std::uint64_t>(text[i++] - '0');
    after_point = i - first;
    digits += after_point;
  }
  if (i != n || digits == 0 || m > (std::uint64_t{1} << 53)) return false;
  // An integer is exact as it is: its division by 1 would change no bit.
  value = after_point == 0 ? static_cast<double>(m) : static_cast<double>(m) / kPowers[after_point];
  return true;
}

/// The value of a whole decimal text: optional sign, digits with an optional point (one digit
/// at least), an optional exponent; or "inf", "infinity", "nan" in any letter case. Nothing for
/// any other text, blanks included. Out-of-range values give the infinity or zero of their
/// sign. One pass over the text; no allocation.
std::optional<double> parse_decimal(std::string_view text) noexcept;

}  // namespace vk::util
