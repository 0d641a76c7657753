#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "util/optional_box.h"

namespace vk::util {
namespace {

// Counts the live values, so that a value destroyed twice or never shows; throws when made
// from a negative number.
struct BoxedCount {
  static inline int live = 0;
  std::vector<int> v;
  explicit BoxedCount(int n) : v(static_cast<std::size_t>(n < 0 ? 0 : n), n) {
    if (n < 0) throw std::runtime_error("negative");
    ++live;
  }
  BoxedCount(const BoxedCount& o) : v(o.v) { ++live; }
  BoxedCount& operator=(const BoxedCount&) = default;
  ~BoxedCount() { --live; }
  friend bool operator==(const BoxedCount& a, const BoxedCount& b) { return a.v == b.v; }
};

TEST(OptionalBox, CopiesDeeplyAndMovesThePointer) {
  {
    OptionalBox<BoxedCount> a;
    EXPECT_FALSE(a);
    EXPECT_TRUE(a == std::nullopt);
    a.emplace(3);
    ASSERT_TRUE(a.has_value());
    OptionalBox<BoxedCount> b = a;
    b->v[0] = 9;
    EXPECT_EQ(a->v, (std::vector<int>{3, 3, 3}));
    EXPECT_FALSE(a == b);
    EXPECT_EQ(BoxedCount::live, 2);

    const BoxedCount* held = &*b;
    OptionalBox<BoxedCount> c = std::move(b);
    EXPECT_EQ(&*c, held);
    EXPECT_FALSE(b.has_value());
    EXPECT_EQ(BoxedCount::live, 2);

    // Assigning onto a held value uses the value's own assignment; from empty, it empties.
    const BoxedCount* in_a = &*a;
    a = c;
    EXPECT_EQ(&*a, in_a);
    EXPECT_TRUE(a == c);
    c = b;
    EXPECT_FALSE(c.has_value());
    EXPECT_EQ(BoxedCount::live, 1);
    a = std::move(a);
    EXPECT_TRUE(a.has_value());
    c = std::move(a);
    EXPECT_FALSE(a);
    EXPECT_EQ(c->v[0], 9);
    EXPECT_TRUE(a == b);
    c = BoxedCount(2);
    EXPECT_EQ(c->v, (std::vector<int>{2, 2}));
    c = std::nullopt;
    EXPECT_EQ(BoxedCount::live, 0);
    EXPECT_THROW(c.value(), std::bad_optional_access);
    c.emplace(1);
  }
  EXPECT_EQ(BoxedCount::live, 0);
}

TEST(OptionalBox, ThrowingConstructionLeavesItEmpty) {
  OptionalBox<BoxedCount> a;
  EXPECT_THROW(a.emplace(-1), std::runtime_error);
  EXPECT_FALSE(a);
  a.emplace(2);
  EXPECT_THROW(a.emplace(-1), std::runtime_error);
  EXPECT_FALSE(a);
  EXPECT_EQ(BoxedCount::live, 0);
  // The block kept by the failed emplace serves the next value.
  a.emplace(1);
  EXPECT_EQ(a->v, std::vector<int>{1});
  a.reset();
  EXPECT_EQ(BoxedCount::live, 0);
}

TEST(OptionalBox, ValuesCrossThreads) {
  // A block made on one thread and freed on another, and a thread that ends holding a kept
  // block: the leak check and the address sanitizer see each block freed once.
  OptionalBox<std::string> mine(std::string(100, 'a'));
  OptionalBox<std::string> theirs;
  std::thread t([&] {
    OptionalBox<std::string> local(std::string(50, 'b'));
    local.reset();
    theirs.emplace(std::string(60, 'c'));
    mine.reset();
  });
  t.join();
  EXPECT_FALSE(mine);
  ASSERT_TRUE(theirs);
  EXPECT_EQ(*theirs, std::string(60, 'c'));
  for (int k = 0; k < 3; ++k) {
    theirs.reset();
    theirs.emplace(std::to_string(k));
  }
  EXPECT_EQ(*theirs, "2");
}

}  // namespace
}  // namespace vk::util
