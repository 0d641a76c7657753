#include "util/workers.h"

#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace vk::util {

namespace {

// ---- how many threads ----

// The whole text of a small file, empty where it cannot be read.
std::string text_of(const std::string& path) {
  std::string text;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return text;
  char buf[4096];
  for (;;) {
    const ssize_t got = ::read(fd, buf, sizeof buf);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    text.append(buf, static_cast<std::size_t>(got));
  }
  ::close(fd);
  return text;
}

std::vector<std::string_view> split(std::string_view s, char by) {
  std::vector<std::string_view> parts;
  for (;;) {
    const std::size_t at = s.find(by);
    parts.push_back(s.substr(0, at));
    if (at == std::string_view::npos) return parts;
    s.remove_prefix(at + 1);
  }
}

bool lists(std::string_view comma_list, std::string_view item) {
  for (std::string_view x : split(comma_list, ',')) {
    if (x == item) return true;
  }
  return false;
}

std::string_view trimmed(std::string_view s) {
  const std::size_t first = s.find_first_not_of(" \t\n\r");
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(" \t\n\r") - first + 1);
}

// A whole number from 0, nothing around it.
bool number_of(std::string_view s, std::uint64_t& value) {
  s = trimmed(s);
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  return !s.empty() && ec == std::errc() && end == s.data() + s.size();
}

// Mount info writes blanks and backslashes of a path in octal (\040).
std::string unescaped(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 3 < s.size() && s[i + 1] >= '0' && s[i + 1] <= '3' && s[i + 2] >= '0' &&
        s[i + 2] <= '7' && s[i + 3] >= '0' && s[i + 3] <= '7') {
      out.push_back(
          static_cast<char>((s[i + 1] - '0') * 64 + (s[i + 2] - '0') * 8 + (s[i + 3] - '0')));
      i += 3;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

// The CPUs one group's quota allows, rounded up; 0 for none.
std::size_t quota_in(const std::string& dir, bool v2) {
  std::uint64_t quota = 0, period = 0;
  if (v2) {
    // "max 100000" or "<quota> <period>", in microseconds.
    const std::string text = text_of(dir + "/cpu.max");
    const std::vector<std::string_view> f = split(trimmed(text), ' ');
    if (f.size() != 2 || !number_of(f[0], quota) || !number_of(f[1], period)) return 0;
  } else if (!number_of(text_of(dir + "/cpu.cfs_quota_us"), quota) ||
             !number_of(text_of(dir + "/cpu.cfs_period_us"), period)) {
    return 0;  // "-1" for none
  }
  if (quota == 0 || period == 0) return 0;
  const std::uint64_t cpus = quota / period + (quota % period != 0);
  return cpus > SIZE_MAX ? SIZE_MAX : static_cast<std::size_t>(cpus);
}

// The CPUs in the calling thread's affinity mask (a process's threads start with their
// creator's).
std::size_t affinity_cpus() noexcept {
  cpu_set_t set;
  if (::sched_getaffinity(0, sizeof set, &set) == 0) {
    return static_cast<std::size_t>(CPU_COUNT(&set));
  }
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

// ---- parked helpers ----

// A thread kept parked between tasks: starting a thread costs a hundred microseconds or more,
// and a few milliseconds now and then, where waking a parked one costs a few.
struct Helper {
  std::mutex m;
  std::condition_variable given, finished;
  void (*task)(void*) = nullptr;
  void* arg = nullptr;
  bool done = false;
  bool quit = false;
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
    lock.unlock();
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
  const std::size_t beside = thread_limit() - 1;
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

std::size_t cgroup_cpus(const char* self_cgroup, const char* mountinfo) noexcept {
  try {
    struct Mount {
      std::string root, point;
    };
    // The v2 hierarchy, and the v1 one that holds the cpu controller.
    Mount v1, v2;
    const std::string mounts = text_of(mountinfo);
    for (std::string_view line : split(mounts, '\n')) {
      const std::size_t dash = line.find(" - ");
      if (dash == std::string_view::npos) continue;
      const std::vector<std::string_view> f = split(line.substr(0, dash), ' ');
      const std::vector<std::string_view> g = split(line.substr(dash + 3), ' ');
      if (f.size() < 5 || g.size() < 3) continue;
      Mount* const m = g[0] == "cgroup2"                        ? &v2
                       : g[0] == "cgroup" && lists(g[2], "cpu") ? &v1
                                                                : nullptr;
      if (m != nullptr && m->point.empty()) *m = {unescaped(f[3]), unescaped(f[4])};
    }
    std::size_t least = 0;
    const std::string groups = text_of(self_cgroup);
    for (std::string_view line : split(groups, '\n')) {
      // "<id>:<controllers>:<path>"; the v2 group has id 0 and no controllers.
      const std::size_t a = line.find(':');
      const std::size_t b = a == std::string_view::npos ? a : line.find(':', a + 1);
      if (b == std::string_view::npos) continue;
      const std::string_view controllers = line.substr(a + 1, b - a - 1);
      const std::string path(line.substr(b + 1));
      const bool is_v2 = line.substr(0, a) == "0" && controllers.empty();
      const Mount& m = is_v2 ? v2 : v1;
      if (m.point.empty() || (!is_v2 && !lists(controllers, "cpu")) || path.empty() ||
          path[0] != '/') {
        continue;
      }
      // The group's folder below the mount, which shows the hierarchy from its root on.
      std::string below;
      if (m.root == "/") {
        below = path;
      } else if (path == m.root) {
        below = "/";
      } else if (path.starts_with(m.root + "/")) {
        below = path.substr(m.root.size());
      } else {
        continue;
      }
      // The group and every parent up to the mount: a parent's quota binds its children.
      std::string dir = below == "/" ? m.point : m.point + below;
      for (;;) {
        const std::size_t cpus = quota_in(dir, is_v2);
        if (cpus != 0 && (least == 0 || cpus < least)) least = cpus;
        if (dir.size() <= m.point.size()) break;
        const std::size_t slash = dir.rfind('/');
        dir.resize(slash == std::string::npos || slash < m.point.size() ? m.point.size() : slash);
      }
    }
    return least;
  } catch (...) {
    return 0;  // no memory to read them
  }
}

}  // namespace detail

std::size_t thread_limit() noexcept {
  static const std::size_t fixed = [] {
    std::size_t most = detail::parse_thread_limit(std::getenv("VK_NUM_THREADS"));
    if (most == 0) most = SIZE_MAX;
    const std::size_t quota = detail::cgroup_cpus("/proc/self/cgroup", "/proc/self/mountinfo");
    return quota != 0 ? std::min(most, quota) : most;
  }();
  // No syscall where the limit is fixed at one thread.
  if (fixed <= 1) return 1;
  return std::max<std::size_t>(std::min(fixed, affinity_cpus()), 1);
}

}  // namespace vk::util
