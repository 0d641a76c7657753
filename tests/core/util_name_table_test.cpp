#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <initializer_list>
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

TEST(NameTable, MovedAndCopiedTablesStayWhole) {
  // A table moved from is empty and takes names anew; a copy and the table moved to find
  // every name; assigned over, a table is the other one.
  NameTable table;
  for (int k = 0; k < 200; ++k) table.insert("x(" + std::to_string(k) + ")");
  const NameTable copy = table;
  NameTable moved(std::move(table));
  EXPECT_TRUE(table.empty());  // NOLINT(bugprone-use-after-move): a moved-from table is empty
  EXPECT_EQ(table.find("x(1)"), std::nullopt);
  EXPECT_EQ(table.insert("y"), 0u);
  EXPECT_EQ(table.insert("x(1)"), 1u);
  for (const NameTable* t : std::initializer_list<const NameTable*>{&copy, &moved}) {
    ASSERT_EQ(t->size(), 200u);
    EXPECT_EQ(t->find("x(199)"), std::optional<std::uint32_t>(199));
  }
  NameTable assigned;
  assigned.insert("z");
  assigned = std::move(moved);
  EXPECT_EQ(assigned.find("x(7)"), std::optional<std::uint32_t>(7));
  EXPECT_EQ(assigned.find("z"), std::nullopt);
  EXPECT_EQ(moved.insert("z"), 0u);  // NOLINT(bugprone-use-after-move)
}

TEST(NameWords, HashIsTheWordByWordHash) {
  // Every length to past four words, each word zero-padded where the name ends, as names
  // hashed elsewhere (stored hashes, other tables) are hashed. The reference builds the words
  // in little-endian order.
  if constexpr (std::endian::native != std::endian::little) GTEST_SKIP();
  const auto reference = [](std::string_view name) {
    std::uint64_t h = mix64(name_words::word_at(name.data(), name.size()) ^
                            (name.size() * 0x9E3779B97F4A7C15ull));
    for (std::size_t at = 8; at < name.size(); at += 8) {
      std::uint64_t w = 0;
      for (std::size_t i = 0; i < 8 && at + i < name.size(); ++i) {
        w |= std::uint64_t{static_cast<unsigned char>(name[at + i])} << (8 * i);
      }
      h = mix64(h ^ w);
    }
    return h;
  };
  std::mt19937_64 rng(3);
  for (std::size_t n = 0; n <= 40; ++n) {
    std::string name(n, ' ');
    for (char& c : name) c = static_cast<char>(rng());
    const std::uint64_t prefix = name_words::name_prefix(name);
    EXPECT_EQ(name_words::name_hash(name, prefix), reference(name)) << n;
    const NameTable table;
    EXPECT_EQ(table.key(name).hash, reference(name)) << n;
  }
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
  // Names alike in their first eight or sixteen bytes, around the sixteenth byte and past it.
  for (int k = 0; k < 500; ++k) {
    std::string s =
        "abcdefgh" + std::string(rng() % 4 == 0 ? "ijklmnop" : "") + std::string(rng() % 12, 'a');
    for (std::size_t i = 8; i < s.size(); ++i) {
      if (rng() % 3 == 0) s[i] = static_cast<char>("ab\0\xFF"[rng() % 4]);
    }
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

TEST(DeferredInserts, IdsComeInQueueOrderWithTheirItems) {
  // Repeats near (inside the queue) and far (long gone in), past the queue's depth and through
  // several growths of the table; a flush empties the queue and a second round goes on from it.
  std::vector<std::string> names;
  for (int k = 0; k < 300; ++k) names.push_back("n" + std::to_string(k % 7 == 0 ? k / 7 : k));
  NameTable table;
  DeferredInserts<std::size_t, 4> queue(table);
  std::vector<std::pair<std::uint32_t, std::size_t>> done;
  const auto record = [&](std::uint32_t id, std::size_t item) { done.emplace_back(id, item); };
  for (std::size_t k = 0; k < names.size(); ++k) {
    queue.add(names[k], k, record);
    EXPECT_EQ(done.size(), k < 4 ? 0 : k - 3);
  }
  queue.flush(record);
  EXPECT_TRUE(queue.empty());
  NameTable plain;
  ASSERT_EQ(done.size(), names.size());
  for (std::size_t k = 0; k < names.size(); ++k) {
    EXPECT_EQ(done[k].second, k);
    EXPECT_EQ(done[k].first, plain.insert(names[k])) << names[k];
  }
  EXPECT_EQ(table.size(), plain.size());
  done.clear();
  queue.add("n1", 7, record);
  queue.add("fresh", 8, record);
  queue.flush(record);
  EXPECT_EQ(done, (std::vector<std::pair<std::uint32_t, std::size_t>>{
                      {*table.find("n1"), 7}, {static_cast<std::uint32_t>(plain.size()), 8}}));
}

}  // namespace
}  // namespace vk::util
