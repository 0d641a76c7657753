#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <thread>
#include <utility>
#include <vector>

#include "util/shared_heap.h"

#if defined(__SANITIZE_ADDRESS__)
#define VK_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VK_TEST_ASAN 1
#endif
#endif

namespace vk::util {
namespace {

// Sizes around the class steps, the largest pooled size (512 KiB) and the switch to mappings of
// their own, and both sides of 4 MiB.
const std::size_t kSharedSizes[] = {
    1,    15,     16,     17,     128,    129,     144,           145,          4096,
    4097, 100000, 524287, 524288, 524289, 1 << 21, (4 << 20) - 1, (4 << 20) + 1};

TEST(SharedHeap, BlocksAreAlignedApartAndWhole) {
  std::vector<std::pair<unsigned char*, std::size_t>> blocks;
  for (int round = 0; round < 3; ++round) {
    for (std::size_t n : kSharedSizes) {
      auto* p = static_cast<unsigned char*>(shared_allocate(n));
      ASSERT_EQ(reinterpret_cast<std::uintptr_t>(p) % 16, 0u) << n;
      std::memset(p, static_cast<int>(blocks.size() & 0xFF), n);
      blocks.emplace_back(p, n);
    }
  }
  // Every block still holds its own pattern: none overlaps another.
  for (std::size_t k = 0; k < blocks.size(); ++k) {
    const auto [p, n] = blocks[k];
    const auto mark = static_cast<unsigned char>(k & 0xFF);
    EXPECT_EQ(p[0], mark);
    EXPECT_EQ(p[n / 2], mark);
    EXPECT_EQ(p[n - 1], mark);
  }
  for (const auto& [p, n] : blocks) shared_free(p, n);
  shared_free(nullptr, 8);
}

TEST(SharedHeap, MemoryFreedByOneThreadServesAnotherAndGoesBack) {
  // 200 MB in 4 KiB blocks, as the columns of a big result, made and freed on one thread
  // after another.
  constexpr std::size_t kBlock = 4096;
  constexpr std::size_t kCount = 50000;
  const std::size_t before = shared_mapped_bytes();
  std::size_t peak = 0;
  for (int t = 0; t < 4; ++t) {
    std::thread([&] {
      std::vector<void*> blocks(kCount);
      for (void*& p : blocks) p = shared_allocate(kBlock);
      peak = std::max(peak, shared_mapped_bytes());
      for (void* p : blocks) shared_free(p, kBlock);
    }).join();
  }
  const std::size_t one = kBlock * kCount;
  if (peak == 0) GTEST_SKIP() << "the shared heap is the ordinary one here";
  EXPECT_LT(peak - before, one + one / 8);
  // The reserve of empty slabs is kept; the rest went back to the system.
  EXPECT_LE(shared_mapped_bytes(), before + shared_kept_limit());
}

TEST(SharedHeap, KeepsAFixedReserveHoweverMuchIsLive) {
  // 400 MB freed while 400 MB made before them stay live: what is kept for reuse grows with
  // neither.
  constexpr std::size_t kBlock = 4096;
  constexpr std::size_t kCount = 100000;
  std::vector<void*> live(kCount), dropped(kCount);
  for (void*& p : live) p = shared_allocate(kBlock);
  const std::size_t with_live = shared_mapped_bytes();
  if (with_live == 0) GTEST_SKIP() << "the shared heap is the ordinary one here";
  for (void*& p : dropped) p = shared_allocate(kBlock);
  for (void* p : dropped) shared_free(p, kBlock);
  EXPECT_LE(shared_kept_bytes(), shared_kept_limit());
  EXPECT_LE(shared_mapped_bytes(), with_live + shared_kept_limit());
  for (void* p : live) shared_free(p, kBlock);
  EXPECT_LE(shared_kept_bytes(), shared_kept_limit());
}

TEST(SharedHeap, WorksInAForkedChildWhileAnotherThreadUsesIt) {
  std::atomic<bool> stop{false};
  std::thread busy([&] {
    while (!stop.load()) {
      void* p = shared_allocate(64);
      shared_free(p, 64);
    }
  });
  // Several forks, so that some come while the other thread holds the heap's lock.
  for (int round = 0; round < 20; ++round) {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      alarm(10);  // a lock left held would hang the child: end it
      std::vector<void*> blocks;
      for (std::size_t n : kSharedSizes) blocks.push_back(shared_allocate(n));
      for (std::size_t k = 0; k < blocks.size(); ++k) shared_free(blocks[k], kSharedSizes[k]);
      _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << round << ": " << status;
  }
  stop = true;
  busy.join();
}

#if defined(VK_TEST_ASAN)
TEST(SharedHeapDeathTest, TheSanitizerSeesFreedBlocks) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (std::size_t n : {std::size_t{24}, std::size_t{4096}}) {
    auto* p = static_cast<volatile double*>(shared_allocate(n));
    p[1] = 1.0;
    shared_free(const_cast<double*>(p), n);
    EXPECT_DEATH(p[1] = 2.0, "use-after-poison") << n;
  }
  // Past the bytes asked for, within the block that holds them.
  auto* q = static_cast<volatile char*>(shared_allocate(20));
  EXPECT_DEATH(q[24] = 1, "use-after-poison");
  shared_free(const_cast<char*>(q), 20);
}
#endif

TEST(SharedHeap, ContainersUseIt) {
  std::vector<double, SharedAllocator<double>> v;
  for (int i = 0; i < 100000; ++i) v.push_back(i * 0.5);
  const std::vector<double, SharedAllocator<double>> copy = v;
  EXPECT_EQ(copy.size(), 100000u);
  EXPECT_EQ(copy[99999], 99999 * 0.5);
  EXPECT_TRUE(copy == (std::vector<double>(v.begin(), v.end())));
  EXPECT_FALSE(copy == (std::vector<double>{1.0}));
}

}  // namespace
}  // namespace vk::util
