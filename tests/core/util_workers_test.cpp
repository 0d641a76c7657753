#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdint>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "util/workers.h"

namespace {

using vk::util::run_both;
using vk::util::run_chunks;
using vk::util::thread_limit;

TEST(UtilWorkers, RunBothRunsEachTaskOnceRoundAfterRound) {
  // Many rounds, so parked helpers are taken again; both halves write their own results.
  for (int round = 0; round < 2000; ++round) {
    int a = 0, b = 0;
    std::thread::id b_on;
    run_both(
        true, [&] { a += round; },
        [&] {
          b += round + 1;
          b_on = std::this_thread::get_id();
        });
    ASSERT_EQ(a, round);
    ASSERT_EQ(b, round + 1);
    if (thread_limit() > 1) {
      ASSERT_NE(b_on, std::this_thread::get_id());
    }
  }
  int order = 0, a_at = -1, b_at = -1;
  run_both(
      false, [&] { a_at = order++; }, [&] { b_at = order++; });
  EXPECT_EQ(a_at, 0);
  EXPECT_EQ(b_at, 1);
}

TEST(UtilWorkers, RunBothRethrowsAfterBothStopAsInTurn) {
  struct Case {
    bool a_throws, b_throws;
    const char* expected;
  };
  for (const Case c : {Case{true, false, "a"}, Case{false, true, "b"}, Case{true, true, "a"}}) {
    std::atomic<bool> b_done{false};
    try {
      run_both(
          true,
          [&] {
            if (c.a_throws) throw std::runtime_error("a");
          },
          [&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            b_done = true;
            if (c.b_throws) throw std::runtime_error("b");
          });
      ADD_FAILURE() << "nothing thrown";
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()), c.expected);
    }
    // In turn, b() runs only when a() did not throw.
    EXPECT_EQ(b_done.load(), thread_limit() > 1 || !c.a_throws);
  }
}

