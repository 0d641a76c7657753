#pragma once

// The options record that every printer receives, its selector and the parsers of the texts
// that the Python `print` method of a solution accepts.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vk::text {

/// How a printer renders: the two solution table layouts, or the plain form of str/repr.
enum class PrintSelector : std::uint8_t { Row = 0, Column = 1, Plain = 3 };

/// Where the four metadata lines or columns of a solution table go.
enum class MetadataPosition : std::uint8_t { Before = 0, After = 1, Hide = 2 };

/// The options of every printer; printers other than the solution table read only `layout`.
struct SolutionPrintOptions {
  std::uint64_t max_line_len = 0;
  std::uint64_t max_col_len = 0;
  std::uint64_t max_lines = 0;
  std::uint64_t max_var_name_len = 0;
  MetadataPosition show_metadata = MetadataPosition::Before;
  PrintSelector layout = PrintSelector::Plain;

  friend bool operator==(const SolutionPrintOptions&, const SolutionPrintOptions&) = default;
};

/// The record nested printers receive: `Plain`, every other field zero.
constexpr SolutionPrintOptions plain_options() noexcept { return SolutionPrintOptions{}; }

/// The fixed record behind str of a solution: 80, 5, 10, 10, After, Column.
constexpr SolutionPrintOptions str_table_options() noexcept {
  return SolutionPrintOptions{80, 5, 10, 10, MetadataPosition::After, PrintSelector::Column};
}

/// "row" gives Row, "column" Column (exact match); anything else nothing.
std::optional<PrintSelector> parse_layout(std::string_view text) noexcept;

/// The ValueError message for a rejected layout text.
std::string invalid_layout_message(std::string_view text);

/// "before", "after" or "hide" (exact match); anything else nothing.
std::optional<MetadataPosition> parse_metadata_position(std::string_view text) noexcept;

/// The ValueError message for a rejected metadata position text.
std::string invalid_metadata_position_message(std::string_view text);

}  // namespace vk::text
