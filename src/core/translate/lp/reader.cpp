#include "translate/lp/reader.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <string>

#include "error/error.h"
#include "error/interrupt.h"
#include "translate/text_fields.h"
#include "util/unicode.h"

namespace vk::lp {

namespace {

using err::translation;

enum class Section : unsigned char {
  None,
  Objective,
  Constraints,
  Bounds,
  Generals,
  Binaries,
  Unsupported,
  Semicontinuous,
  End
};

struct Keyword {
  std::string_view text;
  Section section;
  bool maximize;
};

constexpr std::array<Keyword, 35> kKeywords{{
    {"MIN", Section::Objective, false},
    {"MINIMUM", Section::Objective, false},
    {"MINIMIZE", Section::Objective, false},
    {"MINIMISE", Section::Objective, false},
    {"MAX", Section::Objective, true},
    {"MAXIMUM", Section::Objective, true},
    {"MAXIMIZE", Section::Objective, true},
    {"MAXIMISE", Section::Objective, true},
    {"ST", Section::Constraints, false},
    {"S.T.", Section::Constraints, false},
    {"SUCH THAT", Section::Constraints, false},
    {"SUBJECT TO", Section::Constraints, false},
    {"BOUND", Section::Bounds, false},
    {"BOUNDS", Section::Bounds, false},
    {"GEN", Section::Generals, false},
    {"GENERAL", Section::Generals, false},
    {"GENERALS", Section::Generals, false},
    {"INTEGER", Section::Generals, false},
    {"INTEGERS", Section::Generals, false},
    {"BIN", Section::Binaries, false},
    {"BINARY", Section::Binaries, false},
    {"BINARIES", Section::Binaries, false},
    {"SOS", Section::Unsupported, false},
    {"G.C.", Section::Unsupported, false},
    {"SCENARIO", Section::Unsupported, false},
    {"USER CUTS", Section::Unsupported, false},
    {"MULTI-OBJECTIVES", Section::Unsupported, false},
    {"LAZY CONSTRAINTS", Section::Unsupported, false},
    {"GENERAL CONSTRAINT", Section::Unsupported, false},
    {"GENERAL CONSTRAINTS", Section::Unsupported, false},
    {"SEMI", Section::Semicontinuous, false},
    {"SEMIS", Section::Semicontinuous, false},
    {"SEMI-CONTINUOUS", Section::Semicontinuous, false},
    {"END", Section::End, false},
    {"", Section::None, false},  // never matches: lines are not empty
}};

constexpr std::size_t kLongestKeyword = std::string_view("GENERAL CONSTRAINTS").size();

const Keyword* find_keyword(std::string_view upper) {
  for (const Keyword& k : kKeywords) {
    if (!k.text.empty() && upper == k.text) return &k;
  }
  return nullptr;
}

const Keyword* keyword_of(std::string_view line) {
  // Upper-casing shrinks a text by less than a factor of four ("ﬅ" gives "ST"), so a longer
  // line is data without the cost of upper-casing it.
  if (line.size() > 4 * kLongestKeyword) return nullptr;
  // A keyword's ASCII bytes are letters, blanks, points and hyphens: a digit, a sign or a
  // colon, which nearly every data line holds, makes the line data.
  bool ascii = true;
  for (const char c : line) {
    const auto b = static_cast<unsigned char>(c);
    if (b >= 0x80) {
      ascii = false;
    } else if (!((b | 0x20) >= 'a' && (b | 0x20) <= 'z') && b != ' ' && b != '\t' && b != '.' &&
               b != '-') {
      return nullptr;
    }
  }
  // A tab between the words of a keyword is a blank.
  if (!ascii) {
    std::string upper = util::to_upper(line);
    std::replace(upper.begin(), upper.end(), '\t', ' ');
    return find_keyword(upper);
  }
  // ASCII upper-cases letter by letter, to a text of the same length.
  if (line.size() > kLongestKeyword) return nullptr;
  char upper[kLongestKeyword];
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    upper[i] = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c == '\t' ? ' ' : c;
  }
  return find_keyword(std::string_view(upper, line.size()));
}

// The comparators in the order they are looked for.
struct ComparatorText {
  std::string_view text;
  Comparator comparator;
};
constexpr std::array<ComparatorText, 6> kComparators{{{"==", Comparator::Eq},
                                                      {"<=", Comparator::Le},
                                                      {">=", Comparator::Ge},
                                                      {"=", Comparator::Eq},
                                                      {"<", Comparator::Le},
                                                      {">", Comparator::Ge}}};

using ComparatorCounts = std::array<std::size_t, kComparators.size()>;

// The comparators a constraint's text is searched for, in this order: those above and "=<" and
// "=>", which other writers write for "<=" and ">=" (before "=", which they hold).
constexpr std::array<ComparatorText, 8> kConstraintComparators{{{"==", Comparator::Eq},
                                                                {"<=", Comparator::Le},
                                                                {">=", Comparator::Ge},
                                                                {"=<", Comparator::Le},
                                                                {"=>", Comparator::Ge},
                                                                {"=", Comparator::Eq},
                                                                {"<", Comparator::Le},
                                                                {">", Comparator::Ge}}};

// Adds the non-overlapping occurrences of each comparator in the text, as a split counts them,
// in one pass: a run of k "=" holds k / 2 "==".
void add_comparator_counts(std::string_view text, ComparatorCounts& counts) {
  std::size_t run = 0;  // the "=" just before, in a row
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c != '=') {
      run = 0;
      if (c != '<' && c != '>') continue;
      const bool then_equals = i + 1 < text.size() && text[i + 1] == '=';
      ++counts[c == '<' ? 4 : 5];
      if (then_equals) ++counts[c == '<' ? 1 : 2];
      continue;
    }
    ++counts[3];
    if (++run % 2 == 0) ++counts[0];
  }
}

