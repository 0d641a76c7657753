#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "util/name_table.h"

namespace vk::util {
namespace {

TEST(NameTable, KeepsLookAlikeNamesApart) {
  // Names that share their first eight bytes, differ only in length or by a NUL byte, or run
  // past the length a slot holds; enough of them to grow the table several times.
  std::vector<std::string> names = {"",
                                    "a",
                                    std::string("a\0", 2),
                                    "abcdefgh",
                                    std::string("abcdefgh\0", 9),
                                    "abcdefghi",
                                    "abcdefghj",
                                    std::string(70000, 'n'),
                                    std::string(70000, 'n') + "x",
                                    std::string(70001, 'n')};
  for (int k = 0; k < 1000; ++k) names.push_back("abcdefgh" + std::to_string(k));
  // Every length to past two words, and names that differ from those in one byte at any place.
  for (std::size_t n = 1; n <= 17; ++n) {
    const std::string base(n, 'a');
    if (n >= 2) names.push_back(base);
    for (std::size_t i = 0; i < n; ++i) names.push_back(std::string(base).replace(i, 1, "b"));
  }
  NameTable table;
  for (std::uint32_t id = 0; id < names.size(); ++id) EXPECT_EQ(table.insert(names[id]), id);
  ASSERT_EQ(table.size(), names.size());
  for (std::uint32_t id = 0; id < names.size(); ++id) {
    EXPECT_EQ(table.insert(names[id]), id);
    EXPECT_EQ(table.find(names[id]), std::optional<std::uint32_t>(id));
    EXPECT_EQ(table.name(id), names[id]);
  }
  EXPECT_EQ(table.find("abcdefgh1000"), std::nullopt);
  EXPECT_EQ(table.find(std::string("a\0\0", 3)), std::nullopt);
  EXPECT_EQ(table.size(), names.size());
}

TEST(NameTable, ByteOrderIsStringOrder) {
  // Short names, names alike in their first eight bytes, NUL bytes (which the zero padding of
  // the sort key must not confuse with an end) and bytes past ASCII (unsigned, after ASCII).
  std::vector<std::string> names = {"b",
                                    "a",
                                    "",
                                    std::string("a\0", 2),
                                    "abcdefgh",
                                    "abcdefghi",
                                    "abcdefgh\x80",
                                    "abcdefgha",
                                    "\xC3\xA9",
                                    "z",
                                    "abcdefg",
                                    std::string("ab\0c", 4)};
  std::mt19937_64 rng(7);
  for (int k = 0; k < 500; ++k) {
    std::string s(rng() % 12, 'a');
    for (char& c : s) c = static_cast<char>("ab\0\xFF"[rng() % 4]);
    names.push_back(s);
  }
  NameTable table;
  for (const std::string& n : names) table.insert(n);
  std::vector<std::string> expected(table.begin(), table.end());
  std::sort(expected.begin(), expected.end());
  std::vector<std::string> got;
  for (std::uint32_t id : table.byte_order()) got.emplace_back(table.name(id));
  EXPECT_EQ(got, expected);
}

}  // namespace
}  // namespace vk::util
