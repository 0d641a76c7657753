#pragma once

// Long loops whose length a caller chooses ask the host now and then whether the user wants
// to stop; the host (the Python module) installs the question, the core knows nothing of it.
// The question is cheap (a relaxed load of the hook, then the host's own flag test), but not
// free: loops count their work and ask once per kInterruptStride units of it.

#include <atomic>
#include <cstddef>
#include <thread>

namespace vk {

/// Thrown when the host reports a request to stop; the host has recorded its own error.
struct Interrupted {};

/// True when the user asked to stop. Called with the host's locks held.
using InterruptHook = bool (*)();

/// Installs the hook (null: never interrupted). The hook may run code of the host's (its
/// signal handlers); the quiet one, asked instead inside a QuietInterrupts scope, must not:
/// it only notes the request, and the host acts on it once the call has ended.
void set_interrupt_hook(InterruptHook hook, InterruptHook quiet = nullptr) noexcept;

/// Asks the hook; throws Interrupted when it reports a request to stop.
void check_interrupt();

/// While one lives, the checks on this thread ask the quiet hook: for work that promises to
/// run no foreign code (the self-contained passes) and can still be stopped.
class QuietInterrupts {
 public:
  QuietInterrupts() noexcept;
  QuietInterrupts(const QuietInterrupts&) = delete;
  QuietInterrupts& operator=(const QuietInterrupts&) = delete;
  ~QuietInterrupts();

 private:
  bool was_quiet_;
};

/// Units of work (an element read or written, a term of one sample, a byte of text: a few
/// nanoseconds at most) between two questions: a request is seen within well under 0.1 s.
inline constexpr std::size_t kInterruptStride = std::size_t{1} << 16;

/// Counts one thread's work and asks the hook once per kInterruptStride units.
class InterruptPoll {
 public:
  /// After `units` more work; throws Interrupted on a request to stop.
  void tick(std::size_t units = 1) {
    count_ += units;
    if (count_ >= kInterruptStride) {
      count_ = 0;
      check_interrupt();
    }
  }

 private:
  std::size_t count_ = 0;
};

/// The threads of one job stop together. Only the thread that made it asks the hook (the
/// host answers on its own thread); helpers see that it stopped and leave their work.
class JobInterrupt {
 public:
  /// After `units` more work on this thread; false once the job is to stop. Throws nothing,
  /// so the noexcept tasks of the workers may call it.
  bool keep_going(std::size_t units) noexcept;
  /// Throws Interrupted when the job stopped; called once every thread has left the job.
  void rethrow() const {
    if (stopped_.load(std::memory_order_relaxed)) throw Interrupted{};
  }

 private:
  const std::thread::id owner_ = std::this_thread::get_id();
  std::size_t count_ = 0;  // the owner's alone
  std::atomic<bool> stopped_{false};
};

/// While one lives, job_work() on this thread counts against `job`: for work split over
/// threads through layers that do not pass the job along (the codec's writers and readers).
/// The scopes nest; a helper opens one on the job it was handed.
class JobScope {
 public:
  explicit JobScope(JobInterrupt& job) noexcept;
  JobScope(const JobScope&) = delete;
  JobScope& operator=(const JobScope&) = delete;
  ~JobScope();

 private:
  JobInterrupt* was_;
};

/// The job of this thread's innermost JobScope; null outside one.
JobInterrupt* current_job() noexcept;

/// After `units` more work for this thread's job: throws Interrupted once the job is to stop
/// (its owner asks the hook once per kInterruptStride units, other threads see its flag).
/// Does nothing outside a JobScope, so that no helper of another job ever asks the hook.
void job_work(std::size_t units);

/// job_work as a counter of the InterruptPoll shape, for code that takes either.
struct JobTick {
  void tick(std::size_t units) { job_work(units); }
};

/// work() as one job of this thread, so that the loops that count their work for the job they
/// run in (job_work) answer a stop: for calls from the host's own thread.
template <class F>
auto as_job(F&& work) {
  JobInterrupt stop;
  const JobScope scope(stop);
  return static_cast<F&&>(work)();
}

}  // namespace vk
