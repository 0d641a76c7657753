/*
 * Turns one value into the text of a table cell. Whole numbers and reals try plain decimal
 * notation first and switch to exponent form when that would be too wide. The width is a target
 * and not a limit: text is never cut to fit, so an exponent form can stick out. NaN and the
 * infinities are caught before number formatting and keep their fixed names.
 */
#include "text/cells.h"

#include <charconv>
#include <cmath>
#include <system_error>

#include "error/fault.h"
#include "text/width.h"

namespace vk::text {
namespace {

// The comparison is made in 64 bits before narrowing, so a huge width cannot wrap around, and it
// bounds the padding a cell can ask for.
std::size_t cap(std::uint64_t width) noexcept {
  return static_cast<std::size_t>(width < kMaxCellWidth ? width : kMaxCellWidth);
}

// Null means the value is finite and must be formatted as a number.
const char* special_text(double value) noexcept {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  return nullptr;
}

std::string to_chars_text(double value, std::chars_format format, std::size_t decimals) {
  // Enough for 309 integral digits, sign, point, exponent and the decimals.
  std::string buf(decimals + 340, '\0');
  auto res =
      std::to_chars(buf.data(), buf.data() + buf.size(), value, format, static_cast<int>(decimals));
  if (res.ec != std::errc{}) fault("number text did not fit its buffer");
  buf.resize(static_cast<std::size_t>(res.ptr - buf.data()));
  return buf;
}

// Exponent form of a decimal digit string: all significant digits, trailing zeros dropped.
std::string integer_exponent_text(bool negative, const std::string& digits) {
  std::string out = negative ? "-" : "";
  out += digits[0];
  // For 1234500 the last nonzero digit is at index 4, so digits 1 to 4 follow the point and the
  // result is 1.2345e6. For 1000 it is at index 0, no point is written, and the result is 1e3.
  std::size_t last = digits.find_last_not_of('0');
  if (last != std::string::npos && last > 0) {
    out += '.';
    out.append(digits, 1, last);
  }
  out += 'e';
  out += std::to_string(digits.size() - 1);
  return out;
}

std::string whole_number_cell(bool negative, std::uint64_t magnitude, std::uint64_t width) {
  std::size_t b = cap(width);
  std::string digits = std::to_string(magnitude);
  // The sign takes a column too: -12345 needs 6, so at width 5 it becomes -1.2345e4. A number that
  // fits is returned without padding.
  std::size_t plain = digits.size() + (negative ? 1 : 0);
  if (plain <= b) return negative ? "-" + digits : digits;
  return right_aligned(integer_exponent_text(negative, digits), b);
}

}  // namespace

std::string fixed_text(double value, std::size_t decimals) {
  if (const char* s = special_text(value)) return s;
  return to_chars_text(value, std::chars_format::fixed, decimals);
}

std::string exponent_text(double value, std::size_t decimals) {
  if (const char* s = special_text(value)) return s;
  std::string sci = to_chars_text(value, std::chars_format::scientific, decimals);
  std::size_t e = sci.find('e');
  if (e == std::string::npos) fault("exponent text without an exponent");
  std::string out = sci.substr(0, e + 1);
  std::size_t i = e + 1;
  // The library writes a signed exponent of at least two digits. Dropping the plus and the leading
  // zeros turns 1.2e+03 into 1.2e3 and 5.0e-07 into 5.0e-7; the last digit stays, so e+00 becomes
  // e0.
  if (i < sci.size() && (sci[i] == '+' || sci[i] == '-')) {
    if (sci[i] == '-') out += '-';
    ++i;
  }
  while (i + 1 < sci.size() && sci[i] == '0') ++i;
  out.append(sci, i);
  return out;
}

std::string fmt_binary_cell(double value, std::uint64_t width) {
  // Negative zero compares equal to 0 and shows as 0, while NaN shows as 1.
  return right_aligned(value != 0.0 ? "1" : "0", cap(width));
}

std::string fmt_spin_cell(double value, std::uint64_t width) {
  return right_aligned(value == 1.0 ? "1" : "-1", cap(width));
}

std::string fmt_int_cell(std::int64_t value, std::uint64_t width) {
  bool negative = value < 0;
  // Negate in unsigned arithmetic so the least value keeps its magnitude.
  std::uint64_t magnitude =
      negative ? ~static_cast<std::uint64_t>(value) + 1 : static_cast<std::uint64_t>(value);
  return whole_number_cell(negative, magnitude, width);
}

std::string fmt_count_cell(std::uint64_t value, std::uint64_t width) {
  return whole_number_cell(false, value, width);
}

std::string fmt_real_cell(double value, std::uint64_t width) {
  std::size_t b = cap(width);
  std::size_t f = char_width(fixed_text(value, 0));
  // Testing b >= 2 first keeps the unsigned b - 2 from wrapping. The point and at least one
  // decimal must fit beside the integral part: 3.14159 at width 6 has f = 1, gets 4 decimals and
  // becomes 3.1416.
  if (b >= 2 && f <= b - 2) {
    std::string cell = right_aligned(fixed_text(value, b - f - 1), b);
    if (cell.find('.') != std::string::npos && cell.find('e') == std::string::npos) {
      std::size_t end = cell.size();
      while (end > 1 && cell[end - 1] == '0' && cell[end - 2] != '.') --end;
      cell.resize(end);
    }
    return cell;
  }
  // A leading digit, the point, the e and a one-digit exponent take 4 columns, the rest go to
  // decimals: 123456 at width 6 gives 1.23e5. Signs and longer exponents widen the text.
  return right_aligned(exponent_text(value, b >= 4 ? b - 4 : 0), b);
}

std::string fmt_energy_cell(double value, std::uint64_t width) {
  return fmt_real_cell(value, width);
}

}  // namespace vk::text
