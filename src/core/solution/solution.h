#pragma once

// The solution record: named sample columns with counts and the per-sample series that
// solvers and evaluation add, and the operations on it as a whole.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "model/types.h"
#include "solution/column.h"
#include "solution/timer.h"
#include "util/ordered_map.h"

namespace vk {

/// Which per-sample series a statistic reads; absent means Obj.
enum class ValueSource : std::uint8_t { Raw = 0, Obj = 1 };

/// "raw_energies" or "obj_values".
std::string_view value_source_text(ValueSource source) noexcept;

/// Per name, one flag per sample.
using FlagTable = util::SharedMap<std::vector<bool>>;

class Solution;
class SamplesView;

/// What the predicate filter calls once per sample. The Python layer implements it.
class SamplePredicate {
 public:
  virtual ~SamplePredicate() = default;
  /// Whether the sample at index of the snapshot is kept. The snapshot is one private copy
  /// of the solution shared by all calls; the views made over it only read. A failure throws
  /// vk::Error (Computation with the Python error's display text), which ends the walk.
  virtual bool test(const std::shared_ptr<Solution>& snapshot, std::uint64_t index) = 0;
};

/// A solution: the number of samples is the length of the first column (0 without columns).
/// The other lists may hold other lengths; readers pair entry i with sample i, treat an entry
/// a list lacks as absent and show nothing past the number of samples.
class Solution {
 public:
  util::SharedMap<SampleCol> samples;
  std::vector<std::uint64_t> counts;
  std::optional<std::vector<double>> raw_energies;
  std::optional<std::vector<double>> obj_values;
  std::optional<std::vector<bool>> feasible;
  FlagTable constraints;
  FlagTable variable_bounds;
  std::optional<Timing> timing;
  Sense sense = Sense::Min;

  /// An empty solution with the sense.
  explicit Solution(Sense s = Sense::Min) noexcept : sense(s) {}

  /// The length of the first column, 0 without columns.
  std::size_t num_samples() const noexcept;
  /// The number of columns.
  std::size_t num_variables() const noexcept { return samples.size(); }
  /// The sum of the counts (unsigned 64-bit, wrapping).
  std::uint64_t total_count() const noexcept;
  /// The column names in column order.
  std::vector<std::string> variable_names() const;
  /// This solution when index is below the number of samples, else null.
  const Solution* sample_at(std::uint64_t index) const noexcept;
  /// A view over every sample index.
  SamplesView samples_view() const noexcept;

  /// Throws SampleIncorrectLength naming the first list whose length is not the number of
  /// samples (counts, a column, a series or a flag list). O(number of lists).
  void check_lengths() const;

  // Columns. A name already present is replaced in place; a new name goes last. The checked
  // builders throw SampleIncompatibleVtype and then leave the solution unchanged.

  /// By type: Binary, Spin and Integer checked, Real as given, InvertedBinary stores nothing.
  void add_column(std::string name, Vtype vtype, std::span<const double> values);
  /// A checked Binary column.
  void add_binary_column(std::string name, std::span<const double> values);
  /// A checked Spin column.
  void add_spin_column(std::string name, std::span<const double> values);
  /// A checked Integer column.
  void add_integer_column(std::string name, std::span<const double> values);
  /// A Real column holding the values as given.
  void add_real_column(std::string name, std::span<const double> values);
  /// An empty column of the kind, for constructors that fill it afterwards.
  void add_empty_column(std::string name, ColKind kind);
  /// Removes and returns the named column, or nothing.
  std::optional<SampleCol> remove_column(std::string_view name);
  /// remove_column for each name in turn.
  std::vector<std::optional<SampleCol>> remove_columns(std::span<const std::string> names);

  // Lookups of one value.

  /// By positions; throws IndexOutOfBounds "{sample}, number of samples is {n}" or
  /// "{column}, sample length is {columns}", SampleIncorrectLength for a column too short.
  ColValue value_checked(std::uint64_t sample, std::uint64_t column) const;
  /// By name; throws IndexOutOfBounds "{sample}, is {n}", VariableNotExisting (the name) or
  /// SampleIncorrectLength for a column too short.
  ColValue value_by_name(std::uint64_t sample, std::string_view name) const;
  /// The stored float; an unknown name is an internal fault, a column too short for the
  /// sample throws SampleIncorrectLength.
  double value_ref(std::uint64_t sample, std::string_view name) const;
  /// The stored float by positions; a column position out of range is an internal fault, a
  /// column too short for the sample throws SampleIncorrectLength.
  double value_ref_by_column(std::uint64_t sample, std::size_t column) const;

