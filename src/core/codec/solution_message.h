#pragma once

// The solution messages: version 1 (written and read) and version 0 (read only), and the
// timing message both share.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "model/types.h"
#include "solution/column.h"

namespace vk::codec {

/// The column kinds, numbered as their codes in the message.
enum class ColumnKind : std::uint8_t { Binary = 0, Spin = 1, Integer = 2, Real = 3 };

/// Whether a column of the kind holds its values in `bytes` (Binary, Spin).
constexpr bool holds_bytes(ColumnKind kind) noexcept {
  return kind == ColumnKind::Binary || kind == ColumnKind::Spin;
}

/// One sample column: a Binary or Spin column's values in `bytes` (0 or 1, -1 or +1 as the
/// core holds them; a version-0 message may give others, which the core's check refuses), an
/// Integer or Real column's in `values`; the other list stays empty.
struct SolutionColumn {
  std::string name;
  ColumnKind kind = ColumnKind::Real;
  ColumnValues values;
  ColumnBytes bytes;
  std::size_t size() const noexcept { return holds_bytes(kind) ? bytes.size() : values.size(); }
  friend bool operator==(const SolutionColumn&, const SolutionColumn&) = default;
};

/// An instant as seconds and nanoseconds after the Unix epoch.
struct Instant {
  std::int64_t seconds = 0;
  std::uint32_t nanos = 0;
  friend bool operator==(const Instant&, const Instant&) = default;
};

/// The fault text for a time that no Instant (or no clock time) can hold.
inline constexpr std::string_view kInvalidInstantText = "timing value is not a valid instant";

/// Start, end and the optional QPU time in seconds.
struct TimingContent {
  Instant start;
  Instant end;
  std::optional<double> qpu;
  friend bool operator==(const TimingContent&, const TimingContent&) = default;
};

/// Named per-sample flag lists, in table order.
using FlagTable = std::vector<std::pair<std::string, std::vector<std::uint8_t>>>;

/// A solution as the codec sees it. Decoded columns come in message order, a repeated name
/// included: the core adds them one by one with its column checks, a later column of a
/// name replacing the earlier one.
struct SolutionContent {
  Sense sense = Sense::Min;
  std::vector<SolutionColumn> columns;
  std::vector<std::uint64_t> counts;
  std::optional<std::vector<double>> obj_values;
  std::optional<std::vector<double>> raw_energies;
  std::optional<std::vector<std::uint8_t>> feasible;
  FlagTable constraints;
  FlagTable variable_bounds;
  std::optional<TimingContent> timing;
  friend bool operator==(const SolutionContent&, const SolutionContent&) = default;
};

/// The timing message's bytes (at most 27). Faults on an instant before the epoch.
std::string encode_timing(const TimingContent& timing);

/// Parses a timing message. Throws vk::Error (Decoding) with the path SerTiming.{field};
/// a start or end that is negative, not a number or too large is an internal fault.
TimingContent decode_timing(std::string_view bytes);

/// "c0", "c1", ... for n names.
std::vector<std::string> default_constraint_names(std::size_t n);

/// The version-1 message of the solution. Faults on a flag list longer than the samples.
std::string encode_solution(const SolutionContent& solution);

/// Reads a version-1 message. Throws vk::Error (Decoding) for a parse failure or an
/// unknown sense ("Matching variant not found"); internal faults for column codes above 4
/// and value ranges the message does not hold.
SolutionContent decode_solution_v1(std::string_view bytes);

/// Reads a version-0 message, with the same errors as version 1.
SolutionContent decode_solution_v0(std::string_view bytes);

}  // namespace vk::codec