// The non-empty pieces between the separator characters, each trimmed afterwards, into out.
void split_at_chars(std::string_view text, std::string_view separators,
                    std::vector<std::string_view>& out) {
  out.clear();
  std::array<bool, 256> is_separator{};
  for (const char c : separators) is_separator[static_cast<unsigned char>(c)] = true;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || is_separator[static_cast<unsigned char>(text[i])]) {
      if (i > start) out.push_back(util::trim_white_space(text.substr(start, i - start)));
      start = i + 1;
    }
  }
}

// Whether the last word of a bound line may upper-case to "FREE": it ends in those letters,
// or the line holds bytes past ASCII, which are left to the full mapping.
bool may_end_in_free(std::string_view line) {
  for (char c : line) {
    if (static_cast<unsigned char>(c) >= 0x80) return true;
  }
  if (line.size() < 4) return false;
  std::string_view tail = line.substr(line.size() - 4);
  const char* word = "FREE";
  for (std::size_t i = 0; i < 4; ++i) {
    const char c = tail[i];
    if ((c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c) != word[i]) return false;
  }
  return true;
}

// The break between two constraints in the section's text: the lines of one constraint are
// joined by line feeds, and no text holds a NUL byte.
constexpr char kRowBreak = '\0';

// The text with its line feeds as blanks, as a message quotes it.
std::string one_line(std::string_view text) {
  std::string out(text);
  std::replace(out.begin(), out.end(), '\n', ' ');
  return out;
}

// Each non-empty trimmed piece between the separators.
template <class F>
void for_each_trimmed_piece(std::string_view text, char separator, F&& f) {
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find(separator, start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view piece = util::trim_white_space(text.substr(start, end - start));
    if (!piece.empty()) f(piece);
    start = end + 1;
  }
}

// The expression of tokens, with the terms in place of the tokens where they are a plain sum.
// The terms are what the builder's conversion forms from such tokens: each sign starts a term
// of 0 + sign (a sign before anything else multiplies it), numbers multiply it from the left,
// and a name makes it that name's term.
void set_expression(const std::vector<Token>& tokens, std::vector<LpTerm>& terms,
                    LpExpression& out) {
  using Kind = Token::Kind;
  terms.clear();
  bool named = false;
  bool fresh = true;
  LpTerm term;
  const auto take_term = [&] {
    if (!fresh) terms.push_back(named ? term : LpTerm{Token::kNoId, term.k});
  };
  const std::size_t n = tokens.size();
  bool linear = true;
  for (std::size_t i = 0; i < n && linear; ++i) {
    const Token& t = tokens[i];
    const bool power_next = i + 1 < n && tokens[i + 1].kind == Kind::Caret;
    switch (t.kind) {
      case Kind::Number:
        linear = !named && !power_next;
        term.k = t.number * term.k;
        fresh = false;
        break;
      case Kind::Name:
        linear = !named && !power_next;
        term.id = t.id;
        named = true;
        fresh = false;
        break;
      case Kind::Plus:
      case Kind::Minus: {
        const double sign = t.kind == Kind::Plus ? 1.0 : -1.0;
        if (fresh) {  // a run of signs multiplies: "- - y" is y
          term.k = sign * term.k;
          break;
        }
        take_term();
        named = false;
        term.k = 0.0 + sign;
        fresh = true;
        break;
      }
      case Kind::Star:
        break;
      case Kind::Caret:
      case Kind::LParen:
      case Kind::RParen:
        linear = false;
        break;
    }
  }
  if (linear) {
    take_term();
    out.terms.assign(terms.begin(), terms.end());
    out.linear = true;
  } else {
    out.tokens.assign(tokens.begin(), tokens.end());
  }
}

