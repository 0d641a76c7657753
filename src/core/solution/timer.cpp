/*
 * Reads the system wall clock at both ends of a run; since that clock can be set back in between,
 * the length is computed only after checking their order.
 */
#include "solution/timer.h"

#include "error/error.h"

namespace vk {

std::chrono::nanoseconds Timing::total() const {
  if (end < start) throw reversed_timing();
  return std::chrono::duration_cast<std::chrono::nanoseconds>(end - start);
}

Error reversed_timing() { return err::internal("second time provided was later than self"); }

Instant Timer::start() noexcept { return std::chrono::system_clock::now(); }

Timing Timer::stop(const Instant& start) noexcept {
  return Timing{start, std::chrono::system_clock::now(), std::nullopt};
}

}  // namespace vk
