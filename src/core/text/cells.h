#pragma once

// The cells of the solution tables: one value as a short text aimed at a target width.
// Target widths are capped at kMaxCellWidth, the widest a cell is ever padded to.

#include <cstdint>
#include <string>

namespace vk::text {

/// The widest target width a cell honours; wider targets are treated as this one.
inline constexpr std::uint64_t kMaxCellWidth = 65535;

/// Least widths of value columns by kind.
inline constexpr std::size_t kMinWidthBinary = 1;
inline constexpr std::size_t kMinWidthSpin = 2;
inline constexpr std::size_t kMinWidthInteger = 2;
inline constexpr std::size_t kMinWidthReal = 4;

/// "1" when the value is not 0, else "0", right-aligned in `width`.
std::string fmt_binary_cell(double value, std::uint64_t width);

/// "1" when the value is +1, else "-1", right-aligned in `width`.
std::string fmt_spin_cell(double value, std::uint64_t width);

/// The decimal text when it fits in `width`, else the exponent form ("1.23456e5")
/// right-aligned in `width` (and possibly wider).
std::string fmt_int_cell(std::int64_t value, std::uint64_t width);

/// As fmt_int_cell, for a sample count.
std::string fmt_count_cell(std::uint64_t value, std::uint64_t width);

/// A real value in fixed notation filling `width` (trailing zeros trimmed to one after the
/// point), or in exponent form with width-4 digits when the integral part leaves no room.
std::string fmt_real_cell(double value, std::uint64_t width);

/// Raw energies and objective values: the same text as fmt_real_cell.
std::string fmt_energy_cell(double value, std::uint64_t width);

/// The value rounded to `decimals` places (half to even) in fixed notation; "NaN", "inf",
/// "-inf" for the special values.
std::string fixed_text(double value, std::size_t decimals);

/// The value in exponent form with `decimals` digits after the point and a plain signed
/// exponent ("1.2e3", "-5.0e-7", "1e3"); "NaN", "inf", "-inf" for the special values.
std::string exponent_text(double value, std::size_t decimals);

}  // namespace vk::text
