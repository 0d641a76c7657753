#include "util/workers.h"

#include <pthread.h>

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace vk::util {

namespace {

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
};

// More are kept parked than the codec's deepest nesting asks for at once.
constexpr std::size_t kKept = 8;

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
    h->finished.notify_one();
  }
  lock.unlock();
  delete h;
}

}  // namespace

HelperRun::HelperRun(void (*task)(void*), void* arg) noexcept {
  Helpers* const all = helpers();
  if (all == nullptr) return;
  {
    std::lock_guard lock(all->m);
    if (!all->idle.empty()) {
      helper_ = all->idle.back();
      all->idle.pop_back();
    }
  }
  auto* h = static_cast<Helper*>(helper_);
  if (h == nullptr) {
    try {
      h = new Helper;
      std::thread(serve, h).detach();
    } catch (...) {
      // No thread to be had (or no memory for one): the caller runs the task itself.
      delete h;
      return;
    }
    helper_ = h;
  }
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
  Helpers* const all = helpers();
  if (all != nullptr) {
    std::lock_guard lock(all->m);
    if (all->idle.size() < kKept) {
      all->idle.push_back(h);
      return;
    }
  }
  std::lock_guard stop(h->m);
  h->quit = true;
  h->given.notify_one();
}

}  // namespace vk::util
