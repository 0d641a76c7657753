#include "translate/lp/reader.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <exception>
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

// The separator tables of the bound lines' splits.
using ByteSet = std::array<bool, 256>;
constexpr ByteSet byte_set(std::string_view bytes) {
  ByteSet t{};
  for (const char c : bytes) t[static_cast<unsigned char>(c)] = true;
  return t;
}
constexpr ByteSet kLessOrEqual = byte_set("<=");
constexpr ByteSet kGreaterOrEqual = byte_set("=>");
constexpr ByteSet kEqual = byte_set("=");

// The non-empty pieces between the separator bytes, each trimmed afterwards, into out.
void split_at_chars(std::string_view text, const ByteSet& is_separator,
                    std::vector<std::string_view>& out) {
  out.clear();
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

// The text with its line feeds as blanks, as a message quotes it.
std::string one_line(std::string_view text) {
  std::string out(text);
  std::replace(out.begin(), out.end(), '\n', ' ');
  return out;
}

// Whether the tokens are a plain sum; its terms, then, in terms. The terms are what the
// builder's conversion forms from such tokens: each sign starts a term of 0 + sign (a sign
// before anything else multiplies it), numbers multiply it from the left, and a name makes it
// that name's term.
bool plain_terms(const std::vector<Token>& tokens, std::vector<LpTerm>& terms) {
  using Kind = Token::Kind;
  terms.clear();
  bool named = false;
  bool fresh = true;
  LpTerm term;
  const auto take_term = [&] {
    if (!fresh) terms.push_back(named ? term : LpTerm{Token::kNoId, term.k});
  };
  const std::size_t n = tokens.size();
  for (std::size_t i = 0; i < n; ++i) {
    const Token& t = tokens[i];
    const bool power_next = i + 1 < n && tokens[i + 1].kind == Kind::Caret;
    switch (t.kind) {
      case Kind::Number:
        if (named || power_next) return false;
        term.k = t.number * term.k;
        fresh = false;
        break;
      case Kind::Name:
        if (named || power_next) return false;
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
        return false;
    }
  }
  take_term();
  return true;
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
        if (!section_error_) take_constraint_line(line);
        return;
      case Section::Bounds:
        if (!section_error_) deferred([&] { take_bound(line); });
        return;
      case Section::Generals:
      case Section::Binaries: {
        const bool general = section_ == Section::Generals;
        for (std::string_view word : util::split_white_space(line)) {
          LpDeclaration& d = problem_.declare(word);
          (general ? d.general : d.binary) = true;
        }
        return;
      }
      case Section::Unsupported:
        throw translation("Unsupported section '" + std::string(line) + "'");
      case Section::Semicontinuous:
        throw translation("semi-continuous variables are not supported: " + std::string(line));
    }
  }

  // A section's lines are read as they come, but what they get wrong is reported when the
  // section closes, so that a text cut short reports its missing End line first: the first
  // such error is kept, and the section's later lines are left unread.
  template <class F>
  void deferred(F&& read) {
    try {
      read();
    } catch (const Interrupted&) {
      throw;
    } catch (...) {
      section_error_ = std::current_exception();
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
      // A constraint on one line is read from the text as it is, without the open copy.
      complete_constraint(line, false);
      open_counts_.fill(0);
      return;
    }
    open_ += '\n';
    open_ += line;
    if (complete) {
      complete_constraint(open_, true);
      open_counts_.fill(0);
    }
  }

  // A complete constraint waits until the next one is complete or the section closes: the
  // lines of an unfinished constraint at the section's end belong to the last complete one.
  // In the open copy (owned), the text moves to the waiting copy.
  void complete_constraint(std::string_view text, bool owned) {
    take_waiting();
    if (owned) {
      std::swap(open_, waiting_text_);
      open_.clear();
      waiting_ = waiting_text_;
    } else {
      waiting_ = text;
    }
  }

  void take_waiting() {
    if (!waiting_) return;
    const std::string_view piece = util::trim_white_space(*waiting_);
    waiting_.reset();
    if (!section_error_) deferred([&] { take_constraint(piece); });
  }

  void close_section() {
    if (section_ == Section::Constraints) {
      if (!open_.empty()) {
        // The unfinished lines join the last complete constraint, after a line feed.
        if (waiting_) {
          std::string joined(*waiting_);
          joined += '\n';
          joined += open_;
          std::swap(waiting_text_, joined);
          waiting_ = waiting_text_;
        } else {
          std::swap(waiting_text_, open_);
          waiting_ = waiting_text_;
        }
        open_.clear();
      }
      take_waiting();
      open_counts_.fill(0);
    }
    if (section_error_) {
      std::exception_ptr e = section_error_;
      section_error_ = nullptr;
      std::rethrow_exception(e);
    }
    if (section_ != Section::Objective) return;
    const std::string_view text = util::trim_white_space(section_text_);
    if (text.empty()) {
      // An objective keyword without text still gives the sense, until an objective is read:
      // a maximizing model with an empty objective reads back as it was written.
      if (!objective_read_) problem_.maximize = maximize_keyword_;
      return;
    }
    if (objective_read_) throw multiple_objectives();
    LpExpression& objective = problem_.objective;
    objective = LpExpression{};
    if (read_plain_sum(text, problem_.variables, objective.terms)) {
      objective.linear = true;
    } else {
      scratch_.clear();
      tokenize_append(text, problem_.variables, scratch_);
      if (plain_terms(scratch_, terms_)) {
        objective.terms.assign(terms_.begin(), terms_.end());
        objective.linear = true;
      } else {
        objective.tokens.assign(scratch_.begin(), scratch_.end());
      }
    }
    problem_.maximize = maximize_keyword_;
    objective_read_ = true;
  }

  // The left side's terms or tokens appended to the problem's lists.
  LpSide take_side(std::string_view text, std::string_view context) {
    LpSide side;
    side.begin = problem_.terms.size();
    side.linear = true;
    if (read_plain_sum(text, problem_.variables, problem_.terms)) {
      side.size = problem_.terms.size() - side.begin;
      return side;
    }
    // Tokens gather in one scratch list, so that the problem's lists grow by whole rows.
    scratch_.clear();
    tokenize_append(text, problem_.variables, scratch_, context);
    if (plain_terms(scratch_, terms_)) {
      problem_.terms.insert(problem_.terms.end(), terms_.begin(), terms_.end());
      side.size = terms_.size();
      return side;
    }
    side.begin = problem_.tokens.size();
    side.size = scratch_.size();
    side.linear = false;
    problem_.tokens.insert(problem_.tokens.end(), scratch_.begin(), scratch_.end());
    return side;
  }

  void take_constraint(std::string_view piece) {
    LpConstraint c;
    std::string_view rest = piece;
    std::string_view name;
    if (const std::size_t colon = piece.find(':'); colon != std::string_view::npos) {
      name = util::trim_white_space(piece.substr(0, colon));
      c.named = true;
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
    const std::size_t terms = problem_.terms.size();
    const std::size_t tokens = problem_.tokens.size();
    // A refusal leaves the lists as they were.
    try {
      c.lhs = take_side(rest.substr(0, at), piece);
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
    } catch (...) {
      problem_.terms.resize(terms);
      problem_.tokens.resize(tokens);
      throw;
    }
    if (c.named) {
      // A name broken over two lines holds a blank there.
      c.name_begin = problem_.constraint_names.size();
      c.name_size = name.size();
      for (const char ch : name) problem_.constraint_names.push_back(ch == '\n' ? ' ' : ch);
    }
    problem_.constraints.push_back(c);
  }

  LpBound& bound_of(const NameTable::Key& key) {
    LpDeclaration& d = problem_.declare(key);
    d.bounded = true;
    return d.bound;
  }
  LpBound& bound_of(std::string_view name) { return bound_of(problem_.variables.key(name)); }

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
      split_at_chars(line, kLessOrEqual, parts);
      // The name's slot is asked for from memory while the sides are read.
      if (parts.size() == 3) {
        const NameTable::Key name = problem_.variables.key(parts[1]);
        const double lower = side(parts[0], BoundSide::Lower);
        const double upper = side(parts[2], BoundSide::Upper);
        bound_of(name) = LpBound{lower, upper, false};
      } else if (parts.size() == 2) {
        const bool first = value_first(parts);
        const NameTable::Key name = problem_.variables.key(parts[first ? 1 : 0]);
        const double value =
            side(parts[first ? 0 : 1], first ? BoundSide::Lower : BoundSide::Upper);
        (first ? bound_of(name).lower : bound_of(name).upper) = value;
      } else {
        throw parts_error(parts.size(), "'2' or '3'");
      }
      return;
    }
    if (holds(">=", "=>")) {
      split_at_chars(line, kGreaterOrEqual, parts);
      if (parts.size() != 2) throw parts_error(parts.size(), "'2'");
      if (value_first(parts)) {
        bound_of(parts[1]).upper = side(parts[0], BoundSide::Upper);
      } else {
        bound_of(parts[0]).lower = side(parts[1], BoundSide::Lower);
      }
      return;
    }
    if (line.find('=') != std::string_view::npos) {
      split_at_chars(line, kEqual, parts);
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
  std::string section_text_;  // the objective's lines
  std::string open_;          // the lines of an unfinished constraint
  ComparatorCounts open_counts_{};
  std::optional<std::string_view> waiting_;  // the last complete constraint, not yet read
  std::string waiting_text_;                 // its lines, when it took more than one
  std::exception_ptr section_error_;
  bool objective_read_ = false;
  bool objective_label_seen_ = false;
  bool keyword_seen_ = false;
  std::optional<std::string_view> first_data_line_;
};

}  // namespace

LpDeclaration& LpProblem::declare(std::string_view text) { return declare(variables.key(text)); }

LpDeclaration& LpProblem::declare(const NameTable::Key& key) {
  const std::uint32_t id = variables.insert(key);
  if (id >= declarations.size()) declarations.resize(std::size_t{id} + 1);
  return declarations[id];
}

LpProblem parse_problem(std::string_view text) {
  translate::check_no_nul(text, "LP");
  return Reader().run(text);
}

bool is_section_keyword(std::string_view line) { return keyword_of(line) != nullptr; }

}  // namespace vk::lp
