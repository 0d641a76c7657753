/*
 * Builds, checks, reads, compares and slices a solution whose samples are stored column by column.
 * The first column's length is the sample count used throughout, and adding a column does not
 * compare its length with the others. So check_lengths tests the record as a whole, while
 * single-value lookups and the one-sample copy test just the columns they read. Bad positions are
 * thrown as errors by value_checked and value_by_name but raised as faults by the value_ref pair.
 */
#include "solution/solution.h"

#include <algorithm>
#include <string>

#include "error/error.h"
#include "error/fault.h"
#include "solution/views.h"

namespace vk {

namespace {

void check_length(std::size_t len, std::size_t n, const std::string& what) {
  if (len != n) incorrect_length(what, len, n);
}

// The column, when it holds a value for the sample (which lies below the number of samples).
const SampleCol& column_for(const SampleCol& col, std::string_view name, std::uint64_t sample,
                            std::size_t n) {
  // The caller has tested the sample against the first column only, and this one may be shorter.
  // With 3 samples and a column of 2 entries, samples 0 and 1 still read, while sample 2 throws.
  if (sample >= col.size()) incorrect_length("column '" + std::string(name) + "'", col.size(), n);
  return col;
}

}  // namespace

void incorrect_length(const std::string& what, std::size_t len, std::size_t n) {
  throw err::sample_incorrect_length(what + " holds " + std::to_string(len) + " entries for " +
                                     std::to_string(n) + " samples");
}

std::string_view value_source_text(ValueSource source) noexcept {
  return source == ValueSource::Raw ? "raw_energies" : "obj_values";
}

ColKind col_kind_of(Vtype vtype) {
  switch (vtype) {
    case Vtype::Binary:
      return ColKind::Binary;
    case Vtype::Spin:
      return ColKind::Spin;
    case Vtype::Integer:
      return ColKind::Integer;
    case Vtype::Real:
      return ColKind::Real;
    case Vtype::InvertedBinary:
      // Leaves the switch for the fault below, as would a value outside the enumerators, so no
      // kind is made up for it.
      break;
  }
  fault("an inverted binary variable has no column");
}

std::size_t Solution::num_samples() const noexcept {
  // The empty test must come first, since begin() of an empty map has no entry to read. Removing
  // or replacing the first column can therefore change the sample count of the whole solution.
  return samples.empty() ? 0 : samples.begin()->second.size();
}

std::uint64_t Solution::total_count() const noexcept {
  std::uint64_t total = 0;
  for (std::uint64_t c : counts) total += c;
  return total;
}

std::vector<std::string> Solution::variable_names() const {
  std::vector<std::string> names;
  names.reserve(samples.size());
  for (const auto& [name, col] : samples) names.push_back(name);
  return names;
}

const Solution* Solution::sample_at(std::uint64_t index) const noexcept {
  // The pointer is to the whole solution, not to a one-sample copy, so the caller has to keep the
  // index beside it and the solution alive.
  return index < num_samples() ? this : nullptr;
}

SamplesView Solution::samples_view() const noexcept { return SamplesView(*this); }

void Solution::check_lengths() const {
  const std::size_t n = num_samples();
  if (samples.empty()) {
    // Without columns there are no samples; other lists are not read.
    return;
  }
  // The first column sets n and so passes by definition. With column lengths 2, 3, 3 the error
  // names the second column, even if the first is the odd one out.
  for (const auto& [name, col] : samples) check_length(col.size(), n, "column '" + name + "'");
  // Counts are not optional: an empty list fails here once there are samples, whereas the series
  // and feasibility below are tested only when present.
  check_length(counts.size(), n, "counts");
  if (raw_energies) check_length(raw_energies->size(), n, "raw_energies");
  if (obj_values) check_length(obj_values->size(), n, "obj_values");
  if (feasible) check_length(feasible->size(), n, "feasible");
  for (const auto& [name, flags] : constraints)
    check_length(flags.size(), n, "constraint '" + name + "'");
  for (const auto& [name, flags] : variable_bounds)
    check_length(flags.size(), n, "variable bound '" + name + "'");
}

void Solution::add_column(std::string name, Vtype vtype, std::span<const double> values) {
  // Returns before col_kind_of, which would fault on this type. A column already stored under the
  // name stays as it is.
  if (vtype == Vtype::InvertedBinary) return;
  if (vtype == Vtype::Real) {
    add_real_column(std::move(name), values);
    return;
  }
  // The checked column is built as an argument, so it is complete before the map is touched; a
  // throw from the check leaves the old column in place.
  samples.insert_or_assign(std::move(name), SampleCol::checked(col_kind_of(vtype), values));
}

void Solution::add_binary_column(std::string name, std::span<const double> values) {
  samples.insert_or_assign(std::move(name), SampleCol::checked(ColKind::Binary, values));
}

void Solution::add_spin_column(std::string name, std::span<const double> values) {
  samples.insert_or_assign(std::move(name), SampleCol::checked(ColKind::Spin, values));
}

void Solution::add_integer_column(std::string name, std::span<const double> values) {
  samples.insert_or_assign(std::move(name), SampleCol::checked(ColKind::Integer, values));
}

void Solution::add_real_column(std::string name, std::span<const double> values) {
  // Does not go through SampleCol::checked, so no value is refused. The column is filled before it
  // is stored, so a failed allocation cannot leave it half filled in the map.
  SampleCol col(ColKind::Real);
  col.mutable_floats().assign(values);
  samples.insert_or_assign(std::move(name), std::move(col));
}

// Replacing an existing name drops its values. If this is the first column, the solution has 0
// samples until it is filled.
void Solution::add_empty_column(std::string name, ColKind kind) {
  samples.insert_or_assign(std::move(name), SampleCol(kind));
}

std::optional<SampleCol> Solution::remove_column(std::string_view name) {
  return samples.remove(name);
}

std::vector<std::optional<SampleCol>> Solution::remove_columns(std::span<const std::string> names) {
  std::vector<std::optional<SampleCol>> out;
  out.reserve(names.size());
  // The result lines up with names, one entry each. A name listed twice yields its column the
  // first time and nothing the second.
  for (const auto& name : names) out.push_back(samples.remove(name));
  return out;
}

ColValue Solution::value_checked(std::uint64_t sample, std::uint64_t column) const {
  const std::size_t n = num_samples();
  // The sample is tested before the column, so if both are out of range the error is about the
  // sample.
  if (samples.empty() || sample >= n) {
    throw err::index_out_of_bounds(std::to_string(sample) + ", number of samples is " +
                                   std::to_string(n));
  }
  if (column >= samples.size()) {
    throw err::index_out_of_bounds(std::to_string(column) + ", sample length is " +
                                   std::to_string(samples.size()));
  }
  const auto& [name, col] = samples.entry(static_cast<std::size_t>(column));
  return column_for(col, name, sample, n).value_at(sample);
}

ColValue Solution::value_by_name(std::uint64_t sample, std::string_view name) const {
  const std::size_t n = num_samples();
  if (samples.empty() || sample >= n) {
    throw err::index_out_of_bounds(std::to_string(sample) + ", is " + std::to_string(n));
  }
  const SampleCol* col = samples.find(name);
  if (col == nullptr) throw err::variable_not_existing(std::string(name));
  return column_for(*col, name, sample, n).value_at(sample);
}

double Solution::value_ref(std::uint64_t sample, std::string_view name) const {
  const SampleCol* col = samples.find(name);
  // Here the name is tested before the sample, the reverse of value_by_name.
  if (col == nullptr) fault("no column named '" + std::string(name) + "'");
  const std::size_t n = num_samples();
  if (sample >= n) fault_index_out_of_bounds(n, sample);
  return column_for(*col, name, sample, n)[sample];
}

double Solution::value_ref_by_column(std::uint64_t sample, std::size_t column) const {
  if (column >= samples.size()) fault_index_out_of_bounds(samples.size(), column);
  const std::size_t n = num_samples();
  if (sample >= n) fault_index_out_of_bounds(n, sample);
  const auto& [name, col] = samples.entry(column);
  return column_for(col, name, sample, n)[sample];
}

namespace {

// Every entry of left needs an equal one in right, but extra names in right are ignored. With {a}
// on the left and {a, b} on the right this is true; swapped, it is false.
bool tables_cover(const FlagTable& left, const FlagTable& right) {
  for (const auto& [name, flags] : left) {
    const auto* other = right.find(name);
    if (other == nullptr || *other != flags) return false;
  }
  return true;
}

}  // namespace

bool Solution::operator==(const Solution& other) const {
  if (!tables_cover(constraints, other.constraints)) return false;
  if (!tables_cover(variable_bounds, other.variable_bounds)) return false;
  static const std::vector<bool> kNone;
  if ((feasible ? *feasible : kNone) != (other.feasible ? *other.feasible : kNone)) return false;
  // Names are unique within a map, so equal sizes plus finding every name on the other side prove
  // that the name sets match, whatever the column order.
  if (samples.size() != other.samples.size()) return false;
  for (const auto& [name, col] : samples) {
    const SampleCol* o = other.samples.find(name);
    if (o == nullptr || !(*o == col)) return false;
  }
  // Unlike feasibility, an absent series differs from an empty one. A NaN in a series makes the
  // solutions unequal, even when a solution is compared with itself.
  return timing == other.timing && sense == other.sense && counts == other.counts &&
         raw_energies == other.raw_energies && obj_values == other.obj_values;
}

Solution Solution::sample_as_solution(std::uint64_t index) const {
  const std::size_t n = num_samples();
  if (index >= n) fault_index_out_of_bounds(n, index);
  Solution out(sense);
  for (const auto& [name, col] : samples) {
    out.samples.insert_or_assign(name, column_for(col, name, index, n).single(index));
  }
  if (index >= counts.size()) incorrect_length("counts", counts.size(), n);
  out.counts.push_back(counts[index]);
  // An entry a list lacks stays absent in the copy.
  auto series = [index](const std::optional<std::vector<double>>& list) {
    // The braces make a one-element list holding the value; parentheses would take the value as a
    // length.
    return list && index < list->size() ? std::optional(std::vector<double>{(*list)[index]})
                                        : std::nullopt;
  };
  out.raw_energies = series(raw_energies);
  out.obj_values = series(obj_values);
  if (feasible && index < feasible->size()) out.feasible = std::vector<bool>{(*feasible)[index]};
  for (const auto& [name, flags] : constraints) {
    // A list too short for the index drops its name from the copy's table altogether, rather than
    // leaving an empty list under it.
    if (index < flags.size())
      out.constraints.insert_or_assign(name, std::vector<bool>{flags[index]});
  }
  for (const auto& [name, flags] : variable_bounds) {
    if (index < flags.size())
      out.variable_bounds.insert_or_assign(name, std::vector<bool>{flags[index]});
  }
  // Timing is copied whole: it still describes the full solution, not a share for this sample.
  out.timing = timing;
  return out;
}

util::OrderedMap<std::vector<double>> column_lists(std::span<const std::string> names) {
  util::OrderedMap<std::vector<double>> out;
  // Assigning again for a repeated name loses nothing, because every list is still empty.
  for (const auto& name : names) out.insert_or_assign(name, {});
  return out;
}

util::OrderedMap<Vtype> vtype_map(std::span<const std::string> names,
                                  std::span<const Vtype> types) {
  util::OrderedMap<Vtype> out;
  const std::size_t n = std::min(names.size(), types.size());
  for (std::size_t i = 0; i < n; ++i) out.insert_or_assign(names[i], types[i]);
  return out;
}

}  // namespace vk
