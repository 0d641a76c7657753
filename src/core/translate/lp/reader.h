#pragma once

// The LP reader: LP text to a parse record, before any variable exists.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/types.h"
#include "translate/lp/tokenizer.h"
#include "util/number_text.h"

namespace vk::lp {

/// One term of a plain sum: a number times a name, or a number alone (id kNoId).
struct LpTerm {
  /// The name's id, or Token::kNoId for a number alone.
  std::uint32_t id = Token::kNoId;
  /// The number, as the term's factors and sign multiply out.
  double k = 1.0;
};

/// One expression as read: its tokens or, where the tokens are a plain sum (signs and terms
/// that are a number, a name, or numbers and then one name, with no power and no group), its
/// terms in text order in their place.
struct LpExpression {
  /// The tokens; empty when the expression is linear.
  std::vector<Token> tokens;
  /// The terms when the expression is linear.
  std::vector<LpTerm> terms;
  /// The terms stand for the tokens.
  bool linear = false;
};

/// One constraint as read: its left side, its name, comparator and right side.
struct LpConstraint {
  /// The left side.
  LpExpression lhs;
  /// The text before the first ":", trimmed (possibly empty); absent without a ":".
  std::optional<std::string> name;
  /// The right side's number.
  double rhs = 0.0;
  /// "==" and "=" read Eq, "<=" and "<" Le, ">=" and ">" Ge.
  Comparator comparator = Comparator::Eq;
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
  std::vector<LpConstraint> constraints;
  /// The problem name from a "Problem name" comment.
  std::optional<std::string> name;
  /// Every name met anywhere, each once in first-seen order; Name tokens carry their ids.
  NameTable variables;
  /// Declarations by name id; a name past the end has none.
  std::vector<LpDeclaration> declarations;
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
};

/// Reads LP text into a parse record. Throws Translation for every format problem (the
/// tokenizer's too): a bound or right-hand side that is no number, a number beyond a double, a
/// NUL byte. Linear in the text.
LpProblem parse_problem(std::string_view text);

/// Whether a whole trimmed line reads as a section keyword ("End", "bin", ...).
bool is_section_keyword(std::string_view line);

}  // namespace vk::lp
