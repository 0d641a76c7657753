/*
 * Backs the number and NUL checks of the text readers and builds the messages of the bound errors.
 * The inline read_number asks check_overflow only about a value that came out infinite, so the
 * common path does no text inspection. The checks return quietly when the text passes, while the
 * two throw_ functions just put their message together and throw.
 */
#include "translate/text_fields.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "error/error.h"
#include "util/number_text.h"
#include "util/unicode.h"

namespace vk::translate {

// Looks only at the first character after one optional sign: "-1e999" has a digit there and
// throws, "-inf" has a letter and returns.
void check_overflow(std::string_view text) {
  const std::size_t at = !text.empty() && (text[0] == '+' || text[0] == '-') ? 1 : 0;
  if (at < text.size() && (text[at] == '.' || (text[at] >= '0' && text[at] <= '9'))) {
    throw err::translation("number out of the range of a double: " + std::string(text));
  }
}

// Meaningful only for text already read as zero, since "5" gives true as well. The scan stops at
// the exponent because its digits say nothing about the value: "0e5" is a true zero, while
// "0.001e-400" meets the 1 first.
bool underflowed(std::string_view text) noexcept {
  for (const char c : text) {
    if (c == 'e' || c == 'E') return false;
    if (c >= '1' && c <= '9') return true;
  }
  return false;
}

void check_underflow(std::string_view text) {
  if (underflowed(text)) {
    throw err::translation("number out of the range of a double: " + std::string(text));
  }
}

std::optional<double> read_signed_number(std::string_view text) {
  if (text.empty() || (text[0] != '+' && text[0] != '-')) return read_number(text);
  // Trimming that removes nothing leaves exactly one character fewer than the text, so "-3" goes
  // to read_number whole, while "- 3" goes on with "3".
  const std::string_view digits = util::trim_white_space(text.substr(1));
  if (digits.size() + 1 == text.size()) return read_number(text);  // the sign is attached
  // A second sign must be refused here, or "- -1" would hand "-1" on and come out as 1.
  if (digits.empty() || digits[0] == '+' || digits[0] == '-') return std::nullopt;
  const std::optional<double> value = read_number(digits);
  if (value && text[0] == '-') return -*value;
  return value;
}

void throw_unreachable(BoundSide side, std::string_view what, std::string_view where) {
  throw err::translation(std::string(what) +
                         (side == BoundSide::Lower ? " of +infinity (1e20 or more)"
                                                   : " of -infinity (-1e20 or less)") +
                         ", which no value reaches, in " + std::string(where));
}

void throw_unwritable(BoundSide side, std::string_view format, std::string_view what, double v,
                      std::string_view whose) {
  throw err::translation(std::string(format) + " files cannot contain the " + std::string(what) +
                         " " + util::number_text(v) + " of " + std::string(whose) +
                         (side == BoundSide::Lower
                              ? ": it reads back as +infinity (1e20 or more)"
                              : ": it reads back as -infinity (-1e20 or less)") +
                         ", which no value reaches");
}

void check_no_nul(std::string_view text, std::string_view format) {
  const void* nul = std::memchr(text.data(), '\0', text.size());
  if (nul == nullptr) return;
  const auto at = static_cast<std::size_t>(static_cast<const char*>(nul) - text.data());
  const auto line = std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(at), '\n');
  throw err::translation(std::string(format) + " text holds a NUL byte on line " +
                         std::to_string(line + 1));
}

}  // namespace vk::translate
