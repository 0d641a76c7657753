#include "util/number_text.h"

#include <charconv>
#include <cmath>
#include <system_error>

namespace vk::util {

std::string number_text(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v < 0 ? "-inf" : "inf";

  // The scientific form carries exactly the shortest round-trip digits; the fixed form of
  // the library would print the exact binary value of large numbers instead.
  char buf[32];
  const auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  if (res.ec != std::errc()) return "NaN";  // cannot happen: 32 bytes hold every double
  const char* p = buf;
  const char* end = res.ptr;

  std::string out;
  if (*p == '-') {
    out.push_back('-');
    ++p;
  }
  std::string digits;
  while (p != end && *p != 'e') {
    if (*p != '.') digits.push_back(*p);
    ++p;
  }
  int exp = 0;
  if (p != end) {  // "e+NN" or "e-NN"; from_chars takes no "+"
    ++p;
    const bool negative = *p == '-';
    std::from_chars(p + 1, end, exp);
    if (negative) exp = -exp;
  }
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();

  // digits d1 d2 ... dn stand for d1.d2...dn * 10^exp.
  const long n = static_cast<long>(digits.size());
  const long point = exp + 1;  // digits before the decimal point
  if (point <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-point), '0');
    out += digits;
  } else if (point >= n) {
    out += digits;
    out.append(static_cast<std::size_t>(point - n), '0');
  } else {
    out.append(digits, 0, static_cast<std::size_t>(point));
    out.push_back('.');
    out.append(digits, static_cast<std::size_t>(point), std::string::npos);
  }
  return out;
}

std::string value_text(double v) {
  if (v == 0.0) return "0";
  return number_text(v);
}

}  // namespace vk::util