// The last line of a text that holds more than blanks, trimmed.
std::string_view last_line(std::string_view text) {
  text = util::trim_white_space(text);
  const std::size_t end = text.rfind('\n');
  return util::trim_white_space(end == std::string_view::npos ? text : text.substr(end + 1));
}

class Reader {
 public:
  LpProblem run(std::string_view text) {
    // A byte order mark is no part of the text.
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
    std::size_t start = 0;
    InterruptPoll poll;
    while (start < text.size()) {
      poll.tick();
      std::size_t end = text.find('\n', start);
      if (end == std::string_view::npos) end = text.size();
      std::string_view line = text.substr(start, end - start);
      start = end + 1;
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      if (!take_line(util::trim_white_space(line))) return std::move(problem_);
    }
    // Text without a single keyword line is no LP text (a misspelt file name, say, or an empty
    // download), and one without its End line is cut short, as a half-copied file is; read,
    // either would give a model with less in it than the file meant.
    if (!keyword_seen_) {
      throw translation("no section keyword found in LP text: " +
                        (first_data_line_
                             ? std::string(util::cut_bytes_on_char_boundary(*first_data_line_, 200))
                             : std::string("the text is empty or holds only comments")));
    }
    throw translation("LP text ends before its End line; its last line: " +
                      std::string(util::cut_bytes_on_char_boundary(last_line(text), 200)));
  }

 private:
  // False once "END" is read.
  bool take_line(std::string_view line) {
    if (line.empty()) return true;
    if (line.front() == '\\') {
      take_comment(line);
      return true;
    }
    line = util::trim_white_space(line.substr(0, line.find('\\')));
    if (line.empty()) return true;
    if (const Keyword* k = keyword_of(line)) {
      // A line before the first section is no part of any: a misspelt sense word or a form
      // this reader does not read ("Maximize multi-objectives"), which dropped would leave an
      // empty objective minimized.
      if (!keyword_seen_ && first_data_line_) {
        throw translation("Unexpected content before first section: " +
                          std::string(util::cut_bytes_on_char_boundary(*first_data_line_, 200)));
      }
      keyword_seen_ = true;
      close_section();
      if (k->section == Section::End) return false;
      section_ = k->section;
      maximize_keyword_ = k->maximize;
      section_text_.clear();
      return true;
    }
    take_data_line(line);
    return true;
  }

  void take_comment(std::string_view line) {
    std::string upper = util::to_upper(line);
    std::replace(upper.begin(), upper.end(), '\t', ' ');
    if (upper.find("PROBLEM NAME") == std::string::npos) return;
    // The second piece between colons; a comment without a colon names nothing.
    const std::size_t first = line.find(':');
    if (first == std::string_view::npos) return;
    std::string_view rest = line.substr(first + 1);
    rest = rest.substr(0, rest.find(':'));
    problem_.name = std::string(util::trim_white_space(rest));
  }

  void take_data_line(std::string_view line) {
    switch (section_) {
      case Section::None:
        if (!first_data_line_) first_data_line_ = line;
        return;
      case Section::End:
        return;
      case Section::Objective: {
        const std::size_t colon = line.find(':');
        if (colon != std::string_view::npos) {
          if (objective_label_seen_) throw multiple_objectives();
          objective_label_seen_ = true;
          line = line.substr(colon + 1);
        }
        section_text_ += '\n';
        section_text_ += line;
        return;
      }
      case Section::Constraints:
        take_constraint_line(line);
        return;
      case Section::Bounds:
        section_text_ += '\n';
        section_text_ += line;
        return;
      case Section::Generals:
      case Section::Binaries:
        section_text_ += ' ';
        section_text_ += line;
        return;
      case Section::Unsupported:
        throw translation("Unsupported section '" + std::string(line) + "'");
      case Section::Semicontinuous:
        throw translation("semi-continuous variables are not supported: " + std::string(line));
    }
  }

