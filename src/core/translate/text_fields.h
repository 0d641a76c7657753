#pragma once

// Checks shared by the LP and MPS readers (number fields and bytes no text of either holds)
// and by their writers (values that would not read back).

#include <cmath>
#include <limits>
#include <optional>
#include <string_view>

#include "model/types.h"
#include "util/number_text.h"

namespace vk::translate {

/// Throws Translation ("number out of the range of a double: {text}") when an infinite value
/// of the text came from digits, which overflowed, rather than from a word.
void check_overflow(std::string_view text);

/// The value of a number field: util::parse_decimal's, except that digits beyond the range of
/// a double are refused rather than read as an infinity (the words "inf", "infinity" and "nan"
/// keep their meaning). Nothing for a text that is no number. Throws as check_overflow. Inline:
/// the readers take one for every number of a text.
inline std::optional<double> read_number(std::string_view text) {
  const std::optional<double> value = util::parse_decimal(text);
  if (value && std::isinf(*value)) check_overflow(text);
  return value;
}

/// Whether a number text that read as zero has a nonzero digit before its exponent, so that its
/// value underflowed ("1e-400"); a subnormal ("1e-310") reads as itself.
bool underflowed(std::string_view text) noexcept;

/// Throws Translation ("number out of the range of a double: {text}") when the text underflowed.
void check_underflow(std::string_view text);

/// read_number of a text whose sign may stand apart from its digits: "- 3" is -3 and "+ 4" is
/// 4. One sign only: "- -1" is no number.
std::optional<double> read_signed_number(std::string_view text);

/// Bounds and right-hand sides of this magnitude or more are infinite, as other readers and
/// writers of both formats mean them ("UI BND x 1e30", "x <= 1e30").
inline constexpr double kInfiniteFrom = 1e20;

/// A bound or right-hand side as read: the infinity of its sign from kInfiniteFrom on.
inline double bound_value(double v) {
  if (v >= kInfiniteFrom) return std::numeric_limits<double>::infinity();
  if (v <= -kInfiniteFrom) return -std::numeric_limits<double>::infinity();
  return v;
}

/// The two sides of a bound; a ">=" right-hand side is a lower side, a "<=" one an upper side.
enum class BoundSide { Lower, Upper };

/// Throws Translation ("{what} of +infinity (1e20 or more), which no value reaches, in
/// {where()}", or of -infinity for an upper side) when v, a bound or right-hand side as
/// bound_value reads it, is the infinity its side never reaches: +inf below, -inf above. Such a
/// side leaves no point in the model, and a writer would write it back as a number.
template <class Where>
void check_reachable(double v, BoundSide side, std::string_view what, Where&& where) {
  const double never = side == BoundSide::Lower ? std::numeric_limits<double>::infinity()
                                                : -std::numeric_limits<double>::infinity();
  if (v == never) [[unlikely]] {
    throw_unreachable(side, what, where());
  }
}

/// The error of check_reachable.
[[noreturn]] void throw_unreachable(BoundSide side, std::string_view what, std::string_view where);

/// For the writers: whether v, a bound or right-hand side on `side`, would read back as the
/// infinity that side never reaches, which the readers refuse (check_reachable).
constexpr bool reads_unreachable(double v, BoundSide side) {
  return side == BoundSide::Lower ? v >= kInfiniteFrom : v <= -kInfiniteFrom;
}

/// Whether a side of the bounds reads_unreachable.
inline bool unwritable(const Bounds& b) {
  return (!b.lower.is_unbounded() && reads_unreachable(b.lower.value, BoundSide::Lower)) ||
         (!b.upper.is_unbounded() && reads_unreachable(b.upper.value, BoundSide::Upper));
}

/// Whether the right-hand side of a row of that comparator reads_unreachable: a ">=" one is a
/// lower side, a "<=" one an upper side, an "=" one neither.
inline bool unwritable(Comparator comparator, double rhs) {
  return (comparator == Comparator::Ge && reads_unreachable(rhs, BoundSide::Lower)) ||
         (comparator == Comparator::Le && reads_unreachable(rhs, BoundSide::Upper));
}

/// Throws Translation ("{format} files cannot contain the {what} {v} of {whose}: it reads back
/// as +infinity (1e20 or more), which no value reaches", or -infinity for an upper side), for
/// a value that reads_unreachable.
[[noreturn]] void throw_unwritable(BoundSide side, std::string_view format, std::string_view what,
                                   double v, std::string_view whose);

/// Throws Translation ("{format} text holds a NUL byte on line {n}") for text with a NUL byte:
/// no LP or MPS text has one, and a binary file read by mistake would read as names.
void check_no_nul(std::string_view text, std::string_view format);

}  // namespace vk::translate
