#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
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

long minor_faults() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_minflt;
}

TEST(SharedHeap, BigBlocksServeTheNextCallWithoutFaultingTheirPagesIn) {
  constexpr std::size_t kBig = std::size_t{64} << 20;
  auto* first = static_cast<char*>(shared_allocate(kBig));
  if (shared_mapped_bytes() == 0) GTEST_SKIP() << "the shared heap is the ordinary one here";
  std::memset(first, 1, kBig);
  shared_free(first, kBig);
  // The same size again, then one a little smaller (the block lent whole) and one a little
  // bigger (the block grown): the block written before serves each, and only added pages
  // fault.
  for (const std::size_t n : {kBig, kBig - (std::size_t{3} << 20), kBig + (std::size_t{5} << 20)}) {
    const std::size_t kept = shared_big_kept_bytes();
    const std::size_t mapped = shared_mapped_bytes();
    ASSERT_GE(kept, n > kBig ? n / 2 : n);
    [[maybe_unused]] const long before = minor_faults();
    auto* p = static_cast<char*>(shared_allocate(n));
    if (n <= kBig) {
      EXPECT_EQ(p, first) << n;
    }
    // The kept block taken, and grown to the size asked for in whole huge pages.
    const std::size_t taken = kept - shared_big_kept_bytes();
    constexpr std::size_t kHuge = std::size_t{2} << 20;
    EXPECT_EQ(taken, kBig) << n;
    EXPECT_EQ(shared_mapped_bytes() + taken,
              mapped + std::max(kBig, (n + kHuge - 1) / kHuge * kHuge))
        << n;
    std::memset(p, 2, n);
#if !defined(VK_TEST_ASAN)  // the sanitizer's own shadow pages fault in on its side
    const std::size_t added = n > kBig ? (n - kBig) / 4096 : 0;
    EXPECT_LT(minor_faults() - before, static_cast<long>(added + 256)) << n;
#endif
    EXPECT_EQ(p[0], 2);
    EXPECT_EQ(p[n - 1], 2);
    shared_free(p, n);
    // Back whole: the next call finds all of it again.
    if (n <= kBig) {
      EXPECT_EQ(shared_big_kept_bytes(), kept) << n;
    }
  }
}

TEST(SharedHeap, KeepsABoundedReserveOfBigBlocks) {
  // More blocks, and more bytes, than the reserve holds: it keeps within its bound, and the
  // rest goes back to the system. The blocks are never written, so they cost no memory.
  const std::size_t limit = shared_big_kept_limit();
  if (limit == 0) GTEST_SKIP() << "the shared heap is the ordinary one here";
  const std::size_t before = shared_mapped_bytes() - shared_big_kept_bytes();
  std::vector<std::pair<void*, std::size_t>> blocks;
  for (std::size_t k = 0; k < 70; ++k) {
    const std::size_t n = (std::size_t{1} << 20) + k * 4096;
    blocks.emplace_back(shared_allocate(n), n);
  }
  for (std::size_t k = 0; k < 5; ++k) {
    const std::size_t n = limit / 3;
    blocks.emplace_back(shared_allocate(n), n);
  }
  for (const auto& [p, n] : blocks) shared_free(p, n);
  EXPECT_LE(shared_big_kept_bytes(), limit);
  EXPECT_LE(shared_mapped_bytes(), before + limit);
  // A block bigger than the whole reserve is not kept.
  void* huge = shared_allocate(limit + 1);
  const std::size_t kept = shared_big_kept_bytes();
  shared_free(huge, limit + 1);
  EXPECT_EQ(shared_big_kept_bytes(), kept);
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
  for (std::size_t n : {std::size_t{24}, std::size_t{4096}, std::size_t{1} << 20}) {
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
