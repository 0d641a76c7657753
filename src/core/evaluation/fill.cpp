/*
 * Binds each registered variable to the solution column that supplies its value, so names are
 * resolved once and filling a sample only follows the prepared steps. A lookup failure is kept in
 * the plan rather than thrown, and run_fill raises it when a sample is read.
 */
#include "evaluation/fill.h"

#include <span>

namespace vk::eval {

const std::string& source_name(const Environment& env, const VariableEntry& entry) {
  if (entry.vtype != Vtype::InvertedBinary) return entry.name;
  if (!entry.inverse) throw err::variable_not_existing(entry.name);
  const VariableEntry* partner = env.find(*entry.inverse);
  if (partner == nullptr) throw_variable_not_existing(*entry.inverse);
  return partner->name;
}

void check_column_length(const std::string& name, const SampleCol& col, std::size_t n) {
  if (col.size() < n) {
    incorrect_length("column '" + name + "'", col.size(), n);
  }
}

FillPlan plan_fill(const Environment& env, const Solution& solution) {
  FillPlan plan;
  const std::size_t n = solution.num_samples();
  std::span<const std::uint32_t> indices = env.indices();
  std::span<const VariableEntry> entries = env.entries();
  plan.steps.reserve(indices.size());
  plan.columns.reserve(indices.size());
  try {
    for (std::size_t k = 0; k < indices.size(); ++k) {
      const std::string& name = source_name(env, entries[k]);
      const std::optional<std::size_t> at = solution.samples.position(name);
      if (!at) throw err::variable_not_existing(name);
      const SampleCol& col = solution.samples.entry(*at).second;
      check_column_length(name, col, n);
      // Steps and columns grow together, so position k in both belongs to entry k of the
      // environment; the bound planning of a model evaluation relies on this.
      plan.steps.push_back(
          FillStep{indices[k], ColumnRead(col), entries[k].vtype == Vtype::InvertedBinary});
      plan.columns.push_back(static_cast<std::uint32_t>(*at));
    }
  } catch (const Error& e) {
    // Steps made before the failure remain, so a plan with an error may cover only the first
    // variables.
    plan.error = e;
  }
  return plan;
}

void run_fill(const FillPlan& plan, std::size_t sample, std::vector<double>& values) {
  if (plan.error) throw *plan.error;
  double* v = values.data();
  for (const FillStep& s : plan.steps) {
    const double x = s.column.at(sample);
    // An inverted step turns a stored 1 into 0 and a stored 0 into 1.
    v[s.slot] = s.inverted ? 1.0 - x : x;
  }
}

}  // namespace vk::eval
