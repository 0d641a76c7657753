#include "error/interrupt.h"

namespace vk {

namespace detail {
constinit thread_local JobInterrupt* t_job [[gnu::tls_model("initial-exec")]] = nullptr;
}  // namespace detail

namespace {

using detail::t_job;

std::atomic<InterruptHook> g_hook{nullptr};
std::atomic<ReleaseHook> g_release{nullptr};
std::atomic<ReacquireHook> g_reacquire{nullptr};
thread_local BeforeHostCode* t_before = nullptr;
thread_local bool t_securing = false;
thread_local int t_no_host_code = 0;

bool requested() {
  InterruptHook hook = g_hook.load(std::memory_order_relaxed);
  // What a scope secures (a copy of what the host may change) runs no host code inside.
  if (hook == nullptr || t_securing || t_no_host_code > 0) return false;
  if (BeforeHostCode* scope = t_before) [[unlikely]] {
    scope->secure_all();
  }
  return hook();
}

}  // namespace

void set_interrupt_hook(InterruptHook hook) noexcept { g_hook.store(hook); }

void set_blocking_hooks(ReleaseHook release, ReacquireHook reacquire) noexcept {
  g_release.store(release);
  g_reacquire.store(reacquire);
}

namespace detail {

void* release_host() noexcept {
  const ReleaseHook hook = g_release.load(std::memory_order_relaxed);
  return hook != nullptr ? hook() : nullptr;
}

// Not noexcept: the host may end the thread here (an interpreter that is shutting down).
void reacquire_host(void* token) {
  const ReacquireHook hook = g_reacquire.load(std::memory_order_relaxed);
  if (hook != nullptr) hook(token);
}

}  // namespace detail

void check_interrupt() {
  if (JobInterrupt* const job = t_job) job->work(kInterruptStride);
}

NoHostCode::NoHostCode() noexcept { ++t_no_host_code; }

NoHostCode::~NoHostCode() { --t_no_host_code; }

BeforeHostCode::BeforeHostCode(std::function<void()> secure) noexcept
    : secure_(std::move(secure)), outer_(t_before) {
  t_before = this;
}

BeforeHostCode::~BeforeHostCode() { t_before = outer_; }

void BeforeHostCode::secure_all() {
  // Innermost first; once secured, a scope and those around it leave the question alone.
  struct Securing {
    Securing() noexcept { t_securing = true; }
    ~Securing() { t_securing = false; }
  } securing;
  for (BeforeHostCode* scope = this; scope != nullptr && !scope->secured_; scope = scope->outer_) {
    scope->secured_ = true;
    scope->secure_();
  }
  if (t_before == this) t_before = nullptr;
}

bool JobInterrupt::keep_going(std::size_t units) noexcept {
  if (stopped_.load(std::memory_order_relaxed)) return false;
  if (!on_owner()) return true;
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

void JobInterrupt::work(std::size_t units) {
  if (stopped_.load(std::memory_order_relaxed)) throw Interrupted{};
  if (!on_owner()) return;
  count_ += units;
  if (count_ < kInterruptStride) return;
  count_ = 0;
  // Stopped unless the question answers no: a hook or a scope that throws stops the helpers
  // as a request would, and its exception goes on.
  struct StopUnlessAnswered {
    std::atomic<bool>& stopped;
    bool answered = false;
    ~StopUnlessAnswered() {
      if (!answered) stopped.store(true, std::memory_order_relaxed);
    }
  } stop{stopped_};
  stop.answered = !requested();
  if (!stop.answered) throw Interrupted{};
}

void JobInterrupt::note(std::size_t units) noexcept {
  if (on_owner()) count_ += units;
}

void JobTick::job_note(std::size_t units) noexcept {
  if (JobInterrupt* const job = t_job) job->note(units);
}

void job_work(std::size_t units) {
  if (JobInterrupt* const job = t_job) job->work(units);
}

}  // namespace vk
