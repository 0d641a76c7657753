#include "util/number_text.h"

#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <system_error>

namespace vk::util {

void append_number_text(std::string& out, double v) {
  if (std::isnan(v)) {
    out += "NaN";
    return;
  }
  if (std::isinf(v)) {
    out += v < 0 ? "-inf" : "inf";
    return;
  }

  // The scientific form carries exactly the shortest round-trip digits; the fixed form of
  // the library would print the exact binary value of large numbers instead.
  char buf[32];
  const auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  if (res.ec != std::errc()) {  // cannot happen: 32 bytes hold every double
    out += "NaN";
    return;
  }
  const char* p = buf;
  const char* end = res.ptr;
  if (*p == '-') {
    out.push_back('-');
    ++p;
  }
  char digits[24];
  std::size_t n = 0;
  for (; p != end && *p != 'e'; ++p) {
    if (*p != '.') digits[n++] = *p;
  }
  int exp = 0;
  if (p != end) {  // "e+NN" or "e-NN"; from_chars takes no "+"
    ++p;
    const bool negative = *p == '-';
    std::from_chars(p + 1, end, exp);
    if (negative) exp = -exp;
  }
  while (n > 1 && digits[n - 1] == '0') --n;

  // digits d1 d2 ... dn stand for d1.d2...dn * 10^exp.
  const long count = static_cast<long>(n);
  const long point = exp + 1;  // digits before the decimal point
  if (point <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-point), '0');
    out.append(digits, n);
  } else if (point >= count) {
    out.append(digits, n);
    out.append(static_cast<std::size_t>(point - count), '0');
  } else {
    out.append(digits, static_cast<std::size_t>(point));
    out.push_back('.');
    out.append(digits + point, n - static_cast<std::size_t>(point));
  }
}

std::string number_text(double v) {
  std::string out;
  append_number_text(out, v);
  return out;
}

std::string value_text(double v) {
  if (v == 0.0) return "0";
  return number_text(v);
}

namespace {

bool is_digit(char c) noexcept { return c >= '0' && c <= '9'; }

bool equals_ignoring_case(std::string_view text, std::string_view lower_word) noexcept {
  if (text.size() != lower_word.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lower_word[i]) return false;
  }
  return true;
}

// Whether a decimal text that from_chars found out of range is large (its first non-zero
// digit times ten to the exponent is at least 1) rather than tiny. The text is well formed.
bool overflows(std::string_view body) noexcept {
  std::size_t i = 0;
  long long lead = 0;  // decimal position of the first non-zero digit: units 0, tenths -1
  bool nonzero = false;
  long long int_digits = 0;
  for (; i < body.size() && is_digit(body[i]); ++i, ++int_digits) {
    if (!nonzero && body[i] != '0') {
      nonzero = true;
      lead = -int_digits;
    }
  }
  if (nonzero) lead += int_digits - 1;
  if (i < body.size() && body[i] == '.') {
    long long frac_digits = 0;
    for (++i; i < body.size() && is_digit(body[i]); ++i) {
      ++frac_digits;
      if (!nonzero && body[i] != '0') {
        nonzero = true;
        lead = -frac_digits;
      }
    }
  }
  long long exponent = 0;
  if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
    ++i;
    bool negative = false;
    if (i < body.size() && (body[i] == '+' || body[i] == '-')) negative = body[i++] == '-';
    for (; i < body.size() && is_digit(body[i]); ++i) {
      if (exponent < 1'000'000'000) exponent = exponent * 10 + (body[i] - '0');
    }
    if (negative) exponent = -exponent;
  }
  return lead + exponent >= 0;
}

}  // namespace

std::optional<double> parse_decimal(std::string_view text) noexcept {
  bool negative = false;
  std::string_view body = text;
  if (!body.empty() && (body.front() == '+' || body.front() == '-')) {
    negative = body.front() == '-';
    body.remove_prefix(1);
  }
  if (body.empty()) return std::nullopt;
  const char first = body.front();
  if (!is_digit(first) && first != '.') {
    if (equals_ignoring_case(body, "inf") || equals_ignoring_case(body, "infinity")) {
      return negative ? -std::numeric_limits<double>::infinity()
                      : std::numeric_limits<double>::infinity();
    }
    if (equals_ignoring_case(body, "nan")) {
      return std::copysign(std::numeric_limits<double>::quiet_NaN(), negative ? -1.0 : 1.0);
    }
    return std::nullopt;
  }
  // With a digit or a point first, from_chars's decimal grammar is exactly ours: taking the
  // whole text is the check. It takes no second sign, no "nan(...)" here and no hex form.
  double value = 0.0;
  if (read_short_decimal(body, value)) return negative ? -value : value;
  const char* end = body.data() + body.size();
  const auto res = std::from_chars(body.data(), end, value, std::chars_format::general);
  if (res.ptr != end) return std::nullopt;
  if (res.ec == std::errc::result_out_of_range) {
    value = overflows(body) ? std::numeric_limits<double>::infinity() : 0.0;
  } else if (res.ec != std::errc()) {
    return std::nullopt;
  }
  return negative ? -value : value;
}

}  // namespace vk::util
