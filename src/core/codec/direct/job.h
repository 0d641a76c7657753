#pragma once

// The two parts of a codec job on two threads, stoppable: the codec's loops count their work
// with job_work() (error/interrupt.h), which asks the host only on the job's own thread. That
// thread may be done with its part long before the helper is with its own, so it goes on
// asking while it waits.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <mutex>

#include "error/interrupt.h"
#include "util/workers.h"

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

/// util::run_both(apart, a, b) within the calling thread's job (JobScope), if it has one: b()
/// works for the same job on its helper, and the calling thread, once a() is done, asks the
/// host every few milliseconds until b() is done too. A stop ends both with Interrupted.
template <class A, class B>
void run_both_in_job(bool apart, A&& a, B&& b) {
  JobInterrupt* const job = current_job();
  if (!apart || job == nullptr) return util::run_both(apart, a, b);
  struct Other {
    Other(B& task, JobInterrupt& of) noexcept : b(task), job(of) {}
    B& b;
    JobInterrupt& job;
    std::exception_ptr error;
    std::mutex lock;
    std::condition_variable changed;
    bool done = false;
    static void run(void* self) noexcept {
      auto* o = static_cast<Other*>(self);
      {
        const JobScope scope(o->job);
        try {
          o->b();
        } catch (...) {
          o->error = std::current_exception();
        }
      }
      const std::lock_guard<std::mutex> hold(o->lock);
      o->done = true;
      o->changed.notify_one();
    }
  } other(b, *job);
  util::HelperRun helper(&Other::run, &other);
  if (!helper.started()) {
    a();
    b();
    return;
  }
  std::exception_ptr error_a;
  try {
    a();
    std::unique_lock<std::mutex> hold(other.lock);
    while (
        !other.changed.wait_for(hold, std::chrono::milliseconds(2), [&] { return other.done; })) {
      hold.unlock();
      job_work(kInterruptStride);  // asks now, on the job's own thread
      hold.lock();
    }
  } catch (...) {
    error_a = std::current_exception();
  }
  helper.wait();
  if (error_a) std::rethrow_exception(error_a);
  if (other.error) std::rethrow_exception(other.error);
}

}  // namespace vk::codec::direct
