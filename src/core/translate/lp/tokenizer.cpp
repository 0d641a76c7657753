// Tokens of one LP expression (the objective, a constraint's left side): numbers, names, signs,
// "*", "^" and groups; and read_plain_sum, the road of the plain sums (signs, numbers, names)
// that most rows are, which gives the terms the tokens would give without making them. A text
// that road cannot read falls back to the tokenizer, which reads or refuses it. Brackets do not
// nest: "(" groups up to the first ")", "[" up to its "]", and a bracket that opens inside a
// group or closes nothing is refused with its line.

#include "translate/lp/tokenizer.h"

#include <array>
#include <bit>
#include <cmath>
#include <cstddef>
#include <optional>
#include <string>

#include "error/error.h"
#include "error/interrupt.h"
#include "translate/lp/decimal.h"
#include "translate/lp/scans.h"
#include "translate/text_fields.h"
#include "util/number_text.h"
#include "util/unicode.h"

namespace vk::lp {

namespace {

bool is_ascii_digit(char32_t c) { return c >= U'0' && c <= U'9'; }

bool starts_name(char32_t c) {
  return (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z') || util::is_alphabetic(c);
}

bool continues_name(char32_t c) { return c == U'_' || starts_name(c) || util::is_numeric(c); }

// The ASCII bytes that go on with a name once it has begun: letters, digits and what other LP
// writers put in names ("x_(1,_2)", "a.b"). ")" goes on only while a "(" of the name is open,
// so that "(a + b) c" stays a group; brackets delimit quadratic terms and are never in names.
constexpr auto kNameBytes = [] {
  std::array<bool, 128> t{};
  for (int c = 'a'; c <= 'z'; ++c) t[static_cast<std::size_t>(c)] = true;
  for (int c = 'A'; c <= 'Z'; ++c) t[static_cast<std::size_t>(c)] = true;
  for (int c = '0'; c <= '9'; ++c) t[static_cast<std::size_t>(c)] = true;
  for (const char c : std::string_view("_(,.!\"#$%&/;?@'`{}|~"))
    t[static_cast<std::size_t>(c)] = true;
  return t;
}();

// The end of the name whose first character ends at pos: the first byte at or after pos, before
// limit, that does not go on with it. Inlined: the tokenizer's loop spends most of its time here.
[[gnu::always_inline]] inline std::size_t name_end(std::string_view text, std::size_t pos,
                                                   std::size_t limit) {
  std::size_t open = 0;  // the name's "(" not yet closed
  while (pos < limit) {
    const auto b = static_cast<unsigned char>(text[pos]);
    if (b < 0x80) {
      if (b == ')') {
        if (open == 0) break;
        --open;
      } else if (!kNameBytes[b]) {
        break;
      } else if (b == '(') {
        ++open;
      }
      ++pos;
      continue;
    }
    std::size_t next = pos;
    if (!continues_name(util::next_code_point(text, next))) break;
    pos = next;
  }
  return pos;
}

// The end of a name that runs straight into "[" ("x[1,2]", as modelling tools name indexed
// variables): each "[" up to its "]" and what goes on with the name after it belong to the
// name, which no variable may then hold, so that the builder refuses it by name rather than
// reading a product. A blank before the "]" ends the name there, so that no scan passes the
// name's own text.
[[gnu::noinline]] std::size_t bracketed_name_end(std::string_view text, std::size_t pos,
                                                 std::size_t limit) {
  while (pos < limit && text[pos] == '[') {
    const std::size_t stop = text.substr(0, limit).find_first_of("] \t\n", pos);
    if (stop == std::string_view::npos) return limit;
    if (text[stop] != ']') return stop;
    pos = name_end(text, stop + 1, limit);
  }
  return pos;
}

// The "]" that closes a bracket group whose inner text starts at pos, or npos: the first one
// that closes no name's own "[".
[[gnu::noinline]] std::size_t group_close(std::string_view text, std::size_t pos) {
  const std::size_t first = text.find(']', pos);
  if (first == std::string_view::npos) return first;
  // Most groups hold no "[": the first "]" closes them.
  if (text.substr(pos, first - pos).find('[') == std::string_view::npos) return first;
  while (pos < text.size()) {
    const auto lead = static_cast<unsigned char>(text[pos]);
    if (lead == ']') return pos;
    std::size_t next = pos;
    const char32_t c = lead < 0x80 ? (++next, lead) : util::next_code_point(text, next);
    if (starts_name(c)) {
      next = bracketed_name_end(text, name_end(text, next, text.size()), text.size());
    }
    pos = next;
  }
  return std::string_view::npos;
}

using err::translation;

// A run of digits and points: a decimal number with at most one point and at least one digit.
double run_value(std::string_view run) {
  if (const std::optional<double> v = translate::read_number(run)) {
    // A nonzero number read as 0 would drop its term without a word.
    if (*v == 0.0) translate::check_underflow(run);
    return *v;
  }
  throw translation("Invalid number '" + std::string(run) + "'");
}

bool is_white_at(std::string_view text, std::size_t pos, std::size_t& next) {
  next = pos;
  return util::is_white_space(util::next_code_point(text, next));
}

std::size_t skip_white(std::string_view text, std::size_t pos) {
  std::size_t next = pos;
  while (pos < text.size() && is_white_at(text, pos, next)) pos = next;
  return pos;
}

}  // namespace

bool is_name_text(std::string_view text) noexcept {
  std::size_t pos = 0;
  if (text.empty() || !starts_name(util::next_code_point(text, pos))) return false;
  return name_end(text, pos, text.size()) == text.size();
}

namespace {

// The bracket group a "[" opens: where its inner text ends, where reading resumes after it,
// whether "/ 2" after it halves it, and whether a "]" closes it.
struct GroupSpan {
  std::size_t end = 0;
  std::size_t resume = 0;
  bool halved = false;
  bool closed = true;
};

// The group whose inner text starts at pos; without its "]" it runs to the end of the text.
[[gnu::noinline]] GroupSpan group_span(std::string_view text, std::size_t pos) {
  const std::size_t close = group_close(text, pos);
  if (close == std::string_view::npos) return {text.size(), text.size(), false, false};
  std::size_t p = skip_white(text, close + 1);
  if (p < text.size() && text[p] == '/') {
    p = skip_white(text, p + 1);
    if (p < text.size() && text[p] == '2') return {close, p + 1, true, true};
  }
  return {close, close + 1, false, true};
}

// The end of the run of digits and points that goes on at pos. An exponent joins the run when
// digits, or a sign and digits, follow the "e": "2e5" is a number, while "2 e5" and "2ex" are
// a number and a name.
inline std::size_t number_end(std::string_view text, std::size_t pos, std::size_t limit) {
  while (pos < limit && (text[pos] == '.' || is_ascii_digit(text[pos]))) ++pos;
  if (pos < limit && (text[pos] == 'e' || text[pos] == 'E')) {
    std::size_t p = pos + 1;
    if (p < limit && (text[p] == '+' || text[p] == '-')) ++p;
    if (p < limit && is_ascii_digit(text[p])) {
      while (p < limit && is_ascii_digit(text[p])) ++p;
      pos = p;
    }
  }
  return pos;
}

// The line of context around the text at `at`, cut to a readable length around it.
std::string line_around(std::string_view context, const char* at) {
  const auto offset = static_cast<std::size_t>(at - context.data());
  const std::size_t before = context.substr(0, offset).rfind('\n');
  std::size_t begin = before == std::string_view::npos ? 0 : before + 1;
  std::size_t end = std::min(context.find('\n', offset), context.size());
  constexpr std::size_t kSide = 80;
  const bool cut_front = offset > begin + kSide;
  const bool cut_back = end > offset + kSide;
  if (cut_front) begin = offset - kSide;
  if (cut_back) end = offset + kSide;
  // Whole characters only.
  const auto continuation = [&](std::size_t k) {
    return k < context.size() && (static_cast<unsigned char>(context[k]) & 0xC0) == 0x80;
  };
  while (begin < offset && continuation(begin)) ++begin;
  while (end > offset && continuation(end)) --end;
  std::string line(util::trim_white_space(context.substr(begin, end - begin)));
  return (cut_front ? "..." : "") + line + (cut_back ? "..." : "");
}

// Two factors side by side outside a group: a forgotten "+" between two terms, on one line or
// at a line break, would otherwise multiply them.
[[noreturn, gnu::noinline]] void missing_operator(std::string_view context, std::string_view first,
                                                  std::string_view second) {
  const std::string_view between(
      first.data() + first.size(),
      static_cast<std::size_t>(second.data() - first.data()) - first.size());
  const bool same_line = between.find('\n') == std::string_view::npos;
  const auto shown = [](std::string_view token) {
    const std::string_view cut = util::cut_bytes_on_char_boundary(token, 60);
    return "'" + std::string(cut) + (cut.size() < token.size() ? "...'" : "'");
  };
  throw translation("missing operator between " + shown(first) +
                    (same_line ? "" : " at the end of a line") + " and " + shown(second) +
                    (same_line ? "" : " at the start of the next") +
                    " (terms are joined by + or -, and products stand inside [ ]) in line: " +
                    line_around(context, second.data()));
}

// A bracket that opens or closes nothing. The builder's groups do not nest (the first ")" closes
// every group open), so a "(" inside a group would be closed early and read as another sum.
[[noreturn, gnu::noinline]] void bracket_error(std::string_view context, const char* at,
                                               std::string_view what) {
  throw translation(std::string(what) + " in line: " + line_around(context, at));
}

[[noreturn, gnu::noinline]] void unexpected_character(char32_t c) {
  std::string shown;
  util::append_utf8(shown, c);
  throw translation("Unexpected character: " + shown);
}

// Name tokens into the list; with a table, each name's id reaches its token once the name is
// in the table, a few names later.
class NameTokens {
 public:
  NameTokens(NameTable* names, std::vector<Token>& out) : out_(out) {
    if (names != nullptr) deferred_.emplace(*names);
  }
  void push(std::string_view name) {
    if (deferred_) {
      deferred_->add(name, out_.size(), SetId{out_});
      out_.push_back(Token::of_name({}, 0));
    } else {
      out_.push_back(Token::of_name(name));
    }
  }
  void flush() {
    if (deferred_) deferred_->flush(SetId{out_});
  }

