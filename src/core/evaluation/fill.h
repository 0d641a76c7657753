#pragma once

// How a solution's columns fill the dense list of one sample, or a block of samples: the
// columns are looked up by name once per call.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "error/error.h"
#include "evaluation/compiled.h"
#include "model/environment.h"
#include "solution/solution.h"

namespace vk::eval {

/// Where one registered variable's value comes from.
struct FillStep {
  std::uint32_t slot;
  ColumnRead column;
  bool inverted;
};

struct FillPlan {
  Scratch<FillStep> steps;
  /// Per step, the position of its column in the solution.
  Scratch<std::uint32_t> columns;
  /// The error the fill of any sample would raise, kept until a sample is read.
  std::optional<Error> error;
};

/// The name whose value fills the entry: its own, or its Binary partner's. Throws
/// VariableNotExisting when an InvertedBinary variable's partner is gone.
const std::string& source_name(const Environment& env, const VariableEntry& entry);

/// Throws SampleIncorrectLength when the column holds fewer than n values.
void check_column_length(const std::string& name, const SampleCol& col, std::size_t n);

/// One step per registered variable, in the environment's order; a variable without its
/// column, or one too short, leaves the error in the plan.
FillPlan plan_fill(const Environment& env, const Solution& solution);

/// The values of one sample into the dense list (as long as the environment's next index).
/// Throws the plan's error.
void run_fill(const FillPlan& plan, std::size_t sample, std::vector<double>& values);

/// Fills lanes [0, m) of one step's slot from the samples first, first + 1, ...
inline void fill_step(const FillStep& s, std::size_t first, std::size_t m, double* block) noexcept {
  double* d = block + std::size_t{s.slot} * kLanes;
  if (s.column.bytes) {
    const std::int8_t* c = s.column.as_bytes() + first;
    if (s.inverted) {
      for (std::size_t l = 0; l < m; ++l) d[l] = 1.0 - static_cast<double>(c[l]);
    } else {
      for (std::size_t l = 0; l < m; ++l) d[l] = static_cast<double>(c[l]);
    }
    return;
  }
  const double* c = s.column.as_floats() + first;
  if (s.inverted) {
    for (std::size_t l = 0; l < m; ++l) d[l] = 1.0 - c[l];
  } else {
    std::copy_n(c, m, d);
  }
}

/// Fills lanes [0, m) of the block from the samples first, first + 1, ... (a plan without
/// error).
inline void fill_block(const FillPlan& plan, std::size_t first, std::size_t m,
                       double* block) noexcept {
  for (const FillStep& s : plan.steps) fill_step(s, first, m, block);
}

}  // namespace vk::eval
