#pragma once

// Borrowed views of one sample of a solution. A view does not own the solution: whoever
// holds it keeps the solution alive and unchanged while it is used.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "solution/column.h"
#include "util/ordered_map.h"

namespace vk {

class Solution;
class VarRef;

/// A sample with its count, series entries and flags.
class ResultView {
 public:
  /// A view of sample index; an index not below the number of samples is an internal fault.
  ResultView(const Solution& solution, std::uint64_t index);

  const Solution& solution() const noexcept { return *solution_; }
  std::uint64_t index() const noexcept { return index_; }

  /// The sample's count; throws SampleIncorrectLength when the counts lack it.
  std::uint64_t count() const;
  /// The sample's raw energy, absent without raw energies or an entry for the sample.
  std::optional<double> raw_energy() const;
  /// The sample's objective value, absent without objective values or an entry for it.
  std::optional<double> obj_value() const;
  /// The sample's feasibility, absent without feasibility flags or a flag for it.
  std::optional<bool> feasible() const;
  /// Each constraint's flag at the sample, in table order (lists too short left out);
  /// absent for an empty table.
  std::optional<util::OrderedMap<bool>> constraints() const;
  /// Each variable bound's flag at the sample, in table order; absent for an empty table.
  std::optional<util::OrderedMap<bool>> variable_bounds() const;

 private:
  const Solution* solution_;
  std::uint64_t index_;
};

/// The values of the variables in one sample.
class SampleView {
 public:
  /// A view of sample index; an index not below the number of samples is an internal fault.
  SampleView(const Solution& solution, std::uint64_t index);

  const Solution& solution() const noexcept { return *solution_; }
  std::uint64_t index() const noexcept { return index_; }

  /// The value in the column at position (Solution::value_checked and its errors).
  ColValue get(std::uint64_t position) const;
  /// The value in the named column (Solution::value_by_name and its errors).
  ColValue get(std::string_view name) const;
  /// The value in the variable's column; the name lookup's error comes first.
  ColValue get(const VarRef& var) const;
  /// The stored float of the named column; throws VariableNotExisting (the name),
  /// SampleIncorrectLength for a column too short.
  double value_ref(std::string_view name) const;
  /// Every column's value, in column order; columns too short for the sample left out.
  std::vector<ColValue> to_list() const;
  /// Column name to value, in column order.
  util::OrderedMap<ColValue> to_map() const;
  /// "[v1, v2, ...]" with each value's text.
  std::string fmt() const;

 private:
  const Solution* solution_;
  std::uint64_t index_;
};

/// The samples 0 up to the number of samples.
class SamplesView {
 public:
  explicit SamplesView(const Solution& solution) noexcept : solution_(&solution) {}

  const Solution& solution() const noexcept { return *solution_; }
  /// The number of samples.
  std::size_t size() const noexcept;
  /// The sample at index; out of range is an internal fault.
  SampleView operator[](std::uint64_t index) const { return SampleView(*solution_, index); }

 private:
  const Solution* solution_;
};

}  // namespace vk
