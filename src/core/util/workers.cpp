#include "util/workers.h"

#include <pthread.h>
#include <sched.h>

#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "util/cpu_quota.h"

namespace vk::util {

namespace {

// ---- how many threads ----

std::string_view trimmed(std::string_view s) {
  const std::size_t first = s.find_first_not_of(" \t\n\r");
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(" \t\n\r") - first + 1);
}

// The calling thread's affinity mask, where a cpu_set_t holds it.
bool own_mask(cpu_set_t& set) noexcept { return ::sched_getaffinity(0, sizeof set, &set) == 0; }

// The CPUs in the calling thread's affinity mask (a process's threads start with their
// creator's); `set` is that mask when own_mask() read it.
std::size_t affinity_cpus(const cpu_set_t* set) noexcept {
  if (set != nullptr) return static_cast<std::size_t>(CPU_COUNT(set));
  // A machine of more CPUs than a cpu_set_t holds.
  for (int n = 2 * CPU_SETSIZE; errno == EINVAL && n <= (1 << 20); n *= 2) {
    cpu_set_t* const big = CPU_ALLOC(n);
    if (big == nullptr) break;
    const std::size_t size = CPU_ALLOC_SIZE(n);
    if (::sched_getaffinity(0, size, big) == 0) {
      const auto count = static_cast<std::size_t>(CPU_COUNT_S(size, big));
      CPU_FREE(big);
      return count;
    }
    CPU_FREE(big);
  }
  return std::max<std::size_t>(std::thread::hardware_concurrency(), 1);
}

// VK_NUM_THREADS and the cgroup quota, read once; SIZE_MAX where neither limits.
std::size_t fixed_limit() noexcept {
  static const std::size_t fixed = [] {
    std::size_t most = detail::parse_thread_limit(std::getenv("VK_NUM_THREADS"));
    if (most == 0) most = SIZE_MAX;
    const std::size_t quota = cgroup_cpus("/proc/self/cgroup", "/proc/self/mountinfo");
    return quota != 0 ? std::min(most, quota) : most;
  }();
  return fixed;
}

std::size_t limit_of(std::size_t fixed, const cpu_set_t* set) noexcept {
  return std::max<std::size_t>(std::min(fixed, affinity_cpus(set)), 1);
}

// ---- parked helpers ----

// A thread kept parked between tasks: starting a thread costs a hundred microseconds or more,
// and a few milliseconds now and then, where waking a parked one costs a few. A helper runs on
// the CPUs of the thread that hands it a task: its mask is set anew when that thread's differs
// from the one it last took (a mask narrowed or widened since it was parked).
struct Helper {
  std::mutex m;
  std::condition_variable given, finished;
  void (*task)(void*) = nullptr;
  void* arg = nullptr;
  bool done = false;
  bool quit = false;
  bool has_mask = false;   // `mask` is the helper's own
  bool take_mask = false;  // set `mask` before the task
  cpu_set_t mask;
};

struct Helpers {
  std::mutex m;
  std::vector<Helper*> idle;
  std::size_t busy = 0;  // helpers given a task and not yet waited for
};

// More are kept parked than the codec's deepest nesting asks for at once, but never more than
// may run beside the calling thread.
constexpr std::size_t kKept = 8;
std::size_t kept(std::size_t beside) noexcept { return std::min(kKept, beside); }

Helpers* helpers_now = nullptr;
std::once_flag helpers_made;

// A list with room for every helper it keeps, or null when there is no memory for one.
Helpers* new_helpers() noexcept {
  try {
    auto* all = new Helpers;
    all->idle.reserve(kKept);
    return all;
  } catch (...) {
    return nullptr;
  }
}

// A child of fork() has none of its parent's threads: it starts a list of its own. The parked
// helpers of the old list are left as they are, never to be woken.
void forget_helpers() noexcept { helpers_now = new_helpers(); }

Helpers* helpers() noexcept {
  std::call_once(helpers_made, [] {
    helpers_now = new_helpers();
    pthread_atfork(nullptr, nullptr, forget_helpers);
  });
  return helpers_now;
}

void serve(Helper* h) noexcept {
  std::unique_lock lock(h->m);
  for (;;) {
    h->given.wait(lock, [h] { return h->task != nullptr || h->quit; });
    if (h->quit) break;
    void (*task)(void*) = h->task;
    void* arg = h->arg;
    const bool take_mask = std::exchange(h->take_mask, false);
    const cpu_set_t mask = h->mask;
    lock.unlock();
    if (take_mask) ::sched_setaffinity(0, sizeof mask, &mask);
    task(arg);
    lock.lock();
    h->task = nullptr;
    h->done = true;
    // Told with the lock let go: woken while this thread held it, the waiter would wait for
    // it again, as long as this thread is kept off a CPU (on a busy machine, milliseconds).
    // Only this thread deletes the helper, so it outlives the call.
    lock.unlock();
    h->finished.notify_one();
    lock.lock();
  }
  lock.unlock();
  delete h;
}

// Stops a parked helper; it deletes itself.
void stop(Helper* h) noexcept {
  std::lock_guard lock(h->m);
  h->quit = true;
  h->given.notify_one();
}

// Starts the helper's thread with the asynchronous signals blocked, as it inherits the mask,
// so that the kernel hands a signal meant for the process to a thread that handles it: Python
// learns of a signal at once only where its handler ran on the main thread. Faults stay
// unblocked, else the kernel would end the process at the first one.
void start_thread(Helper* h) {
  sigset_t blocked, before;
  sigfillset(&blocked);
  for (const int fault : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS}) {
    sigdelset(&blocked, fault);
  }
  pthread_sigmask(SIG_BLOCK, &blocked, &before);
  struct Restore {
    const sigset_t& mask;
    ~Restore() { pthread_sigmask(SIG_SETMASK, &mask, nullptr); }
  } restore{before};
  std::thread(serve, h).detach();
}

}  // namespace

