#pragma once

// The LP reader: LP text to a parse record, before any variable exists.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "model/types.h"
#include "translate/lp/tokenizer.h"
#include "util/number_text.h"
#include "util/shared_heap.h"

namespace vk::lp {

/// One expression as read: its tokens or, where the tokens are a plain sum (signs and terms
/// that are a number, a name, or numbers and then one name, with no power and no group), its
/// terms in text order in their place.
struct LpExpression {
  /// The tokens; empty when the expression is linear.
  std::vector<Token> tokens;
  /// The terms when the expression is linear.
  util::SharedVector<LpTerm> terms;
  /// The terms stand for the tokens.
  bool linear = false;
};

/// A constraint's left side: a range of the problem's terms when it is a plain sum (as in
/// LpExpression), else of its tokens. One list for all rows: a row costs no list of its own.
struct LpSide {
  /// The first term or token.
  std::size_t begin = 0;
  /// The number of terms or tokens.
  std::size_t size = 0;
  /// The range is of terms.
  bool linear = false;
};

/// One constraint as read: its left side, its name, comparator and right side.
struct LpConstraint {
  /// The left side.
  LpSide lhs;
  /// The name's place in the problem's constraint_names: the text before the first ":",
  /// trimmed (possibly empty), line feeds as blanks.
  std::size_t name_begin = 0;
  /// The name's size in bytes.
  std::size_t name_size = 0;
  /// The right side's number.
  double rhs = 0.0;
  /// "==" and "=" read Eq, "<=" and "<" Le, ">=" and ">" Ge.
  Comparator comparator = Comparator::Eq;
  /// A ":" gave the constraint a name.
  bool named = false;
};

/// The two sides of one bound entry; a side is absent when never given.
struct LpBound {
  /// The lower side.
  std::optional<double> lower;
  /// The upper side.
  std::optional<double> upper;
  /// Declared free: an absent lower side means unbounded below, not the default 0.
  bool free = false;
};

/// What the bounds, generals and binaries sections say of one name.
struct LpDeclaration {
  /// The bound entry; both sides absent when none was given.
  LpBound bound;
  /// A bound entry was given.
  bool bounded = false;
  /// Listed in a generals section.
  bool general = false;
  /// Listed in a binaries section.
  bool binary = false;
};

/// Everything an LP text says, before any variable exists.
struct LpProblem {
  /// The objective; no tokens and no terms when no objective text was read.
  LpExpression objective;
  /// The constraints in text order.
  util::SharedVector<LpConstraint> constraints;
  /// The terms of the constraints' plain sums, row after row.
  util::SharedVector<LpTerm> terms;
  /// The tokens of the other left sides, row after row.
  util::SharedVector<Token> tokens;
  /// The constraints' names, one after another.
  util::SharedVector<char> constraint_names;
  /// The problem name from a "Problem name" comment.
  std::optional<std::string> name;
  /// Every name met anywhere, each once in first-seen order; Name tokens carry their ids.
  NameTable variables;
  /// Declarations by name id; a name past the end has none.
  util::SharedVector<LpDeclaration> declarations;
  /// The objective's keyword maximizes; false without objective text.
  bool maximize = false;

  /// The declaration of a name, the name added to variables when new.
  LpDeclaration& declare(std::string_view text);
  /// declare(key.name).
  LpDeclaration& declare(const NameTable::Key& key);
  /// The declaration of a name id; a default one when it has none.
  LpDeclaration declaration(std::uint32_t id) const {
    return id < declarations.size() ? declarations[id] : LpDeclaration{};
  }
  /// A constraint's terms (its left side is linear).
  std::span<const LpTerm> terms_of(const LpConstraint& c) const {
    return {terms.data() + c.lhs.begin, c.lhs.size};
  }
  /// A constraint's tokens (its left side is not linear).
  std::span<const Token> tokens_of(const LpConstraint& c) const {
    return {tokens.data() + c.lhs.begin, c.lhs.size};
  }
  /// A constraint's name; absent without a ":".
  std::optional<std::string_view> name_of(const LpConstraint& c) const {
    if (!c.named) return std::nullopt;
    return std::string_view(constraint_names.data() + c.name_begin, c.name_size);
  }
};

/// Reads LP text into a parse record. Throws Translation for every format problem (the
/// tokenizer's too): a bound or right-hand side that is no number, a number beyond a double, a
/// NUL byte. Linear in the text.
LpProblem parse_problem(std::string_view text);

/// Whether a whole trimmed line reads as a section keyword ("End", "bin", ...).
bool is_section_keyword(std::string_view line);

}  // namespace vk::lp
