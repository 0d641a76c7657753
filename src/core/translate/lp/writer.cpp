#include "translate/lp/writer.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "error/error.h"
#include "error/interrupt.h"
#include "translate/lp/reader.h"
#include "translate/lp/tokenizer.h"
#include "translate/text_fields.h"
#include "util/file.h"
#include "util/number_text.h"
#include "util/unicode.h"
#include "util/workers.h"

namespace vk::lp {

namespace {

using err::translation;

constexpr const char* kSpinText = "LP files cannot contain variables of type SPIN";
constexpr const char* kInvertedBinaryText =
    "LP files cannot contain variables of type InvertedBinary";

// A line break inside the model's name or a constraint's key would end its line and let the
// rest read back as other lines or sections.
void check_one_line(const std::string& name) {
  if (name.find_first_of("\n\r") != std::string::npos) {
    throw translation("LP files cannot contain names with line breaks: " + debug_quote(name));
  }
}

// The name comment reads back as the text after its first ":", trimmed; a reader refuses a
// text with a NUL byte.
void check_model_name(const std::string& name) {
  check_one_line(name);
  const char* why = nullptr;
  if (name.find('\0') != std::string::npos) {
    why = "a NUL byte, which LP text cannot hold";
  } else if (name.find(':') != std::string::npos) {
    why = "a \":\", at which the name comment's name ends";
  } else if (util::trim_white_space(name).size() != name.size()) {
    why = "white space at its ends, which the name comment's name loses";
  }
  if (why != nullptr) {
    throw translation("LP files cannot contain the model name " + debug_quote(name) +
                      ", which holds " + why);
  }
}

// The readers of other tools that misread or refuse a variable name in LP text, found by
// writing each name into every place of a file and reading it with each of them.
enum OtherReader : unsigned {
  kCplex = 1,
  kGurobi = 2,
  kXpress = 4,
  kCopt = 8,
  kHighs = 16,
  kGlpsol = 32,
};

struct MisreadWord {
  std::string_view lower;
  unsigned readers;
  bool number;
};

// Words that readers take, in any letter case, for a section keyword or a number; in lower
// case and byte order.
constexpr MisreadWord kMisreadWords[] = {
    {"bin", kCplex | kGurobi | kXpress | kCopt | kHighs, false},
    {"binaries", kCplex | kGurobi | kXpress | kCopt | kHighs, false},
    {"binary", kCplex | kGurobi | kXpress | kCopt | kHighs, false},
    {"bins", kCplex | kXpress, false},
    {"bound", kGurobi | kXpress | kCopt | kHighs, false},
    {"bounds", kGurobi | kXpress | kCopt | kHighs, false},
    {"end", kCplex | kGurobi | kXpress | kCopt | kHighs, false},
    {"gen", kCplex | kGurobi | kXpress | kCopt | kHighs, false},
    {"general", kCplex | kGurobi | kXpress | kCopt | kHighs, false},
    {"generals", kCplex | kGurobi | kXpress | kCopt | kHighs, false},
    {"gens", kCplex | kXpress, false},
    {"inf", kXpress | kHighs, true},
    {"infinity", kXpress | kHighs, true},
    {"int", kCplex | kXpress | kCopt, false},
    {"integer", kCplex | kGurobi | kXpress | kCopt | kHighs, false},
    {"integers", kCplex | kGurobi | kXpress | kCopt | kHighs, false},
    {"ints", kCplex | kXpress, false},
    {"max", kGurobi | kCopt | kHighs, false},
    {"maximise", kCopt | kHighs, false},
    {"maximization", kCopt, false},
    {"maximize", kGurobi | kCopt | kHighs, false},
    {"maximum", kGurobi | kCopt | kHighs, false},
    {"min", kGurobi | kCopt | kHighs, false},
    {"minimise", kCopt | kHighs, false},
    {"minimization", kCopt, false},
    {"minimize", kGurobi | kCopt | kHighs, false},
    {"minimum", kGurobi | kCopt | kHighs, false},
    {"nan", kXpress, true},
    {"pwl", kCplex | kXpress, false},
    {"pwlobj", kGurobi | kXpress, false},
    {"range", kXpress, false},
    {"ranges", kXpress, false},
    {"scenario", kGurobi, false},
    {"semi", kCplex | kGurobi | kXpress | kCopt | kHighs, false},
    {"semis", kCplex | kGurobi | kXpress | kCopt | kHighs, false},
    {"sos", kCplex | kGurobi | kXpress | kCopt | kHighs, false},
    {"st", kGurobi | kXpress | kCopt | kHighs, false},
    {"subject", kXpress, false},
    {"subjectto", kXpress, false},
    {"such", kXpress, false},
    {"suchthat", kXpress, false},
};
constexpr std::size_t kLongestMisreadWord = 12;
// CPLEX keeps the first 254 bytes of a longer name; Gurobi and glpsol refuse 256 or more.
constexpr std::size_t kLongestName = 254;

constexpr bool is_lower_letter(char c) { return c >= 'a' && c <= 'z'; }

constexpr bool words_in_order() {
  for (std::size_t k = 0; k < std::size(kMisreadWords); ++k) {
    const std::string_view word = kMisreadWords[k].lower;
    if (k > 0 && !(kMisreadWords[k - 1].lower < word)) return false;
    // misread_word looks up only names of these lengths that start with two letters.
    if (word.size() < 2 || word.size() > kLongestMisreadWord || !is_lower_letter(word[0]) ||
        !is_lower_letter(word[1])) {
      return false;
    }
  }
  return true;
}
static_assert(words_in_order());

// Bit b of the entry of letter a is set when a word starts with those two letters: most names
// a writer meets are no word, and this tells them apart before any look-up.
constexpr std::array<std::uint32_t, 26> kWordStarts = [] {
  std::array<std::uint32_t, 26> t{};
  for (const MisreadWord& w : kMisreadWords) t[w.lower[0] - 'a'] |= 1u << (w.lower[1] - 'a');
  return t;
}();

std::string reader_list(unsigned readers) {
  static constexpr std::pair<unsigned, const char*> kNames[] = {
      {kCplex, "CPLEX"}, {kGurobi, "Gurobi"}, {kXpress, "Xpress"},
      {kCopt, "COPT"},   {kHighs, "HiGHS"},   {kGlpsol, "glpsol"}};
  std::vector<const char*> names;
  for (const auto& [bit, name] : kNames) {
    if (readers & bit) names.push_back(name);
  }
  std::string out;
  for (std::size_t k = 0; k < names.size(); ++k) {
    if (k > 0) out += k + 1 == names.size() ? " and " : ", ";
    out += names[k];
  }
  return out;
}

char lower_of(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The entry of a name that is one of the words, in any letter case.
const MisreadWord* misread_word(std::string_view name) {
  if (name.size() < 2 || name.size() > kLongestMisreadWord) return nullptr;
  const char a = lower_of(name[0]);
  const char b = lower_of(name[1]);
  if (!is_lower_letter(a) || !is_lower_letter(b) || !(kWordStarts[a - 'a'] >> (b - 'a') & 1u)) {
    return nullptr;
  }
  char buffer[kLongestMisreadWord];
  std::transform(name.begin(), name.end(), buffer, lower_of);
  const std::string_view lower(buffer, name.size());
  const auto* end = std::end(kMisreadWords);
  const auto* it =
      std::lower_bound(std::begin(kMisreadWords), end, lower,
                       [](const MisreadWord& w, std::string_view text) { return w.lower < text; });
  return it != end && it->lower == lower ? it : nullptr;
}

[[noreturn]] void refuse_misread(std::string_view quoted, const std::string& why) {
  throw translation("LP files cannot contain the variable name " + std::string(quoted) +
                    ", which " + why + "; MPS files carry it");
}

// Refuses a name that another tool's LP reader takes for something else or refuses. Most
// names are told apart by their length and first two letters.
void check_read_alike(std::string_view name) {
  if (name.size() > kLongestName) {
    std::string why = "CPLEX cuts to " + std::to_string(kLongestName) + " bytes";
    if (name.size() > kLongestName + 1) why += " and " + reader_list(kGurobi | kGlpsol) + " refuse";
    refuse_misread(debug_quote(util::cut_bytes_on_char_boundary(name, 40)) + "... (" +
                       std::to_string(name.size()) + " bytes)",
                   why);
  }
  if (name.empty()) return;
  const char first = lower_of(name[0]);
  // "2 e12x" reads as 2e12 times x, "2 e" and "2 ee1" as a number without its exponent.
  if (first == 'e' &&
      (name.size() == 1 || (name[1] >= '0' && name[1] <= '9') || lower_of(name[1]) == 'e')) {
    refuse_misread(debug_quote(name), "CPLEX takes for the exponent of a number or refuses");
  }
  const MisreadWord* word = misread_word(name);
  if (word == nullptr) return;
  const char* s = std::popcount(word->readers) == 1 ? "s" : "";
  refuse_misread(debug_quote(name),
                 reader_list(word->readers) + " take" + s +
                     (word->number ? " for a number" : " for a section keyword") + " or refuse" +
                     s);
}

// A variable name the tokenizer would split or misread ("f(x)", "a,b"), or that another
// tool's reader would, cannot be written. An InvertedBinary variable is not checked here: the
// type lists refuse it with their own message, which its name must not pre-empt.
const std::string& checked_name(const VariableEntry& v) {
  const std::string& name = v.name;
  if (v.vtype != Vtype::InvertedBinary) {
    if (!is_name_text(name)) {
      throw translation("LP files cannot contain the variable name " + debug_quote(name) +
                        ", which does not read back as one name");
    }
    check_read_alike(name);
  }
  return name;
}

// The ASCII bytes a constraint name may not hold. The reader takes a constraint's name up to
// the first ":" and needs the line's only comparator after it, and a comment mark would cut the
// line; other readers take a name only up to a blank, an operator or a bracket. Control
// characters (line breaks, tabs) end names everywhere.
constexpr auto kNotInConstraintNames = [] {
  std::array<bool, 128> t{};
  for (int c = 0; c < 0x20; ++c) t[static_cast<std::size_t>(c)] = true;
  t[0x7F] = true;
  for (const char c : std::string_view(" +-*^[]:=<>\\")) t[static_cast<std::size_t>(c)] = true;
  return t;
}();

// "s.t.", "st." and "g.c." in any letter case, which Xpress reads as keywords.
bool is_dotted_keyword(std::string_view name) {
  if (name.size() < 3 || name.size() > 4) return false;
  std::string lower(name);
  std::transform(lower.begin(), lower.end(), lower.begin(), lower_of);
  return lower == "s.t." || lower == "st." || lower == "g.c.";
}

// A constraint name that would not read back as itself, here or in other readers.
void check_constraint_name(const std::string& name) {
  bool refused = util::trim_white_space(name).size() != name.size();
  for (const char c : name) {
    const auto b = static_cast<unsigned char>(c);
    refused = refused || (b < 0x80 && kNotInConstraintNames[b]);
  }
  if (refused) {
    throw translation("LP files cannot contain the constraint name " + debug_quote(name) +
                      ", which does not read back as itself: constraint names in LP text hold "
                      "no blanks, control characters or any of + - * ^ [ ] : = < > \\");
  }
  // Other tools' readers refuse these: Gurobi and glpsol long names, CPLEX a "/" or "|"
  // anywhere, Xpress its keywords.
  if (name.size() > kLongestName) {
    throw translation(
        "LP files cannot contain the constraint name " +
        debug_quote(util::cut_bytes_on_char_boundary(name, 40)) + "... (" +
        std::to_string(name.size()) + " bytes), which " +
        (name.size() > kLongestName + 1 ? "Gurobi and glpsol refuse" : "Gurobi refuses") +
        "; MPS files carry it");
  }
  const char* why = nullptr;
  if (name.find_first_of("/|") != std::string::npos) {
    why = "CPLEX refuses for its \"/\" or \"|\"";
  } else if (const MisreadWord* word = misread_word(name);
             (word != nullptr && (word->readers & kXpress) && !word->number) ||
             is_dotted_keyword(name)) {
    why = "Xpress takes for a section keyword or refuses";
  }
  if (why != nullptr) {
    throw translation("LP files cannot contain the constraint name " + debug_quote(name) +
                      ", which " + why + "; MPS files carry it");
  }
}

// A bound or right-hand side that would read back as the infinity its side never reaches makes
// a text the reader refuses; the refusals stay out of the way of the lines.
[[noreturn, gnu::cold]] void refuse_bounds(const VariableEntry& v, std::string_view name) {
  const bool lower =
      !v.bounds.lower.is_unbounded() &&
      translate::reads_unreachable(v.bounds.lower.value, translate::BoundSide::Lower);
  translate::throw_unwritable(lower ? translate::BoundSide::Lower : translate::BoundSide::Upper,
                              "LP", lower ? "lower bound" : "upper bound",
                              lower ? v.bounds.lower.value : v.bounds.upper.value,
                              "the variable " + debug_quote(name));
}

[[noreturn, gnu::cold]] void refuse_rhs(const ConstraintEntry& entry) {
  const bool ge = entry.constraint.comparator == Comparator::Ge;
  translate::throw_unwritable(
      ge ? translate::BoundSide::Lower : translate::BoundSide::Upper, "LP", "right-hand side",
      entry.constraint.rhs,
      std::string(ge ? "the >= constraint " : "the <= constraint ") + debug_quote(entry.key));
}

// Numbers are written in plain decimal form, so a non-finite one would read back as a name.
double checked_coefficient(double c, std::string_view term) {
  if (!std::isfinite(c)) {
    throw translation("LP files cannot contain the coefficient " + util::number_text(c) +
                      " of the term " + std::string(term));
  }
  return c;
}

// The entries of an expression's variables, asked for from memory ahead of their use: a
// constraint's variables lie anywhere in the registry, and their entries are rarely in cache.
void prefetch_entries(const Environment& env, const Expression& e) {
  for (const OneVarTerm& t : e.linear.biases()) {
    if (const VariableEntry* v = env.find(t.idx)) {
      __builtin_prefetch(&v->name);
      __builtin_prefetch(&v->vtype);
    }
  }
}

// A row's entry, asked for from memory ahead of its use: the entries are big, and the look-ups
// of the rows before it leave the processor's own prefetching behind.
void prefetch_entry(const ConstraintEntry& entry) {
  const auto* bytes = reinterpret_cast<const char*>(&entry);
  for (std::size_t at = 0; at < sizeof entry; at += 64) __builtin_prefetch(bytes + at);
}

// Indices met so far: a table over the environment's indices, or a hash set when a decoded
// environment holds a few far-apart ones.
class IndexSet {
 public:
  explicit IndexSet(const Environment& env) {
    if (env.next_idx() <= 16 * env.size() + 4096) dense_.assign(env.next_idx(), false);
    use_dense_ = !dense_.empty() || env.next_idx() == 0;
  }
  /// Whether the index was new.
  bool insert(std::uint32_t index) {
    if (use_dense_ && index < dense_.size()) {
      if (dense_[index]) return false;
      dense_[index] = true;
      return true;
    }
    return sparse_.insert(index).second;
  }
  bool contains(std::uint32_t index) const {
    if (use_dense_ && index < dense_.size()) return dense_[index];
    return sparse_.count(index) != 0;
  }

 private:
  bool use_dense_ = false;
  std::vector<bool> dense_;
  std::unordered_set<std::uint32_t> sparse_;
};

// The names of the variables met so far, each looked up and checked once: most variables stand
// in many terms, and their entries lie anywhere in the registry. Each name is copied, on its
// first use, into one text of all of them, which the rows' look-ups find in cache where the
// registry's big entries are not; a slot over the environment's indices says where. Nothing of
// this when a decoded environment holds a few far-apart indices. A view that checked() gives
// holds until the next name is met: the text may move as it grows.
class NameCache {
 public:
  /// 16 bytes can be read at the start of every name of the text.
  static constexpr std::size_t kPad = 16;

  explicit NameCache(const Environment& env) : env_(env) {
    if (env.next_idx() <= 16 * env.size() + 4096) slots_.assign(env.next_idx(), 0);
  }
  /// checked_name(env.variable_entry(index)), throwing as they do.
  std::string_view checked(std::uint32_t index) {
    if (index < slots_.size()) {
      std::uint64_t slot = slots_[index];
      if (slot == 0) slot = learn(index);
      if (slot != kLookUp) return {text_.data() + (slot >> kLengthBits) - 1, slot & kLengthMask};
    }
    return checked_name(env_.variable_entry(index));
  }
  /// Asks for the slots of an expression's variables from memory ahead of their use.
  void prefetch_slots(const Expression& e) const {
    for (const OneVarTerm& t : e.linear.biases()) {
      if (t.idx < slots_.size()) __builtin_prefetch(&slots_[t.idx]);
    }
  }
  /// Asks for the names that the slots, asked for earlier, point to.
  void prefetch_names(const Expression& e) const {
    for (const OneVarTerm& t : e.linear.biases()) {
      if (t.idx >= slots_.size()) continue;
      const std::uint64_t slot = slots_[t.idx];
      if (slot > kLookUp) __builtin_prefetch(text_.data() + (slot >> kLengthBits) - 1);
    }
  }

 private:
  // A slot: 0 for a name not met, kLookUp for one looked up on each use (one too long for
  // the slot), else (where it starts + 1) << kLengthBits | its length.
  static constexpr unsigned kLengthBits = 20;
  static constexpr std::uint64_t kLengthMask = (std::uint64_t{1} << kLengthBits) - 1;
  static constexpr std::uint64_t kLookUp = 1;

  std::uint64_t learn(std::uint32_t index) {
    const std::string& name = checked_name(env_.variable_entry(index));
    std::uint64_t slot = kLookUp;
    if (name.size() <= kLengthMask && used_ < (std::uint64_t{1} << (64 - kLengthBits)) - 1) {
      if (text_.size() < used_ + name.size() + kPad) {
        text_.resize(std::max(2 * text_.size(), used_ + name.size() + kPad + 4096));
      }
      std::memcpy(text_.data() + used_, name.data(), name.size());
      slot = (used_ + 1) << kLengthBits | name.size();
      used_ += name.size();
    }
    slots_[index] = slot;
    return slot;
  }

  const Environment& env_;
  std::vector<std::uint64_t> slots_;
  std::vector<char> text_;
  std::size_t used_ = 0;
};

// Whether 16 bytes can be read from the text of any std::string of at most 16 bytes: in
// libstdc++ its buffer is the 16 bytes within it, or one of its size and the terminating NUL.
#if defined(__GLIBCXX__)
constexpr bool kSixteenReadable = true;
#else
constexpr bool kSixteenReadable = false;
#endif

// A signed coefficient as its own sign token and digits: "- 3", "+ 3", or "3" when a
// positive one needs no sign.
void append_coefficient(std::string& out, double c, bool plus) {
  if (std::signbit(c)) {
    out += "- ";
    util::append_number_text(out, -c);
  } else {
    if (plus) out += "+ ";
    util::append_number_text(out, c);
  }
}

// Writes one expression: "[ quadratic terms ] / 2" (or "]"), the linear terms, the constant,
// single blanks between the tokens and every sign a token of its own.
class ExpressionWriter {
 public:
  explicit ExpressionWriter(NameCache& names) : names_(names) {}

  void write(std::string& out, const Expression& expression,
             std::optional<std::span<const std::uint32_t>> extra_variables, bool objective) {
    if (!objective && !extra_variables && !expression.quadratic && !expression.higher_order) {
      write_linear(out, expression);
      return;
    }
    const Environment& env = expression.env.get();
    linear_.clear();
    quadratic_.clear();
    bool constant = false;
    double offset = 0.0;
    std::optional<IndexSet> seen;
    if (extra_variables) seen.emplace(env);
    expression.for_each_term([&](std::span<const std::uint32_t> vars, double c) {
      poll.tick();
      switch (vars.size()) {
        case 0:
          constant = true;
          offset = checked_coefficient(c, "constant");
          return;
        case 1: {
          const std::string_view name = names_.checked(vars[0]);
          checked_coefficient(c, name);
          if (seen) seen->insert(vars[0]);
          if (!linear_.empty()) linear_ += ' ';
          append_coefficient(linear_, c, !linear_.empty());
          linear_ += ' ';
          linear_ += name;
          return;
        }
        case 2: {
          const std::string p(names_.checked(vars[0]));
          const std::string q(names_.checked(vars[1]));
          if (seen) {
            seen->insert(vars[0]);
            seen->insert(vars[1]);
          }
          if (!std::isfinite(c)) checked_coefficient(c, p + " * " + q);
          const double written = objective ? 2.0 * c : c;
          if (!std::isfinite(written)) {
            throw translation("LP files cannot contain the objective term " + p + " * " + q +
                              ": its coefficient doubled for the [ ] / 2 block is not finite");
          }
          quadratic_ += ' ';
          append_coefficient(quadratic_, written, quadratic_.size() > 1);
          quadratic_ += ' ';
          quadratic_ += p;
          quadratic_ += " * ";
          quadratic_ += q;
          return;
        }
        default:
          throw translation("cannot create an LP file from a model with higher order terms");
      }
    });
    // Extra variables are written "+ 0 name" even when they come first.
    bool extra_first = false;
    if (extra_variables) {
      for (std::uint32_t index : *extra_variables) {
        if (seen->contains(index)) continue;
        const std::string_view name = names_.checked(index);
        seen->insert(index);
        if (linear_.empty()) extra_first = true;
        if (!linear_.empty()) linear_ += ' ';
        linear_ += "+ 0 ";
        linear_ += name;
      }
    }

    const std::size_t start = out.size();
    if (objective) out += ' ';
    const std::size_t body = out.size();
    if (!quadratic_.empty()) {
      out += '[';
      out += quadratic_;
      out += objective ? " ] / 2" : " ]";
    }
    if (!linear_.empty()) {
      if (out.size() != body) {
        // The "+" between the block and the linear terms merges with a leading minus.
        out += ' ';
        if (extra_first) {
          out += "+ ";
        } else if (linear_.front() != '-') {
          out += "+ ";
        }
      }
      out += linear_;
    }
    if (constant) {
      if (out.size() != body) out += ' ';
      append_coefficient(out, offset, true);
    }
    if (objective && out.size() == body) out.resize(start);
  }

  /// Counts the terms written, and the writer's other lines, between questions to the hook.
  JobTick poll;

 private:
  // write() of an expression of linear terms and a constant alone, straight into `out`, the
  // terms made in one buffer and appended a few hundred bytes at a time: the same checks in
  // the same order, the same bytes.
  void write_linear(std::string& out, const Expression& expression) {
    const std::size_t body = out.size();
    // Room for the longest term with its fixed-size copies after the end.
    constexpr std::size_t kTerm = 4 + util::kNumberTextRoom + kLongestName + 16;
    char buffer[4096];
    char* p = buffer;
    for (const OneVarTerm& t : expression.linear.biases()) {
      if (t.bias == 0.0) continue;
      poll.tick();
      const std::string_view name = names_.checked(t.idx);
      const double c = checked_coefficient(t.bias, name);
      if (p + kTerm > std::end(buffer)) {
        out.append(buffer, static_cast<std::size_t>(p - buffer));
        p = buffer;
      }
      const bool first = p == buffer && out.size() == body;
      if (!first) *p++ = ' ';
      if (std::signbit(c)) {
        *p++ = '-';
        *p++ = ' ';
        p = util::write_number_text(p, -c);
      } else {
        if (!first) {
          *p++ = '+';
          *p++ = ' ';
        }
        p = util::write_number_text(p, c);
      }
      *p++ = ' ';
      if (kSixteenReadable && name.size() <= 16) {
        // One copy of a fixed size, the bytes past the name filler.
        std::memcpy(p, name.data(), 16);
        p += name.size();
      } else if (name.size() <= kLongestName) {
        std::memcpy(p, name.data(), name.size());
        p += name.size();
      } else {
        // An InvertedBinary variable's name is not checked, nor its length.
        out.append(buffer, static_cast<std::size_t>(p - buffer));
        p = buffer;
        out += name;
      }
    }
    out.append(buffer, static_cast<std::size_t>(p - buffer));
    if (expression.offset != 0.0) {
      poll.tick();
      const double offset = checked_coefficient(expression.offset, "constant");
      if (out.size() != body) out += ' ';
      append_coefficient(out, offset, true);
    }
  }

  NameCache& names_;
  std::string linear_;
  std::string quadratic_;
};

}  // namespace

std::string write_expression(const Expression& expression,
                             std::optional<std::span<const std::uint32_t>> extra_variables,
                             bool objective) {
  std::string out;
  NameCache names(expression.env.get());
  ExpressionWriter(names).write(out, expression, extra_variables, objective);
  return out;
}

std::vector<std::string> wrap_names(const std::vector<std::string>& names, std::size_t width) {
  std::vector<std::string> lines;
  std::string current;
  for (const std::string& name : names) {
    if (current.empty()) {
      current = name;
    } else if (current.size() + name.size() <= width) {
      current += ' ';
      current += name;
    } else {
      lines.push_back(std::move(current));
      current = name;
    }
  }
  if (!current.empty()) lines.push_back(std::move(current));
  return lines;
}

namespace {

// The document, piece by piece in the order it is written: the header with the sense, the
// objective, the constraints, the bound lines, the type lists and "End".
class ModelWriter {
 public:
  ModelWriter(const Model& model, util::PieceSink* sink)
      : model_(model),
        env_(model.environment.get()),
        sink_(sink),
        names_(env_),
        expressions_(names_) {}

