#include "error/interrupt.h"

#include <atomic>

namespace vk {
namespace {

std::atomic<InterruptHook> g_hook{nullptr};

}  // namespace

void set_interrupt_hook(InterruptHook hook) noexcept { g_hook.store(hook); }

void check_interrupt() {
  InterruptHook hook = g_hook.load(std::memory_order_relaxed);
  if (hook != nullptr && hook()) throw Interrupted{};
}

}  // namespace vk