 private:
  struct SetId {
    std::vector<Token>& out;
    void operator()(std::uint32_t id, std::size_t at) const { out[at].id = id; }
  };
  std::vector<Token>& out_;
  std::optional<util::DeferredInserts<std::size_t>> deferred_;
};

// The tokens of text, appended to out. Context holds text: a refusal quotes its line from it.
void tokenize_into(std::string_view text, std::string_view context, NameTable* names,
                   std::vector<Token>& out) {
  using Kind = Token::Kind;
  NameTokens name_tokens(names, out);
  // The last token when it is a number or a name outside a group, which another factor may not
  // follow without an operator: 0 none, 1 a number, 2 a name; and its text.
  unsigned char operand = 0;
  std::string_view operand_text;
  // The open bracket group, if any, and the open "(", if any: neither nests.
  bool in_group = false;
  GroupSpan group;
  const char* open_paren = nullptr;
  std::size_t pos = 0;
  JobTick poll;
  for (;;) {
    poll.tick();
    const std::size_t limit = in_group ? group.end : text.size();
    if (pos >= limit) {
      if (open_paren != nullptr) bracket_error(context, open_paren, "'(' is never closed");
      if (!in_group) break;
      out.push_back(Token::of(Kind::RParen));
      if (group.halved) out.push_back(Token::of(Kind::RParen));
      in_group = false;
      pos = group.resume;
      continue;
    }
    const std::size_t start = pos;
    const auto lead = static_cast<unsigned char>(text[pos]);
    const char32_t c = lead < 0x80 ? (++pos, lead) : util::next_code_point(text, pos);
    Kind kind;
    switch (c) {
      case U' ':
      case U'\t':  // tabs are blanks, as other writers use them
      case U'\n':  // the break between two lines of one expression
        continue;
      case U'(':
        if (open_paren != nullptr || in_group) {
          bracket_error(context, text.data() + start,
                        in_group ? "'(' inside a group [ ... ] (groups do not nest)"
                                 : "'(' inside a group ( ... ) (groups do not nest)");
        }
        open_paren = text.data() + start;
        kind = Kind::LParen;
        break;
      case U')':
        if (open_paren == nullptr) bracket_error(context, text.data() + start, "')' closes no '('");
        open_paren = nullptr;
        kind = Kind::RParen;
        break;
      case U']':  // never inside a group: its inner text stops before the "]"
        bracket_error(context, text.data() + start, "']' closes no '['");
      case U'*':
        kind = Kind::Star;
        break;
      case U'+':
        kind = Kind::Plus;
        break;
      case U'-':
        kind = Kind::Minus;
        break;
      case U'^':
        kind = Kind::Caret;
        break;
      case U'[':
        if (in_group || open_paren != nullptr) {
          bracket_error(context, text.data() + start,
                        in_group ? "'[' inside a group [ ... ] (groups do not nest)"
                                 : "'[' inside a group ( ... ) (groups do not nest)");
        }
        group = group_span(text, pos);
        if (!group.closed) bracket_error(context, text.data() + start, "'[' is never closed");
        out.push_back(Token::of(Kind::LParen));
        operand = 0;
        in_group = true;
        if (group.halved) {
          out.push_back(Token::of_number(0.5));
          out.push_back(Token::of(Kind::Star));
          out.push_back(Token::of(Kind::LParen));
        }
        continue;
      default:
        if (c == U'.' || is_ascii_digit(c)) {
          pos = number_end(text, pos, limit);
          const std::string_view run = text.substr(start, pos - start);
          const double value = run_value(run);
          if (operand != 0) missing_operator(context, operand_text, run);
          out.push_back(Token::of_number(value));
          operand = in_group ? 0 : 1;
          operand_text = run;
          continue;
        }
        if (starts_name(c)) {
          pos = name_end(text, pos, limit);
          if (pos < limit && text[pos] == '[') pos = bracketed_name_end(text, pos, limit);
        } else if ((c == U'_' || c == U'~') && pos < limit && name_end(text, pos, limit) != pos) {
          // A name as other writers start them ("~r_1" for a ranged row's helper column,
          // "__dummy" for an empty objective) is one name, which the builder refuses by name.
          pos = name_end(text, pos, limit);
        } else {
          unexpected_character(c);
        }
        const std::string_view name = text.substr(start, pos - start);
        if (operand == 2) missing_operator(context, operand_text, name);
        name_tokens.push(name);
        operand = in_group ? 0 : 2;
        operand_text = name;
        continue;
    }
    out.push_back(Token::of(kind));
    operand = 0;
  }
  name_tokens.flush();
}

}  // namespace

namespace {

// What a byte starts on the plain path.
enum PlainStart : unsigned char { kOtherByte, kBlankByte, kSignByte, kNumberByte, kLetterByte };
constexpr auto kPlainStarts = [] {
  std::array<unsigned char, 256> t{};
  for (const char c : std::string_view(" \t\n")) t[static_cast<unsigned char>(c)] = kBlankByte;
  t['+'] = t['-'] = kSignByte;
  t['.'] = kNumberByte;
  for (int c = '0'; c <= '9'; ++c) t[static_cast<std::size_t>(c)] = kNumberByte;
  for (int c = 'a'; c <= 'z'; ++c) t[static_cast<std::size_t>(c)] = kLetterByte;
  for (int c = 'A'; c <= 'Z'; ++c) t[static_cast<std::size_t>(c)] = kLetterByte;
  return t;
}();

// A byte inside a name on the plain path: 0 ends it, 1 goes on with it, 2 is "(", 3 is ")"
// (which goes on only while a "(" of the name is open), as name_end takes them.
constexpr auto kPlainNameSteps = [] {
  std::array<unsigned char, 256> t{};
  for (std::size_t c = 0; c < 128; ++c) {
    if (kNameBytes[c]) t[c] = c == '(' ? 2 : 1;
  }
  t[')'] = 3;
  return t;
}();

// What a name's end byte means on the plain path: a byte past ASCII, an unmatched ")" or a "["
// makes the text no plain sum, a blank is passed with the name, and any other byte is read next.
constexpr unsigned char kNotPlainEnd = 2;
constexpr auto kPlainNameEnds = [] {
  std::array<unsigned char, 256> t{};
  for (std::size_t c = 0x80; c < 0x100; ++c) t[c] = kNotPlainEnd;
  t[')'] = t['['] = kNotPlainEnd;
  t[' '] = 1;
  return t;
}();

// The end of the name that goes on at pos on the plain path: the first byte that ends it, or a
// ")" with no "(" of the name open. Indexed names end at places a loop a byte could not
// foresee, so the vector unit's block masks find the candidates.
[[gnu::always_inline]] inline std::size_t plain_name_end(const char* p, std::size_t pos,
                                                         std::size_t n) {
  std::size_t open = 0;  // the name's "(" not yet closed
  return scan::scan_bytes(
      std::string_view(p, n), pos, [](const char* at) { return scan::name_stop_mask(at); }, nullptr,
      [](char c) { return kPlainNameSteps[static_cast<unsigned char>(c)] != 1; },
      [&](std::size_t k) {
        const char c = p[k];
        if (c == '(') {
          ++open;
          return false;
        }
        if (c == ')' && open != 0) {
          --open;
          return false;
        }
        return true;
      });
}

// The plain road from pos in state s, as read_plain_terms says; the state in locals, so that
// the loop keeps it in registers.
template <class Terms>
[[gnu::always_inline]] inline bool plain_terms_from(std::string_view text, std::size_t& at,
                                                    PlainSumNames<Terms>& names, PlainSumState& s) {
  // The tokens of such a text are signs, numbers and names, a name never next to a number or a
  // name after it and a number never next to another: what tokenize would refuse goes to it.
  // The terms form as the reader forms them from those tokens: a sign starts a term of
  // 0 + sign (a run of signs multiplies), a number multiplies it, a name makes it its term.
  Terms& out = names.terms();
  const char* const p = text.data();
  const std::size_t n = text.size();
  unsigned char operand = s.operand;
  bool named = s.named;
  bool fresh = s.fresh;
  LpTerm term = s.term;
  std::string_view name = s.name;
  const auto leave = [&](std::size_t pos, bool plain) {
    at = pos;
    s = PlainSumState{name, term, operand, named, fresh};
    return plain;
  };
  JobTick poll;
  std::size_t pos = at;
  while (pos < n) {
    const auto b = static_cast<unsigned char>(p[pos]);
    switch (kPlainStarts[b]) {
      case kBlankByte:
        ++pos;
        continue;
      case kSignByte: {
        // One tick a sign: between two signs a plain sum holds one number and one name at most.
        poll.tick();
        const double sign = b == '+' ? 1.0 : -1.0;
        ++pos;
        // The blank after a sign, as writers put one, is passed here rather than dispatched.
        if (pos < n && p[pos] == ' ') ++pos;
        operand = 0;
        if (fresh) {
          term.k = sign * term.k;
          continue;
        }
        if (named) names.add(name, out.size());
        out.push_back(LpTerm{Token::kNoId, term.k});
        named = false;
        term.k = 0.0 + sign;
        fresh = true;
        continue;
      }
      case kNumberByte: {
        if (operand != 0) return leave(pos, false);
        double v = 0.0;
        if (read_plain_decimal(p, pos, n, v)) {
          term.k = v * term.k;
          fresh = false;
          operand = 1;
          if (pos < n && p[pos] == ' ') ++pos;  // the blank after the number, passed here
          continue;
        }
        const std::size_t start = pos;
        pos = number_end(text, pos + 1, n);
        const std::string_view run = text.substr(start, pos - start);
        if (!util::read_short_decimal(run, v) && !read_long_decimal(run, v)) {
          // An infinity, from digits past a double's range, or a 0 of nonzero digits is the
          // tokenizer's to refuse.
          const std::optional<double> read = util::parse_decimal(run);
          if (!read || std::isinf(*read) || (*read == 0.0 && translate::underflowed(run))) {
            return leave(pos, false);
          }
          v = *read;
        }
        term.k = v * term.k;
        fresh = false;
        operand = 1;
        if (pos < n && p[pos] == ' ') ++pos;  // the blank after the number, passed here
        continue;
      }
      case kLetterByte: {
        if (operand == 2) return leave(pos, false);
        const std::size_t start = pos;
        // Indexed names ("x(2,1)", as glpsol writes them): a ")" goes on only while a "(" of
        // the name is open.
        pos = plain_name_end(p, pos + 1, n);
        name = std::string_view(p + start, pos - start);
        if (pos < n) {
          const unsigned char end = kPlainNameEnds[static_cast<unsigned char>(p[pos])];
          if (end == kNotPlainEnd) return leave(pos, false);
          pos += end;  // the blank after the name, passed here
        }
        named = true;
        fresh = false;
        operand = 2;
        continue;
      }
      default:
        return leave(pos, true);
    }
  }
  return leave(pos, true);
}

}  // namespace

template <class Terms>
bool read_plain_terms(std::string_view text, std::size_t& pos, PlainSumNames<Terms>& names,
                      PlainSumState& state) {
  return plain_terms_from(text, pos, names, state);
}

template <class Terms>
void finish_plain_terms(PlainSumNames<Terms>& names, PlainSumState& state) {
  if (state.fresh) return;
  Terms& out = names.terms();
  if (state.named) names.add(state.name, out.size());
  out.push_back(LpTerm{Token::kNoId, state.term.k});
}

template <class Terms>
bool read_plain_sum(std::string_view text, PlainSumNames<Terms>& names) {
  Terms& out = names.terms();
  const std::size_t size = out.size();
  PlainSumState state;
  std::size_t pos = 0;
  if (!plain_terms_from(text, pos, names, state) || pos != text.size()) {
    names.drop_from(size);
    out.resize(size);
    return false;
  }
  finish_plain_terms(names, state);
  return true;
}

std::size_t plain_row_name(std::string_view text, std::size_t& name_size) noexcept {
  const char* const p = text.data();
  const std::size_t n = text.size();
  if (n == 0 || kPlainStarts[static_cast<unsigned char>(p[0])] != kLetterByte) return 0;
  const std::size_t end = plain_name_end(p, 1, n);
  std::size_t at = end;
  while (at < n && (p[at] == ' ' || p[at] == '\t')) ++at;
  if (at == n || p[at] != ':') return 0;
  name_size = end;
  return at + 1;
}

template bool read_plain_sum(std::string_view, PlainSumNames<util::SharedVector<LpTerm>>&);
template bool read_plain_terms(std::string_view, std::size_t&,
                               PlainSumNames<util::SharedVector<LpTerm>>&, PlainSumState&);
template void finish_plain_terms(PlainSumNames<util::SharedVector<LpTerm>>&, PlainSumState&);

std::vector<Token> tokenize(std::string_view text) {
  std::vector<Token> out;
  tokenize_into(text, text, nullptr, out);
  return out;
}

std::vector<Token> tokenize(std::string_view text, NameTable& names) {
  std::vector<Token> out;
  tokenize_into(text, text, &names, out);
  return out;
}

void tokenize_append(std::string_view text, NameTable& names, std::vector<Token>& out,
                     std::string_view context) {
  const std::size_t size = out.size();
  try {
    tokenize_into(text, context.data() == nullptr ? text : context, &names, out);
  } catch (...) {
    out.resize(size);
    throw;
  }
}

}  // namespace vk::lp
