#pragma once

// How the codec's loops count their work for the job they belong to: job_work()
// (error/interrupt.h) asks the host only on the job's own thread; util::run_both carries the
// job to its helper.

#include <cstddef>

#include "error/interrupt.h"

namespace vk::codec::direct {

/// The units of work a loop tallies for itself before it counts them for the job.
inline constexpr std::size_t kWorkBlock = 4096;

/// Adds `units` to a loop's own tally and counts it for the job once it makes a block; throws
/// Interrupted when the job is to stop.
inline void tally(std::size_t& work, std::size_t units) {
  work += units;
  if (work >= kWorkBlock) {
    job_work(work);
    work = 0;
  }
}

}  // namespace vk::codec::direct
