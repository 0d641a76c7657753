#pragma once

// Widths and cuts of UTF-8 text for fixed-width layouts. The tables count code points
// (char_width), the pass trees terminal columns (display_width); cuts count bytes but never
// split a character.

#include <cstddef>
#include <string>
#include <string_view>

namespace vk::text {

/// Number of code points of UTF-8 text (bytes that do not continue a character). O(n).
std::size_t char_width(std::string_view text) noexcept;

/// Terminal columns of UTF-8 text: East Asian wide and fullwidth characters two, combining
/// and zero-width ones none, a character followed by U+FE0F two. O(n).
std::size_t display_width(std::string_view text);

/// The longest prefix of at most `max_bytes` bytes that ends on a character boundary.
std::string_view cut_bytes(std::string_view text, std::size_t max_bytes) noexcept;

/// Appends the text with blanks on its left up to `width` code points (nothing when wider).
void append_right_aligned(std::string& out, std::string_view text, std::size_t width);

/// The text with blanks on its left up to `width` code points.
std::string right_aligned(std::string_view text, std::size_t width);

/// Every non-overlapping occurrence of `from` (non-empty), left to right, replaced by `to`.
std::string replace_all(std::string_view text, std::string_view from, std::string_view to);

}  // namespace vk::text
