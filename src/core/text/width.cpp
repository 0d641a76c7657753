/*
 * Measures, pads, cuts and rewrites UTF-8 text for aligned output. Two measures exist side by
 * side: code points, which the padding helpers use, and terminal columns, which add up a
 * per-character width taken from ICU's character properties. Text padded here therefore lines up
 * on screen only if its characters are one column wide each.
 */
#include "text/width.h"

#include <unicode/uchar.h>

#include "util/unicode.h"

namespace vk::text {

namespace {

std::size_t code_point_width(char32_t c) {
  if (c == 0) return 0;
  auto cat = static_cast<UCharCategory>(u_charType(static_cast<UChar32>(c)));
  if (cat == U_NON_SPACING_MARK || cat == U_ENCLOSING_MARK || cat == U_FORMAT_CHAR ||
      cat == U_CONTROL_CHAR) {
    return 0;
  }
  // Hangul medial vowels and final consonants join the preceding syllable.
  if (c >= 0x1160 && c <= 0x11FF) return 0;
  // Only the wide and fullwidth classes take two columns; ambiguous characters count as one.
  int eaw = u_getIntPropertyValue(static_cast<UChar32>(c), UCHAR_EAST_ASIAN_WIDTH);
  return eaw == U_EA_WIDE || eaw == U_EA_FULLWIDTH ? 2 : 1;
}

}  // namespace

std::size_t char_width(std::string_view text) noexcept { return util::code_point_count(text); }

std::size_t display_width(std::string_view text) {
  std::size_t width = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    char32_t c = util::next_code_point(text, pos);
    std::size_t w = code_point_width(c);
    // An emoji presentation selector makes the character before it two columns wide.
    std::size_t look = pos;
    // Peeks through a copy of the position, so the selector is still read in the next round, where
    // it adds 0 as a non-spacing mark. U+2699 followed by U+FE0F thus gives 2 + 0 = 2. Characters
    // already 0 or 2 wide keep their width.
    if (look < text.size() && util::next_code_point(text, look) == U'\uFE0F' && w == 1) w = 2;
    width += w;
  }
  return width;
}

std::string_view cut_bytes(std::string_view text, std::size_t max_bytes) noexcept {
  return util::cut_bytes_on_char_boundary(text, max_bytes);
}

void append_right_aligned(std::string& out, std::string_view text, std::size_t width) {
  // The comparison guards the unsigned subtraction, which would wrap for a text wider than the
  // field. "ab" in width 5 gets three blanks.
  std::size_t w = char_width(text);
  if (w < width) out.append(width - w, ' ');
  out.append(text);
}

std::string right_aligned(std::string_view text, std::size_t width) {
  std::string out;
  append_right_aligned(out, text, width);
  return out;
}

std::string replace_all(std::string_view text, std::string_view from, std::string_view to) {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (true) {
    std::size_t hit = text.find(from, pos);
    // An empty pattern is found at every position without moving on, so it ends the loop and the
    // text comes back unchanged.
    if (hit == std::string_view::npos || from.empty()) break;
    out.append(text, pos, hit - pos);
    out.append(to);
    // Continues after the match, and the inserted text is not searched: "aaa" with "aa" replaced
    // by "b" gives "ba".
    pos = hit + from.size();
  }
  out.append(text, pos);
  return out;
}

}  // namespace vk::text
