/*
 * Turns one number text into a double in two passes. The first checks the grammar by hand and
 * notes where the leading non-zero digit stands; the second lets std::from_chars do the rounding.
 * The sign comes off first, since from_chars takes no "+", and is put back on each result.
 */
#include "translate/lp/number.h"

#include <charconv>
#include <cmath>
#include <cstddef>
#include <limits>

namespace vk::lp {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Only text is folded, so lower_word must already be lower case.
bool equals_ignoring_case(std::string_view text, std::string_view lower_word) {
  if (text.size() != lower_word.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lower_word[i]) return false;
  }
  return true;
}

}  // namespace

std::optional<double> parse_number(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  const double sign = negative ? -1.0 : 1.0;
  if (equals_ignoring_case(text, "inf") || equals_ignoring_case(text, "infinity")) {
    return sign * std::numeric_limits<double>::infinity();
  }
  if (equals_ignoring_case(text, "nan")) {
    // copysign sets the NaN's sign bit, which a multiplication need not do.
    return std::copysign(std::numeric_limits<double>::quiet_NaN(), sign);
  }
  std::size_t i = 0;
  std::size_t int_digits = 0;
  std::size_t frac_digits = 0;
  // Decimal position of the first non-zero digit (units 0, tenths -1), for out-of-range values.
  long long lead = 0;
  bool nonzero = false;
  while (i < text.size() && is_digit(text[i])) {
    if (!nonzero && text[i] != '0') {
      nonzero = true;
      lead = -static_cast<long long>(int_digits);
    }
    ++i;
    ++int_digits;
  }
  // "1200" gives 0 + 4 - 1 = 3, and "0012" gives -2 + 4 - 1 = 1.
  if (nonzero) lead += static_cast<long long>(int_digits) - 1;
  if (i < text.size() && text[i] == '.') {
    ++i;
    while (i < text.size() && is_digit(text[i])) {
      ++frac_digits;
      if (!nonzero && text[i] != '0') {
        nonzero = true;
        lead = -static_cast<long long>(frac_digits);
      }
      ++i;
    }
  }
  // Refuses "", "." and "+-5", while "5." and ".5" pass.
  if (int_digits + frac_digits == 0) return std::nullopt;
  long long exponent = 0;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    bool exp_negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) exp_negative = text[i++] == '-';
    const std::size_t digits_start = i;
    while (i < text.size() && is_digit(text[i])) {
      // Digits past this bound are skipped, so a long exponent cannot overflow.
      if (exponent < 1'000'000'000) exponent = exponent * 10 + (text[i] - '0');
      ++i;
    }
    if (i == digits_start) return std::nullopt;
    if (exp_negative) exponent = -exponent;
  }
  if (i != text.size()) return std::nullopt;
  double value = 0.0;
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec == std::errc::result_out_of_range) {
    // from_chars leaves value unset here, so the magnitude decides: "0.001e400" has -3 + 400 =
    // 397, an infinity; "1e-400" gives zero.
    value = lead + exponent >= 0 ? std::numeric_limits<double>::infinity() : 0.0;
  } else if (ec != std::errc() || ptr != text.data() + text.size()) {
    return std::nullopt;
  }
  return sign * value;
}

}  // namespace vk::lp
