#pragma once

// Tokens of one LP expression: the objective or the left side of one constraint.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vk::lp {

/// Names in first-seen order, each once; a name's id is its place in that order. A name's text
/// stays where it is while the table lives, so views of it outlive later inserts.
class NameTable {
 public:
  /// The id of the name, added when new. Amortised O(length of the name).
  std::uint32_t insert(std::string_view name);
  /// The id of the name, if it is in the table.
  std::optional<std::uint32_t> find(std::string_view name) const;
  /// The text of a name by id.
  std::string_view name(std::uint32_t id) const { return names_[id]; }
  /// The names by id.
  const std::deque<std::string>& names() const { return names_; }
  /// The number of names.
  std::size_t size() const { return names_.size(); }
  /// Whether the table is empty.
  bool empty() const { return names_.empty(); }
  /// The names by id.
  auto begin() const { return names_.begin(); }
  auto end() const { return names_.end(); }

 private:
  // A slot holds a name's first eight bytes and its length, so that a short name is found
  // without reading its text (one cache line per look-up on big tables).
  struct Slot {
    std::uint64_t prefix = 0;
    std::uint32_t id = 0;   // id + 1, or 0 for an empty slot
    std::uint32_t tag = 0;  // the length, capped, and the hash's high bits
  };
  std::size_t slot_of(std::string_view name, std::uint64_t prefix, std::uint64_t hash) const;
  void grow();

  std::deque<std::string> names_;
  std::vector<std::uint64_t> hashes_;  // by id
  std::vector<Slot> slots_;
};

/// One token of an LP expression.
struct Token {
  /// The token kinds, in their fixed order.
  enum class Kind : unsigned char { Number, Name, Plus, Minus, Star, Caret, LParen, RParen };
  /// The value of a Number token.
  double number = 0.0;
  /// The text of a Name token, letter case kept, as a view into the tokenized text; empty when
  /// the token has an id (the name table holds the text).
  std::string_view name;
  /// The id of a Name token's text in the reader's name table, or kNoId.
  std::uint32_t id = kNoId;
  /// What the token is.
  Kind kind = Kind::Number;
  /// No id.
  static constexpr std::uint32_t kNoId = 0xFFFFFFFFu;

  /// A Number token.
  static Token of_number(double v) { return Token{v, {}, kNoId, Kind::Number}; }
  /// A Name token.
  static Token of_name(std::string_view text, std::uint32_t id = kNoId) {
    return Token{0.0, text, id, Kind::Name};
  }
  /// A token without payload.
  static Token of(Kind kind) { return Token{0.0, {}, kNoId, kind}; }
  /// Same kind and payload.
  friend bool operator==(const Token&, const Token&) = default;
};

/// The tokens of one expression text, in text order. A number is a run of digits and points,
/// with an exponent when "e" or "E" follows with digits or a sign and digits. A bracket group "[
/// ... ]" becomes a parenthesised group, halved when "/ 2" follows. Throws Translation ("Unexpected
/// character: {}", or for a run of digits and points that is no number "Invalid number '{}'").
/// Linear in the text; no recursion on nesting.
std::vector<Token> tokenize(std::string_view text);

/// tokenize, with every name also added to the table and its id, in place of its text, put in
/// its token.
std::vector<Token> tokenize(std::string_view text, NameTable& names);

/// tokenize(text, names) appended to out; out is as it was when this throws.
void tokenize_append(std::string_view text, NameTable& names, std::vector<Token>& out);

/// Whether the text reads as one Name token of itself.
bool is_name_text(std::string_view text) noexcept;

}  // namespace vk::lp
