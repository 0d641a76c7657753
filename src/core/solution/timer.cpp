#include "solution/timer.h"

#include "error/error.h"

namespace vk {

std::chrono::nanoseconds Timing::total() const {
  if (end < start) throw err::internal("second time provided was later than self");
  return std::chrono::duration_cast<std::chrono::nanoseconds>(end - start);
}

Instant Timer::start() noexcept { return std::chrono::system_clock::now(); }

Timing Timer::stop(const Instant& start) noexcept {
  return Timing{start, std::chrono::system_clock::now(), std::nullopt};
}

}  // namespace vk
