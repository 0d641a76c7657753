#pragma once

// The codec's content: the plain structs every message is read into and written from, below
// both the message files and the direct writers. Core objects go to and from them in
// convert.h.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "model/types.h"

namespace vk::codec {

/// Type of a registered variable; an index the environment lacks is an internal fault.
using VtypeOf = std::function<Vtype(std::uint32_t)>;
/// Whether the environment the decoded object lands on holds the index.
using HasIndex = std::function<bool(std::uint32_t)>;

/// The terms of an expression as the codec sees them.
struct ExprContent {
  struct Neighborhood {
    std::uint32_t owner = 0;
    std::vector<std::pair<std::uint32_t, double>> partners;  // ascending, each >= owner
    friend bool operator==(const Neighborhood&, const Neighborhood&) = default;
  };
  struct HigherOrderTerm {
    std::vector<std::uint32_t> key;  // ascending, repeats kept, never empty
    double bias = 0.0;
    friend bool operator==(const HigherOrderTerm&, const HigherOrderTerm&) = default;
  };
  double offset = 0.0;
  std::vector<std::pair<std::uint32_t, double>> linear;      // ascending by index, unique
  std::optional<std::vector<Neighborhood>> quadratic;        // ascending by owner
  std::optional<std::vector<HigherOrderTerm>> higher_order;  // store order, unique keys

  friend bool operator==(const ExprContent&, const ExprContent&) = default;
};

/// One variable as the codec sees it.
struct EnvVariable {
  std::uint32_t index = 0;
  std::string name;
  Vtype vtype = Vtype::Binary;
  Bounds bounds;                         // the type's defaults for Binary, InvertedBinary, Spin
  std::optional<std::uint32_t> inverse;  // the linked partner of a Binary/InvertedBinary pair
  friend bool operator==(const EnvVariable&, const EnvVariable&) = default;
};

/// An environment's variables in registry order and the next index it hands out.
struct EnvContent {
  std::vector<EnvVariable> variables;
  std::uint32_t next_idx = 0;
};

/// One constraint as the codec sees it: the raw right-hand number and left-hand side as
/// written; the core builds the constraint from them (moving the offset to the right).
struct ConstraintContent {
  ExprContent lhs;
  Comparator comparator = Comparator::Eq;
  double rhs = 0.0;
  std::string name;
  /// The collection key, when it differs from the name (a replaced entry); empty otherwise.
  std::string key{};

  /// The key the constraint is filed under.
  const std::string& key_or_name() const noexcept { return key.empty() ? name : key; }
};

/// A whole model as the codec sees it.
struct ModelContent {
  std::string name;
  Sense sense = Sense::Min;
  EnvContent environment;
  ExprContent objective;
  std::vector<ConstraintContent> constraints;
};

}  // namespace vk::codec
