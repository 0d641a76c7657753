#pragma once

// What a model uses, or what a consumer accepts: each field optional, an absent field stating
// nothing.

#include <cstdint>
#include <optional>

#include "model/types.h"

namespace vk {

/// A model's summary, or a requirement on one.
struct Specs {
  std::optional<Sense> sense;
  std::optional<VtypeSet> vtypes;
  std::optional<CtypeSet> constraints;
  std::optional<std::uint64_t> max_degree;
  std::optional<std::uint64_t> max_constraint_degree;
  std::optional<std::uint64_t> max_num_variables;

  /// True when every field the requirement states is met: the same sense, subsets of the
  /// sets, counts at most the required ones; a field absent here fails a stated requirement.
  bool satisfies(const Specs& required) const noexcept;

  friend bool operator==(const Specs&, const Specs&) = default;
};

}  // namespace vk
