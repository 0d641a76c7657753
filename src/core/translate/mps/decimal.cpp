/*
 * Turns the text of one number into a double without throwing or allocating. The sign is taken off
 * first and put back last; the words for infinity and NaN are tried next, then one scan checks the
 * whole grammar and gathers the decimal magnitude. Only text that passes reaches from_chars, and
 * the magnitude settles results it reports as out of range.
 */
#include "translate/mps/decimal.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

namespace vk::mps {

namespace {

bool is_digit(char c) noexcept { return c >= '0' && c <= '9'; }

// The second argument must already be lower case, since only the first is folded.
bool equals_ascii_nocase(std::string_view text, std::string_view lower) noexcept {
  if (text.size() != lower.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lower[i]) return false;
  }
  return true;
}

}  // namespace

std::optional<double> parse_decimal(std::string_view text) noexcept {
  bool negative = false;
  std::string_view body = text;
  if (!body.empty() && (body.front() == '+' || body.front() == '-')) {
    negative = body.front() == '-';
    body.remove_prefix(1);
  }
  const double sign = negative ? -1.0 : 1.0;
  if (equals_ascii_nocase(body, "inf") || equals_ascii_nocase(body, "infinity")) {
    return sign * std::numeric_limits<double>::infinity();
  }
  if (equals_ascii_nocase(body, "nan")) {
    return std::copysign(std::numeric_limits<double>::quiet_NaN(), sign);
  }

  // The grammar is checked here; from_chars alone would take a prefix or "nan(...)".
  std::size_t i = 0;
  std::size_t digits = 0;
  // Decimal position of the first non-zero digit relative to the point, for out-of-range
  // results: positive for a value of at least 1.
  long magnitude = 0;
  bool seen_nonzero = false;
  long zeros_after_point = 0;
  while (i < body.size() && is_digit(body[i])) {
    if (body[i] != '0') seen_nonzero = true;
    if (seen_nonzero) ++magnitude;
    ++digits;
    ++i;
  }
  if (i < body.size() && body[i] == '.') {
    ++i;
    while (i < body.size() && is_digit(body[i])) {
      if (!seen_nonzero) {
        if (body[i] != '0') {
          seen_nonzero = true;
          // Zeros right after the point count downwards: "0.001" gives -2, while "123.4" has
          // already reached 3.
          magnitude = -zeros_after_point;
        } else {
          ++zeros_after_point;
        }
      }
      ++digits;
      ++i;
    }
  }
  // Refuses "", "." and "e5", and also a second sign as in "+-5".
  if (digits == 0) return std::nullopt;
  long exponent = 0;
  if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
    ++i;
    bool exp_negative = false;
    if (i < body.size() && (body[i] == '+' || body[i] == '-')) {
      exp_negative = body[i] == '-';
      ++i;
    }
    // An exponent mark needs a digit: "5e" and "5e+" stop here, "5ex" at the full-length check
    // below.
    if (i == body.size()) return std::nullopt;
    while (i < body.size() && is_digit(body[i])) {
      // Further digits are dropped once the exponent reaches 100000000, so it stays below 10^9 and
      // cannot overflow long.
      if (exponent < 100000000) exponent = exponent * 10 + (body[i] - '0');
      ++i;
    }
    if (exp_negative) exponent = -exponent;
  }
  if (i != body.size()) return std::nullopt;

  double value = 0.0;
  // from_chars takes no leading "+", and "1." or ".5" are in its grammar as in ours.
  auto res =
      std::from_chars(body.data(), body.data() + body.size(), value, std::chars_format::general);
  if (res.ec == std::errc::result_out_of_range) {
    // from_chars leaves the value unset here, so the side is chosen by size: "0.001e400" gives -2
    // + 400 = 398, hence infinity; "1e-400" gives -399, hence zero.
    value = magnitude + exponent > 0 ? std::numeric_limits<double>::infinity() : 0.0;
  } else if (res.ec != std::errc() || res.ptr != body.data() + body.size()) {
    return std::nullopt;
  }
  // Negating last keeps the sign of zero, so "-0" and "-1e-400" give -0.0.
  return negative ? -value : value;
}

}  // namespace vk::mps
