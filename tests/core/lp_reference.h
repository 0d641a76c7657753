/*
 * Turns LP text into a Model and renders the result as text, so that two readings can be compared
 * as strings. Reader::read cuts the text into lines, take_line sorts each into comment, keyword or
 * data, and data hands it to the section that is open. The next keyword, or END, runs
 * close_section, which finishes the last constraint, throws an error held back from the section
 * and tokenizes the objective. The parts gather in one LpProblem, which read moves into
 * lp::build_model at the end, so a Reader serves for one reading. outcome wraps such a reading and
 * gives either the model's fields or the refusal's message.
 */
#pragma once
// The plain reading of LP text, against which the reader is compared: the same grammar read
// the obvious way, line by line and piece by piece, with no shortcut of the reader's (no
// plain-sum road, no comparator counting in one pass, no keyword gate, no two-sided bound
// split, no deferred name inserts, no row read from the text in place). Its expressions are the
// tokenizer's tokens and go through the builder's token conversion, so that the builder's
// plain-sum conversion is compared too. Slow (quadratic in a constraint's lines): for tests.

#include <algorithm>
#include <array>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error/error.h"
#include "model/expression.h"
#include "model/model.h"
#include "model/types.h"
#include "translate/lp/builder.h"
#include "translate/lp/reader.h"
#include "translate/lp/tokenizer.h"
#include "translate/text_fields.h"
#include "util/unicode.h"

namespace vk::lp_reference {

// None holds until the first keyword. Unsupported and Semi are refused at their first data line,
// not at their keyword, so such a section with no data passes.
enum class Section { None, Objective, Constraints, Bounds, Generals, Binaries, Unsupported, Semi };

// text must be upper case with single blanks, since keyword_of compares it with a line brought to
// that form. construct is filled in for the Unsupported entries, whose refusal message quotes it.
struct Keyword {
  std::string_view text;
  Section section;
  bool maximize = false;
  std::string_view construct = {};
};

// The table is static because Reader keeps a pointer to an entry in keyword_. END is not in it;
// keyword_of reports that one through its flag.
inline const std::vector<Keyword>& keywords() {
  static const std::vector<Keyword> k = {
      {"MIN", Section::Objective},
      {"MINIMUM", Section::Objective},
      {"MINIMIZE", Section::Objective},
      {"MINIMISE", Section::Objective},
      {"MAX", Section::Objective, true},
      {"MAXIMUM", Section::Objective, true},
      {"MAXIMIZE", Section::Objective, true},
      {"MAXIMISE", Section::Objective, true},
      {"ST", Section::Constraints},
      {"S.T.", Section::Constraints},
      {"SUCH THAT", Section::Constraints},
      {"SUBJECT TO", Section::Constraints},
      {"BOUND", Section::Bounds},
      {"BOUNDS", Section::Bounds},
      {"GEN", Section::Generals},
      {"GENERAL", Section::Generals},
      {"GENERALS", Section::Generals},
      {"INTEGER", Section::Generals},
      {"INTEGERS", Section::Generals},
      {"BIN", Section::Binaries},
      {"BINARY", Section::Binaries},
      {"BINARIES", Section::Binaries},
      {"SOS", Section::Unsupported, false, "SOS constraints"},
      {"SOS1", Section::Unsupported, false, "SOS constraints"},
      {"SOS2", Section::Unsupported, false, "SOS constraints"},
      {"SETS", Section::Unsupported, false, "SOS constraints"},
      {"G.C.", Section::Unsupported, false, "general constraints"},
      {"GENCONS", Section::Unsupported, false, "general constraints"},
      {"GENERAL CONSTRAINT", Section::Unsupported, false, "general constraints"},
      {"GENERAL CONSTRAINTS", Section::Unsupported, false, "general constraints"},
      {"PWLOBJ", Section::Unsupported, false, "piecewise-linear objectives"},
      {"SCENARIO", Section::Unsupported, false, "scenarios"},
      {"USER CUTS", Section::Unsupported, false, "user cuts"},
      {"MULTI-OBJECTIVES", Section::Unsupported, false, "multiple objectives"},
      {"LAZY CONSTRAINTS", Section::Unsupported, false, "lazy constraints"},
      {"SEMI", Section::Semi},
      {"SEMIS", Section::Semi},
      {"SEMI-CONTINUOUS", Section::Semi},
  };
  return k;
}

inline std::string_view trim(std::string_view s) { return util::trim_white_space(s); }

inline std::string one_line(std::string_view s) {
  std::string out(s);
  std::replace(out.begin(), out.end(), '\n', ' ');
  return out;
}

// The keyword a whole line is, if any: upper-cased, each run of blanks and tabs one blank.
// nullptr for data; a keyword of END gives `end`.
inline const Keyword* keyword_of(std::string_view line, bool& end) {
  std::string upper = util::to_upper(line);
  // Tabs become blanks before the runs are collapsed, so a mixed run such as blank, tab, blank
  // also shrinks to one blank.
  std::replace(upper.begin(), upper.end(), '\t', ' ');
  upper.erase(
      std::unique(upper.begin(), upper.end(), [](char a, char b) { return a == ' ' && b == ' '; }),
      upper.end());
  end = upper == "END";
  for (const Keyword& k : keywords()) {
    if (upper == k.text) return &k;
  }
  return nullptr;
}

// A zero may be a written 0 or a number too small for a double, such as 1e-400, and the value
// alone cannot tell which. The text therefore goes to check_underflow in that case. The result is
// nullopt when the text does not read as a number.
inline std::optional<double> number(std::string_view text) {
  const std::optional<double> v = translate::read_signed_number(text);
  if (v && *v == 0.0) translate::check_underflow(text);
  return v;
}

// The non-empty pieces between separator bytes, each trimmed.
inline std::vector<std::string_view> split(std::string_view text, std::string_view separators) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  // The loop goes one past the last byte, so that the end of the text closes the last piece as a
  // separator would. With the separators "<=", "x <= 4" gives "x" and "4": nothing lies between
  // the '<' and the '=', so no piece is added there.
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i < text.size() && separators.find(text[i]) == std::string_view::npos) continue;
    if (i > start) out.push_back(trim(text.substr(start, i - start)));
    start = i + 1;
  }
  return out;
}

