#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/ordered_map.h"

namespace vk::util {
namespace {

std::vector<std::string> names(const OrderedMap<int>& map) {
  std::vector<std::string> out;
  for (const auto& entry : map) out.push_back(entry.first);
  return out;
}

// Removals close up lazily: every read between removals sees only the live entries, in
// insertion order, with positions, lookups and copies agreeing.
TEST(OrderedMap, RemovalsInterleavedWithReadsAndAdds) {
  OrderedMap<int> m;
  std::vector<std::string> expected;
  for (int i = 0; i < 10; ++i) {
    m.insert_or_assign("n" + std::to_string(i), i);
    expected.push_back("n" + std::to_string(i));
  }
  auto drop = [&](const std::string& name) {
    EXPECT_TRUE(m.remove(name).has_value()) << name;
    expected.erase(std::find(expected.begin(), expected.end(), name));
  };
  drop("n2");
  EXPECT_EQ(m.remove("n7").value_or(-1), 7);
  expected.erase(std::find(expected.begin(), expected.end(), "n7"));
  EXPECT_FALSE(m.remove("n2").has_value());
  EXPECT_EQ(m.size(), 8u);
  EXPECT_EQ(m.find("n7"), nullptr);
  EXPECT_EQ(*m.find("n8"), 8);
  // An assignment to a known name keeps its place; a removed name comes back last.
  m.insert_or_assign("n3", 33);
  m.insert_or_assign("n2", 22);
  expected.push_back("n2");
  const OrderedMap<int> copy = m;
  drop("n0");
  EXPECT_EQ(names(m), expected);
  EXPECT_EQ(names(copy).size(), expected.size() + 1);
  const std::size_t at = *m.position("n2");
  EXPECT_EQ(m.entry(at).first, "n2");
  EXPECT_EQ(m.entry(at).second, 22);
  EXPECT_EQ(*m.find("n3"), 33);
  // Removing most entries (the store closes up on its own past half).
  for (const std::string name : {"n1", "n3", "n4", "n5", "n6"}) drop(name);
  EXPECT_EQ(m.size(), 3u);
  EXPECT_EQ(names(m), expected);
  EXPECT_EQ(*m.position("n9"), 1u);
  m.clear();
  EXPECT_TRUE(m.empty());
  EXPECT_TRUE(names(m).empty());
  m.insert_or_assign("again", 1);
  EXPECT_EQ(names(m), std::vector<std::string>{"again"});
}

// Seeded random operations against a plain vector of pairs: enough names for long probe runs,
// with removals closing holes inside them and re-insertions of removed names.
TEST(OrderedMap, AgreesWithAVectorOfPairsUnderRandomOperations) {
  std::mt19937_64 rng(17);
  OrderedMap<int> m;
  std::vector<std::pair<std::string, int>> model;
  auto at_model = [&](std::string_view name) {
    return std::find_if(model.begin(), model.end(), [&](const auto& e) { return e.first == name; });
  };
  for (int step = 0; step < 20000; ++step) {
    const std::string name = "k" + std::to_string(rng() % 600);
    const int value = static_cast<int>(rng() % 1000);
    switch (rng() % 5) {
      case 0: {
        auto [stored, added] = m.insert(name, value);
        const bool known = at_model(name) != model.end();
        ASSERT_EQ(added, !known) << step;
        if (!known) model.emplace_back(name, value);
        ASSERT_EQ(stored, at_model(name)->second) << step;
        break;
      }
      case 1:
        m.insert_or_assign(name, value);
        if (auto it = at_model(name); it != model.end()) {
          it->second = value;
        } else {
          model.emplace_back(name, value);
        }
        break;
      case 2:
      case 3: {
        const auto it = at_model(name);
        const std::optional<int> out = m.remove(name);
        ASSERT_EQ(out.has_value(), it != model.end()) << step;
        if (it != model.end()) {
          ASSERT_EQ(*out, it->second) << step;
          model.erase(it);
        }
        break;
      }
      default: {
        const auto it = at_model(name);
        const int* found = m.find(name);
        ASSERT_EQ(found != nullptr, it != model.end()) << step;
        if (found) {
          ASSERT_EQ(*found, it->second) << step;
        }
        ASSERT_EQ(m.contains(name), found != nullptr);
        if (step % 7 == 0) {
          const auto p = m.position(name);
          ASSERT_EQ(p.has_value(), found != nullptr) << step;
          if (p) {
            ASSERT_EQ(*p, static_cast<std::size_t>(it - model.begin())) << step;
          }
        }
      }
    }
    ASSERT_EQ(m.size(), model.size()) << step;
    if (step % 997 == 0) {
      ASSERT_EQ(m.entries(), model) << step;
    }
  }
  EXPECT_EQ(m.entries(), model);
  std::vector<std::string> keys;
  for (const auto& e : model) keys.push_back(e.first);
  EXPECT_EQ(m.keys(), keys);
}

TEST(OrderedMap, LooksUpByViewsWithoutOwningTheKey) {
  // Names as views into a text being read, numbered in first-appearance order.
  const std::string text = "ROW1 X ROW2 ROW1 X Y ROW2";
  OrderedMap<std::uint32_t, std::pair<std::string_view, std::uint32_t>> numbers;
  std::vector<std::uint32_t> ids;
  std::size_t from = 0;
  while (from < text.size()) {
    std::size_t to = text.find(' ', from);
    if (to == std::string::npos) to = text.size();
    const std::string_view word(text.data() + from, to - from);
    ids.push_back(numbers.insert(word, static_cast<std::uint32_t>(numbers.size())).first);
    from = to + 1;
  }
  EXPECT_EQ(ids, (std::vector<std::uint32_t>{0, 1, 2, 0, 1, 3, 2}));
  EXPECT_EQ(numbers.entry(2).first, "ROW2");
  EXPECT_EQ(numbers.entry(2).first.data(), text.data() + 7);

  // A lookup key that is a piece of a longer buffer matches the name only, not a prefix.
  OrderedMap<int> m;
  m.insert_or_assign("ab", 1);
  const char buffer[] = {'a', 'b', 'c'};
  EXPECT_EQ(*m.find(std::string_view(buffer, 2)), 1);
  EXPECT_EQ(m.find(std::string_view(buffer, 3)), nullptr);
  EXPECT_EQ(m.find(std::string_view(buffer, 1)), nullptr);
  EXPECT_EQ(m.find(""), nullptr);
  m.insert_or_assign("", 2);
  EXPECT_EQ(*m.find(std::string_view()), 2);
}

// The name hash reads whole words with an overlapping last one: a byte left out of any
// length's path, or a length not told apart from NUL padding, shows as equal hashes.
TEST(OrderedMap, NameHashSeesEveryByteAndTheLength) {
  std::vector<std::size_t> seen;
  std::vector<std::string> keys;
  for (std::size_t n = 0; n <= 40; ++n) {
    std::string base(n, '\0');
    for (std::size_t k = 0; k < n; ++k) base[k] = static_cast<char>('a' + k % 26);
    keys.push_back(base);
    for (std::size_t k = 0; k < n; ++k) {
      std::string changed = base;
      changed[k] ^= 0x01;
      keys.push_back(changed);
    }
  }
  for (std::size_t n = 1; n <= 16; ++n) keys.push_back(std::string(n, '\0'));
  OrderedMap<std::size_t> m;
  for (const std::string& key : keys) {
    seen.push_back(ordered_name_hash(key));
    EXPECT_TRUE(m.insert(key, m.size()).second) << key.size();
  }
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(std::adjacent_find(seen.begin(), seen.end()), seen.end());
  for (std::size_t i = 0; i < keys.size(); ++i) EXPECT_EQ(*m.find(keys[i]), i);
  // The hash reads only the name's own bytes, whatever follows in the buffer.
  const std::string text = "constraint_name(12,34)XYZ";
  EXPECT_EQ(ordered_name_hash(std::string_view(text.data(), 22)),
            ordered_name_hash(std::string("constraint_name(12,34)")));
}

// A value that counts its moves: a compaction moves the live entries once.
struct Counted {
  static inline std::size_t moves = 0;
  int v = 0;
  Counted() = default;
  explicit Counted(int x) : v(x) {}
  Counted(const Counted&) = default;
  Counted& operator=(const Counted&) = default;
  Counted(Counted&& o) noexcept : v(o.v) { ++moves; }
  Counted& operator=(Counted&& o) noexcept {
    v = o.v;
    ++moves;
    return *this;
  }
};

TEST(OrderedMap, RemovalLoopsMoveEachEntryAConstantNumberOfTimes) {
  constexpr int kN = 20000;
  struct Case {
    const char* what;
    bool from_back;
    bool readd;  // each removal followed by an insertion of a new name
  };
  for (const Case& c : {Case{"front to back", false, false}, Case{"back to front", true, false},
                        Case{"remove one, add one", false, true}}) {
    SCOPED_TRACE(c.what);
    OrderedMap<Counted> m;
    m.reserve(kN);
    for (int i = 0; i < kN; ++i) m.insert_or_assign("n" + std::to_string(i), Counted(i));
    Counted::moves = 0;
    for (int k = 0; k < kN; ++k) {
      const int i = c.from_back ? kN - 1 - k : k;
      ASSERT_EQ(m.remove("n" + std::to_string(i))->v, i);
      // Lookups between removals do not close up the store.
      if (k + 1 < kN) {
        ASSERT_NE(m.find("n" + std::to_string(c.from_back ? 0 : kN - 1)), nullptr);
      }
      if (c.readd) m.insert_or_assign("m" + std::to_string(k), Counted(k));
    }
    // Without lazy closing up a loop would move O(n^2) values.
    EXPECT_LT(Counted::moves, std::size_t{10} * kN);
    EXPECT_EQ(m.size(), c.readd ? std::size_t{kN} : 0u);
    if (c.readd) {
      EXPECT_EQ(m.entry(0).first, "m0");
      EXPECT_EQ(m.entry(kN - 1).first, "m" + std::to_string(kN - 1));
    }
  }
}

// A map made on another's names takes its order and index as they are, removals included:
// every name is found at its position, unknown ones are not, and the copy grows on its own.
TEST(OrderedMap, WithNamesOfAnotherMap) {
  SharedMap<double> source;
  for (int i = 0; i < 40; ++i) source.insert_or_assign("v" + std::to_string(i), i * 0.5);
  for (int i = 0; i < 40; i += 3) source.remove("v" + std::to_string(i));
  auto flags = SharedMap<std::vector<bool>>::with_names_of(source, std::vector<bool>(2, true));
  ASSERT_EQ(flags.size(), source.size());
  for (std::size_t k = 0; k < source.size(); ++k) {
    const std::string& name = source.entry(k).first;
    EXPECT_EQ(flags.entry(k).first, name);
    EXPECT_EQ(flags.position(name), k);
    EXPECT_EQ(*flags.find(name), std::vector<bool>(2, true));
  }
  EXPECT_FALSE(flags.contains("v0"));
  flags.insert_or_assign("v0", {false});
  flags.remove("v1");
  EXPECT_EQ(flags.entries().back().first, "v0");
  EXPECT_EQ(*flags.find("v0"), std::vector<bool>{false});
  EXPECT_FALSE(source.contains("v0"));
  EXPECT_TRUE(source.contains("v1"));
  EXPECT_TRUE(SharedMap<int>::with_names_of(SharedMap<int>(), 1).empty());
}

// Copies share one index until one of them changes: each change below, made to a copy,
// leaves the original and the other copies as they were, every lookup of each agreeing with
// its own entries.
TEST(OrderedMap, CopiesShareTheIndexUntilOneChanges) {
  OrderedMap<int> original;
  for (int i = 0; i < 300; ++i) original.insert_or_assign("n" + std::to_string(i), i);
  const std::vector<std::string> before = names(original);
  using Change = void (*)(OrderedMap<int>&);
  const Change changes[] = {
      [](OrderedMap<int>& m) { m.insert("fresh", -1); },
      [](OrderedMap<int>& m) { m.insert_or_assign("n7", 70); },  // a value only
      [](OrderedMap<int>& m) { (void)m.remove("n0"); },
      [](OrderedMap<int>& m) {
        for (int i = 0; i < 300; i += 2) (void)m.remove("n" + std::to_string(i));
        (void)m.entry(0);  // closes up
      },
      [](OrderedMap<int>& m) {
        m.reserve(5000);
        for (int i = 300; i < 2000; ++i) m.insert("n" + std::to_string(i), i);
      },
      [](OrderedMap<int>& m) { m.clear(); },
      [](OrderedMap<int>& m) { (void)m.insert_made("made", [] { return 5; }); },
  };
  std::vector<OrderedMap<int>> copies(std::size(changes), original);
  for (std::size_t c = 0; c < copies.size(); ++c) changes[c](copies[c]);
  auto consistent = [](const OrderedMap<int>& m) {
    for (std::size_t k = 0; k < m.size(); ++k) {
      const auto& [name, value] = m.entry(k);
      if (m.position(name) != k || *m.find(name) != value) return false;
    }
    return !m.contains("absent");
  };
  EXPECT_EQ(names(original), before);
  EXPECT_TRUE(consistent(original));
  EXPECT_EQ(*original.find("n7"), 7);
  for (std::size_t c = 0; c < copies.size(); ++c) EXPECT_TRUE(consistent(copies[c])) << c;
  EXPECT_TRUE(copies[0].contains("fresh") && !original.contains("fresh"));
  EXPECT_EQ(*copies[1].find("n7"), 70);
  EXPECT_FALSE(copies[2].contains("n0"));
  EXPECT_EQ(copies[3].size(), 150u);
  EXPECT_EQ(copies[4].size(), 2000u);
  EXPECT_TRUE(copies[5].empty() && !copies[5].contains("n1"));
  EXPECT_TRUE(copies[6].contains("made") && !original.contains("made"));
  // The original changed in turn leaves a copy made before as it was.
  OrderedMap<int> kept = original;
  (void)original.remove("n5");
  original.insert("late", 1);
  EXPECT_EQ(names(kept), before);
  EXPECT_TRUE(consistent(kept) && consistent(original));
}

TEST(OrderedSet, KeepsFirstInsertionAndComesBackLastAfterRemoval) {
  OrderedSet<> s;
  for (const char* name : {"b", "a", "b", "c", "a"}) s.insert(name);
  EXPECT_EQ(s.keys(), (std::vector<std::string>{"b", "a", "c"}));
  EXPECT_FALSE(s.insert("c").second);
  EXPECT_TRUE(s.remove("b").has_value());
  EXPECT_FALSE(s.remove("b").has_value());
  EXPECT_FALSE(s.contains("b"));
  EXPECT_TRUE(s.insert("b").second);
  EXPECT_EQ(s.keys(), (std::vector<std::string>{"a", "c", "b"}));
  const OrderedSet<> copy = s;
  s.remove("a");
  EXPECT_EQ(copy.keys(), (std::vector<std::string>{"a", "c", "b"}));
  EXPECT_EQ(s.keys(), (std::vector<std::string>{"c", "b"}));
}

}  // namespace
}  // namespace vk::util