  std::string run() {
    // Written to a file, the big sections are made in blocks by two threads in turn, the
    // calling one handing them over in order: the same text, the same first failure.
    const std::size_t rows = model_.constraints.entries().size();
    const std::size_t variables = env_.entries().size();
    const bool apart = sink_ != nullptr && (rows >= 4 * kBlock || variables >= 4 * kBoundBlock) &&
                       util::thread_limit() >= 2;
    const bool rows_apart = apart && rows >= 4 * kBlock;
    header(rows_apart);
    if (apart) {
      first_names_.emplace(env_);
      first_rows_.emplace(*first_names_);
      other_.emplace(names_);
    }
    constraints(rows_apart);
    TypeLists lists;
    // Where the lists take about as long as the bound lines (a term about a sixth of a bound
    // line), the helper gathers them while the calling thread makes the bound lines; else the
    // two make the bound lines.
    if (apart && model_.objective.linear.size() + row_terms_ >= 6 * variables) {
      in_turns([&] {
        util::run_both(
            true, [&] { bounds(false); }, [&] { lists = gather_types(other_->poll); });
      });
    } else {
      bounds(apart && variables >= 4 * kBoundBlock);
      lists = gather_types(expressions_.poll);
    }
    type_lists(lists);
    out_ += "\nEnd";
    return std::move(out_);
  }

