#pragma once

// A bound on how deeply pass lists nest. A pipeline held by reference (one written in Python)
// can end up inside itself; without the bound a run or a printout of it would recurse until
// the stack overflows.

#include <cstddef>

namespace vk::transform {

/// The deepest nesting of pass lists that runs, translations and texts accept.
inline constexpr int kMaxNesting = 200;

/// Counts one level of nesting on the calling thread for its lifetime. Throws Internal when
/// the level would pass kMaxNesting.
class NestingGuard {
 public:
  /// Enters one level; throws Internal beyond kMaxNesting.
  NestingGuard();
  /// Leaves the level.
  ~NestingGuard();
  NestingGuard(const NestingGuard&) = delete;
  NestingGuard& operator=(const NestingGuard&) = delete;
};

}  // namespace vk::transform
