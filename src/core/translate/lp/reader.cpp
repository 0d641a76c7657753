// The LP reader: text to an LpProblem, before any variable exists. The line source cuts the
// text into trimmed lines; a keyword line (the table kKeywords, whose first letters are also
// the gate that spares data lines the look-up) switches the section; every other line goes to
// its section's handler: the objective's lines gather into one text, the constraints section
// reads a named row on the plain road as its lines come and ends it with its text (the rows
// that road cannot read are gathered whole, then read), the bounds section reads each line,
// its entries reaching their declarations a few lines later (or at once, when its name is the
// one a step of ids after the last line's), and the type sections declare names. Expressions
// that are plain sums are read on that road (read_plain_sum, read_plain_terms), all others
// through the tokenizer. The byte scans are in scans.h, each beside its portable twin.
// tests/core/lp_reference.h reads the same grammar the plain way; the tests and the fuzz
// replays compare the two on every text.
//
// To add a keyword: a line in kKeywords (an unsupported section gets the construct its refusal
// names); the gate, the writer's keyword check and the reference's list follow from it (add it
// there too). To add a number spelling: translate::read_number (text_fields.h) for right-hand
// sides and bounds, number_end and run_value in the tokenizer for coefficients, and the plain
// road's kPlainStarts and plain_terms_from where it should not fall back to the tokenizer. To add
// a section: a Section, its keywords, a handler class beside those below with line() (and
// close() when its lines read as one), its case in Reader::take_data_line and close_section,
// and the same in the reference.

#include "translate/lp/reader.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstring>
#include <exception>
#include <limits>
#include <new>
#include <string>

#include "error/error.h"
#include "error/interrupt.h"
#include "translate/lp/decimal.h"
#include "translate/lp/scans.h"
#include "translate/text_fields.h"
#include "translate/vector_unit.h"
#include "util/number_text.h"
#include "util/unicode.h"

