/*
 * Answers questions about one sample by reading the solution's tables through a borrowed pointer,
 * without copying them up front. The ResultView and SampleView constructors check the index once
 * against the number of samples. The accessors must still respect the length of the particular
 * list or column, because it can be shorter than that number. A missing series entry or flag
 * becomes an absent value, while a missing count is an error.
 */
#include "solution/views.h"

#include <string>
#include <type_traits>

#include "error/error.h"
#include "error/fault.h"
#include "model/environment.h"
#include "solution/solution.h"

namespace vk {

namespace {

// An index equal to the number of samples is already out of range, so a solution without samples
// admits no view.
void check_index(const Solution& solution, std::uint64_t index) {
  if (index >= solution.num_samples()) {
    fault("view of sample " + std::to_string(index) + " of " +
          std::to_string(solution.num_samples()));
  }
}

// Entry index of a list, absent when the list lacks it.
template <class List>
auto entry(const List& list, std::uint64_t index)
    -> std::optional<std::remove_cvref_t<decltype(list[0])>> {
  if (index >= list.size()) return std::nullopt;
  return list[index];
}

// A list too short for the sample has no entry to show.
std::optional<util::OrderedMap<bool>> flags_at(const FlagTable& table, std::uint64_t index) {
  // Absence is reserved for an empty table: a table that has names but whose lists are all too
  // short gives a present, empty map.
  if (table.empty()) return std::nullopt;
  util::OrderedMap<bool> out;
  for (const auto& [name, flags] : table) {
    if (index < flags.size()) out.insert_or_assign(name, flags[index]);
  }
  return out;
}

}  // namespace

ResultView::ResultView(const Solution& solution, std::uint64_t index)
    : solution_(&solution), index_(index) {
  check_index(solution, index);
}

std::uint64_t ResultView::count() const {
  const std::vector<std::uint64_t>& counts = solution_->counts;
  // The constructor's check does not cover this list, so its own length is tested before the
  // unchecked read below.
  if (index_ >= counts.size()) incorrect_length("counts", counts.size(), solution_->num_samples());
  return counts[index_];
}

std::optional<double> ResultView::raw_energy() const {
  // No series at all and a series too short for the sample look the same to the caller: both give
  // nothing.
  if (!solution_->raw_energies) return std::nullopt;
  return entry(*solution_->raw_energies, index_);
}

std::optional<double> ResultView::obj_value() const {
  if (!solution_->obj_values) return std::nullopt;
  return entry(*solution_->obj_values, index_);
}

std::optional<bool> ResultView::feasible() const {
  if (!solution_->feasible) return std::nullopt;
  return entry(*solution_->feasible, index_);
}

std::optional<util::OrderedMap<bool>> ResultView::constraints() const {
  return flags_at(solution_->constraints, index_);
}

std::optional<util::OrderedMap<bool>> ResultView::variable_bounds() const {
  return flags_at(solution_->variable_bounds, index_);
}

SampleView::SampleView(const Solution& solution, std::uint64_t index)
    : solution_(&solution), index_(index) {
  check_index(solution, index);
}

ColValue SampleView::get(std::uint64_t position) const {
  return solution_->value_checked(index_, position);
}

ColValue SampleView::get(std::string_view name) const {
  return solution_->value_by_name(index_, name);
}

ColValue SampleView::get(const VarRef& var) const {
  return solution_->value_by_name(index_, var.name());
}

double SampleView::value_ref(std::string_view name) const {
  // Looking the name up first makes an unknown name surface as VariableNotExisting before the
  // solution is asked for the float.
  const SampleCol* col = solution_->samples.find(name);
  if (col == nullptr) throw err::variable_not_existing(std::string(name));
  return solution_->value_ref(index_, name);
}

// A column too short for the sample has no value in it; the lists and texts leave it out.

std::vector<ColValue> SampleView::to_list() const {
  // Skipped columns leave no gap, so an entry's place here can be lower than the column position
  // that get takes.
  std::vector<ColValue> out;
  out.reserve(solution_->samples.size());
  for (const auto& [name, col] : solution_->samples) {
    if (index_ < col.size()) out.push_back(col.value_at(index_));
  }
  return out;
}

util::OrderedMap<ColValue> SampleView::to_map() const {
  util::OrderedMap<ColValue> out;
  for (const auto& [name, col] : solution_->samples) {
    if (index_ < col.size()) out.insert_or_assign(name, col.value_at(index_));
  }
  return out;
}

std::string SampleView::fmt() const {
  std::string out = "[";
  bool first = true;
  for (const auto& [name, col] : solution_->samples) {
    // Skipping before the separator is written keeps a left-out column from leaving a stray comma,
    // also when it is the first one.
    if (index_ >= col.size()) continue;
    if (!first) out += ", ";
    first = false;
    out += col.value_at(index_).text();
  }
  out += "]";
  return out;
}

std::size_t SamplesView::size() const noexcept { return solution_->num_samples(); }

}  // namespace vk
