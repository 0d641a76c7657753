#pragma once

// Tokens of one LP expression: the objective or the left side of one constraint.

#include <string>
#include <string_view>
#include <vector>

namespace vk::lp {

/// One token of an LP expression.
struct Token {
  /// The token kinds, in their fixed order.
  enum class Kind : unsigned char { Number, Name, Plus, Minus, Star, Caret, LParen, RParen };
  /// What the token is.
  Kind kind = Kind::Number;
  /// The value of a Number token.
  double number = 0.0;
  /// The text of a Name token, letter case kept.
  std::string name;

  /// A Number token.
  static Token of_number(double v) { return Token{Kind::Number, v, {}}; }
  /// A Name token.
  static Token of_name(std::string text) { return Token{Kind::Name, 0.0, std::move(text)}; }
  /// A token without payload.
  static Token of(Kind kind) { return Token{kind, 0.0, {}}; }
  /// Same kind and payload.
  friend bool operator==(const Token&, const Token&) = default;
};

/// The tokens of one expression text, in text order. A number is a run of digits and points,
/// with an exponent when "e" or "E" follows with digits or a sign and digits. A bracket group "[
/// ... ]" becomes a parenthesised group, halved when "/ 2" follows. Throws Translation ("Unexpected
/// character: {}", or for a run of digits and points that is no number "Invalid number '{}'").
/// Linear in the text; no recursion on nesting.
std::vector<Token> tokenize(std::string_view text);

/// Whether the text reads as one Name token of itself.
bool is_name_text(std::string_view text) noexcept;

}  // namespace vk::lp