TEST(UtilWorkers, RunBothNestsAndWorksInAForkedChild) {
  // Nested, as the codec runs halves within halves: four tasks at once.
  std::atomic<int> ran{0};
  auto halves = [&] {
    run_both(
        true, [&] { ++ran; }, [&] { ++ran; });
  };
  run_both(true, halves, halves);
  EXPECT_EQ(ran.load(), 4);
  // A child has none of the parent's parked helpers and starts its own.
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    std::atomic<int> in_child{0};
    run_both(
        true, [&] { ++in_child; }, [&] { ++in_child; });
    _exit(in_child.load() == 2 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST(UtilWorkers, ThreadLimitTextsOfTheEnvironment) {
  struct Case {
    const char* text;
    std::size_t limit;  // 0: no limit set
  };
  for (const Case c :
       {Case{nullptr, 0}, Case{"", 0}, Case{"1", 1}, Case{"4", 4}, Case{" 12\n", 12}, Case{"0", 0},
        Case{"-2", 0}, Case{"+3", 0}, Case{"2.5", 0}, Case{"3 threads", 0}, Case{"four", 0},
        Case{"  ", 0}, Case{"99999999999999999999999", SIZE_MAX}}) {
    EXPECT_EQ(vk::util::detail::parse_thread_limit(c.text), c.limit) << (c.text ? c.text : "null");
  }
}

// Pins the calling thread to its first `n` CPUs while it lives.
class Pinned {
 public:
  explicit Pinned(int n) {
    sched_getaffinity(0, sizeof before_, &before_);
    cpu_set_t set;
    CPU_ZERO(&set);
    for (int c = 0, kept = 0; c < CPU_SETSIZE && kept < n; ++c) {
      if (CPU_ISSET(c, &before_)) {
        CPU_SET(c, &set);
        ++kept;
      }
    }
    sched_setaffinity(0, sizeof set, &set);
  }
  ~Pinned() { sched_setaffinity(0, sizeof before_, &before_); }

 private:
  cpu_set_t before_;
};

// The threads that ran tasks of a job, and the most that ran at once.
struct Seen {
  std::mutex m;
  std::set<std::thread::id> ids;
  std::atomic<int> now{0}, most{0};
  void task() {
    const int at = ++now;
    for (int m0 = most.load(); at > m0 && !most.compare_exchange_weak(m0, at);) {
    }
    {
      std::lock_guard lock(m);
      ids.insert(std::this_thread::get_id());
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    --now;
  }
  // Rounds of halves within halves, as the codec runs them, then a job of many chunks.
  void job(int rounds) {
    auto both = [&] {
      run_both(
          true, [&] { task(); }, [&] { task(); });
    };
    for (int round = 0; round < rounds; ++round) run_both(true, both, both);
    run_chunks(64, 8, [&](std::size_t) { task(); });
  }
};

TEST(UtilWorkers, HelpersFollowTheCpusTheThreadMayRunOn) {
  if (thread_limit() < 3) GTEST_SKIP() << "needs three CPUs";
  {
    const Pinned one(1);
    EXPECT_EQ(thread_limit(), 1u);
    EXPECT_EQ(vk::util::worker_count(1u << 30, 1, 64), 1u);
    // No helper at all: everything on the calling thread, nested or not.
    Seen seen;
    seen.job(1);
    EXPECT_EQ(seen.ids, std::set<std::thread::id>{std::this_thread::get_id()});
  }
  {
    const Pinned two(2);
    EXPECT_EQ(thread_limit(), 2u);
    EXPECT_EQ(vk::util::worker_count(1u << 30, 1, 64), 2u);
    // Nested halves and chunks alike: never more than two threads at once.
    Seen seen;
    seen.job(20);
    EXPECT_EQ(seen.most.load(), 2);
  }
  // The whole machine again: the helpers come back.
  Seen seen;
  run_chunks(64, 3, [&](std::size_t) { seen.task(); });
  EXPECT_EQ(seen.most.load(), 3);
}

TEST(UtilWorkers, ParkedHelpersTakeTheMaskOfTheThreadThatHandsThemWork) {
  if (thread_limit() < 3) GTEST_SKIP() << "needs three CPUs";
  cpu_set_t own, seen;
  const auto helper_mask = [&] {
    CPU_ZERO(&seen);
    run_both(
        true, [] {}, [&] { sched_getaffinity(0, sizeof seen, &seen); });
  };
  // A helper parked under the whole mask, then handed work by a thread of fewer CPUs.
  helper_mask();
  {
    const Pinned two(2);
    sched_getaffinity(0, sizeof own, &own);
    helper_mask();
    EXPECT_TRUE(CPU_EQUAL(&seen, &own)) << CPU_COUNT(&seen) << " CPUs";
  }
  // And widened again with the thread.
  sched_getaffinity(0, sizeof own, &own);
  helper_mask();
  EXPECT_TRUE(CPU_EQUAL(&seen, &own)) << CPU_COUNT(&seen) << " CPUs";
}

TEST(UtilWorkers, HelpersBlockTheAsynchronousSignals) {
  if (thread_limit() < 2) GTEST_SKIP() << "no helper under a limit of one thread";
  sigset_t mask;
  run_both(
      true, [] {}, [&] { pthread_sigmask(SIG_BLOCK, nullptr, &mask); });
  for (const int s : {SIGINT, SIGTERM, SIGPROF, SIGALRM, SIGCHLD, SIGUSR1}) {
    EXPECT_EQ(sigismember(&mask, s), 1) << s;
  }
  for (const int s : {SIGSEGV, SIGBUS, SIGFPE, SIGILL}) EXPECT_EQ(sigismember(&mask, s), 0) << s;
  // The calling thread's mask is as it was.
  sigset_t own;
  pthread_sigmask(SIG_BLOCK, nullptr, &own);
  EXPECT_EQ(sigismember(&own, SIGINT), 0);
}

}  // namespace
