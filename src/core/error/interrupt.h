#pragma once

// Long loops whose length a caller chooses ask the host now and then whether the user wants
// to stop; the host (the Python module) installs the question, the core knows nothing of it.
// The question is cheap (a relaxed load of the hook, then the host's own flag test), but not
// free: loops count their work and ask once per kInterruptStride units of it.
//
// Work is counted for a job: the host runs every call from its threads as one (as_job), so
// that the loops of the whole core, counting with JobTick or job_work, share one counter per
// call and ask from the call's own thread. Outside a job nothing is counted and nothing asks:
// a helper thread of no job, or a test that opens none.

#include <atomic>
#include <cstddef>
#include <functional>
#include <thread>
#include <utility>

namespace vk {

/// Thrown when the host reports a request to stop; the host has recorded its own error.
struct Interrupted {};

/// True when the user asked to stop. Called with the host's locks held.
using InterruptHook = bool (*)();

/// Installs the hook (null: never interrupted). The hook may run code of the host's (its
/// signal handlers), which goes on with the work when it asks for no stop.
void set_interrupt_hook(InterruptHook hook) noexcept;

/// Asks the hook now for this thread's job (as job_work of a whole stride); throws Interrupted
/// on a request to stop. Outside a job does nothing.
void check_interrupt();

/// While one lives, the first question to the hook on this thread first runs `secure`, once:
/// for work that relies on what the host's code could change (the input of a run of passes
/// that run no foreign code of their own) and copies it only when it runs long enough to ask.
/// Scopes nest; every open one is secured. No question inside `secure` reaches the hook; what
/// `secure` throws leaves the question.
class BeforeHostCode {
 public:
  explicit BeforeHostCode(std::function<void()> secure) noexcept;
  BeforeHostCode(const BeforeHostCode&) = delete;
  BeforeHostCode& operator=(const BeforeHostCode&) = delete;
  ~BeforeHostCode();
  /// Runs `secure` of this scope and of those around it that have not run it yet.
  void secure_all();

 private:
  std::function<void()> secure_;
  BeforeHostCode* outer_;
  bool secured_ = false;
};

/// While one lives, no question on this thread reaches the hook, so the host runs none of its
/// code: for a stretch in which helper threads read memory the host's code could free (an
/// array of the caller's). The caller asks between such stretches. Scopes nest.
class NoHostCode {
 public:
  NoHostCode() noexcept;
  NoHostCode(const NoHostCode&) = delete;
  NoHostCode& operator=(const NoHostCode&) = delete;
  ~NoHostCode();
};

/// What the host does around a system call that may block (a file that waits for its peer):
/// `release` lets its other threads run and returns what `reacquire` needs to take this
/// thread's place back. Null hooks: nothing is done.
using ReleaseHook = void* (*)();
using ReacquireHook = void (*)(void*);
void set_blocking_hooks(ReleaseHook release, ReacquireHook reacquire) noexcept;

namespace detail {
void* release_host() noexcept;
void reacquire_host(void* token);
}  // namespace detail

/// Runs `call` with the host's other threads let run meanwhile; only on a thread the host let
/// in (not a helper). `call` must throw nothing and touch nothing of the host's (a system call
/// on memory of one's own); the host's signal handlers run after it, in check_interrupt.
template <class F>
auto while_blocked(F&& call) {
  void* token = detail::release_host();
  auto result = call();
  detail::reacquire_host(token);
  return result;
}

/// Units of work (an element read or written, a term of one sample, a byte of text: a few
/// nanoseconds at most) between two questions: a request is seen within well under 0.1 s.
inline constexpr std::size_t kInterruptStride = std::size_t{1} << 16;

class JobInterrupt;

namespace detail {
/// This thread's job, null outside one. The host opens a job on every call, so the slot is
/// read off the thread pointer (initial-exec, constant-initialised: no call, no guard).
extern constinit thread_local JobInterrupt* t_job [[gnu::tls_model("initial-exec")]];
}  // namespace detail

/// The threads of one job stop together. Only the thread that made it asks the hook (the
/// host answers on its own thread); helpers see that it stopped and leave their work.
class JobInterrupt {
 public:
  /// After `units` more work on this thread; false once the job is to stop. Throws nothing,
  /// so the noexcept tasks of the workers may call it.
  bool keep_going(std::size_t units) noexcept;
  /// As keep_going, but throws Interrupted once the job is to stop, and what the hook (or a
  /// BeforeHostCode scope) throws, which stops the job too.
  void work(std::size_t units);
  /// Counts `units` on the owner's thread without asking (the next question comes sooner).
  void note(std::size_t units) noexcept;
  /// Throws Interrupted when the job stopped; called once every thread has left the job.
  void rethrow() const {
    if (stopped_.load(std::memory_order_relaxed)) throw Interrupted{};
  }

 private:
  // The owner by the address of its job slot, one per thread: cheaper to take than its id.
  bool on_owner() const noexcept { return &detail::t_job == owner_; }

  JobInterrupt* const* const owner_ = &detail::t_job;
  std::size_t count_ = 0;  // the owner's alone
  std::atomic<bool> stopped_{false};
};

/// While one lives, job_work() on this thread counts against `job`: for work split over
/// threads through layers that do not pass the job along (the codec's writers and readers).
/// The scopes nest; a helper opens one on the job it was handed.
class JobScope {
 public:
  explicit JobScope(JobInterrupt& job) noexcept : was_(detail::t_job) { detail::t_job = &job; }
  JobScope(const JobScope&) = delete;
  JobScope& operator=(const JobScope&) = delete;
  ~JobScope() { detail::t_job = was_; }

 private:
  JobInterrupt* was_;
};

/// The job of this thread's innermost JobScope; null outside one.
inline JobInterrupt* current_job() noexcept { return detail::t_job; }

/// After `units` more work for this thread's job: throws Interrupted once the job is to stop
/// (its owner asks the hook once per kInterruptStride units, other threads see its flag).
/// Does nothing outside a JobScope, so that no helper of another job ever asks the hook.
void job_work(std::size_t units);

/// Counts a loop's work for this thread's job, in batches: the job hears of it once per
/// kTickBatch units (one out-of-line call), and of what is left when the counter goes. Every
/// loop of the core that a caller's input makes long counts its work with one.
class JobTick {
 public:
  JobTick() = default;
  JobTick(JobTick&& other) noexcept : count_(std::exchange(other.count_, 0)) {}
  JobTick& operator=(JobTick&& other) noexcept {
    count_ += std::exchange(other.count_, 0);
    return *this;
  }
  ~JobTick() {
    if (count_ != 0) job_note(count_);
  }
  /// After `units` more work; throws Interrupted once the job is to stop.
  void tick(std::size_t units = 1) {
    count_ += units;
    if (count_ >= kTickBatch) [[unlikely]] {
      const std::size_t n = count_;
      count_ = 0;
      job_work(n);
    }
  }

  static constexpr std::size_t kTickBatch = std::size_t{1} << 12;

 private:
  static void job_note(std::size_t units) noexcept;
  std::size_t count_ = 0;
};

/// work() as one job of this thread, so that the loops that count their work for it (JobTick,
/// job_work) answer a stop: the host's entry to every call, and tests of the core.
template <class F>
auto as_job(F&& work) {
  JobInterrupt stop;
  const JobScope scope(stop);
  return static_cast<F&&>(work)();
}

}  // namespace vk