 private:
  void hand_over() { util::PieceSink::hand_over(sink_, out_); }

  // The constraints' names, which the rows' text takes as they are, and their right-hand
  // sides, of which one that reads back as the infinity its comparator never reaches makes a
  // text the reader refuses: their failures come before any of the objective's or the rows'.
  void check_row_names() {
    for (const ConstraintEntry& entry : model_.constraints.entries()) {
      check_one_line(entry.key);
      check_constraint_name(entry.key);
      const Constraint& c = entry.constraint;
      if (translate::unwritable(c.comparator, c.rhs)) [[unlikely]]
        refuse_rhs(entry);
      row_terms_ += entry.constraint.lhs.linear.size();
    }
  }

  // Checks the names that stand on their own lines (the rows' later where two threads make
  // the rows), reserves room and writes the comment header and the sense word.
  void header(bool rows_apart) {
    check_model_name(model_.name);
    if (!rows_apart) check_row_names();
    if (sink_ != nullptr) {
      out_.reserve(util::PieceSink::kRoom);
    } else {
      // About a name and a full-precision number per term and per bound line.
      const std::size_t terms = row_terms_ + 2 * model_.constraints.entries().size();
      out_.reserve(64 + 2 * model_.name.size() + 32 * (terms + model_.objective.linear.size()) +
                   40 * env_.size());
    }
    out_ += "\\ Model ";
    out_ += model_.name;
    out_ += "\n\\ Problem name: ";
    out_ += model_.name;
    out_ += "\n\n";
    out_ += model_.sense == Sense::Min ? "Minimize" : "Maximize";
    out_ += "\n";
  }

