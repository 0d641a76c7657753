#pragma once

// Texts of solutions and timings: the one-line summary, the tables in row and column layout
// with their summary block, and the timing text.

#include <cstdint>
#include <string>
#include <vector>

#include "solution/timer.h"
#include "text/options.h"

namespace vk {
class Solution;
}

namespace vk::text {

/// "Timing(start=..., stop=..., qpu=0.5)". Faults for an instant outside the years 0..9999.
std::string timing_repr(const Timing& timing);

/// The RFC 3339 UTC text of an instant; nothing outside the years 0..9999.
std::optional<std::string> instant_text(const Instant& instant);

/// "Solution(samples=[...], ..., sense=Minimize)": every sample, unsorted. O(samples x columns).
std::string solution_repr(const Solution& sol);

/// The table behind str (Plain: the column layout with str_table_options()) and print (Row or
/// Column with the given options). Entry i of every list belongs to sample i: one a list lacks
/// shows as "?", entries past the number of samples are not shown. Finding the shown samples
/// costs O(n) without NaN in the series.
std::string solution_table(const Solution& sol, const SolutionPrintOptions& options);

/// "\n\nTotal samples: ..\nUnique samples: ..\nTotal variables: .." and the timing lines.
std::string summary_block(const Solution& sol);

/// The first min(limit, n) sample indices in display order (feasible first, best objective,
/// best raw energy, largest count, then stored order).
std::vector<std::uint32_t> solution_sample_order(const Solution& sol, std::size_t limit);

}  // namespace vk::text
