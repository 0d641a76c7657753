#pragma once

// Tokens of one LP expression: the objective or the left side of one constraint.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/name_table.h"

namespace vk::lp {

/// The reader's name table.
using util::NameTable;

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

/// One term of a plain sum: a number times a name, or a number alone (id kNoId).
struct LpTerm {
  /// The name's id, or Token::kNoId for a number alone.
  std::uint32_t id = Token::kNoId;
  /// The number, as the term's factors and sign multiply out.
  double k = 1.0;
};

/// The tokens of one expression text, in text order; blanks and tabs separate them. A number is
/// a run of digits and points, with an exponent when "e" or "E" follows with digits or a sign and
/// digits. A name starts with a letter and goes on with letters, digits and the characters
/// other writers put in names ("x_(1,_2)", "a.b"); a ")" only while a "(" of the name is open.
/// A name that runs straight into "[" holds it up to its "]" or a blank ("x[1,2]"), and "_" or "~"
/// followed by name characters starts a name ("__dummy", "~r_1"): no variable may hold such a
/// name, so the builder refuses it by name. A bracket group "[ ... ]" (after a blank or an
/// operator) becomes a parenthesised group, halved when "/ 2" follows. Groups do not nest: a
/// "(" or "[" inside a group, a ")" or "]" that closes none, and one never closed are refused
/// ("')' closes no '(' in line: {}", ...). A line feed is a blank
/// (the break between two lines of one expression). Outside a bracket group, a number or a name
/// followed by a number, or a name followed by a name, is refused: a term is a sign, a number
/// and a name ("2 x"), never two of them side by side. Throws Translation ("Unexpected
/// character: {}", "missing operator between '{}' and '{}' ... in line: {}", for a run of digits
/// and points that is no number "Invalid number '{}'", for one beyond a double, or a nonzero one
/// that reads as 0, "number out of the range of a double: {}"). Linear in the text.
std::vector<Token> tokenize(std::string_view text);

/// tokenize, with every name also added to the table (in the order met) and its id, in place of
/// its text, put in its token. When it throws, the table may lack the last names met before.
std::vector<Token> tokenize(std::string_view text, NameTable& names);

/// tokenize(text, names) appended to out; out is as it was when this throws. Context, when
/// given, is a text that holds text (the whole constraint, say), whose line a refusal quotes.
void tokenize_append(std::string_view text, NameTable& names, std::vector<Token>& out,
                     std::string_view context = {});

/// The names of plain sums on their way into a table, with the places of their terms: the
/// table's insert ring (util::DeferredInserts), each term taking its name's id when the name goes
/// in. Names go in in the order met. A queue may serve many sums in a row, flushed before
/// anything else adds a name to the table or reads a term's id.
template <class Terms, std::size_t Depth = 8>
class PlainSumNames {
 public:
  PlainSumNames(NameTable& names, Terms& terms) noexcept
      : ring_(names), table_(names), terms_(terms) {}
  /// Queues the name of the term at `at`; the oldest goes in first when the queue is full.
  [[gnu::always_inline]] void add(std::string_view name, std::size_t at) {
    ring_.add(name, at, SetId{terms_});
  }
  /// Every queued name in the table.
  void flush() { ring_.flush(SetId{terms_}); }
  /// Forgets the queued names of the terms at `at` and after (the newest ones).
  void drop_from(std::size_t at) noexcept {
    ring_.drop_newest_while([at](std::size_t item) { return item >= at; });
  }
  /// The terms the names are for.
  Terms& terms() noexcept { return terms_; }
  /// The table the names go into.
  NameTable& table() noexcept { return table_; }

 private:
  struct SetId {
    Terms& terms;
    void operator()(std::uint32_t id, std::size_t at) const { terms[at].id = id; }
  };
  util::DeferredInserts<std::size_t, Depth> ring_;
  NameTable& table_;
  Terms& terms_;
};

/// The terms of a text that is a plain sum of the common form (signs, numbers and names of
/// ASCII letters, digits and the other name characters but parentheses, between blanks),
/// appended to the queue's terms as the terms of tokenize(text, names) would read, their names
/// queued: true then. False for any other text (a group, a product, a power, a bracket, a byte
/// past ASCII, and every text tokenize refuses), the terms as they were and this text's names
/// not queued (those that went in already stay in the table, in the order met). Never throws
/// but Interrupted and bad_alloc.
template <class Terms>
bool read_plain_sum(std::string_view text, PlainSumNames<Terms>& names);

/// Where the plain road left a sum that goes on in the next text (the next line of a row, a
/// line feed between them as a blank): the term being formed and the last token.
struct PlainSumState {
  /// The name of the term being formed, when it has one.
  std::string_view name;
  /// The term being formed.
  LpTerm term;
  /// The last token: 0 a sign or none, 1 a number, 2 a name.
  unsigned char operand = 0;
  /// The term being formed has its name.
  bool named = false;
  /// No number or name since the last sign.
  bool fresh = true;
};

/// read_plain_sum's road over text from pos, in the state a text before it left: its terms
/// appended to the queue's terms, up to the text's end or to a byte that starts nothing on the
/// road (a comparator, a colon, a "*"), where pos is left. False when the text is no plain sum
/// there (two operands side by side, a bracket, a byte past ASCII, a number the tokenizer
/// refuses); the terms it appended are then the caller's to undo. The last term goes in with
/// finish_plain_terms. Never throws but Interrupted and bad_alloc.
template <class Terms>
bool read_plain_terms(std::string_view text, std::size_t& pos, PlainSumNames<Terms>& names,
                      PlainSumState& state);

/// The last term of a sum read by read_plain_terms appended, its name queued.
template <class Terms>
void finish_plain_terms(PlainSumNames<Terms>& names, PlainSumState& state);

/// The place after the ":" of a text that starts with a name of the plain road, blanks and ":"
/// ("c1: ...", "r_(1,2) :"), the name's size in name_size; 0 for any other text.
std::size_t plain_row_name(std::string_view text, std::size_t& name_size) noexcept;

/// Whether the text reads as one Name token of itself.
bool is_name_text(std::string_view text) noexcept;

}  // namespace vk::lp