  // The objective, with a "+0" term for each variable of the constraints it has no term of.
  void objective() {
    // The constraints' variables, gathered without looking any up: a variable the environment
    // lost fails where the objective names it, after the objective's own terms.
    std::vector<std::uint32_t> extra;
    IndexSet gathered(env_);
    const auto gather = [&](std::uint32_t index) {
      if (gathered.insert(index)) extra.push_back(index);
    };
    for (const ConstraintEntry& entry : model_.constraints.entries()) {
      const Expression& lhs = entry.constraint.lhs;
      for (const OneVarTerm& t : lhs.linear.biases()) gather(t.idx);
      if (lhs.quadratic) {
        lhs.quadratic->for_each([&](std::uint32_t a, std::uint32_t b, double) {
          gather(a);
          gather(b);
        });
      }
      if (lhs.higher_order) {
        for (const HigherOrderEntry& h : lhs.higher_order->entries()) {
          for (std::uint32_t index : h.key) gather(index);
        }
      }
    }
    expressions_.write(out_, model_.objective, std::span<const std::uint32_t>(extra), true);
  }

  // The objective and the constraints; apart, the helper makes the first block of rows while
  // the calling thread makes the objective.
  void constraints(bool apart) {
    const std::span<const ConstraintEntry> rows = model_.constraints.entries();
    if (!apart) {
      objective();
      out_ += "\nSubject To\n";
      write_rows(out_, expressions_, names_, rows, 0, rows.size(), true);
      return;
    }
    // As many rows as the objective has terms and the names' checks take (a name about half
    // a term), a block at least.
    std::size_t first = 0;
    const std::size_t work = model_.objective.linear.size() + rows.size() / 2;
    for (std::size_t terms = 0; first < rows.size() && (first < kBlock || terms < work); ++first) {
      terms += rows[first].constraint.lhs.linear.size();
    }
    in_turns([&] {
      util::run_both(
          true,
          [&] {
            check_row_names();
            objective();
            out_ += "\nSubject To\n";
          },
          [&] { write_rows(turns_.theirs, *first_rows_, *first_names_, rows, 0, first, true); });
      hold();
      for (std::size_t k = first; k < rows.size();) {
        const std::size_t middle = std::min(k + kBlock, rows.size());
        const std::size_t end = std::min(middle + kBlock, rows.size());
        util::run_both(
            end > middle,
            [&] {
              give_held();
              write_rows(turns_.mine, expressions_, names_, rows, k, middle, false);
            },
            [&] { write_rows(turns_.theirs, *other_, names_, rows, middle, end, false); });
        hold();
        k = end;
      }
      give_held();
    });
  }

