#pragma once

// Worker threads over the chunks of one job, for the bulk loops over samples and rows. The
// tasks touch no Python object and throw nothing; each writes only its own chunk's outputs.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <mutex>
#include <optional>

#include "error/interrupt.h"

namespace vk::util {

/// The most threads a job may run on at once, the calling one among them: the CPUs this
/// process may run on (its affinity mask, and a cgroup CPU quota where one is set: cpu_quota.h),
/// and at most VK_NUM_THREADS where that holds a whole number from 1; at least 1. The variable and
/// the quota are read once, the mask on every call (a syscall).
std::size_t thread_limit() noexcept;

/// How many threads a job of `work` units is worth at one thread per `per_thread` units: at
/// least 1, at most thread_limit(), 8 and `chunks`.
inline std::size_t worker_count(std::size_t work, std::size_t per_thread,
                                std::size_t chunks) noexcept {
  const std::size_t wanted = work / std::max<std::size_t>(per_thread, 1);
  const std::size_t most = std::min({std::size_t{8}, wanted, chunks});
  return most <= 1 ? 1 : std::min(most, thread_limit());
}

namespace detail {

/// The limit a VK_NUM_THREADS text sets: a whole number from 1, blanks around it allowed
/// (one too large for a size_t counts as the largest); 0, for none, when the text is null,
/// empty, zero, negative or anything else.
std::size_t parse_thread_limit(const char* text) noexcept;

}  // namespace detail

/// task(arg) on a helper thread, parked between tasks and kept for the next, on the CPUs of the
/// calling thread's affinity mask as it is now; started() is false when no thread could be
/// had, or when as many helpers run already as thread_limit() leaves beside the calling thread.
/// wait() (or the destructor) returns once the task is done. The task must not throw.
class HelperRun {
 public:
  HelperRun(void (*task)(void*), void* arg) noexcept;
  HelperRun(const HelperRun&) = delete;
  HelperRun& operator=(const HelperRun&) = delete;
  ~HelperRun() { wait(); }
  bool started() const noexcept { return helper_ != nullptr; }
  void wait() noexcept;

 private:
  void* helper_ = nullptr;
};

/// Calls task(chunk) once for every chunk in [0, chunks), on `threads` threads (at most 8),
/// the calling one and parked helpers among them; fewer when no helper can be had. The task
/// must not throw.
template <class Task>
void run_chunks(std::size_t chunks, std::size_t threads, const Task& task) {
  if (threads <= 1 || chunks <= 1) {
    for (std::size_t c = 0; c < chunks; ++c) task(c);
    return;
  }
  std::atomic<std::size_t> next{0};
  struct Work {
    const Task& task;
    std::size_t chunks;
    std::atomic<std::size_t>& next;
    void operator()() const noexcept {
      for (std::size_t c = next.fetch_add(1, std::memory_order_relaxed); c < chunks;
           c = next.fetch_add(1, std::memory_order_relaxed)) {
        task(c);
      }
    }
    static void run(void* self) noexcept { (*static_cast<const Work*>(self))(); }
  } work{task, chunks, next};
  // Helpers that cannot be had leave their chunks to the threads running.
  std::optional<HelperRun> helpers[7];
  const std::size_t more = std::min<std::size_t>(threads - 1, 7);
  for (std::size_t t = 0; t < more; ++t) helpers[t].emplace(&Work::run, &work);
  work();
  for (std::optional<HelperRun>& h : helpers) h.reset();
}

/// Runs a() and b(): b() on a helper thread when `apart` and one can be had, else a() then
/// b(). An exception of either is rethrown once both have stopped, a()'s first, as if they had
/// run in turn. The tasks must touch no Python object. Within the calling thread's job
/// (JobScope), b() works for the same job on its helper, and the calling thread, once a() is
/// done, asks the host every few milliseconds until b() is done too, since only it may ask: a
/// stop ends both with Interrupted.
template <class A, class B>
void run_both(bool apart, A&& a, B&& b) {
  if (!apart) {
    a();
    b();
    return;
  }
  struct Other {
    Other(B& task, JobInterrupt* of) noexcept : b(task), job(of) {}
    B& b;
    JobInterrupt* job;
    std::exception_ptr error;
    std::mutex lock;
    std::condition_variable changed;
    bool done = false;
    void call() noexcept {
      try {
        b();
      } catch (...) {
        error = std::current_exception();
      }
    }
    static void run(void* self) noexcept {
      auto* o = static_cast<Other*>(self);
      if (o->job != nullptr) {
        const JobScope scope(*o->job);
        o->call();
      } else {
        o->call();
      }
      const std::lock_guard<std::mutex> hold(o->lock);
      o->done = true;
      o->changed.notify_one();
    }
  } other(b, current_job());
  HelperRun helper(&Other::run, &other);
  if (!helper.started()) {
    a();
    b();
    return;
  }
  std::exception_ptr error_a;
  try {
    a();
    if (other.job != nullptr) {
      std::unique_lock<std::mutex> hold(other.lock);
      while (
          !other.changed.wait_for(hold, std::chrono::milliseconds(2), [&] { return other.done; })) {
        hold.unlock();
        job_work(kInterruptStride);  // asks now, on the job's own thread
        hold.lock();
      }
    }
  } catch (...) {
    error_a = std::current_exception();
  }
  helper.wait();
  if (error_a) std::rethrow_exception(error_a);
  if (other.error) std::rethrow_exception(other.error);
}

}  // namespace vk::util