HelperRun::HelperRun(void (*task)(void*), void* arg) noexcept {
  Helpers* const all = helpers();
  if (all == nullptr) return;
  const std::size_t fixed = fixed_limit();
  if (fixed <= 1) return;
  cpu_set_t mine;
  const bool have_mask = own_mask(mine);
  const std::size_t beside = limit_of(fixed, have_mask ? &mine : nullptr) - 1;
  Helper* h = nullptr;
  {
    std::lock_guard lock(all->m);
    // The limit may have fallen since they were parked (a narrower affinity mask).
    while (all->idle.size() > kept(beside)) {
      stop(all->idle.back());
      all->idle.pop_back();
    }
    if (all->busy >= beside) return;
    ++all->busy;
    if (!all->idle.empty()) {
      h = all->idle.back();
      all->idle.pop_back();
    }
  }
  if (h == nullptr) {
    try {
      h = new Helper;
      // A new thread starts on its creator's CPUs.
      h->has_mask = have_mask;
      if (have_mask) h->mask = mine;
      start_thread(h);
    } catch (...) {
      // No thread to be had (or no memory for one): the caller runs the task itself.
      delete h;
      std::lock_guard lock(all->m);
      --all->busy;
      return;
    }
  }
  helper_ = h;
  {
    std::lock_guard lock(h->m);
    h->task = task;
    h->arg = arg;
    h->done = false;
    if (have_mask && !(h->has_mask && CPU_EQUAL(&h->mask, &mine))) {
      h->mask = mine;
      h->has_mask = h->take_mask = true;
    }
  }
  h->given.notify_one();
}

void HelperRun::wait() noexcept {
  auto* h = static_cast<Helper*>(helper_);
  if (h == nullptr) return;
  helper_ = nullptr;
  {
    std::unique_lock lock(h->m);
    h->finished.wait(lock, [h] { return h->done; });
  }
  // Kept for the next task while there is room (none is made here, so nothing throws).
  const std::size_t beside = thread_limit() - 1;
  Helpers* const all = helpers();
  if (all != nullptr) {
    std::lock_guard lock(all->m);
    --all->busy;
    if (all->idle.size() < kept(beside)) {
      all->idle.push_back(h);
      return;
    }
  }
  stop(h);
}

namespace detail {

std::size_t parse_thread_limit(const char* text) noexcept {
  if (text == nullptr) return 0;
  const std::string_view s = trimmed(text);
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (s.empty() || end != s.data() + s.size()) return 0;  // signs and words too
  if (ec == std::errc::result_out_of_range || value > SIZE_MAX) return SIZE_MAX;
  return ec == std::errc() ? static_cast<std::size_t>(value) : 0;
}

}  // namespace detail

std::size_t thread_limit() noexcept {
  const std::size_t fixed = fixed_limit();
  // No syscall where the limit is fixed at one thread.
  if (fixed <= 1) return 1;
  cpu_set_t set;
  return limit_of(fixed, own_mask(set) ? &set : nullptr);
}

}  // namespace vk::util