  // Runs the blocks of a section made by two threads, put() working on the calling thread.
  template <class Blocks>
  void in_turns(Blocks&& blocks) {
    sink_->put_here = true;
    try {
      blocks();
    } catch (...) {
      sink_->put_here = false;
      throw;
    }
    sink_->put_here = false;
  }

  void hold() { turns_.hold(); }
  void give_held() { turns_.give_held(*sink_, out_); }

  // Rows [from, to) joined by line feeds, a first one too unless `first`; hands over between
  // rows when `out` is the document.
  void write_rows(std::string& out, ExpressionWriter& expressions, NameCache& names,
                  std::span<const ConstraintEntry> rows, std::size_t from, std::size_t to,
                  bool first) {
    for (std::size_t k = from; k < to; ++k) {
      const ConstraintEntry& entry = rows[k];
      if (k + 4 * kAhead < to) prefetch_entry(rows[k + 4 * kAhead]);
      if (k + 2 * kAhead < to) names.prefetch_slots(rows[k + 2 * kAhead].constraint.lhs);
      if (k + kAhead < to) names.prefetch_names(rows[k + kAhead].constraint.lhs);
      if (!first) out += '\n';
      first = false;
      const Constraint& c = entry.constraint;
      out += ' ';
      out += entry.key;
      out += ": ";
      expressions.write(out, c.lhs, std::nullopt, false);
      char tail[8 + util::kNumberTextRoom];
      const std::string_view comparator = c.comparator == Comparator::Eq   ? " = "
                                          : c.comparator == Comparator::Le ? " <= "
                                                                           : " >= ";
      std::memcpy(tail, comparator.data(), comparator.size());
      const char* end = util::write_number_text(tail + comparator.size(), c.rhs);
      out.append(tail, static_cast<std::size_t>(end - tail));
      if (&out == &out_) hand_over();
    }
  }

