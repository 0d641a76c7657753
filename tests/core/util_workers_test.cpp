#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>

#include "util/workers.h"

namespace {

using vk::util::run_both;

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
    ASSERT_NE(b_on, std::this_thread::get_id());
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
    EXPECT_TRUE(b_done.load());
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

}  // namespace