  // A constraint is complete once its first comparator kind occurs exactly once and its
  // right-hand side has begun. The counts grow line by line (a line feed separates the lines, so
  // no occurrence spans two), which keeps a constraint over many lines linear.
  void take_constraint_line(std::string_view line) {
    add_comparator_counts(line, open_counts_);
    bool complete = false;
    for (const std::size_t count : open_counts_) {
      if (count == 0) continue;
      complete = count == 1;
      break;
    }
    // A line that ends in its comparator leaves the right-hand side to the next line.
    const char last = line.back();
    if (last == '=' || last == '<' || last == '>') complete = false;
    if (complete && open_.empty()) {
      // A constraint on one line goes to the section as it is, without the open copy.
      section_text_ += kRowBreak;
      section_text_ += line;
      open_counts_.fill(0);
      return;
    }
    open_ += '\n';
    open_ += line;
    if (complete) {
      section_text_ += kRowBreak;
      section_text_ += open_;
      open_.clear();
      open_counts_.fill(0);
    }
  }

  void close_section() {
    section_text_ += '\n';
    section_text_ += open_;
    open_.clear();
    open_counts_.fill(0);
    const std::string_view text = util::trim_white_space(section_text_);
    if (text.empty()) {
      // An objective keyword without text still gives the sense, until an objective is read:
      // a maximizing model with an empty objective reads back as it was written.
      if (section_ == Section::Objective && !objective_read_) {
        problem_.maximize = maximize_keyword_;
      }
      return;
    }
    switch (section_) {
      case Section::Objective: {
        if (objective_read_) throw multiple_objectives();
        scratch_.clear();
        tokenize_append(text, problem_.variables, scratch_);
        set_expression(scratch_, terms_, problem_.objective);
        problem_.maximize = maximize_keyword_;
        objective_read_ = true;
        return;
      }
      case Section::Constraints:
        for_each_trimmed_piece(text, kRowBreak,
                               [&](std::string_view piece) { take_constraint(piece); });
        return;
      case Section::Bounds:
        for_each_trimmed_piece(text, '\n', [&](std::string_view piece) { take_bound(piece); });
        return;
      case Section::Generals:
      case Section::Binaries: {
        const bool general = section_ == Section::Generals;
        for (std::string_view word : util::split_white_space(text)) {
          LpDeclaration& d = problem_.declare(word);
          (general ? d.general : d.binary) = true;
        }
        return;
      }
      case Section::None:
      case Section::Unsupported:
      case Section::Semicontinuous:
      case Section::End:
        return;
    }
  }

  void take_constraint(std::string_view piece) {
    LpConstraint c;
    std::string_view rest = piece;
    if (const std::size_t colon = piece.find(':'); colon != std::string_view::npos) {
      // A name broken over two lines holds a blank there.
      c.name = one_line(util::trim_white_space(piece.substr(0, colon)));
      rest = util::trim_white_space(piece.substr(colon + 1));
    }
    const ComparatorText* found = nullptr;
    std::size_t at = 0;
    for (const ComparatorText& k : kConstraintComparators) {
      at = rest.find(k.text);
      if (at != std::string_view::npos) {
        found = &k;
        break;
      }
    }
    if (found == nullptr) {
      throw translation("No comparison operator found in constraint: " + one_line(piece));
    }
    c.comparator = found->comparator;
    // Tokens gather in one scratch list, so that each constraint's own list is allocated once.
    scratch_.clear();
    tokenize_append(rest.substr(0, at), problem_.variables, scratch_, piece);
    set_expression(scratch_, terms_, c.lhs);
    const std::string_view rhs = rest.substr(at + found->text.size());
    std::optional<double> value = translate::read_signed_number(util::trim_white_space(rhs));
    if (value) value = translate::bound_value(*value);
    if (!value) {
      throw translation("Invalid RHS value '" + one_line(rhs) + "' for constraint '" +
                        one_line(piece) + "'");
    }
    if (c.comparator != Comparator::Eq) {
      const bool ge = c.comparator == Comparator::Ge;
      translate::check_reachable(
          *value, ge ? translate::BoundSide::Lower : translate::BoundSide::Upper,
          ge ? ">= constraint's right-hand side" : "<= constraint's right-hand side",
          [&] { return "constraint: " + one_line(piece); });
    }
    c.rhs = *value;
    problem_.constraints.push_back(std::move(c));
  }

  LpBound& bound_of(std::string_view name) {
    LpDeclaration& d = problem_.declare(name);
    d.bounded = true;
    return d.bound;
  }