  // A line for every Integer and Real variable of the environment, used or not.
  void bounds(bool apart) {
    out_ += "\nBounds";
    const std::size_t n = env_.entries().size();
    std::size_t lines = 0;
    if (!apart) {
      lines = write_bounds(out_, names_, expressions_.poll, 0, n);
    } else {
      // The names first, on this thread, with the failures of the lines in their order: the
      // blocks then only read the names, and fail at nothing.
      const std::span<const std::uint32_t> indices = env_.indices();
      const std::span<const VariableEntry> entries = env_.entries();
      for (std::size_t k = 0; k < n; ++k) {
        expressions_.poll.tick();
        const Vtype vtype = entries[k].vtype;
        if (vtype == Vtype::Binary || vtype == Vtype::InvertedBinary) continue;
        if (vtype == Vtype::Spin) throw translation(kSpinText);
        const std::string_view name = names_.checked(indices[k]);
        if (translate::unwritable(entries[k].bounds)) [[unlikely]]
          refuse_bounds(entries[k], name);
      }
      in_turns([&] {
        std::size_t theirs_lines = 0;
        hold();
        for (std::size_t k = 0; k < n;) {
          const std::size_t middle = std::min(k + kBoundBlock, n);
          const std::size_t end = std::min(middle + kBoundBlock, n);
          util::run_both(
              end > middle,
              [&] {
                give_held();
                lines += write_bounds(turns_.mine, names_, expressions_.poll, k, middle);
              },
              [&] {
                theirs_lines = write_bounds(turns_.theirs, names_, other_->poll, middle, end);
              });
          lines += theirs_lines;
          hold();
          k = end;
        }
        give_held();
      });
    }
    // The heading's line ends, and without lines an empty one follows.
    out_ += lines == 0 ? "\n\n" : "\n";
  }

