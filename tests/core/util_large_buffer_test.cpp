#include <gtest/gtest.h>

#include <cstddef>
#include <utility>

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
