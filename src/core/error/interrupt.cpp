#include "error/interrupt.h"

namespace vk {
namespace {

std::atomic<InterruptHook> g_hook{nullptr};
std::atomic<InterruptHook> g_quiet_hook{nullptr};
thread_local bool t_quiet = false;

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

}  // namespace vk