// Counts occurrences that do not overlap, so "===" holds "==" once. `what` must not be empty, or
// the search would never move on.
inline std::size_t count(std::string_view text, std::string_view what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string_view::npos;
       at = text.find(what, at + what.size())) {
    ++n;
  }
  return n;
}

// Holds a view of the text and further views into it, so the caller's text must outlive the
// reading.
class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  Model read() {
    translate::check_no_nul(text_, "LP");
    std::string_view text = text_;
    // A byte order mark left in place would stick to the first line and keep it from matching a
    // keyword.
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
    // Without a line feed the whole text would count as one line. It is refused only if something
    // other than white space follows the first carriage return, so a single line that ends in one
    // still passes.
    if (text.find('\n') == std::string_view::npos) {
      const std::size_t cr = text.find('\r');
      if (cr != std::string_view::npos && !trim(text.substr(cr)).empty()) {
        throw err::translation(
            "LP text ends its lines with a carriage return alone, without a line feed; its "
            "first line: " +
            std::string(util::cut_bytes_on_char_boundary(trim(text.substr(0, cr)), 200)));
      }
    }
    std::size_t start = 0;
    bool ended = false;
    while (start < text.size()) {
      std::size_t end = text.find('\n', start);
      if (end == std::string_view::npos) end = text.size();
      std::string_view line = text.substr(start, end - start);
      start = end + 1;
      if (line.ends_with('\r')) line.remove_suffix(1);
      // take_line returns false at END, and the lines after it are not read.
      if (!take_line(trim(line))) {
        ended = true;
        break;
      }
    }
    // close_section has not run for the last section here, so an error held back from it is not
    // reported: the missing End is what the caller sees.
    if (!ended) {
      if (!keyword_seen_) {
        throw err::translation(
            "no section keyword found in LP text: " +
            (first_data_ ? std::string(util::cut_bytes_on_char_boundary(*first_data_, 200))
                         : std::string("the text is empty or holds only comments")));
      }
      std::string_view last = trim(text);
      if (const std::size_t nl = last.rfind('\n'); nl != std::string_view::npos) {
        last = last.substr(nl + 1);
      }
      throw err::translation("LP text ends before its End line; its last line: " +
                             std::string(util::cut_bytes_on_char_boundary(trim(last), 200)));
    }
    return lp::build_model(std::move(p_));
  }

 private:
  bool take_line(std::string_view line) {
    if (line.empty()) return true;
    if (line.front() == '\\') {
      comment(line);
      return true;
    }
    line = trim(line.substr(0, line.find('\\')));
    if (line.empty()) return true;
    bool end = false;
    const Keyword* k = keyword_of(line, end);
    if (k != nullptr || end) {
      // Data ahead of the first keyword is refused only now that a keyword has come. If none ever
      // comes, read() gives its own message with the same first line.
      if (!keyword_seen_ && first_data_) {
        throw err::translation("Unexpected content before first section: " +
                               std::string(util::cut_bytes_on_char_boundary(*first_data_, 200)));
      }
      keyword_seen_ = true;
      // Must run before section_ and maximize_ are overwritten, since it finishes the old section
      // by their values.
      close_section();
      if (end) return false;
      section_ = k->section;
      keyword_ = k;
      keyword_line_ = line;
      maximize_ = k->maximize;
      objective_text_.clear();
      return true;
    }
    data(line);
    return true;
  }

  // Takes the name from between the first colon and the next one or the line's end: "\Problem
  // name: diet" gives "diet". The search is done on an upper-cased copy, but the name is cut from
  // the line as written. A later comment of this kind replaces the name.
  void comment(std::string_view line) {
    std::string upper = util::to_upper(line);
    std::replace(upper.begin(), upper.end(), '\t', ' ');
    if (upper.find("PROBLEM NAME") == std::string::npos) return;
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) return;
    std::string_view rest = line.substr(colon + 1);
    p_.name = std::string(trim(rest.substr(0, rest.find(':'))));
  }

  void data(std::string_view line) {
    switch (section_) {
      case Section::None:
        if (!first_data_) first_data_ = line;
        return;
      case Section::Objective:
        // Text up to the first colon is a label and is dropped: "obj: 2 x + y" adds "2 x + y".
        // objective_label_ is never reset, so a second labelled line is refused even in a later
        // objective section.
        if (const std::size_t colon = line.find(':'); colon != std::string_view::npos) {
          if (objective_label_) throw multiple_objectives();
          objective_label_ = true;
          line = line.substr(colon + 1);
        }
        // The line feed keeps the last word of one line apart from the first word of the next.
        objective_text_ += '\n';
        objective_text_ += line;
        return;
      case Section::Constraints:
        // Once an error is held, the section's remaining lines are skipped, so the first error is
        // the one reported. Bounds lines follow the same rule.
        if (!error_) constraint_line(line);
        return;
      case Section::Bounds:
        if (!error_) deferred([&] { bound(line); });
        return;
      case Section::Generals:
      case Section::Binaries:
        for (const std::string_view word : util::split_white_space(line)) {
          lp::LpDeclaration& d = p_.declare(word);
          (section_ == Section::Generals ? d.general : d.binary) = true;
        }
        return;
      // keyword_ cannot be null here: take_line sets it together with section_.
      case Section::Unsupported:
        throw err::translation(std::string(keyword_->construct) +
                               " are not supported (the section '" + std::string(keyword_line_) +
                               "'), in line: " + std::string(line));
      case Section::Semi:
        throw err::translation("semi-continuous variables are not supported: " + std::string(line));
    }
  }

  // Holds an Error until close_section throws it again; other exceptions pass straight through.
  // Callers check first that error_ is empty, so that an earlier error is not overwritten.
  template <class F>
  void deferred(F&& f) {
    try {
      f();
    } catch (const Error&) {
      error_ = std::current_exception();
    }
  }

  // A constraint is complete when the first comparator, in the order below, that its lines
  // hold occurs once and its line does not end in a comparator byte.
  void constraint_line(std::string_view line) {
    open_ += '\n';
    open_ += line;
    bool complete = false;
    // The two-byte comparators come first because "=" and "<" also occur inside them. For "c1: x +
    // y" followed by ">= 2", the first line has no comparator and stays open; with the second,
    // ">=" is counted once and the constraint is complete.
    for (const std::string_view c : {"==", "<=", ">=", "=", "<", ">"}) {
      const std::size_t n = count(open_, c);
      if (n == 0) continue;
      complete = n == 1;
      break;
    }
    // For "x + y <=" the value is still to come on the next line. `line` is never empty here,
    // since take_line drops empty lines, so back() is valid.
    if (line.back() == '<' || line.back() == '=' || line.back() == '>') complete = false;
    if (!complete) return;
    // A complete constraint is not read at once but waits until the next one is complete. Lines
    // left open at the section's end can then still be joined to it.
    take_waiting();
    waiting_ = open_;
    open_.clear();
  }

  // Reads the waiting constraint, or just drops it when an error is already held. Either way
  // waiting_ ends up empty, so nothing carries over into a later constraints section.
  void take_waiting() {
    if (!waiting_) return;
    const std::string piece(trim(*waiting_));
    waiting_.reset();
    if (!error_) {
      deferred([&] {
        try {
          constraint(piece);
        } catch (const Error&) {
          // Runs only after the constraint has failed to read. It throws a refusal that names the
          // construct if it recognizes one; otherwise it returns and the first error goes on.
          refuse_construct(piece);
          throw;
        }
      });
    }
  }

  void close_section() {
    if (section_ == Section::Constraints) {
      if (!open_.empty()) {
        // Leftover lines belong to the last complete constraint, or form a piece of their own if
        // there is none. After "x <= 4", a stray "+ z" thus ends up in the right-hand side instead
        // of being lost.
        waiting_ = waiting_ ? *waiting_ + "\n" + open_ : open_;
        open_.clear();
      }
      take_waiting();
    }
    // Errors from constraints and bounds surface here, after the waiting constraint has had its
    // turn, so an error from that one is thrown too.
    if (error_) {
      const std::exception_ptr e = error_;
      error_ = nullptr;
      std::rethrow_exception(e);
    }
    if (section_ != Section::Objective) return;
    const std::string_view text = trim(objective_text_);
    // An objective keyword with no expression sets only the direction, and not even that once an
    // objective has been read.
    if (text.empty()) {
      if (!objective_read_) p_.maximize = maximize_;
      return;
    }
    if (objective_read_) throw multiple_objectives();
    // Copied because the next objective keyword clears objective_text_, while this string is left
    // alone.
    objective_tokens_ = text;
    p_.objective = lp::LpExpression{};
    lp::tokenize_append(objective_tokens_, p_.variables, p_.objective.tokens);
    p_.maximize = maximize_;
    objective_read_ = true;
  }

  // Reads one piece, which may span lines. "c1: x + y\n>= 2" gives the name "c1", the left side "x
  // + y" and the right side 2.
  void constraint(const std::string& piece) {
    lp::LpConstraint c;
    std::string_view rest = piece;
    std::string name;
    if (const std::size_t colon = piece.find(':'); colon != std::string::npos) {
      name = one_line(trim(std::string_view(piece).substr(0, colon)));
      // Set by the colon alone, so a label with nothing before its colon counts as named, with an
      // empty name.
      c.named = true;
      rest = trim(rest.substr(colon + 1));
    }
    std::size_t at = std::string_view::npos;
    std::string_view comparator;
    // The two-byte spellings must come before the single ones: with "=" first, "x =< 4" would be
    // cut into "x" and "< 4". The order of this list decides, not which comparator stands first in
    // the text.
    for (const std::string_view k : {"==", "<=", ">=", "=<", "=>", "=", "<", ">"}) {
      at = rest.find(k);
      if (at != std::string_view::npos) {
        comparator = k;
        break;
      }
    }
    if (at == std::string_view::npos) {
      throw err::translation("No comparison operator found in constraint: " + one_line(piece));
    }
    // "=<" and "=>" begin with '=', so they need tests of their own to keep from ending up as Eq.
    c.comparator = comparator.front() == '<' || comparator == "=<"   ? Comparator::Le
                   : comparator.front() == '>' || comparator == "=>" ? Comparator::Ge
                                                                     : Comparator::Eq;
    std::vector<lp::Token> tokens;
    lp::tokenize_append(rest.substr(0, at), p_.variables, tokens, piece);
    const std::string_view rhs = rest.substr(at + comparator.size());
    std::optional<double> value = number(trim(rhs));
    if (value) value = translate::bound_value(*value);
    if (!value) {
      throw err::translation("Invalid RHS value '" + one_line(rhs) + "' for constraint '" +
                             one_line(piece) + "'");
    }
    // A ">=" limits the left side from below and a "<=" from above, which picks the side to check.
    // An equality skips this check.
    if (c.comparator != Comparator::Eq) {
      const bool ge = c.comparator == Comparator::Ge;
      translate::check_reachable(
          *value, ge ? translate::BoundSide::Lower : translate::BoundSide::Upper,
          ge ? ">= constraint's right-hand side" : "<= constraint's right-hand side",
          [&] { return "constraint: " + one_line(piece); });
    }
    c.rhs = *value;
    // The left side is a start and a length in the token list shared by all constraints, so it
    // must be taken before the insert. With 5 tokens stored and 3 new ones it is {5, 3}, and the
    // next constraint starts at 8. Names are stored in the same way below.
    c.lhs = lp::LpSide{p_.tokens.size(), tokens.size(), false};
    p_.tokens.insert(p_.tokens.end(), tokens.begin(), tokens.end());
    if (c.named) {
      c.name_begin = p_.constraint_names.size();
      c.name_size = name.size();
      p_.constraint_names.insert(p_.constraint_names.end(), name.begin(), name.end());
    }
    p_.constraints.push_back(c);
  }

  // Returns without throwing when it recognizes nothing.
  static void refuse_construct(const std::string& piece) {
    std::string construct;
    if (piece.find("->") != std::string::npos) {
      construct = "indicator constraints (->)";
    } else if (piece.find("::") != std::string::npos) {
      construct = "SOS constraints (::)";
    } else {
      const std::string upper = util::to_upper(piece);
      // A name counts only if it starts a word and a "(" follows: "z = MAX (x, y)" matches,
      // "x_max(" does not, because of the '_' before it. The first match in the order of this list
      // is the one reported.
      for (const std::string_view f : {"MAX", "MIN", "ABS", "AND", "OR", "NORM", "PWL", "EXP",
                                       "LOG", "POW", "SIN", "COS", "TAN"}) {
        for (std::size_t at = upper.find(f); at != std::string::npos && construct.empty();
             at = upper.find(f, at + 1)) {
          // The start of the piece counts as a blank before the name.
          const char before = at == 0 ? ' ' : upper[at - 1];
          // Only blanks and tabs may stand between the name and its "(".
          std::size_t k = at + f.size();
          while (k < upper.size() && (upper[k] == ' ' || upper[k] == '\t')) ++k;
          if (std::string_view(" \t\n=:").find(before) != std::string_view::npos &&
              k < upper.size() && upper[k] == '(') {
            construct = "general constraints (" + std::string(f) + ")";
          }
        }
      }
    }
    if (!construct.empty()) {
      throw err::translation(construct + " are not supported, in constraint: " + one_line(piece));
    }
  }

  // Declares the name and marks it as bounded. Callers work out their values first, so a line with
  // a bad value is refused before its name is declared.
  lp::LpBound& bound_of(std::string_view name) {
    lp::LpDeclaration& d = p_.declare(name);
    d.bounded = true;
    return d.bound;
  }

  void bound(std::string_view line) {
    const std::vector<std::string_view> words = util::split_white_space(line);
    // Tested before the comparators, because this form has none.
    if (words.size() == 2 && util::to_upper(words[1]) == "FREE") {
      bound_of(words[0]) = lp::LpBound{std::nullopt, std::nullopt, true};
      return;
    }
    using translate::BoundSide;
    const auto parts_error = [&](std::size_t n, std::string_view expected) {
      return err::translation("invalid bounds with '" + std::to_string(n) + "' parts, expected " +
                              std::string(expected) + ": " + std::string(line));
    };
    const auto reachable = [&](double v, BoundSide which) {
      translate::check_reachable(v, which,
                                 which == BoundSide::Lower ? "lower bound" : "upper bound",
                                 [&] { return "bounds line: " + std::string(line); });
      return v;
    };
    const auto side = [&](std::string_view text, BoundSide which) {
      const std::optional<double> v = number(text);
      if (!v) {
        throw err::translation("invalid bound value '" + std::string(text) +
                               "' in bounds line: " + std::string(line));
      }
      return reachable(translate::bound_value(*v), which);
    };
    // True only if the first part reads as a number and the second does not. If both or neither
    // do, the first part is taken as the name.
    const auto value_first = [](const std::vector<std::string_view>& parts) {
      return number(parts[0]).has_value() && !number(parts[1]).has_value();
    };
    const auto holds = [&](std::string_view s) { return line.find(s) != std::string_view::npos; };
    // One rule for "<=" (or "<"), another for ">=" (or ">"): the sides of a two-part line go
    // by which of the two comes first, the name or the value.
    const auto two_parts = [&](const std::vector<std::string_view>& parts, bool less) {
      const bool first = value_first(parts);
      // "3 <= x" (value first, less) and "x >= 3" (name first, not less) set the lower bound; "x
      // <= 3" and "3 >= x" set the upper one. The other side keeps what an earlier line gave it.
      const bool lower = first == less;
      const double v = side(parts[first ? 0 : 1], lower ? BoundSide::Lower : BoundSide::Upper);
      lp::LpBound& b = bound_of(parts[first ? 1 : 0]);
      (lower ? b.lower : b.upper) = v;
    };
    // At most one of these three flags is true. "=" counts only when no two-byte comparator is
    // present, since each of those contains it.
    const bool less_or_equal = holds("<=") || holds("=<");
    const bool greater_or_equal = !less_or_equal && (holds(">=") || holds("=>"));
    const bool equal = !less_or_equal && !greater_or_equal && holds("=");
    const bool less = holds("<");
    const bool greater = holds(">");
    // A line with a bare "<" and a bare ">" but no "=" fits none of the branches and reaches the
    // throw at the end.
    if (less_or_equal || (!greater_or_equal && !equal && less && !greater)) {
      const std::vector<std::string_view> parts = split(line, "<=");
      // "1 <= x <= 5" splits into "1", "x" and "5", and replaces both sides of the bound at once.
      if (parts.size() == 3) {
        const double lower = side(parts[0], BoundSide::Lower);
        const double upper = side(parts[2], BoundSide::Upper);
        bound_of(parts[1]) = lp::LpBound{lower, upper, false};
      } else if (parts.size() == 2) {
        two_parts(parts, true);
      } else {
        throw parts_error(parts.size(), "'2' or '3'");
      }
      return;
    }
    if (greater_or_equal || (!equal && greater && !less)) {
      const std::vector<std::string_view> parts = split(line, "=>");
      // There is no three-part form in this direction: "5 >= x >= 1" is refused.
      if (parts.size() != 2) throw parts_error(parts.size(), "'2'");
      two_parts(parts, false);
      return;
    }
    if (equal) {
      const std::vector<std::string_view> parts = split(line, "=");
      if (parts.size() != 2) throw parts_error(parts.size(), "'2'");
      const bool first = value_first(parts);
      // The value becomes both bounds, so it is checked first as a lower and then as an upper one.
      const double v = reachable(side(parts[first ? 0 : 1], BoundSide::Lower), BoundSide::Upper);
      bound_of(parts[first ? 1 : 0]) = lp::LpBound{v, v, false};
      return;
    }
    throw err::translation("unexpected bounds entry: " + std::string(line));
  }

  static Error multiple_objectives() {
    return err::translation(
        "Multiple objectives found in LP file. Only a single objective is supported.");
  }

  std::string_view text_;
  lp::LpProblem p_;
  // State of the open section. take_line sets it at a keyword, and close_section reads it when the
  // next one comes.
  Section section_ = Section::None;
  const Keyword* keyword_ = nullptr;
  std::string_view keyword_line_;
  bool maximize_ = false;
  bool keyword_seen_ = false;
  bool objective_read_ = false;
  bool objective_label_ = false;
  std::optional<std::string_view> first_data_;
  std::string objective_text_;
  std::string objective_tokens_;
  // open_ gathers the lines of a constraint not yet complete; waiting_ holds the last complete
  // one, not yet read.
  std::string open_;
  std::optional<std::string> waiting_;
  // The first error of the open section; null if there is none.
  std::exception_ptr error_;
};

