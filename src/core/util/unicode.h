#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace vk::util {

/// The replacement character, the value of an ill-formed UTF-8 sequence.
inline constexpr char32_t kReplacementChar = U'\uFFFD';

/// Whether every byte is below 0x80. Eight bytes at a step and no early exit, so that a long
/// run costs little.
inline bool is_ascii(std::string_view text) noexcept {
  const char* p = text.data();
  const std::size_t n = text.size();
  std::uint64_t high = 0;
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    std::uint64_t word;
    std::memcpy(&word, p + i, 8);
    high |= word;
  }
  for (; i < n; ++i) high |= static_cast<unsigned char>(p[i]);
  return (high & 0x8080808080808080u) == 0;
}

/// Whether text is strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF, no
/// cut-off sequence. Linear, up to 32 ASCII bytes at a step.
bool valid_utf8(std::string_view text) noexcept;

/// Decodes the code point at text[pos] and moves pos past it. An ill-formed sequence gives
/// kReplacementChar and moves over its longest valid-looking start (at least one byte), so no
/// byte past the end is read. Requires pos < text.size().
char32_t next_code_point(std::string_view text, std::size_t& pos) noexcept;

/// Every code point of text, ill-formed sequences as kReplacementChar.
std::u32string decode_utf8(std::string_view text);

/// The number of code points of text, as decode_utf8 counts them. Linear; no allocation.
std::size_t code_point_count(std::string_view text) noexcept;

/// Appends the UTF-8 bytes of c; a surrogate or a value above U+10FFFF as kReplacementChar.
void append_utf8(std::string& out, char32_t c);

/// Whether c has the Unicode property Alphabetic.
bool is_alphabetic(char32_t c) noexcept;

/// Whether c is a Unicode number: general category Nd, Nl or No.
bool is_numeric(char32_t c) noexcept;

/// Whether c has the Unicode property White_Space.
bool is_white_space(char32_t c) noexcept;

/// text with every maximal run of White_Space code points replaced by replacement; all other
/// bytes, ill-formed ones included, are kept as they are.
std::string collapse_whitespace(std::string_view text, std::string_view replacement);

/// text without the White_Space code points at both ends.
std::string_view trim_white_space(std::string_view text) noexcept;

/// The non-empty pieces of text between runs of White_Space, in order.
std::vector<std::string_view> split_white_space(std::string_view text);

/// Full Unicode upper-casing, independent of any locale ("ß" gives "SS"); ill-formed bytes
/// pass through unchanged.
std::string to_upper(std::string_view text);

/// Full Unicode lower-casing, independent of any locale; ill-formed bytes pass through.
std::string to_lower(std::string_view text);

/// The longest prefix of text of at most max_bytes bytes that ends between code points, so
/// that a cut never splits a character.
std::string_view cut_bytes_on_char_boundary(std::string_view text, std::size_t max_bytes) noexcept;

}  // namespace vk::util
