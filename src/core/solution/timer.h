#pragma once

// Wall-clock timing of a run: what a solution or a log entry records about when it ran.

#include <chrono>
#include <optional>

#include "error/error.h"

namespace vk {

/// An instant of the system wall clock at its full resolution.
using Instant = std::chrono::system_clock::time_point;

/// Start and end of a run, and the time spent on a quantum processing unit, if known.
struct Timing {
  Instant start;
  Instant end;
  std::optional<double> qpu;  // seconds

  /// end - start; throws reversed_timing() when end lies before start (the clock was set back).
  std::chrono::nanoseconds total() const;

  friend bool operator==(const Timing&, const Timing&) = default;
};

/// The Internal error of a timing that ends before it starts.
Error reversed_timing();

/// A timer is its start instant; stopping it leaves it unchanged.
struct Timer {
  /// The current instant.
  static Instant start() noexcept;
  /// A Timing from `start` to now, without QPU time.
  static Timing stop(const Instant& start) noexcept;
};

}  // namespace vk
