#include "error/interrupt.h"

namespace vk {
namespace {

std::atomic<InterruptHook> g_hook{nullptr};
std::atomic<InterruptHook> g_quiet_hook{nullptr};
thread_local bool t_quiet = false;
thread_local JobInterrupt* t_job = nullptr;

bool requested() {
  InterruptHook hook = (t_quiet ? g_quiet_hook : g_hook).load(std::memory_order_relaxed);
  return hook != nullptr && hook();
}

}  // namespace

void set_interrupt_hook(InterruptHook hook, InterruptHook quiet) noexcept {
  g_hook.store(hook);
  g_quiet_hook.store(quiet);
}

void check_interrupt() {
  if (requested()) throw Interrupted{};
}

QuietInterrupts::QuietInterrupts() noexcept : was_quiet_(t_quiet) { t_quiet = true; }

QuietInterrupts::~QuietInterrupts() { t_quiet = was_quiet_; }

bool JobInterrupt::keep_going(std::size_t units) noexcept {
  if (stopped_.load(std::memory_order_relaxed)) return false;
  if (std::this_thread::get_id() != owner_) return true;
  count_ += units;
  if (count_ < kInterruptStride) return true;
  count_ = 0;
  try {
    if (!requested()) return true;
  } catch (...) {
    // A hook that fails stops the job as a request would.
  }
  stopped_.store(true, std::memory_order_relaxed);
  return false;
}

JobScope::JobScope(JobInterrupt& job) noexcept : was_(t_job) { t_job = &job; }

JobScope::~JobScope() { t_job = was_; }

JobInterrupt* current_job() noexcept { return t_job; }

void job_work(std::size_t units) {
  JobInterrupt* const job = t_job;
  if (job != nullptr && !job->keep_going(units)) throw Interrupted{};
}

}  // namespace vk