/// The reference reading of LP text: what lp::read_model should give.
inline Model read_model(std::string_view text) { return Reader(text).read(); }

/// A model as its fields, exactly (variables in order with types and bounds, the objective, the
/// constraints by key in order), or a refusal as its kind and message.
inline std::string outcome_text(const Model& m) {
  const auto side = [](const Bound& b) {
    return b.is_unbounded() ? std::string("~") : debug_float(b.value);
  };
  // Each reading makes an environment of its own: its number is no part of the reading.
  const auto debug_text = [](const Expression& e) {
    std::string text = vk::debug_text(e);
    const std::string_view key = "envidx: ";
    // Cuts from the key through the ", " after its number, so "envidx: 7, " disappears whole. With
    // no ", " after it, the cut runs to the end of the text.
    if (const std::size_t at = text.find(key); at != std::string::npos) {
      const std::size_t end = text.find(", ", at);
      text.erase(at, end == std::string::npos ? std::string::npos : end + 2 - at);
    }
    return text;
  };
  std::string out = "Model '" + m.name + (m.sense == Sense::Max ? "' Max\n" : "' Min\n");
  for (const VariableEntry& v : m.environment->entries()) {
    out += "  " + v.name + " " + std::string(vtype_text(v.vtype)) + " [" + side(v.bounds.lower) +
           ", " + side(v.bounds.upper) + "]\n";
  }
  out += "  objective: " + debug_text(m.objective) + "\n";
  for (const ConstraintEntry& e : m.constraints.entries()) {
    out += "  " + e.key + ": " + debug_text(e.constraint.lhs) + " " +
           std::string(comparator_text(e.constraint.comparator)) + " " +
           debug_float(e.constraint.rhs) + "\n";
  }
  return out;
}

/// outcome_text of read(), or "refused: " and the error's display.
template <class Read>
std::string outcome(Read&& read) {
  // Only an Error counts as a refusal. Other exceptions reach the caller, so they cannot pass for
  // a matching outcome.
  try {
    return outcome_text(read());
  } catch (const Error& e) {
    return "refused: " + e.display();
  }
}

}  // namespace vk::lp_reference