  // The bound lines of the variables [from, to) in creation order, each after a line feed;
  // hands over between lines when `out` is the document. Returns how many.
  std::size_t write_bounds(std::string& out, NameCache& names, JobTick& poll, std::size_t from,
                           std::size_t to) {
    const std::span<const std::uint32_t> indices = env_.indices();
    const std::span<const VariableEntry> entries = env_.entries();
    std::size_t lines = 0;
    for (std::size_t k = from; k < to; ++k) {
      const VariableEntry& v = entries[k];
      poll.tick();
      if (v.vtype == Vtype::Binary || v.vtype == Vtype::InvertedBinary) continue;
      if (v.vtype == Vtype::Spin) throw translation(kSpinText);
      const std::string_view name = names.checked(indices[k]);
      if (translate::unwritable(v.bounds)) [[unlikely]]
        refuse_bounds(v, name);
      // The line in one buffer: a checked name is at most kLongestName bytes.
      char line[24 + 2 * util::kNumberTextRoom + kLongestName];
      char* p = line;
      *p++ = '\n';
      *p++ = ' ';
      const auto put = [&p](std::string_view text) {
        std::memcpy(p, text.data(), text.size());
        p += text.size();
      };
      const Bound& lo = v.bounds.lower;
      const Bound& up = v.bounds.upper;
      if (lo.is_unbounded() && up.is_unbounded()) {
        put(name);
        put(" free");
      } else if (up.is_unbounded()) {
        put(name);
        put(" >= ");
        p = util::write_number_text(p, lo.value);
      } else {
        // "x <= u" alone would read back with the default lower bound 0.
        if (lo.is_unbounded()) {
          put("-inf");
        } else {
          p = util::write_number_text(p, lo.value);
        }
        put(" <= ");
        put(name);
        put(" <= ");
        p = util::write_number_text(p, up.value);
      }
      out.append(line, static_cast<std::size_t>(p - line));
      ++lines;
      if (&out == &out_) hand_over();
    }
    return lines;
  }

