#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <thread>
#include <utility>
#include <vector>

#include "util/large_buffer.h"

namespace vk::util {
namespace {

TEST(ZeroedArray, StartsAsZerosAndCopiesDeeply) {
  // Sizes on both sides of the switch to mapped memory (4 MiB) and not a whole huge page.
  for (std::size_t n :
       {std::size_t{0}, std::size_t{1}, std::size_t{2}, std::size_t{1000},
        (std::size_t{4} << 20) / sizeof(double) - 1, (std::size_t{4} << 20) / sizeof(double) + 3}) {
    SCOPED_TRACE(n);
    ZeroedArray a(n);
    ASSERT_EQ(a.size(), n);
    EXPECT_EQ(a.empty(), n == 0);
    std::size_t nonzero = 0;
    for (double v : a) nonzero += v != 0.0;
    EXPECT_EQ(nonzero, 0u);
    if (n < 2) continue;
    a[0] = 1.5;
    a[n - 1] = -2.0;
    ZeroedArray b = a;
    b[0] = 7.0;
    EXPECT_EQ(a[0], 1.5);
    EXPECT_EQ(b[n - 1], -2.0);
    ZeroedArray c = std::move(b);
    EXPECT_EQ(c[0], 7.0);
    EXPECT_TRUE(b.empty());
    c = a;
    EXPECT_EQ(c[0], 1.5);
  }
}

}  // namespace
}  // namespace vk::util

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
  if (before == 0 && peak == 0) GTEST_SKIP() << "the shared heap is the ordinary one here";
  EXPECT_LT(peak - before, one + one / 8);
  // A few empty slabs are kept; the rest went back to the system.
  EXPECT_LT(shared_mapped_bytes(), before + one / 2);
}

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
