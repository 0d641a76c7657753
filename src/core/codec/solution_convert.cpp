/*
 * Translates between the core's solution and the codec's content, the form the message code reads
 * and writes. Encoding runs a solution through to_content and hands the result to the message
 * encoder; decoding parses the bytes first and then rebuilds a solution with to_solution. The two
 * directions mirror each other field by field: flag lists change between bits and bytes, and
 * timing between clock instants and pairs of seconds and nanoseconds.
 */
#include "codec/solution_convert.h"

#include <limits>

#include "codec/solution_message.h"
#include "error/fault.h"
#include "error/interrupt.h"

namespace vk::codec {

namespace {

// Division truncates toward zero, so a negative remainder is moved up by one second: -1 ns gives 0
// and -1, then -1 s and 999999999 ns. The nanos thus stay between 0 and 999999999.
codec::Instant to_codec(vk::Instant t) {
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
  std::int64_t seconds = ns / 1000000000;
  std::int64_t nanos = ns % 1000000000;
  if (nanos < 0) {
    nanos += 1000000000;
    --seconds;
  }
  return {seconds, static_cast<std::uint32_t>(nanos)};
}

vk::Instant to_clock(const codec::Instant& t) {
  // One whole second is held back from the largest quotient, so that adding up to 999999999 nanos
  // after the multiplication cannot overflow.
  constexpr std::int64_t kMaxSeconds = std::numeric_limits<std::int64_t>::max() / 1000000000 - 1;
  if (t.seconds < 0 || t.seconds > kMaxSeconds) fault(kInvalidInstantText);
  auto ns = std::chrono::nanoseconds(t.seconds * 1000000000 + t.nanos);
  return vk::Instant(std::chrono::duration_cast<vk::Instant::duration>(ns));
}

std::vector<std::uint8_t> to_bytes(const std::vector<bool>& flags) {
  return {flags.begin(), flags.end()};
}

}  // namespace

SolutionContent to_content(const Solution& s) {
  SolutionContent c;
  c.sense = s.sense;
  JobTick poll;
  // The cast below carries the kind over by number, so ColKind and ColumnKind must number their
  // kinds alike.
  for (const auto& [name, col] : s.samples) {
    poll.tick(1 + col.size());
    // The content shares the column's bytes.
    c.columns.push_back({name, static_cast<ColumnKind>(col.kind()), col.floats(), col.bytes()});
  }
  c.counts = s.counts;
  c.obj_values = s.obj_values;
  c.raw_energies = s.raw_energies;
  if (s.feasible) c.feasible = to_bytes(*s.feasible);
  for (const auto& [name, flags] : s.constraints) {
    poll.tick(1 + flags.size());
    c.constraints.emplace_back(name, to_bytes(flags));
  }
  for (const auto& [name, flags] : s.variable_bounds) {
    poll.tick(1 + flags.size());
    c.variable_bounds.emplace_back(name, to_bytes(flags));
  }
  if (s.timing)
    c.timing = TimingContent{to_codec(s.timing->start), to_codec(s.timing->end), s.timing->qpu};
  return c;
}

Solution to_solution(const SolutionContent& c) {
  Solution s(c.sense);
  JobTick poll;
  for (const auto& col : c.columns) {
    poll.tick(1 + col.size());
    switch (col.kind) {
      case ColumnKind::Binary:
        s.samples.insert_or_assign(col.name, SampleCol::checked_bytes(ColKind::Binary, col.bytes));
        break;
      case ColumnKind::Spin:
        s.samples.insert_or_assign(col.name, SampleCol::checked_bytes(ColKind::Spin, col.bytes));
        break;
      case ColumnKind::Integer:
        s.add_integer_column(col.name, col.values);
        break;
      case ColumnKind::Real:
        s.add_real_column(col.name, col.values);
        break;
    }
  }
  s.counts = c.counts;
  s.obj_values = c.obj_values;
  s.raw_energies = c.raw_energies;
  // Feasibility is taken over as the content gives it and not worked out again from the flag lists
  // below.
  if (c.feasible) s.feasible = std::vector<bool>(c.feasible->begin(), c.feasible->end());
  for (const auto& [name, flags] : c.constraints) {
    poll.tick(1 + flags.size());
    s.constraints.insert_or_assign(name, std::vector<bool>(flags.begin(), flags.end()));
  }
  for (const auto& [name, flags] : c.variable_bounds) {
    poll.tick(1 + flags.size());
    s.variable_bounds.insert_or_assign(name, std::vector<bool>(flags.begin(), flags.end()));
  }
  if (c.timing)
    s.timing = Timing{to_clock(c.timing->start), to_clock(c.timing->end), c.timing->qpu};
  return s;
}

std::string encode(const Solution& solution, EncodeOptions options) {
  return encode_solution_object(to_content(solution), options);
}

Solution solution_from_bytes(std::string_view input) {
  return to_solution(decode_solution_object(input));
}

}  // namespace vk::codec
