#pragma once

// Calendar text of clock instants, in UTC, without any locale or time-zone database.

#include <cstdint>
#include <optional>
#include <string>

namespace vk::text {

/// A UTC calendar date and time of day in the proleptic Gregorian calendar.
struct CivilTime {
  std::int64_t year = 1970;
  unsigned month = 1;  // 1..12
  unsigned day = 1;    // 1..31
  unsigned hour = 0;
  unsigned minute = 0;
  unsigned second = 0;
  std::uint32_t nanosecond = 0;
};

/// The civil date of a day count from 1970-01-01 (negative before it). Exact for any int32
/// range of years; O(1).
CivilTime civil_from_days(std::int64_t days) noexcept;

/// The date and time of `seconds` (floor) plus `nanos` (0..999999999) after 1970-01-01T00:00:00Z.
CivilTime civil_from_unix(std::int64_t seconds, std::uint32_t nanos) noexcept;

/// RFC 3339 text with offset zero, "2026-12-13T21:41:38.25Z": nine fraction digits with the
/// trailing zeros removed, no fraction on a whole second. Nothing when the year lies outside
/// 0..9999 or nanos exceeds 999999999.
std::optional<std::string> instant_text(std::int64_t seconds, std::uint32_t nanos);

}  // namespace vk::text