  void take_bound(std::string_view line) {
    // A free declaration is a name and the word free; the letters inside a name ("freezer
    // <= 5") are no declaration.
    if (may_end_in_free(line)) {
      const std::vector<std::string_view> words = util::split_white_space(line);
      if (words.size() == 2 && util::to_upper(words[1]) == "FREE") {
        bound_of(words[0]) = LpBound{std::nullopt, std::nullopt, true};
        return;
      }
    }
    const auto parts_error = [&](std::size_t count, std::string_view expected) {
      return translation("invalid bounds with '" + std::to_string(count) + "' parts, expected " +
                         std::string(expected) + ": " + std::string(line));
    };
    using translate::BoundSide;
    // A side past the reach of its kind leaves no point in the model.
    const auto reachable = [&](double v, BoundSide which) {
      translate::check_reachable(v, which,
                                 which == BoundSide::Lower ? "lower bound" : "upper bound",
                                 [&] { return "bounds line: " + std::string(line); });
      return v;
    };
    // A side that is no number would leave the variable with bounds the line does not give.
    const auto side = [&](std::string_view text, BoundSide which) {
      const std::optional<double> value = translate::read_signed_number(text);
      if (!value) {
        throw translation("invalid bound value '" + std::string(text) +
                          "' in bounds line: " + std::string(line));
      }
      return reachable(translate::bound_value(*value), which);
    };
    // In the two-part forms the value may come first, as other writers put it: "-5 <= x" is a
    // lower bound, "3 >= x" an upper one.
    const auto value_first = [](const std::vector<std::string_view>& parts) {
      return translate::read_signed_number(parts[0]) && !translate::read_signed_number(parts[1]);
    };
    const auto holds = [&](std::string_view a, std::string_view b) {
      return line.find(a) != std::string_view::npos || line.find(b) != std::string_view::npos;
    };
    std::vector<std::string_view>& parts = parts_;
    if (holds("<=", "=<")) {
      split_at_chars(line, "<=", parts);
      if (parts.size() == 3) {
        const double lower = side(parts[0], BoundSide::Lower);
        bound_of(parts[1]) = LpBound{lower, side(parts[2], BoundSide::Upper), false};
      } else if (parts.size() == 2) {
        if (value_first(parts)) {
          bound_of(parts[1]).lower = side(parts[0], BoundSide::Lower);
        } else {
          bound_of(parts[0]).upper = side(parts[1], BoundSide::Upper);
        }
      } else {
        throw parts_error(parts.size(), "'2' or '3'");
      }
      return;
    }
    if (holds(">=", "=>")) {
      split_at_chars(line, "=>", parts);
      if (parts.size() != 2) throw parts_error(parts.size(), "'2'");
      if (value_first(parts)) {
        bound_of(parts[1]).upper = side(parts[0], BoundSide::Upper);
      } else {
        bound_of(parts[0]).lower = side(parts[1], BoundSide::Lower);
      }
      return;
    }
    if (line.find('=') != std::string_view::npos) {
      split_at_chars(line, "=", parts);
      if (parts.size() != 2) throw parts_error(parts.size(), "'2'");
      const bool first = value_first(parts);
      const double value =
          reachable(side(parts[first ? 0 : 1], BoundSide::Lower), BoundSide::Upper);
      bound_of(parts[first ? 1 : 0]) = LpBound{value, value, false};
      return;
    }
    throw translation("unexpected bounds entry: " + std::string(line));
  }

  static Error multiple_objectives() {
    return translation(
        "Multiple objectives found in LP file. Only a single objective is supported.");
  }

  LpProblem problem_;
  std::vector<Token> scratch_;
  std::vector<LpTerm> terms_;
  std::vector<std::string_view> parts_;
  Section section_ = Section::None;
  bool maximize_keyword_ = false;
  std::string section_text_;
  std::string open_;
  ComparatorCounts open_counts_{};
  bool objective_read_ = false;
  bool objective_label_seen_ = false;
  bool keyword_seen_ = false;
  std::optional<std::string_view> first_data_line_;
};

}  // namespace

LpDeclaration& LpProblem::declare(std::string_view text) {
  const std::uint32_t id = variables.insert(text);
  if (id >= declarations.size()) declarations.resize(std::size_t{id} + 1);
  return declarations[id];
}

LpProblem parse_problem(std::string_view text) {
  translate::check_no_nul(text, "LP");
  return Reader().run(text);
}

bool is_section_keyword(std::string_view line) { return keyword_of(line) != nullptr; }

}  // namespace vk::lp