namespace vk::lp {

namespace {

using err::translation;
using scan::kOnes;
using scan::next_comparator_byte;
using scan::next_of;
using scan::scan_bytes;
using scan::scan_comparator_bytes;
using scan::zero_bytes;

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
  // What an unsupported section holds, as its refusal names it.
  std::string_view construct = {};
};

constexpr std::array<Keyword, 40> kKeywords{{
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

// The ASCII bytes a keyword starts with, both cases, from the table: a line that starts with
// another one (a sign, a digit, most names) is data without a call. Bytes past ASCII may
// upper-case to any letter.
constexpr auto kKeywordStarts = [] {
  std::array<bool, 256> t{};
  for (const Keyword& k : kKeywords) {
    if (k.text.empty()) continue;
    const char c = k.text[0];
    t[static_cast<unsigned char>(c)] = true;
    if (c >= 'A' && c <= 'Z') t[static_cast<unsigned char>(c - 'A' + 'a')] = true;
  }
  for (std::size_t c = 0x80; c < 0x100; ++c) t[c] = true;
  return t;
}();

const Keyword* keyword_of(std::string_view line) {
  // A keyword's ASCII bytes are letters, blanks, points and hyphens, and a last "1" or "2"
  // ("SOS2"): a digit elsewhere, a sign or a colon, which nearly every data line holds, makes
  // the line data.
  bool ascii = true;
  std::size_t kept = 0;  // the bytes but those of a blank after a blank
  for (std::size_t i = 0; i < line.size(); ++i) {
    const auto b = static_cast<unsigned char>(line[i]);
    kept += i > 0 && (b == ' ' || b == '\t') && (line[i - 1] == ' ' || line[i - 1] == '\t') ? 0 : 1;
    if (b >= 0x80) {
      ascii = false;
    } else if (!((b | 0x20) >= 'a' && (b | 0x20) <= 'z') && b != ' ' && b != '\t' && b != '.' &&
               b != '-' && !((b == '1' || b == '2') && i + 1 == line.size())) {
      return nullptr;
    }
  }
  // A tab between the words of a keyword is a blank, and so is a run of blanks.
  if (!ascii) {
    // Upper-casing shrinks a text by less than a factor of four ("ﬅ" gives "ST"), so a longer
    // line is data without the cost of upper-casing it.
    if (kept > 4 * kLongestKeyword) return nullptr;
    std::string upper = util::to_upper(line);
    std::replace(upper.begin(), upper.end(), '\t', ' ');
    upper.erase(std::unique(upper.begin(), upper.end(),
                            [](char a, char b) { return a == ' ' && b == ' '; }),
                upper.end());
    return find_keyword(upper);
  }
  // ASCII upper-cases letter by letter.
  char upper[kLongestKeyword];
  std::size_t size = 0;
  for (const char c : line) {
    const bool blank = c == ' ' || c == '\t';
    if (blank && size > 0 && upper[size - 1] == ' ') continue;
    if (size == kLongestKeyword) return nullptr;
    upper[size++] = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : blank ? ' ' : c;
  }
  return find_keyword(std::string_view(upper, size));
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

using scan::is_comparator_byte;

// Adds the non-overlapping occurrences of each comparator in the text, as a split counts them,
// in one pass: a run of k "=" holds k / 2 "==". Returns the number of "<", "=" and ">" bytes,
// the first of them at first.
std::size_t add_comparator_counts(std::string_view text, ComparatorCounts& counts,
                                  std::size_t& first) {
  std::size_t run = 0;  // the "=" just before, in a row
  std::size_t bytes = 0;
  std::size_t last = 0;  // the place after the byte before
  first = text.size();
  // One pass over the text, each comparator byte visited in turn.
  scan_comparator_bytes(text, 0, [&](std::size_t i) {
    if (bytes == 0) first = i;
    if (i != last) run = 0;
    last = i + 1;
    ++bytes;
    const char c = text[i];
    if (c == '=') {
      ++counts[3];
      if (++run % 2 == 0) ++counts[0];
    } else {
      run = 0;
      const bool then_equals = i + 1 < text.size() && text[i + 1] == '=';
      ++counts[c == '<' ? 4 : 5];
      if (then_equals) ++counts[c == '<' ? 1 : 2];
    }
    return false;
  });
  return bytes;
}

// The constraint comparator that a run of one or two "<", "=" and ">" bytes is, if any.
const ComparatorText* comparator_of_run(const char* run, std::size_t size) {
  static_assert(kConstraintComparators[0].text == "==" && kConstraintComparators[1].text == "<=" &&
                kConstraintComparators[2].text == ">=" && kConstraintComparators[3].text == "=<" &&
                kConstraintComparators[4].text == "=>" && kConstraintComparators[5].text == "=" &&
                kConstraintComparators[6].text == "<" && kConstraintComparators[7].text == ">");
  const auto at = [](std::size_t k) { return &kConstraintComparators[k]; };
  if (size == 1) return run[0] == '=' ? at(5) : run[0] == '<' ? at(6) : at(7);
  switch (run[0]) {
    case '=':
      return run[1] == '=' ? at(0) : run[1] == '<' ? at(3) : at(4);
    case '<':
      return run[1] == '=' ? at(1) : nullptr;
    default:
      return run[1] == '=' ? at(2) : nullptr;
  }
}

// The first of the constraint comparators, in their order, that the text holds, and its place.
// When the text's "<", "=" and ">" are one run of one or two, the run is the answer: `known`,
// when given, is such a run in the text, found as the lines were counted.
const ComparatorText* find_comparator(std::string_view text, std::size_t& at,
                                      const char* known = nullptr, std::size_t known_size = 0) {
  if (known != nullptr && known >= text.data() && known + known_size <= text.data() + text.size() &&
      (known_size == 1 || is_comparator_byte(known[1]))) {
    if (const ComparatorText* k = comparator_of_run(known, known_size)) {
      at = static_cast<std::size_t>(known - text.data());
      return k;
    }
  }
  const std::size_t first = next_comparator_byte(text, 0);
  if (first < text.size()) {
    std::size_t end = first + 1;
    if (end < text.size() && is_comparator_byte(text[end])) ++end;
    if (next_comparator_byte(text, end) == text.size()) {
      if (const ComparatorText* k = comparator_of_run(text.data() + first, end - first)) {
        at = first;
        return k;
      }
    }
  }
  for (const ComparatorText& k : kConstraintComparators) {
    at = text.find(k.text);
    if (at != std::string_view::npos) return &k;
  }
  return nullptr;
}

// util::trim_white_space, inline for text whose ends are ASCII, as nearly every line's are.
constexpr auto kAsciiBlanks = [] {
  std::array<bool, 256> t{};
  for (const unsigned char c : {' ', '\t', '\n', '\v', '\f', '\r'}) t[c] = true;
  return t;
}();

[[gnu::always_inline]] inline std::string_view trim(std::string_view text) {
  const auto blank = [](char c) { return kAsciiBlanks[static_cast<unsigned char>(c)]; };
  std::size_t first = 0;
  while (first < text.size() && blank(text[first])) ++first;
  if (first == text.size()) return text.substr(0, 0);
  std::size_t last = text.size();
  while (blank(text[last - 1])) --last;
  if (static_cast<unsigned char>(text[first]) < 0x80 &&
      static_cast<unsigned char>(text[last - 1]) < 0x80) {
    return text.substr(first, last - first);
  }
  return util::trim_white_space(text);
}

// translate::read_signed_number, with a short decimal and its attached sign read inline.
std::optional<double> signed_number(std::string_view text) {
  if (!text.empty()) {
    const bool sign = text[0] == '-' || text[0] == '+';
    double v = 0.0;
    const std::string_view digits = sign ? text.substr(1) : text;
    if (util::read_short_decimal(digits, v) || read_long_decimal(digits, v)) {
      return text[0] == '-' ? -v : v;
    }
  }
  const std::optional<double> value = translate::read_signed_number(text);
  // A nonzero number read as 0 would drop a bound or right-hand side without a word.
  if (value && *value == 0.0) translate::check_underflow(text);
  return value;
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

// The non-empty pieces between the separator bytes (of "<", "=" and ">"), each trimmed
// afterwards, into out.
void split_at_chars(std::string_view text, const ByteSet& is_separator,
                    std::vector<std::string_view>& out) {
  out.clear();
  // Byte by byte: a bound line is short, too short for a wide search to pay.
  const char* const p = text.data();
  const std::size_t n = text.size();
  std::size_t start = 0;
  for (std::size_t i = 0; i < n; ++i) {
    if (!is_separator[static_cast<unsigned char>(p[i])]) continue;
    if (i > start) out.push_back(trim(text.substr(start, i - start)));
    start = i + 1;
  }
  if (n > start) out.push_back(trim(text.substr(start)));
}

// The three pieces of a line "a <= b <= c", as most bound lines read, each trimmed: true when
// the line's only "<", "=" and ">" are its two "<=", with text before, between and after them.
// The pieces are then those split_at_chars gives by "<" and "=".
bool split_two_sided(std::string_view line, std::array<std::string_view, 3>& out) {
  const char* const p = line.data();
  const std::size_t n = line.size();
  std::size_t at[4];
  std::size_t k = 0;
  // The line's comparator bytes on the shared block walk; a fifth ends it.
  const std::size_t stop = scan_comparator_bytes(line, 0, [&](std::size_t i) {
    if (k == 4) return true;
    at[k++] = i;
    return false;
  });
  if (stop != n || k != 4 || p[at[0]] != '<' || p[at[1]] != '=' || p[at[2]] != '<' ||
      p[at[3]] != '=' || at[1] != at[0] + 1 || at[3] != at[2] + 1 || at[0] == 0 ||
      at[2] == at[1] + 1 || at[3] + 1 == n) {
    return false;
  }
  out[0] = trim(line.substr(0, at[0]));
  out[1] = trim(line.substr(at[1] + 1, at[2] - at[1] - 1));
  out[2] = trim(line.substr(at[3] + 1));
  return true;
}

// Whether the last word of a bound line may upper-case to "FREE": it ends in those letters,
// or the line holds bytes past ASCII, which are left to the full mapping.
bool may_end_in_free(std::string_view line) {
  if (line.size() >= 4) {
    const std::string_view tail = line.substr(line.size() - 4);
    const char* word = "FREE";
    bool free = true;
    for (std::size_t i = 0; i < 4 && free; ++i) {
      const char c = tail[i];
      free = (c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c) == word[i];
    }
    if (free) return true;
  }
  // Eight bytes at a time: a byte past ASCII has its high bit set.
  std::size_t i = 0;
  for (; i + 8 <= line.size(); i += 8) {
    std::uint64_t w;
    std::memcpy(&w, line.data() + i, 8);
    if ((w & 0x8080808080808080ull) != 0) return true;
  }
  for (; i < line.size(); ++i) {
    if (static_cast<unsigned char>(line[i]) >= 0x80) return true;
  }
  return false;
}

// util::split_white_space for ASCII text, each word handed to take as it is found: false, and
// nothing taken, when the text holds a byte past ASCII.
template <class Take>
bool for_each_ascii_word(std::string_view text, Take&& take) {
  const auto blank = [](unsigned char b) { return b == ' ' || (b >= 0x09 && b <= 0x0D); };
  const char* const p = text.data();
  const std::size_t n = text.size();
  // A line of one name, as most such lines are, goes in without a second pass.
  bool one_word = true;
  for (std::size_t i = 0; i < n; ++i) {
    const auto b = static_cast<unsigned char>(p[i]);
    if (b >= 0x80) return false;
    if (blank(b)) one_word = false;
  }
  if (one_word) {
    if (n != 0) take(text);
    return true;
  }
  for (std::size_t i = 0; i < n;) {
    while (i < n && blank(static_cast<unsigned char>(p[i]))) ++i;
    const std::size_t start = i;
    while (i < n && !blank(static_cast<unsigned char>(p[i]))) ++i;
    if (i > start) take(text.substr(start, i - start));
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

// What other writers put in a constraints section and no row holds: an indicator
// ("b = 1 -> x + y <= 2"), an SOS ("s1: S1 :: x:1 y:2") or a general constraint
// ("r: y = MAX ( x , z )"). Named, in place of what the reading of the text as a row refused.
void refuse_construct(std::string_view piece) {
  std::string construct;
  if (piece.find("->") != std::string_view::npos) {
    construct = "indicator constraints (->)";
  } else if (piece.find("::") != std::string_view::npos) {
    construct = "SOS constraints (::)";
  } else {
    // A function's name, after a blank, "=" or ":", and its "(".
    const std::string upper = util::to_upper(piece);
    for (const std::string_view f : {"MAX", "MIN", "ABS", "AND", "OR", "NORM", "PWL", "EXP", "LOG",
                                     "POW", "SIN", "COS", "TAN"}) {
      for (std::size_t at = upper.find(f); at != std::string::npos && construct.empty();
           at = upper.find(f, at + 1)) {
        const char before = at == 0 ? ' ' : upper[at - 1];
        std::size_t after = at + f.size();
        while (after < upper.size() && (upper[after] == ' ' || upper[after] == '\t')) ++after;
        if ((before == ' ' || before == '\t' || before == '\n' || before == '=' || before == ':') &&
            after < upper.size() && upper[after] == '(') {
          construct = "general constraints (" + std::string(f) + ")";
        }
      }
    }
  }
  if (construct.empty()) return;
  throw translation(construct + " are not supported, in constraint: " + one_line(piece));
}

// Lines ended by a carriage return alone (old Mac OS) would read as one line, which no LP
// reader takes: said so rather than read as a text without its keywords.
void check_line_ends(std::string_view text) {
  if (std::memchr(text.data(), '\n', text.size()) != nullptr) return;
  const std::size_t cr = text.find('\r');
  if (cr == std::string_view::npos || trim(text.substr(cr)).empty()) return;
  throw translation(
      "LP text ends its lines with a carriage return alone, without a line feed; its first line: " +
      std::string(util::cut_bytes_on_char_boundary(trim(text.substr(0, cr)), 200)));
}

// ---- the line source: a text's lines, each trimmed

class LineSource {
 public:
  explicit LineSource(std::string_view text) : text_(text) {}
  // The next line, trimmed, a "\r" before its line feed dropped; false after the last.
  // `backslash`: the line holds a backslash, which may start a comment (one without holds none).
  bool next(std::string_view& line, bool& backslash) {
    const std::string_view text = text_;
    const std::size_t start = start_;
    if (start >= text.size()) return false;
    // One search finds the line's end or, first, a backslash, which may start a comment.
    std::size_t end = next_of(text, start, '\n', '\\');
    backslash = end < text.size() && text[end] == '\\';
    if (backslash) end = std::min(text.find('\n', end), text.size());
    // Counted by its bytes: a line of many names declares each.
    poll_.tick(end - start + 1);
    std::string_view raw = text.substr(start, end - start);
    start_ = end + 1;
    if (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
    line = trim(raw);
    return true;
  }

 private:
  std::string_view text_;
  std::size_t start_ = 0;
  JobTick poll_;
};

// ---- the row gatherer: the lines of a row the plain road does not read, until it is whole

// A row is complete once its first comparator kind occurs exactly once and its right-hand side
// has begun. The gatherer counts each line's comparators as it comes (a line feed separates the
// lines, so no occurrence spans two), which keeps a row over many lines linear, and keeps a copy
// of the lines, each after a line feed, unless the row is one line, read from the text as it is.
class RowGatherer {
 public:
  // Adds one line of the section, trimmed and not empty; true when it completes the row, which
  // piece() then gives.
  bool add(std::string_view line) {
    std::size_t first = 0;
    const std::size_t bytes = add_comparator_counts(line, counts_, first);
    // The first comparator byte's place in the copy, where the line goes after a line feed.
    if (bytes != 0 && comparator_bytes_ == 0) comparator_at_ = open_.size() + 1 + first;
    comparator_bytes_ += bytes;
    bool complete = false;
    for (const std::size_t count : counts_) {
      if (count == 0) continue;
      complete = count == 1;
      break;
    }
    // A line that ends in its comparator leaves the right-hand side to the next line.
    const char last = line.back();
    if (last == '=' || last == '<' || last == '>') complete = false;
    if (complete && open_.empty()) {
      // A row on one line is read from the text as it is, without the copy.
      piece_ = line;
      owned_ = false;
      run_at_ = comparator_at_ - 1;
    } else {
      open_ += '\n';
      open_ += line;
      if (!complete) return false;
      piece_ = trim(open_);
      owned_ = true;
      run_at_ = comparator_at_ - static_cast<std::size_t>(piece_.data() - open_.data());
    }
    // The row's comparator bytes, when they are few enough to be its comparator.
    run_ = comparator_bytes_ <= 2 ? comparator_bytes_ : 0;
    counts_.fill(0);
    comparator_bytes_ = 0;
    return true;
  }
  // The complete row: in the copy (owned), which the next line writes over, or in the text.
  std::string_view piece() const { return piece_; }
  bool owned() const { return owned_; }
  // Its comparator bytes, if they may be its comparator: run_size() bytes at run(), else none.
  const char* run() const { return run_ != 0 ? piece_.data() + run_at_ : nullptr; }
  std::size_t run_size() const { return run_; }
  // The copy, to keep once the row is read; the gatherer is empty afterwards.
  void take_copy(std::string& out) {
    std::swap(out, open_);
    open_.clear();
  }
  // The lines of an unfinished row, each after a line feed; empty when there are none.
  const std::string& open() const { return open_; }
  void clear() {
    open_.clear();
    counts_.fill(0);
    comparator_bytes_ = 0;
  }

 private:
  std::string open_;  // the lines of an unfinished row, each after a line feed
  ComparatorCounts counts_{};
  std::size_t comparator_bytes_ = 0;  // the "<", "=" and ">" of the open lines
  std::size_t comparator_at_ = 0;     // the first one's place in the copy
  std::string_view piece_;
  bool owned_ = false;
  std::size_t run_at_ = 0;  // the comparator bytes' place in the piece
  std::size_t run_ = 0;
};

// ---- the objective section: its lines, one text read when the section closes

Error multiple_objectives() {
  return translation("Multiple objectives found in LP file. Only a single objective is supported.");
}

// How many items a text of `all` bytes holds, foreseen from the `count` met in its first `done`
// bytes, with a little room over; each item takes a byte of the text at least.
std::size_t foreseen(std::size_t count, double done, double all) {
  return static_cast<std::size_t>(std::min(all, static_cast<double>(count) * all / done * 1.02));
}

class ObjectiveSection {
 public:
  // A keyword of the section; "Maximize" maximizes.
  void open(bool maximize) {
    maximize_ = maximize;
    text_.clear();
    first_ = last_ = nullptr;
    copied_ = false;
  }
  // One line of the section, trimmed and not empty: a label ("obj:") is cut off it. Lines
  // that follow each other in the text with only blanks and a line feed between, as a writer's
  // wrapped objective does, are read in place; the text is copied once they do not.
  void line(std::string_view line) {
    const std::size_t colon = line.find(':');
    if (colon != std::string_view::npos) {
      if (label_seen_) throw multiple_objectives();
      label_seen_ = true;
      line = line.substr(colon + 1);
    }
    if (!copied_) {
      if (first_ == nullptr) {
        first_ = line.data();
        last_ = line.data() + line.size();
        return;
      }
      if (blank_break(last_, line.data())) {
        last_ = line.data() + line.size();
        return;
      }
      copy_lines();
    }
    text_ += '\n';
    text_ += line;
  }
  // The section's end: its text becomes the problem's objective (scratch and terms are the
  // reader's lists to work in).
  void close(LpProblem& p, std::vector<Token>& scratch, std::vector<LpTerm>& terms) {
    // In place, the text differs from its copy only in blanks, which the plain road passes.
    std::string_view text =
        copied_ ? trim(text_)
                : trim(std::string_view(first_, static_cast<std::size_t>(last_ - first_)));
    if (text.empty()) {
      // An objective keyword without text still gives the sense, until an objective is read:
      // a maximizing model with an empty objective reads back as it was written.
      if (!read_) p.maximize = maximize_;
      return;
    }
    if (read_) throw multiple_objectives();
    LpExpression& objective = p.objective;
    objective = LpExpression{};
    PlainSumNames<util::SharedVector<LpTerm>> names(p.variables, objective.terms);
    if (read_plain_objective(text, names)) {
      names.flush();
      objective.linear = true;
    } else {
      // The tokenizer quotes the lines of its refusals as the copy holds them.
      if (!copied_) {
        copy_lines();
        text = trim(text_);
      }
      scratch.clear();
      tokenize_append(text, p.variables, scratch);
      if (plain_terms(scratch, terms)) {
        objective.terms.assign(terms.begin(), terms.end());
        objective.linear = true;
      } else {
        // Taken, not copied: a long objective's copy would be a long stretch that never asks.
        std::swap(objective.tokens, scratch);
      }
    }
    p.maximize = maximize_;
    read_ = true;
  }

 private:
  // Whether the bytes from `end` to `next` are blanks and tabs around one line feed.
  static bool blank_break(const char* end, const char* next) {
    bool feed = false;
    for (const char* at = end; at != next; ++at) {
      if (*at == '\n') {
        if (feed) return false;
        feed = true;
      } else if (*at != ' ' && *at != '\t') {
        return false;
      }
    }
    return feed;
  }
  // The lines read in place so far into the copy, each after a line feed and trimmed (the
  // first is cut after its label, its blanks before the text's first byte trimmed with it).
  void copy_lines() {
    copied_ = true;
    if (first_ == nullptr) return;
    std::string_view rest(first_, static_cast<std::size_t>(last_ - first_));
    while (true) {
      const std::size_t feed = rest.find('\n');
      text_ += '\n';
      text_ += trim(rest.substr(0, feed));
      if (feed == std::string_view::npos) break;
      rest.remove_prefix(feed + 1);
    }
  }

  // read_plain_sum, the text's first sixteenth (to a blank, where no token goes on) read
  // first: a long objective is most often a sum over every variable, which meets most names
  // there first, so the new names of that part, in proportion, give the table room for the
  // rest at once, sparing its growth steps and their fresh memory.
  static bool read_plain_objective(std::string_view text,
                                   PlainSumNames<util::SharedVector<LpTerm>>& names) {
    constexpr std::size_t kForeseeFrom = std::size_t{256} << 10;
    const std::size_t cut =
        text.size() < kForeseeFrom ? text.size() : next_of(text, text.size() / 16, ' ', '\n');
    if (cut == text.size()) return read_plain_sum(text, names);
    NameTable& table = names.table();
    util::SharedVector<LpTerm>& out = names.terms();
    const std::size_t size = out.size();
    const std::size_t met = table.size();
    const auto leave_road = [&] {
      names.drop_from(size);
      out.resize(size);
      return false;
    };
    PlainSumState state;
    std::size_t pos = 0;
    if (!read_plain_terms(text.substr(0, cut), pos, names, state) || pos != cut) {
      return leave_road();
    }
    table.reserve(table.size() + foreseen(table.size() - met, static_cast<double>(cut),
                                          static_cast<double>(text.size())));
    if (!read_plain_terms(text, pos, names, state) || pos != text.size()) return leave_road();
    finish_plain_terms(names, state);
    return true;
  }

  std::string text_;  // the copy of the section's lines, each after a line feed
  // The lines read in place: from the first's text to the last's end.
  const char* first_ = nullptr;
  const char* last_ = nullptr;
  bool copied_ = false;
  bool maximize_ = false;
  bool read_ = false;
  bool label_seen_ = false;
};

// ---- the constraints section: each row read as its text ends

// A named row ("c1: 2 x + 3 y >= 4"), as nearly every writer writes them, is read on the plain
// road as its lines come, in one visit: its terms go into the problem line by line, and its
// comparator and right-hand side complete it. A row the road cannot read (a product, a group, a
// right-hand side that is no plain number, a name that is not one word) or without a name (whose
// name may be all the text before a colon on a later line) goes to the gatherer with the lines
// read so far, its terms undone, and is read whole once complete. The lines of an unfinished row
// at the section's end belong to the last complete row, which is then read again with them.
// What a row gets wrong is kept for the section's end: a later complete row makes it final, and
// an unfinished tail reads it again.
class ConstraintsSection {
 public:
  // scratch and terms: the reader's lists to work in.
  ConstraintsSection(LpProblem& p, std::vector<Token>& scratch, std::vector<LpTerm>& terms)
      : p_(p), scratch_(scratch), terms_(terms) {}

  // The section starts at `from` of a text that ends at `to`.
  void open(const char* from, const char* to) {
    from_ = from;
    to_ = to;
    names_at_open_ = p_.variables.size();
    terms_at_open_ = p_.terms.size();
    tokens_at_open_ = p_.tokens.size();
  }

  // One line of the section, trimmed and not empty.
  void line(std::string_view line) {
    if (p_.constraints.size() >= hint_rows_ || p_.terms.size() >= hint_terms_) foresee(line.data());
    if (final_) return;
    if (error_) {
      // After the last row's refusal only a complete row counts: it makes the refusal final.
      if (gatherer_.add(line)) final_ = true;
      return;
    }
    switch (stage_) {
      case Stage::Idle:
        if (const std::size_t colon = plain_row_name(line, name_size_); colon != 0) {
          name_ = line.substr(0, name_size_);
          mark_ = mark();
          sum_ = PlainSumState{};
          stage_ = Stage::Terms;
          return plain_line(line, colon);
        }
        stage_ = Stage::Gathering;
        return gather(line);
      case Stage::Terms:
        return plain_line(line, 0);
      case Stage::Rhs:
        return right_side(line, line);
      case Stage::Gathering:
        return gather(line);
    }
  }

  // The section's end: an unfinished row read with the last complete one; throws the first
  // refusal of the section's rows.
  void close() {
    std::string tail;
    if (stage_ == Stage::Terms || stage_ == Stage::Rhs) {
      undo_terms(mark_);
      join(lines_, tail);
    } else if (!gatherer_.open().empty()) {
      tail = gatherer_.open().substr(1);
    }
    if (!tail.empty() && !final_) {
      std::string text;
      if (last_) {
        // The unfinished lines join the last complete row after a line feed, which is read
        // again in their company.
        if (!error_) undo(last_mark_);
        forget_last_names();
        error_ = nullptr;
        join(last_lines_, text);
        text += "\n\n";
      }
      text += tail;
      read(text, true, nullptr, 0);
    }
    plain_names_.flush();
    std::exception_ptr error = error_;
    stage_ = Stage::Idle;
    gatherer_.clear();
    lines_.clear();
    last_lines_.clear();
    last_ = false;
    error_ = nullptr;
    final_ = false;
    if (error) std::rethrow_exception(error);
  }

 private:
  enum class Stage : unsigned char { Idle, Terms, Rhs, Gathering };

  // The problem's lists at a row's start.
  struct Mark {
    std::size_t constraints, terms, tokens, names;
  };
  Mark mark() const {
    return {p_.constraints.size(), p_.terms.size(), p_.tokens.size(), p_.constraint_names.size()};
  }
  void undo_terms(const Mark& m) {
    plain_names_.drop_from(m.terms);
    p_.terms.resize(m.terms);
  }
  void undo(const Mark& m) {
    undo_terms(m);
    p_.tokens.resize(m.tokens);
    p_.constraint_names.resize(m.names);
    p_.constraints.resize(m.constraints);
  }
  // The names that only the last complete row brought leave the table: read again with the
  // unfinished lines, its text may be part of a name ("x=8" before "<: 2" on the next line),
  // and a name refused or never met as a variable must not stay one. They are the newest: the
  // names come into the table in the order they were met. Linear in the section's rows.
  void forget_last_names() {
    plain_names_.flush();
    std::size_t keep = names_at_open_;
    for (std::size_t k = terms_at_open_; k < last_mark_.terms; ++k) {
      if (p_.terms[k].id != Token::kNoId) keep = std::max<std::size_t>(keep, p_.terms[k].id + 1);
    }
    for (std::size_t k = tokens_at_open_; k < last_mark_.tokens; ++k) {
      if (p_.tokens[k].id != Token::kNoId) keep = std::max<std::size_t>(keep, p_.tokens[k].id + 1);
    }
    p_.variables.truncate(keep);
  }
  static void join(const std::vector<std::string_view>& lines, std::string& out) {
    for (std::size_t i = 0; i < lines.size(); ++i) {
      if (i != 0) out += '\n';
      out += lines[i];
    }
  }

  // One line of a named row on the plain road, from pos: its terms, then its comparator and
  // right-hand side when the line holds them.
  void plain_line(std::string_view line, std::size_t pos) {
    if (!read_plain_terms(line, pos, plain_names_, sum_)) return leave_road(line);
    if (pos == line.size()) {
      lines_.push_back(line);
      return;
    }
    // One or two comparator bytes that are a comparator, and no third.
    std::size_t end = pos;
    while (end < line.size() && end - pos < 3 && is_comparator_byte(line[end])) ++end;
    const ComparatorText* k = end - pos == 0 || end - pos == 3
                                  ? nullptr
                                  : comparator_of_run(line.data() + pos, end - pos);
    if (k == nullptr) return leave_road(line);
    finish_plain_terms(plain_names_, sum_);
    comparator_ = k->comparator;
    if (end == line.size()) {
      // The right-hand side is on the next line.
      lines_.push_back(line);
      stage_ = Stage::Rhs;
      return;
    }
    right_side(line, line.substr(end));
  }

  // The right-hand side of a plain row, the rest of its text: a number completes the row.
  void right_side(std::string_view line, std::string_view rhs) {
    std::optional<double> v;
    try {
      v = signed_number(trim(rhs));
    } catch (const Error&) {
      v.reset();  // the gatherer's reading says what is wrong
    }
    if (!v) return leave_road(line);
    const double value = translate::bound_value(*v);
    // A side that no value reaches is the gatherer's to refuse.
    constexpr double kInf = std::numeric_limits<double>::infinity();
    if ((comparator_ == Comparator::Ge && value == kInf) ||
        (comparator_ == Comparator::Le && value == -kInf)) {
      return leave_road(line);
    }
    LpConstraint c;
    c.lhs = LpSide{mark_.terms, p_.terms.size() - mark_.terms, true};
    c.named = true;
    c.comparator = comparator_;
    c.rhs = value;
    util::SharedVector<char>& names = p_.constraint_names;
    c.name_begin = names.size();
    c.name_size = name_.size();
    names.insert(names.end(), name_.begin(), name_.end());
    p_.constraints.push_back(c);
    lines_.push_back(line);
    std::swap(last_lines_, lines_);
    lines_.clear();
    last_mark_ = mark_;
    last_ = true;
    stage_ = Stage::Idle;
  }

  // The row leaves the plain road: its terms undone, its lines so far and this one to the
  // gatherer (those before complete no row: they hold no comparator or end in it).
  void leave_road(std::string_view line) {
    undo_terms(mark_);
    stage_ = Stage::Gathering;
    for (const std::string_view before : lines_) gatherer_.add(before);
    lines_.clear();
    gather(line);
  }

  void gather(std::string_view line) {
    if (!gatherer_.add(line)) return;
    stage_ = Stage::Idle;
    const Mark at = mark();
    const bool owned = gatherer_.owned();
    read(gatherer_.piece(), owned, gatherer_.run(), gatherer_.run_size());
    // The row's text, for an unfinished tail at the section's end.
    last_lines_.clear();
    if (owned) {
      gatherer_.take_copy(last_copy_);
      last_lines_.push_back(trim(last_copy_));
    } else {
      last_lines_.push_back(gatherer_.piece());
    }
    last_mark_ = at;
    last_ = true;
  }

  // Reads a whole row, its refusal kept; the queued names of a row in a copy are views of it,
  // which the next row over many lines writes over.
  void read(std::string_view piece, bool owned, const char* run, std::size_t run_size) {
    try {
      try {
        take_constraint(piece, owned, run, run_size);
      } catch (const Error&) {
        refuse_construct(piece);
        throw;
      }
    } catch (const Interrupted&) {
      throw;
    } catch (...) {
      error_ = std::current_exception();
    }
    if (owned) plain_names_.flush();
  }

  // The left side's terms or tokens appended to the problem's lists.
  LpSide take_side(std::string_view text, std::string_view context) {
    LpSide side;
    side.begin = p_.terms.size();
    side.linear = true;
    if (read_plain_sum(text, plain_names_)) {
      side.size = p_.terms.size() - side.begin;
      return side;
    }
    // The names met before go in before the tokenizer's.
    plain_names_.flush();
    // Tokens gather in one scratch list, so that the problem's lists grow by whole rows.
    scratch_.clear();
    tokenize_append(text, p_.variables, scratch_, context);
    if (plain_terms(scratch_, terms_)) {
      p_.terms.insert(p_.terms.end(), terms_.begin(), terms_.end());
      side.size = terms_.size();
      return side;
    }
    side.begin = p_.tokens.size();
    side.size = scratch_.size();
    side.linear = false;
    p_.tokens.insert(p_.tokens.end(), scratch_.begin(), scratch_.end());
    return side;
  }

  // Only a piece of many lines holds line feeds. The `run_size` bytes at run, when given, are
  // all the comparator bytes of the piece.
  void take_constraint(std::string_view piece, bool many_lines, const char* run,
                       std::size_t run_size) {
    LpConstraint c;
    std::string_view rest = piece;
    std::string_view name;
    if (const std::size_t colon = next_of(piece, 0, ':', ':'); colon != piece.size()) {
      name = trim(piece.substr(0, colon));
      c.named = true;
      rest = trim(piece.substr(colon + 1));
    }
    std::size_t at = 0;
    const ComparatorText* found = find_comparator(rest, at, run, run_size);
    if (found == nullptr) {
      throw translation("No comparison operator found in constraint: " + one_line(piece));
    }
    c.comparator = found->comparator;
    const std::size_t terms = p_.terms.size();
    const std::size_t tokens = p_.tokens.size();
    // A refusal leaves the lists as they were.
    try {
      c.lhs = take_side(rest.substr(0, at), piece);
      const std::string_view rhs = rest.substr(at + found->text.size());
      std::optional<double> value = signed_number(trim(rhs));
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
      plain_names_.drop_from(terms);
      p_.terms.resize(terms);
      p_.tokens.resize(tokens);
      throw;
    }
    if (c.named) {
      // A name broken over two lines holds a blank there.
      util::SharedVector<char>& names = p_.constraint_names;
      c.name_begin = names.size();
      c.name_size = name.size();
      names.insert(names.end(), name.begin(), name.end());
      if (many_lines && next_of(name, 0, '\n', '\n') != name.size()) {
        std::replace(names.begin() + static_cast<std::ptrdiff_t>(c.name_begin), names.end(), '\n',
                     ' ');
      }
    }
    p_.constraints.push_back(c);
  }

  // Room for the rows, terms and row names of the section, foreseen from those of its text
  // before `at` against the rest of the text (which may hold other sections: the room past
  // the rows is never touched), so that the lists do not double their way there.
  void foresee(const char* at) {
    hint_rows_ = hint_terms_ = std::numeric_limits<std::size_t>::max();
    if (from_ == nullptr || at <= from_ || at >= to_) return;
    const double done = static_cast<double>(at - from_);
    const double all = static_cast<double>(to_ - from_);
    const auto scaled = [&](std::size_t count) { return foreseen(count, done, all); };
    try {
      p_.constraints.reserve(scaled(p_.constraints.size()));
      p_.terms.reserve(scaled(p_.terms.size()));
      p_.constraint_names.reserve(scaled(p_.constraint_names.size()));
      // Rows that meet most names first (no objective named them): the table's room too, but
      // four times the names at most, as the rest of the text may be the bounds of the same
      // names. A table of more slots than it needs costs every one of them in fresh memory.
      const std::size_t met = p_.variables.size();
      const std::size_t fresh = met - names_at_open_;
      if (fresh >= met / 2) p_.variables.reserve(std::min(names_at_open_ + scaled(fresh), 4 * met));
    } catch (const std::bad_alloc&) {
      // A guess the memory cannot hold: the lists grow as they need.
    }
  }

  LpProblem& p_;
  std::vector<Token>& scratch_;
  std::vector<LpTerm>& terms_;
  // The section's text to the text's end, and the counts that make the lists' room foreseen.
  const char* from_ = nullptr;
  const char* to_ = nullptr;
  std::size_t names_at_open_ = 0;
  std::size_t terms_at_open_ = 0;
  std::size_t tokens_at_open_ = 0;
  static constexpr std::size_t kHintRows = 4096;
  static constexpr std::size_t kHintTerms = std::size_t{1} << 16;
  std::size_t hint_rows_ = kHintRows;
  std::size_t hint_terms_ = kHintTerms;
  // The names of the constraints' plain sums, on their way into the table.
  PlainSumNames<util::SharedVector<LpTerm>> plain_names_{p_.variables, p_.terms};
  // The row on the plain road: its stage, its lines so far, its name, the problem's lists at
  // its start, the sum's state at the end of its last line and its comparator.
  Stage stage_ = Stage::Idle;
  std::vector<std::string_view> lines_;
  std::string_view name_;
  std::size_t name_size_ = 0;
  Mark mark_{};
  PlainSumState sum_;
  Comparator comparator_ = Comparator::Eq;
  // The rows off the road.
  RowGatherer gatherer_;
  // The last complete row: its lines (or its copy), the lists at its start.
  bool last_ = false;
  std::vector<std::string_view> last_lines_;
  std::string last_copy_;
  Mark last_mark_{};
  // The first refusal; final once a complete row follows it.
  std::exception_ptr error_;
  bool final_ = false;
};

// ---- the type sections: names, between blanks, declared integer or binary

void declare_types(LpProblem& p, std::string_view line, bool general) {
  const auto mark = [&](std::string_view word) {
    LpDeclaration& d = p.declare(word);
    (general ? d.general : d.binary) = true;
  };
  if (!for_each_ascii_word(line, mark)) {
    for (std::string_view word : util::split_white_space(line)) mark(word);
  }
}

// The bound lines most writers write, read in one pass: "l <= x <= u", "x <= u" and "x >= l",
// the sides decimals without an exponent, their signs attached (util::read_short_decimal,
// read_long_decimal), the name ASCII without blanks or comparators and, alone with one side,
// not starting with a letter that begins "inf" or "nan" (which would read as a value first),
// blanks and tabs between: what the general reading below gives them. False for any other
// line, nothing read.
struct ShortBound {
  std::string_view name;
  double lower = 0.0;
  double upper = 0.0;
  bool has_lower = false;
  bool has_upper = false;
};

// The powers of ten util::read_short_decimal divides by.
constexpr double kShortBoundPowers[] = {1e0, 1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7, 1e8,
                                        1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15, 1e16};

// The bytes of such a name: ASCII past the blank and before DEL, but "<", "=" and ">".
constexpr auto kShortBoundName = [] {
  std::array<bool, 256> t{};
  for (std::size_t b = '!'; b < 0x7F; ++b) t[b] = b != '<' && b != '=' && b != '>';
  return t;
}();

bool read_short_bound(std::string_view line, ShortBound& out) {
  const char* const p = line.data();
  const std::size_t n = line.size();
  std::size_t i = 0;
  // The steps inline, so that the place stays in a register. A sign, then digits and one
  // point: util::read_short_decimal of the run of digits and points, in the pass that finds it.
  const auto number = [&](double& v) __attribute__((always_inline)) {
    const bool minus = i < n && p[i] == '-';
    if (i < n && (minus || p[i] == '+')) ++i;
    const std::size_t start = i;
    std::uint64_t m = 0;
    while (i < n && p[i] >= '0' && p[i] <= '9') {
      m = m * 10 + static_cast<std::uint64_t>(p[i++] - '0');
    }
    const std::size_t before_point = i - start;
    std::size_t after_point = 0;
    if (i < n && p[i] == '.') {
      const std::size_t first = ++i;
      while (i < n && p[i] >= '0' && p[i] <= '9') {
        m = m * 10 + static_cast<std::uint64_t>(p[i++] - '0');
      }
      after_point = i - first;
    }
    // A second point or no digit: no number. Over seventeen bytes (m may have wrapped) or past
    // 2^53: a decimal of full precision, read out of line, or none of this road.
    if ((i < n && p[i] == '.') || before_point + after_point == 0) return false;
    if (i - start > 17 || m > (std::uint64_t{1} << 53)) [[unlikely]] {
      if (!read_long_decimal(std::string_view(p + start, i - start), v)) return false;
    } else {
      v = after_point == 0 ? static_cast<double>(m)
                           : static_cast<double>(m) / kShortBoundPowers[after_point];
    }
    if (minus) v = -v;
    return true;
  };
  const auto blanks = [&]() __attribute__((always_inline)) {
    while (i < n && (p[i] == ' ' || p[i] == '\t')) ++i;
  };
  // The comparator after blanks and the blanks after it: '<' for "<=", '>' for ">=".
  const auto comparator = [&]() __attribute__((always_inline))->char {
    blanks();
    if (i + 1 >= n || p[i + 1] != '=' || (p[i] != '<' && p[i] != '>')) return 0;
    const char c = p[i];
    i += 2;
    blanks();
    return c;
  };
  const auto name = [&]() __attribute__((always_inline)) {
    const std::size_t start = i;
    while (i < n && kShortBoundName[static_cast<unsigned char>(p[i])]) ++i;
    out.name = std::string_view(p + start, i - start);
    return i != start;
  };
  if (n == 0) return false;
  const char first = p[0];
  if ((first >= '0' && first <= '9') || first == '-' || first == '+' || first == '.') {
    if (!number(out.lower) || comparator() != '<' || !name() || comparator() != '<' ||
        !number(out.upper) || i != n) {
      return false;
    }
    out.has_lower = out.has_upper = true;
    return true;
  }
  const char lower_first = static_cast<char>(first | 0x20);
  if (lower_first < 'a' || lower_first > 'z' || lower_first == 'i' || lower_first == 'n') {
    return false;
  }
  if (!name()) return false;
  const char c = comparator();
  double v = 0.0;
  if (c == 0 || !number(v) || i != n) return false;
  (c == '<' ? out.upper : out.lower) = v;
  (c == '<' ? out.has_upper : out.has_lower) = true;
  return true;
}

// ---- the bounds section: "x <= 4", "-1 <= x <= 1", "x >= 0", "x = 2", "x free"

class BoundsSection {
 public:
  explicit BoundsSection(LpProblem& p) : p_(p) {}

  // One line of the section, trimmed and not empty. Throws Translation for a line that is no
  // bound.
  void line(std::string_view line) {
    if (ShortBound b; read_short_bound(line, b)) {
      if (b.has_lower && b.has_upper) return set(b.name, LpBound{b.lower, b.upper, false});
      return set_side(b.name, b.has_lower, b.has_lower ? b.lower : b.upper);
    }
    // A free declaration is a name and the word free; the letters inside a name ("freezer
    // <= 5") are no declaration.
    if (may_end_in_free(line)) {
      const std::vector<std::string_view> words = util::split_white_space(line);
      if (words.size() == 2 && util::to_upper(words[1]) == "FREE") {
        return set(words[0], LpBound{std::nullopt, std::nullopt, true});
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
      const std::optional<double> value = signed_number(text);
      if (!value) {
        throw translation("invalid bound value '" + std::string(text) +
                          "' in bounds line: " + std::string(line));
      }
      return reachable(translate::bound_value(*value), which);
    };
    // In the two-part forms the value may come first, as other writers put it: "-5 <= x" is a
    // lower bound, "3 >= x" an upper one.
    const auto value_first = [](const std::vector<std::string_view>& parts) {
      return signed_number(parts[0]) && !signed_number(parts[1]);
    };
    const auto holds = [&](std::string_view a, std::string_view b) {
      return line.find(a) != std::string_view::npos || line.find(b) != std::string_view::npos;
    };
    if (std::array<std::string_view, 3> three; split_two_sided(line, three)) {
      const double lower = side(three[0], BoundSide::Lower);
      const double upper = side(three[2], BoundSide::Upper);
      return set(three[1], LpBound{lower, upper, false});
    }
    std::vector<std::string_view>& parts = parts_;
    if (holds("<=", "=<")) {
      split_at_chars(line, kLessOrEqual, parts);
      if (parts.size() == 3) {
        const double lower = side(parts[0], BoundSide::Lower);
        const double upper = side(parts[2], BoundSide::Upper);
        set(parts[1], LpBound{lower, upper, false});
      } else if (parts.size() == 2) {
        const bool first = value_first(parts);
        const double value =
            side(parts[first ? 0 : 1], first ? BoundSide::Lower : BoundSide::Upper);
        set_side(parts[first ? 1 : 0], first, value);
      } else {
        throw parts_error(parts.size(), "'2' or '3'");
      }
      return;
    }
    if (holds(">=", "=>")) {
      split_at_chars(line, kGreaterOrEqual, parts);
      if (parts.size() != 2) throw parts_error(parts.size(), "'2'");
      if (value_first(parts)) {
        set_side(parts[1], false, side(parts[0], BoundSide::Upper));
      } else {
        set_side(parts[0], true, side(parts[1], BoundSide::Lower));
      }
      return;
    }
    if (line.find('=') != std::string_view::npos) {
      split_at_chars(line, kEqual, parts);
      if (parts.size() != 2) throw parts_error(parts.size(), "'2'");
      const bool first = value_first(parts);
      const double value =
          reachable(side(parts[first ? 0 : 1], BoundSide::Lower), BoundSide::Upper);
      return set(parts[first ? 1 : 0], LpBound{value, value, false});
    }
    // "<" and ">" read as "<=" and ">=", as in a constraint.
    const bool less = line.find('<') != std::string_view::npos;
    const bool greater = line.find('>') != std::string_view::npos;
    if (less != greater) {
      split_at_chars(line, less ? kLessOrEqual : kGreaterOrEqual, parts);
      if (less && parts.size() == 3) {
        const double lower = side(parts[0], BoundSide::Lower);
        const double upper = side(parts[2], BoundSide::Upper);
        return set(parts[1], LpBound{lower, upper, false});
      }
      if (parts.size() != 2) throw parts_error(parts.size(), less ? "'2' or '3'" : "'2'");
      const bool first = value_first(parts);
      const bool lower = first == less;
      return set_side(parts[first ? 1 : 0], lower,
                      side(parts[first ? 0 : 1], lower ? BoundSide::Lower : BoundSide::Upper));
    }
    throw translation("unexpected bounds entry: " + std::string(line));
  }

  // The section's end: every entry in its declaration.
  void close() { ring_.flush(Apply{*this}); }

 private:
  // What a line says of its name: the whole entry, or one side of it.
  struct Entry {
    LpBound bound;
    enum class Kind : unsigned char { Whole, Lower, Upper } kind = Kind::Whole;
  };
  // An entry into its name's declaration, once the name is in the table.
  struct Apply {
    BoundsSection& s;
    void operator()(std::uint32_t id, const Entry& e) const { s.apply(id, e); }
  };
  void apply(std::uint32_t id, const Entry& e) {
    util::SharedVector<LpDeclaration>& declarations = p_.declarations;
    if (id >= declarations.size()) {
      // The names the rows met are most of those the lines bound: room for all of them at
      // once, not doubling its way there.
      if (declarations.capacity() < p_.variables.size()) declarations.reserve(p_.variables.size());
      if (id == declarations.size()) {
        declarations.emplace_back();
      } else {
        declarations.resize(std::size_t{id} + 1);
      }
    }
    LpDeclaration& d = declarations[id];
    d.bounded = true;
    switch (e.kind) {
      case Entry::Kind::Whole:
        d.bound = e.bound;
        break;
      case Entry::Kind::Lower:
        d.bound.lower = e.bound.lower;
        break;
      case Entry::Kind::Upper:
        d.bound.upper = e.bound.upper;
        break;
    }
    // Two steps alike in a row make the next id a guess worth a look.
    const std::uint32_t step = id - last_id_;
    stepping_ = id > last_id_ && step == step_;
    step_ = id > last_id_ ? step : 0;
    last_id_ = id;
  }
  // Bound lines mostly name the variables in the order the rows met them, every one or every
  // k-th: the name that many ids after the last is compared first, by its text, and a match
  // takes its id without a look-up in the table, whose slots are rarely in the caches. The
  // queue is empty then, so that entries still reach the declarations in line order.
  void add(std::string_view name, const Entry& e) {
    // The queued entries in first, when they set a step: the guess needs the last line's id.
    if (stepping_ && !ring_.empty()) ring_.flush(Apply{*this});
    if (stepping_) {
      const std::size_t guess = std::size_t{last_id_} + step_;
      if (guess < p_.variables.size() &&
          p_.variables.name(static_cast<std::uint32_t>(guess)) == name) {
        return apply(static_cast<std::uint32_t>(guess), e);
      }
      stepping_ = false;
    }
    ring_.add(name, e, Apply{*this});
  }
  // The entries reach their declarations a few lines later, in line order: the name's slot,
  // rarely in the caches of a big table, is asked for from memory meanwhile.
  void set(std::string_view name, const LpBound& bound) {
    add(name, Entry{bound, Entry::Kind::Whole});
  }
  void set_side(std::string_view name, bool lower, double value) {
    Entry e;
    (lower ? e.bound.lower : e.bound.upper) = value;
    e.kind = lower ? Entry::Kind::Lower : Entry::Kind::Upper;
    add(name, e);
  }

  LpProblem& p_;
  std::vector<std::string_view> parts_;
  util::DeferredInserts<Entry> ring_{p_.variables};
  // The ids of the last entries: the last, the step from the one before, and whether the step
  // before was the same.
  std::uint32_t last_id_ = 0;
  std::uint32_t step_ = 0;
  bool stepping_ = false;
};

// ---- the reader: the line source's lines to sections, each section's lines to its handler

class Reader {
 public:
  LpProblem run(std::string_view text) {
    // A byte order mark is no part of the text.
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
    check_line_ends(text);
    text_end_ = text.data() + text.size();
    LineSource lines(text);
    std::string_view line;
    bool backslash = false;
    while (lines.next(line, backslash)) {
      if (!take_line(line, backslash)) return std::move(problem_);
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

  // False once "END" is read. Without a backslash, the line holds no comment.
  bool take_line(std::string_view line, bool backslash) {
    if (line.empty()) return true;
    if (line.front() == '\\') {
      take_comment(line);
      return true;
    }
    // The line is trimmed already unless a comment is cut off it.
    if (const std::size_t comment = backslash ? line.find('\\') : std::string_view::npos;
        comment != std::string_view::npos) {
      line = trim(line.substr(0, comment));
    }
    if (line.empty()) return true;
    if (const Keyword* k =
            kKeywordStarts[static_cast<unsigned char>(line[0])] ? keyword_of(line) : nullptr) {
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
      keyword_ = k;
      keyword_line_ = line;
      if (k->section == Section::Objective) objective_.open(k->maximize);
      if (k->section == Section::Constraints) constraints_.open(line.data(), text_end_);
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
    problem_.name = std::string(trim(rest));
  }

  void take_data_line(std::string_view line) {
    switch (section_) {
      case Section::None:
        if (!first_data_line_) first_data_line_ = line;
        return;
      case Section::End:
        return;
      case Section::Objective:
        return objective_.line(line);
      case Section::Constraints:
        return constraints_.line(line);
      case Section::Bounds:
        if (!section_error_) deferred([&] { bounds_.line(line); });
        return;
      case Section::Generals:
      case Section::Binaries:
        return declare_types(problem_, line, section_ == Section::Generals);
      case Section::Unsupported:
        throw translation(std::string(keyword_->construct) + " are not supported (the section '" +
                          std::string(keyword_line_) + "'), in line: " + std::string(line));
      case Section::Semicontinuous:
        throw translation("semi-continuous variables are not supported: " + std::string(line));
    }
  }

  void close_section() {
    if (section_ == Section::Constraints) deferred([&] { constraints_.close(); });
    if (section_ == Section::Bounds) bounds_.close();
    if (section_error_) {
      std::exception_ptr e = section_error_;
      section_error_ = nullptr;
      std::rethrow_exception(e);
    }
    if (section_ == Section::Objective) objective_.close(problem_, scratch_, terms_);
  }

  LpProblem problem_;
  std::vector<Token> scratch_;
  std::vector<LpTerm> terms_;
  ObjectiveSection objective_;
  ConstraintsSection constraints_{problem_, scratch_, terms_};
  BoundsSection bounds_{problem_};
  Section section_ = Section::None;
  std::exception_ptr section_error_;
  bool keyword_seen_ = false;
  std::optional<std::string_view> first_data_line_;
  const Keyword* keyword_ = nullptr;  // the current section's
  std::string_view keyword_line_;     // its line, as written
  const char* text_end_ = nullptr;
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