  struct TypeLists {
    std::vector<std::string> binaries;
    std::vector<std::string> generals;
  };

  // The Binaries and Generals lists: the model's own variables, each once (the objective's,
  // then each left side's), then those it does not use. Reads the model only, so that the
  // helper may gather them while the calling thread makes the bound lines.
  TypeLists gather_types(JobTick& poll) const {
    TypeLists lists;
    std::vector<std::string>& binaries = lists.binaries;
    std::vector<std::string>& generals = lists.generals;
    IndexSet listed(env_);
    // The type of each variable by index, one byte each (0: none), where the indices are
    // dense: the terms' variables are looked up at random, and the registry's entries are big.
    std::vector<std::uint8_t> types;
    const std::span<const std::uint32_t> indices = env_.indices();
    const std::span<const VariableEntry> entries = env_.entries();
    if (env_.next_idx() <= 16 * env_.size() + 4096) {
      types.assign(env_.next_idx(), 0);
      for (std::size_t k = 0; k < indices.size(); ++k) {
        types[indices[k]] = static_cast<std::uint8_t>(static_cast<unsigned>(entries[k].vtype) + 1);
      }
    }
    const auto take_one = [&](std::uint32_t index) {
      poll.tick();
      const Vtype vtype = index < types.size() && types[index] != 0
                              ? static_cast<Vtype>(types[index] - 1)
                              : env_.variable_entry(index).vtype;
      if (!listed.insert(index)) return;
      switch (vtype) {
        case Vtype::Binary:
          binaries.push_back(env_.variable_entry(index).name);
          break;
        case Vtype::Integer:
          generals.push_back(env_.variable_entry(index).name);
          break;
        case Vtype::Real:
          break;
        case Vtype::Spin:
          throw translation(kSpinText);
        case Vtype::InvertedBinary:
          throw translation(kInvertedBinaryText);
      }
    };
    // A linear expression's variables, once each in first-occurrence order, are its terms'.
    const auto take = [&](const Expression& e) {
      if (!e.quadratic && !e.higher_order) {
        for (const OneVarTerm& t : e.linear.biases()) take_one(t.idx);
      } else {
        for (std::uint32_t index : e.variables()) take_one(index);
      }
    };
    take(model_.objective);
    const std::span<const ConstraintEntry> rows = model_.constraints.entries();
    for (std::size_t k = 0; k < rows.size(); ++k) {
      if (k + 4 * kAhead < rows.size()) prefetch_entry(rows[k + 4 * kAhead]);
      if (types.empty() && k + kAhead < rows.size()) {
        prefetch_entries(env_, rows[k + kAhead].constraint.lhs);
      }
      take(rows[k].constraint.lhs);
    }
    // Then the variables the model does not use, in creation order: without their type they
    // would read back as Real, and a Binary one, which has no bound line, not at all. An unused
    // InvertedBinary variable stays out, as it always has: the format has no such type.
    for (std::size_t k = 0; k < indices.size(); ++k) {
      const VariableEntry& v = entries[k];
      if (v.vtype != Vtype::Binary && v.vtype != Vtype::Integer) continue;
      if (listed.insert(indices[k])) {
        (v.vtype == Vtype::Binary ? binaries : generals).push_back(checked_name(v));
      }
    }
    return lists;
  }

  void type_lists(const TypeLists& lists) {
    if (!lists.binaries.empty()) {
      name_list("Binaries", lists.binaries);
      out_ += "\n";
    }
    if (!lists.generals.empty()) name_list("Generals", lists.generals);
  }

  void name_list(std::string_view heading, const std::vector<std::string>& names) {
    out_ += heading;
    out_ += "\n ";
    bool first_line = true;
    for (std::string& line : wrap_names(names, 88)) {
      expressions_.poll.tick(32);
      if (line.find(' ') == std::string::npos && is_section_keyword(line)) {
        throw translation("LP files cannot contain the variable name " + debug_quote(line) +
                          " alone on a line of the " + std::string(heading) +
                          ", where it reads as a section keyword");
      }
      if (!first_line) out_ += '\n';
      first_line = false;
      out_ += line;
      hand_over();
    }
  }

  // Rows ahead whose variables' entries are asked for from memory.
  static constexpr std::size_t kAhead = 2;
  // Rows a thread makes at a time when two make them.
  static constexpr std::size_t kBlock = 2048;
  // Bound lines a thread makes at a time when two make them.
  static constexpr std::size_t kBoundBlock = 8192;

  const Model& model_;
  const Environment& env_;
  util::PieceSink* const sink_;
  std::string out_;
  NameCache names_;
  ExpressionWriter expressions_;
  // Where two threads make the text: the helper's own names for the rows it makes while the
  // objective is made, and its writer for the later blocks. The objective has met every
  // variable of the rows, and bounds() meets the others first, so that both threads only read
  // names_.
  std::optional<NameCache> first_names_;
  std::optional<ExpressionWriter> first_rows_;
  std::optional<ExpressionWriter> other_;
  util::TurnBlocks turns_;
  std::size_t row_terms_ = 0;  // the rows' linear terms, counted as their names are checked
};

}  // namespace

std::string write_model(const Model& model, util::PieceSink* sink) {
  return ModelWriter(model, sink).run();
}

}  // namespace vk::lp
