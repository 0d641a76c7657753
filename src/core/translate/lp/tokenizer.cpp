#include "translate/lp/tokenizer.h"

#include <array>
#include <cstddef>
#include <optional>
#include <string>

#include "error/error.h"
#include "error/interrupt.h"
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
  for (const char c : std::string_view("_(,.!\"#$%&/;?@'{}|~"))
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
    const std::size_t stop = text.substr(0, limit).find_first_of("] \t", pos);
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
  if (const std::optional<double> v = translate::read_number(run)) return *v;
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

void tokenize_into(std::string_view text, NameTable* names, std::vector<Token>& out) {
  using Kind = Token::Kind;
  // A name's id reaches its token once the name is in the table, a few names later.
  std::optional<util::DeferredInserts<std::size_t>> deferred;
  if (names != nullptr) deferred.emplace(*names);
  const auto set_id = [&out](std::uint32_t id, std::size_t at) { out[at].id = id; };
  const auto push_name = [&](std::string_view name) {
    if (deferred) {
      deferred->add(name, out.size(), set_id);
      out.push_back(Token::of_name({}, 0));
    } else {
      out.push_back(Token::of_name(name));
    }
  };
  // The open bracket group, if any: where its inner text ends, how many "[" inside it are
  // open (they do not nest: each runs to the group's end), whether it is halved and where
  // reading resumes after it.
  bool in_group = false;
  std::size_t group_end = 0;
  std::size_t nested = 0;
  bool halved = false;
  std::size_t resume = 0;
  std::size_t pos = 0;
  InterruptPoll poll;
  for (;;) {
    poll.tick();
    const std::size_t limit = in_group ? group_end : text.size();
    if (pos >= limit) {
      if (!in_group) break;
      out.insert(out.end(), nested + 1, Token::of(Kind::RParen));
      if (halved) out.push_back(Token::of(Kind::RParen));
      in_group = false;
      pos = resume;
      continue;
    }
    const std::size_t start = pos;
    const auto lead = static_cast<unsigned char>(text[pos]);
    const char32_t c = lead < 0x80 ? (++pos, lead) : util::next_code_point(text, pos);
    switch (c) {
      case U' ':
      case U'\t':  // tabs are blanks, as other writers use them
        continue;
      case U'(':
        out.push_back(Token::of(Kind::LParen));
        continue;
      case U')':
      case U']':  // never inside a group: its inner text stops before the "]"
        out.push_back(Token::of(Kind::RParen));
        continue;
      case U'*':
        out.push_back(Token::of(Kind::Star));
        continue;
      case U'+':
        out.push_back(Token::of(Kind::Plus));
        continue;
      case U'-':
        out.push_back(Token::of(Kind::Minus));
        continue;
      case U'^':
        out.push_back(Token::of(Kind::Caret));
        continue;
      case U'[': {
        out.push_back(Token::of(Kind::LParen));
        if (in_group) {
          ++nested;
          continue;
        }
        const std::size_t close = group_close(text, pos);
        in_group = true;
        nested = 0;
        halved = false;
        if (close == std::string_view::npos) {
          group_end = text.size();
          resume = text.size();
        } else {
          group_end = close;
          resume = close + 1;
          std::size_t p = skip_white(text, close + 1);
          if (p < text.size() && text[p] == '/') {
            p = skip_white(text, p + 1);
            if (p < text.size() && text[p] == '2') {
              halved = true;
              resume = p + 1;
            }
          }
        }
        if (halved) {
          out.push_back(Token::of_number(0.5));
          out.push_back(Token::of(Kind::Star));
          out.push_back(Token::of(Kind::LParen));
        }
        continue;
      }
      default:
        break;
    }
    if (c == U'.' || is_ascii_digit(c)) {
      while (pos < limit && (text[pos] == '.' || is_ascii_digit(text[pos]))) ++pos;
      // An exponent joins the run when digits, or a sign and digits, follow the "e": "2e5"
      // is a number, while "2 e5" and "2ex" are a number and a name.
      if (pos < limit && (text[pos] == 'e' || text[pos] == 'E')) {
        std::size_t p = pos + 1;
        if (p < limit && (text[p] == '+' || text[p] == '-')) ++p;
        if (p < limit && is_ascii_digit(text[p])) {
          while (p < limit && is_ascii_digit(text[p])) ++p;
          pos = p;
        }
      }
      out.push_back(Token::of_number(run_value(text.substr(start, pos - start))));
      continue;
    }
    if (starts_name(c)) {
      pos = name_end(text, pos, limit);
      if (pos < limit && text[pos] == '[') pos = bracketed_name_end(text, pos, limit);
      push_name(text.substr(start, pos - start));
      continue;
    }
    // A name as other writers start them ("~r_1" for a ranged row's helper column, "__dummy"
    // for an empty objective) is one name, which the builder refuses by name.
    if ((c == U'_' || c == U'~') && pos < limit) {
      const std::size_t end = name_end(text, pos, limit);
      if (end != pos) {
        push_name(text.substr(start, end - start));
        pos = end;
        continue;
      }
    }
    std::string shown;
    util::append_utf8(shown, c);
    throw translation("Unexpected character: " + shown);
  }
  if (deferred) deferred->flush(set_id);
}

}  // namespace

std::vector<Token> tokenize(std::string_view text) {
  std::vector<Token> out;
  tokenize_into(text, nullptr, out);
  return out;
}

std::vector<Token> tokenize(std::string_view text, NameTable& names) {
  std::vector<Token> out;
  tokenize_into(text, &names, out);
  return out;
}

void tokenize_append(std::string_view text, NameTable& names, std::vector<Token>& out) {
  const std::size_t size = out.size();
  try {
    tokenize_into(text, &names, out);
  } catch (...) {
    out.resize(size);
    throw;
  }
}

}  // namespace vk::lp
