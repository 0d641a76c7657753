#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <random>
#include <string>
#include <string_view>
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

TEST(NameTable, TextsStayWhereTheyAreWhileTheTableGrows) {
  // Views taken at insert keep their place and bytes through later inserts, growth of the
  // slots and new blocks of texts (names longer than a block among them), and empty names.
  NameTable table;
  std::vector<std::string> names;
  std::vector<std::string_view> views;
  for (int k = 0; k < 20000; ++k) {
    std::string name = k % 997 == 0  ? std::string(300000 + k, 'q')
                       : k % 13 == 0 ? "long_indexed_name(" + std::to_string(k) + ",7,12)"
                                     : "x(" + std::to_string(k) + ")";
    if (k == 5) name.clear();
    names.push_back(name);
    ASSERT_EQ(table.insert(names.back()), k);
    views.push_back(table.name(static_cast<std::uint32_t>(k)));
  }
  for (std::uint32_t id = 0; id < names.size(); ++id) {
    EXPECT_EQ(table.name(id).data(), views[id].data()) << id;
    EXPECT_EQ(table.name(id), names[id]) << id;
    EXPECT_EQ(table.find(names[id]), std::optional<std::uint32_t>(id));
  }
  EXPECT_EQ(std::vector<std::string>(table.begin(), table.end()), names);
}

TEST(NameTable, ReserveKeepsEveryNameAndId) {
  // Room asked for before any name, in the middle (the slots rebuilt under names already in),
  // and less than the table holds; long names and look-alikes among them.
  NameTable table;
  table.reserve(10);
  std::vector<std::string> names;
  for (int k = 0; k < 30000; ++k) {
    names.push_back(k % 7 == 0 ? "a_rather_long_name_" + std::to_string(k)
                               : "n" + std::to_string(k));
  }
  for (std::uint32_t id = 0; id < names.size(); ++id) {
    if (id == 1000) table.reserve(25000);
    if (id == 20000) table.reserve(5);
    ASSERT_EQ(table.insert(names[id]), id);
  }
  table.reserve(100000);
  for (std::uint32_t id = 0; id < names.size(); ++id) {
    EXPECT_EQ(table.find(names[id]), std::optional<std::uint32_t>(id));
    EXPECT_EQ(table.name(id), names[id]);
  }
  EXPECT_EQ(table.find("n30000"), std::nullopt);
  EXPECT_EQ(table.insert("n30000"), names.size());
}

TEST(NameTable, TruncateForgetsTheNewestNamesOnly) {
  // Tables at their fullest (half the slots) have long probe runs, which wrap around the slot
  // array: a forgotten name's slot must not cut a kept name off its home.
  for (const std::size_t count : {std::size_t{31}, std::size_t{2047}, std::size_t{6000}}) {
    NameTable table;
    std::vector<std::string> names;
    for (std::size_t k = 0; k < count; ++k) {
      names.push_back(k % 5 == 0 ? "a_rather_long_name_" + std::to_string(k)
                                 : "v" + std::to_string(k));
      ASSERT_EQ(table.insert(names.back()), k);
    }
    for (const std::size_t keep : {count, count - 1, count * 2 / 3, count / 3, std::size_t{1}}) {
      table.truncate(keep);
      ASSERT_EQ(table.size(), keep);
      for (std::size_t k = 0; k < count; ++k) {
        const auto want = k < keep ? std::optional<std::uint32_t>(k) : std::nullopt;
        ASSERT_EQ(table.find(names[k]), want) << count << " " << keep << " " << k;
      }
    }
    // Names come back with new ids from the end on; the kept name's id stays.
    EXPECT_EQ(table.insert(names[count - 1]), 1u);
    EXPECT_EQ(table.insert(names[0]), 0u);
    EXPECT_EQ(table.name(1), names[count - 1]);
    table.truncate(0);
    EXPECT_TRUE(table.empty());
    EXPECT_EQ(table.find(names[0]), std::nullopt);
    EXPECT_EQ(table.insert(names[2]), 0u);
  }
}

TEST(NameTable, MovedAndCopiedTablesStayWhole) {
  // A table moved from is empty and takes names anew; a copy and the table moved to find
  // every name, also after the table copied from is gone; assigned over, a table is the other
  // one.
  const auto named = [](int k) { return "a_name_past_sixteen_bytes(" + std::to_string(k) + ")"; };
  std::optional<NameTable> copy;
  std::optional<NameTable> assigned_copy(std::in_place);
  assigned_copy->insert("gone");
  NameTable moved;
  {
    NameTable table;
    for (int k = 0; k < 200; ++k) table.insert(named(k));
    copy.emplace(table);
    *assigned_copy = table;
    moved = NameTable(std::move(table));
    EXPECT_TRUE(table.empty());  // NOLINT(bugprone-use-after-move): a moved-from table is empty
    EXPECT_EQ(table.find(named(1)), std::nullopt);
    EXPECT_EQ(table.insert("y"), 0u);
    EXPECT_EQ(table.insert(named(1)), 1u);
    EXPECT_EQ(table.name(1), named(1));
  }
  for (const NameTable* t : {&*copy, &*assigned_copy, &moved}) {
    ASSERT_EQ(t->size(), 200u);
    EXPECT_EQ(t->find("gone"), std::nullopt);
    for (std::uint32_t k = 0; k < 200; ++k) {
      EXPECT_EQ(t->find(named(static_cast<int>(k))), std::optional<std::uint32_t>(k));
      EXPECT_EQ(t->name(k), named(static_cast<int>(k)));
    }
  }
  // A copy takes new names after its own.
  EXPECT_EQ(copy->insert("fresh"), 200u);
  EXPECT_EQ(copy->name(200), "fresh");
  EXPECT_EQ(moved.find("fresh"), std::nullopt);
  NameTable assigned;
  assigned.insert("z");
  assigned = std::move(moved);
  EXPECT_EQ(assigned.find(named(7)), std::optional<std::uint32_t>(7));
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
  // Met at random, in byte order (which a walk finds without a sort), and in byte order but for
  // one pair of neighbours, early or late, alike in their first bytes or not.
  std::vector<std::string> sorted = names;
  std::sort(sorted.begin(), sorted.end());
  sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
  std::vector<std::vector<std::string>> orders = {names, sorted};
  for (std::size_t at : {std::size_t{0}, std::size_t{1}, sorted.size() / 2, sorted.size() - 2}) {
    orders.push_back(sorted);
    std::swap(orders.back()[at], orders.back()[at + 1]);
  }
  for (std::size_t k = 0; k < orders.size(); ++k) {
    NameTable table;
    for (const std::string& n : orders[k]) table.insert(n);
    std::vector<std::string> got;
    for (const NameTable::Named& named : table.byte_order()) {
      EXPECT_EQ(named.text, table.name(named.id));
      EXPECT_EQ(named.hash, static_cast<std::uint32_t>(table.hash(named.id)));
      got.emplace_back(named.text);
    }
    EXPECT_EQ(got, sorted) << k;
  }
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