  /// Tables compared from this side only; columns by name in any order; an absent feasible
  /// list equals an empty one; floats compared as floats.
  bool operator==(const Solution& other) const;

  /// A one-sample solution of the sample at index; out of range is an internal fault. A
  /// column or the counts too short for it throw SampleIncorrectLength; a series, the
  /// feasibility or a flag list too short leaves that entry absent.
  Solution sample_as_solution(std::uint64_t index) const;

  // Reshaping.

  /// Folds samples with equal values in every column (NaN equal to NaN, -0 apart from 0)
  /// into their first occurrence, which keeps its position and data and sums the counts.
  /// A list of the wrong length is an internal fault, found before anything changes.
  /// O(samples x columns).
  void aggregate();
  /// aggregate() with the hash of every row given, as the fill of the columns computed it
  /// (see append_table_columns): equal rows must have equal hashes. A length other than the
  /// number of samples is an internal fault. O(samples), plus the comparisons of duplicates.
  void aggregate(std::span<const std::uint64_t> row_hashes);
  /// aggregate(row_hashes) for columns just filled from the table, kinds[j] the kind of the
  /// column that table column j filled, every column once: rows of equal hash are compared
  /// in the table, where each row's values lie together. A table of other rows or columns is
  /// an internal fault.
  void aggregate(std::span<const std::uint64_t> row_hashes, const StridedTable& source,
                 std::span<const ColKind> kinds);
  /// Concatenates the solutions in order and aggregates; none gives an empty solution.
  /// Throws UnsupportedOperation for another sense or other column, constraint or bound
  /// names, Dtype for a column of another kind. Evaluation against a model is the caller's.
  static Solution merge_many(std::span<const Solution* const> solutions);
  /// The samples whose mask entry is true, every list filtered by index (entries past the
  /// mask dropped); throws Computation when the mask's length is not the number of samples.
  Solution filter(const std::vector<bool>& mask) const;
  /// One predicate result per sample, in order, over one shared snapshot; the predicate's
  /// error ends the walk and is thrown.
  std::vector<bool> predicate_mask(SamplePredicate& predicate) const;

  // Statistics; every failure is Computation.

  /// Count-weighted mean of the series; NaN without samples.
  double expectation_value(std::optional<ValueSource> source = std::nullopt) const;
  /// Share of counts on feasible samples.
  double feasibility_ratio() const;
  /// Boltzmann-weighted mean with weights exp(-beta v) times count.
  double temperature_weighted(std::optional<ValueSource> source, double beta) const;
  /// Mean of the ceil(alpha n) smallest values of the series. O(n).
  double cvar(std::optional<ValueSource> source, double alpha) const;
  /// The constraint with the most violated samples (the last in table order on ties).
  std::optional<std::string> highest_constraint_violation() const;
  /// Indices of the feasible samples whose objective value is the best one, among the first
  /// limit entries that both lists hold; absent without objective values, feasibility or a
  /// feasible sample among them.
  std::optional<std::vector<std::uint64_t>> best(std::size_t limit = SIZE_MAX) const;

 private:
  // Keeps the entries i of every list with keep[i] non-zero (and none past its end).
  void keep_where(std::span<const std::uint8_t> keep);
  // A fault unless there is one hash per sample.
  void check_row_hashes(std::span<const std::uint64_t> row_hashes) const;
  // The aggregation over the rows' hashes, computed here when null, comparing rows in the
  // source table when there is one, else in the columns.
  void aggregate_rows(const std::uint64_t* row_hashes, const StridedTable* source,
                      std::span<const ColKind> kinds);
};

/// Throws SampleIncorrectLength "{what} holds {len} entries for {n} samples": a reader needed
/// an entry that the list lacks.
[[noreturn]] void incorrect_length(const std::string& what, std::size_t len, std::size_t n);

/// Per name, an empty list, in the order of first occurrence (a repeated name keeps its
/// place). Variable keys are resolved to their names by the caller first.
util::OrderedMap<std::vector<double>> column_lists(std::span<const std::string> names);

/// Names paired with types by position up to the shorter list; a repeated name takes the
/// later type.
util::OrderedMap<Vtype> vtype_map(std::span<const std::string> names, std::span<const Vtype> types);

/// The column kind of a variable type; InvertedBinary has none and is an internal fault.
ColKind col_kind_of(Vtype vtype);

}  // namespace vk
