#pragma once

// The LP reader: LP text to a parse record, before any variable exists.

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "model/types.h"
#include "translate/lp/tokenizer.h"
#include "util/number_text.h"

namespace vk::lp {

/// One constraint as read: its left side's tokens, its name, comparator and right side.
struct LpConstraint {
  /// The left side's tokens.
  std::vector<Token> lhs;
  /// The text before the first ":", trimmed (possibly empty); absent without a ":".
  std::optional<std::string> name;
  /// The right side's number.
  double rhs = 0.0;
  /// "==" and "=" read Eq, "<=" and "<" Le, ">=" and ">" Ge.
  Comparator comparator = Comparator::Eq;
};

/// The two sides of one bound entry; a side is absent when never given or not a number.
struct LpBound {
  /// The lower side.
  std::optional<double> lower;
  /// The upper side.
  std::optional<double> upper;
  /// Declared free: an absent lower side means unbounded below, not the default 0.
  bool free = false;
};

/// Everything an LP text says, before any variable exists.
struct LpProblem {
  /// The objective's tokens; empty when no objective text was read.
  std::vector<Token> objective;
  /// The constraints in text order.
  std::vector<LpConstraint> constraints;
  /// The problem name from a "Problem name" comment.
  std::optional<std::string> name;
  /// Bound entries by variable name.
  std::unordered_map<std::string, LpBound> bounds;
  /// Names listed in generals sections.
  std::unordered_set<std::string> generals;
  /// Names listed in binaries sections.
  std::unordered_set<std::string> binaries;
  /// Every name met anywhere, each once in first-seen order; Name tokens carry their ids.
  NameTable variables;
  /// The objective's keyword maximizes; false without objective text.
  bool maximize = false;
};

/// Reads LP text into a parse record. Throws Translation for every format problem (the
/// tokenizer's too). Linear in the text.
LpProblem parse_problem(std::string_view text);

/// Whether a whole trimmed line reads as a section keyword ("End", "bin", ...).
bool is_section_keyword(std::string_view line);

}  // namespace vk::lp
