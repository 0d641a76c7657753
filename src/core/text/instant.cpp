/*
 * Turns seconds since the Unix epoch into a UTC date and time with integer arithmetic alone, then
 * into text. The seconds are split into whole days and a second of the day, and the day count is
 * resolved into year, month and day. Divisions of counts that may be negative round down, which
 * puts instants before 1970 on the right day.
 */
#include "text/instant.h"

namespace vk::text {
namespace {

constexpr std::int64_t kSecondsPerDay = 86400;

// Built-in division rounds toward zero, so -1 / 86400 is 0; with a remainder and differing signs
// the quotient is lowered by one, here to -1.
std::int64_t floor_div(std::int64_t a, std::int64_t b) noexcept {
  std::int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

void append_padded(std::string& out, std::uint64_t value, int digits) {
  char buf[24];
  int n = 0;
  // Digits come out lowest first and are written back in reverse. The loop runs at least once so
  // that 0 yields a digit; a value longer than the requested digits is not cut.
  do {
    buf[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  for (int i = n; i < digits; ++i) out += '0';
  while (n > 0) out += buf[--n];
}

}  // namespace

CivilTime civil_from_days(std::int64_t days) noexcept {
  // Count in 400-year eras from 0000-03-01, so that the leap day ends each year.
  std::int64_t z = days + 719468;
  std::int64_t era = floor_div(z, 146097);
  std::int64_t doe = z - era * 146097;                                       // [0, 146096]
  // The corrections take out leap days before dividing by 365. Day 1460, the leap day closing the
  // fourth year, gives 1459 / 365 = 3 and so stays in that year; uncorrected it would give 4.
  std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;  // [0, 399]
  std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);                // [0, 365]
  // Months count from March, where each run of five has 153 days. For 1970-01-01, doe is 135080,
  // yoe 369 and doy 306, so mp is 10: January, day 1.
  std::int64_t mp = (5 * doy + 2) / 153;                                     // [0, 11]
  CivilTime t;
  t.day = static_cast<unsigned>(doy - (153 * mp + 2) / 5 + 1);
  t.month = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
  // January and February close a March-based year, so they belong to the next calendar year.
  t.year = yoe + era * 400 + (t.month <= 2 ? 1 : 0);
  return t;
}

CivilTime civil_from_unix(std::int64_t seconds, std::uint32_t nanos) noexcept {
  // One second before the epoch gives day -1 and rest 86399, that is 1969-12-31 at 23:59:59.
  std::int64_t days = floor_div(seconds, kSecondsPerDay);
  std::int64_t rest = seconds - days * kSecondsPerDay;
  CivilTime t = civil_from_days(days);
  t.hour = static_cast<unsigned>(rest / 3600);
  t.minute = static_cast<unsigned>(rest % 3600 / 60);
  t.second = static_cast<unsigned>(rest % 60);
  t.nanosecond = nanos;
  return t;
}

std::optional<std::string> instant_text(std::int64_t seconds, std::uint32_t nanos) {
  if (nanos > 999'999'999u) return std::nullopt;
  // Outside this span the day count below could overflow; such years are refused anyway.
  constexpr std::int64_t kLimit = std::int64_t{400} * 146097 * kSecondsPerDay * 100;
  if (seconds > kLimit || seconds < -kLimit) return std::nullopt;
  CivilTime t = civil_from_unix(seconds, nanos);
  if (t.year < 0 || t.year > 9999) return std::nullopt;
  std::string out;
  out.reserve(30);
  append_padded(out, static_cast<std::uint64_t>(t.year), 4);
  out += '-';
  append_padded(out, t.month, 2);
  out += '-';
  append_padded(out, t.day, 2);
  out += 'T';
  append_padded(out, t.hour, 2);
  out += ':';
  append_padded(out, t.minute, 2);
  out += ':';
  append_padded(out, t.second, 2);
  if (nanos != 0) {
    std::string frac;
    // Padding must precede trimming: 250000000 becomes "25", but 5 becomes "000000005". As nanos
    // is not zero, a digit always remains.
    append_padded(frac, nanos, 9);
    frac.erase(frac.find_last_not_of('0') + 1);
    out += '.';
    out += frac;
  }
  out += 'Z';
  return out;
}

}  // namespace vk::text
