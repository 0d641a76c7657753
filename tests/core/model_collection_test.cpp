#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "error/error.h"
#include "model/constraint_collection.h"
#include "test_support.h"

using vk::test_support::catch_error;

namespace vk {
namespace {

struct CollectionFixture {
  ArcEnv env;
  VarRef x = env.add_variable("x", Vtype::Real, BoundSpec::absent());
  VarRef y = env.add_variable("y", Vtype::Binary, BoundSpec::absent());
  VarRef z = env.add_variable("z", Vtype::Integer, BoundSpec::absent());

  Constraint on(const VarRef& v, Comparator cmp = Comparator::Le, double rhs = 1,
                std::optional<std::string> name = std::nullopt) const {
    return Constraint::make(Expression::from_variable(v), cmp, rhs, std::move(name));
  }
};

std::vector<std::string> keys(const ConstraintCollection& c) {
  std::vector<std::string> out;
  for (const ConstraintEntry& e : c.entries()) out.push_back(e.key);
  return out;
}

TEST(ModelCollection, KeysFollowGivenOwnOrCountedNames) {
  CollectionFixture f;
  ConstraintCollection c;
  c.add_constraint(f.on(f.x));
  c.add_constraint(f.on(f.y));
  c.add_constraint(f.on(f.z, Comparator::Le, 1, "mine"));
  c.add_constraint(f.on(f.z), std::string("given"));
  c.add_constraint(f.on(f.z, Comparator::Le, 1, "own"), std::string("over"));
  EXPECT_EQ(keys(c), (std::vector<std::string>{"c0", "c1", "mine", "given", "over"}));
  for (const ConstraintEntry& e : c.entries()) {
    EXPECT_EQ(e.constraint.name, e.key);
    EXPECT_FALSE(e.constraint.auto_name);
  }
}

TEST(ModelCollection, CountedKeyTakenAfterRemovalUsesNextFree) {
  CollectionFixture f;
  ConstraintCollection c;
  c.add_constraint(f.on(f.x));
  c.add_constraint(f.on(f.y));
  c.add_constraint(f.on(f.z), std::string("c3"));
  c.remove("c0");
  // size 2 proposes "c2" which is free: kept as is.
  c.add_constraint(f.on(f.x));
  // size 3 proposes "c3", taken: "c4" is next; then size 4 proposes "c4", taken: "c5".
  c.add_constraint(f.on(f.x));
  c.add_constraint(f.on(f.x));
  EXPECT_EQ(keys(c), (std::vector<std::string>{"c1", "c3", "c2", "c4", "c5"}));
}

TEST(ModelCollection, FailedAddsLeaveCollectionUnchanged) {
  CollectionFixture f;
  ConstraintCollection c;
  c.add_constraint(f.on(f.x, Comparator::Le, 1, "a"));
  Error dup = catch_error([&] { c.add_constraint(f.on(f.y, Comparator::Le, 1, "a")); });
  EXPECT_EQ(dup.kind(), ErrorKind::DuplicateConstraintName);
  EXPECT_EQ(dup.display(), "duplicate constraint name: a");
  Error dup_given = catch_error([&] { c.add_constraint(f.on(f.y), std::string("a")); });
  EXPECT_EQ(dup_given.kind(), ErrorKind::DuplicateConstraintName);
  Error bad = catch_error([&] { c.add_constraint(f.on(f.y), std::string("nanny")); });
  EXPECT_EQ(bad.kind(), ErrorKind::ConstraintNameInvalid);
  Error empty = catch_error([&] { c.add_constraint(f.on(f.y), std::string()); });
  EXPECT_EQ(empty.kind(), ErrorKind::ConstraintNameInvalid);
  EXPECT_EQ(keys(c), std::vector<std::string>{"a"});
  EXPECT_EQ(c.get_checked("a").lhs.linear.get(f.x.index()), 1.0);
}

TEST(ModelCollection, RowsAreFiledAsMadeConstraints) {
  // Each row added both ways, as a made constraint under its name or "c{size}" and as a row:
  // the same entries, errors and steps of the name counter. "c2" is taken when the third row
  // comes without a name.
  CollectionFixture f;
  struct Row {
    std::optional<std::string> name;
    double offset;
    Comparator comparator;
    double rhs;
  };
  const std::vector<Row> rows = {
      {"c2", 1.5, Comparator::Le, 4.0},
      {std::nullopt, -2.0, Comparator::Ge, 0.0},
      {std::nullopt, 0.0, Comparator::Eq, 1.0},
      {"c2", 0.0, Comparator::Eq, 1.0},
      {"nanny", 0.0, Comparator::Eq, 1.0},
      {"", 0.0, Comparator::Eq, 1.0},
      {"\xc3\xa9t\xc3\xa9", 3.0, Comparator::Le, -1.0},
      {std::nullopt, 0.5, Comparator::Le, 2.0},
  };
  ConstraintCollection made;
  ConstraintCollection filed;
  for (const Row& r : rows) {
    const auto lhs = [&] {
      Expression e = Expression::from_variable(f.x);
      e.offset = r.offset;
      return e;
    };
    const std::uint64_t before = peek_constraint_name_counter();
    const std::string by_make = test_support::error_text([&] {
      std::optional<std::string> key;
      if (!r.name) key = "c" + std::to_string(made.size());
      made.add_constraint(Constraint::make(lhs(), r.comparator, r.rhs, r.name), key);
    });
    const std::uint64_t steps = peek_constraint_name_counter() - before;
    const std::string by_row = test_support::error_text([&] {
      filed.add_row(r.name ? std::optional<std::string_view>(*r.name) : std::nullopt, lhs(),
                    r.comparator, r.rhs);
    });
    EXPECT_EQ(by_row, by_make) << r.name.value_or("-");
    EXPECT_EQ(peek_constraint_name_counter() - before, 2 * steps);
  }
  EXPECT_EQ(keys(filed), (std::vector<std::string>{"c2", "c1", "\xc3\xa9t\xc3\xa9", "c3"}));
  ASSERT_EQ(keys(filed), keys(made));
  for (std::size_t k = 0; k < made.size(); ++k) {
    const Constraint& a = made.entries()[k].constraint;
    const Constraint& b = filed.entries()[k].constraint;
    EXPECT_TRUE(Constraint::eq(a, b));
    EXPECT_EQ(std::bit_cast<std::uint64_t>(a.lhs.offset),
              std::bit_cast<std::uint64_t>(b.lhs.offset));
    EXPECT_EQ(b.auto_name, false);
  }
}

TEST(ModelCollection, ReplaceRemoveAndLookup) {
  CollectionFixture f;
  ConstraintCollection c;
  for (const char* k : {"a", "m", "z"}) c.add_constraint(f.on(f.x), std::string(k));
  c.replace("a", f.on(f.y, Comparator::Ge, 0, "b"));
  EXPECT_EQ(keys(c), (std::vector<std::string>{"a", "m", "z"}));
  EXPECT_EQ(c.get_checked("a").name, "b");
  EXPECT_EQ(c.get_checked("a").comparator, Comparator::Ge);
  EXPECT_FALSE(c.contains("b"));

  c.remove("m");
  EXPECT_EQ(keys(c), (std::vector<std::string>{"a", "z"}));
  EXPECT_EQ(c.get_checked("z").name, "z");  // the index follows the shift

  for (auto op :
       std::vector<std::function<void()>>{[&] { c.remove("m"); }, [&] { c.get_checked("m"); },
                                          [&] { c.replace("m", f.on(f.x)); }}) {
    Error e = catch_error(op);
    EXPECT_EQ(e.kind(), ErrorKind::NoConstraintForKey);
    EXPECT_EQ(e.display(), "no constraint for key: m");
  }
  EXPECT_EQ(c.size(), 2u);
}

TEST(ModelCollection, EqualityIsSymmetric) {
  CollectionFixture f;
  ConstraintCollection empty;
  ConstraintCollection only_a;
  only_a.add_constraint(f.on(f.x), std::string("a"));
  ConstraintCollection a_and_b = only_a;
  a_and_b.add_constraint(f.on(f.y), std::string("b"));

  EXPECT_TRUE(ConstraintCollection::eq(empty, ConstraintCollection()));
  EXPECT_FALSE(ConstraintCollection::eq(empty, only_a));
  EXPECT_FALSE(ConstraintCollection::eq(only_a, empty));
  EXPECT_FALSE(ConstraintCollection::eq(only_a, a_and_b));
  EXPECT_FALSE(ConstraintCollection::eq(a_and_b, only_a));
  EXPECT_FALSE(ConstraintCollection::equal_contents(only_a, a_and_b));
  EXPECT_FALSE(ConstraintCollection::equal_contents(a_and_b, only_a));

  ConstraintCollection b_and_a;
  b_and_a.add_constraint(f.on(f.y), std::string("b"));
  b_and_a.add_constraint(f.on(f.x), std::string("a"));
  EXPECT_TRUE(ConstraintCollection::eq(a_and_b, b_and_a));
  EXPECT_TRUE(ConstraintCollection::eq(b_and_a, a_and_b));
  EXPECT_TRUE(ConstraintCollection::equal_contents(a_and_b, b_and_a));

  // Keys decide; a replaced constraint's own name counts only for strict equality.
  ConstraintCollection renamed = a_and_b;
  renamed.replace("a", f.on(f.x, Comparator::Le, 1, "other"));
  EXPECT_FALSE(ConstraintCollection::eq(a_and_b, renamed));
  EXPECT_TRUE(ConstraintCollection::equal_contents(a_and_b, renamed));

  // On a deep clone of the environment: equal by contents only.
  ConstraintCollection moved = a_and_b.clone_into_environment(f.env.deep_clone());
  EXPECT_EQ(keys(moved), keys(a_and_b));
  EXPECT_FALSE(ConstraintCollection::eq(a_and_b, moved));
  EXPECT_TRUE(ConstraintCollection::equal_contents(a_and_b, moved));
  EXPECT_TRUE(ConstraintCollection::equal_contents(moved, a_and_b));
}

TEST(ModelCollection, ComparatorsAndVariablesInFirstOccurrenceOrder) {
  CollectionFixture f;
  ConstraintCollection c;
  EXPECT_TRUE(c.distinct_comparators().empty());
  VarRef nx = ops::var_invert(f.y);
  Expression zy = Expression::from_variable(f.z);
  zy.add_assign_var(f.y);
  zy.add_assign_var(nx);  // InvertedBinary: not listed
  c.add_constraint(Constraint::make(zy, Comparator::Le, 1), std::string("k0"));
  c.add_constraint(f.on(f.x, Comparator::Eq), std::string("k1"));
  c.add_constraint(f.on(f.z, Comparator::Le), std::string("k2"));
  c.add_constraint(f.on(f.y, Comparator::Ge), std::string("k3"));
  EXPECT_EQ(c.distinct_comparators(),
            (std::vector<Comparator>{Comparator::Le, Comparator::Eq, Comparator::Ge}));
  std::vector<std::uint32_t> idx;
  for (const VarRef& v : c.variables_iter()) idx.push_back(v.index());
  EXPECT_EQ(idx, (std::vector<std::uint32_t>{f.y.index(), f.z.index(), f.x.index()}));

  // A free collection may mix environments: the same index of another one is another variable.
  CollectionFixture g;
  c.add_constraint(g.on(g.x), std::string("k4"));
  std::vector<VarRef> vars = c.variables_iter();
  ASSERT_EQ(vars.size(), 4u);
  EXPECT_EQ(vars[3].index(), g.x.index());
  EXPECT_EQ(vars[3].env().id(), g.env.id());
}

TEST(ModelCollection, SnapshotsAreIndependentCopies) {
  CollectionFixture f;
  ConstraintCollection c;
  c.add_constraint(f.on(f.x), std::string("a"));
  c.add_constraint(f.on(f.y), std::string("b"));
  auto snap = constraint_entries_to_handles(c.entries());
  ASSERT_EQ(snap.size(), 2u);
  EXPECT_EQ(snap[1].first, "b");
  snap[0].second->set_name("changed");
  c.remove("b");
  EXPECT_EQ(c.get_checked("a").name, "a");
  EXPECT_EQ(snap[1].second->name, "b");
  EXPECT_TRUE(constraint_entries_to_handles(ConstraintCollection().entries()).empty());
}

// Removals close up lazily: every way of reading the collection between removals must see
// the live entries only, in order, with lookups and copies agreeing.
TEST(ModelCollection, RemovalsInterleavedWithReadsAndAdds) {
  CollectionFixture f;
  ConstraintCollection c;
  std::vector<std::string> expected;
  for (int i = 0; i < 10; ++i) {
    c.add_constraint(f.on(f.x, Comparator::Le, i), "k" + std::to_string(i));
    expected.push_back("k" + std::to_string(i));
  }
  auto drop = [&](const std::string& key) {
    c.remove(key);
    expected.erase(std::find(expected.begin(), expected.end(), key));
  };
  drop("k3");
  drop("k0");
  // A pending removal: size, lookups and copies already agree with the live entries.
  EXPECT_EQ(c.size(), 8u);
  EXPECT_EQ(c.find("k3"), nullptr);
  EXPECT_FALSE(c.contains("k0"));
  EXPECT_EQ(c.get_checked("k4").rhs, 4.0);
  ConstraintCollection copy = c;
  EXPECT_EQ(keys(copy), expected);
  EXPECT_TRUE(ConstraintCollection::eq(copy, c));
  // A removed key may come back; it goes to the end.
  c.add_constraint(f.on(f.y, Comparator::Ge, 30), std::string("k3"));
  expected.push_back("k3");
  drop("k5");
  EXPECT_EQ(c.get_checked("k3").rhs, 30.0);
  EXPECT_EQ(c.get_checked("k9").rhs, 9.0);
  EXPECT_EQ(keys(c), expected);
  EXPECT_FALSE(ConstraintCollection::eq(copy, c));
  // Removing most of the collection (the store closes up on its own past half).
  for (const std::string key : {"k1", "k2", "k4", "k6", "k7", "k8"}) drop(key);
  EXPECT_EQ(c.size(), 2u);
  EXPECT_EQ(c.get_checked("k9").rhs, 9.0);
  EXPECT_EQ(keys(c), expected);
  // Generated names count the live entries.
  c.add_constraint(f.on(f.z));
  EXPECT_EQ(keys(c), (std::vector<std::string>{"k9", "k3", "c2"}));
  for (const std::string key : {"k9", "k3", "c2"}) c.remove(key);
  EXPECT_TRUE(c.empty());
  EXPECT_TRUE(keys(c).empty());
  Error missing = catch_error([&] { c.remove("k9"); });
  EXPECT_EQ(missing.kind(), ErrorKind::NoConstraintForKey);
}

// Generated names resume their search where the last one ended; against the plain rule (the
// first free "c{n}" at or above the size) over a long mix of given names, generated names
// and removals.
TEST(ModelCollection, GeneratedNamesFollowThePlainRuleOverLongMixes) {
  CollectionFixture f;
  ConstraintCollection c;
  std::vector<std::string> live;  // the reference, in order
  std::uint64_t state = 12345;
  auto next = [&](std::uint64_t bound) {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return (state >> 33) % bound;
  };
  auto held = [&](const std::string& key) {
    return std::find(live.begin(), live.end(), key) != live.end();
  };
  for (int step = 0; step < 3000; ++step) {
    const std::uint64_t op = next(10);
    if (op < 5) {
      std::size_t n = live.size();
      while (held("c" + std::to_string(n))) ++n;
      live.push_back("c" + std::to_string(n));
      c.add_constraint(f.on(f.x));
    } else if (op < 7) {
      const std::string key = "c" + std::to_string(next(live.size() + 40));
      if (held(key)) continue;
      live.push_back(key);
      c.add_constraint(f.on(f.y), key);
    } else if (!live.empty()) {
      // Removals come in bursts, some from the front, so that many generated names are held.
      const std::size_t burst = 1 + next(op == 9 ? 30 : 3);
      for (std::size_t k = 0; k < burst && !live.empty(); ++k) {
        const std::size_t at = op == 9 ? 0 : next(live.size());
        c.remove(live[at]);
        live.erase(live.begin() + static_cast<std::ptrdiff_t>(at));
      }
    }
    ASSERT_EQ(c.size(), live.size()) << "step " << step;
  }
  EXPECT_EQ(keys(c), live);
}

// The tally of environments against a count of the entries, through every way entries come
// and go: a stale tally would let a reader's pin miss an environment it reads.
TEST(ModelCollection, EnvironmentTallyFollowsTheEntries) {
  std::vector<ArcEnv> envs(6);
  std::vector<VarRef> vars;
  for (ArcEnv& env : envs) vars.push_back(env.add_variable("v", Vtype::Real, BoundSpec::absent()));
  const auto on = [&](std::size_t k) {
    return Constraint::make(Expression::from_variable(vars[k]), Comparator::Le, 1.0);
  };
  const auto expect_counted = [&](const ConstraintCollection& c, int step) {
    std::vector<std::pair<const Environment*, std::size_t>> counted;
    for (const ConstraintEntry& e : c.entries()) {
      const Environment* env = &e.constraint.lhs.env.get();
      auto it = std::find_if(counted.begin(), counted.end(),
                             [&](const auto& p) { return p.first == env; });
      if (it == counted.end()) {
        counted.emplace_back(env, 1);
      } else {
        ++it->second;
      }
    }
    const EnvironmentTally& t = c.environments();
    ASSERT_EQ(t.many, counted.size() > EnvironmentTally::kMax) << "step " << step;
    if (t.many) return;
    std::vector<std::pair<const Environment*, std::size_t>> told;
    for (std::size_t k = 0; k < t.kinds; ++k) told.emplace_back(t.env[k], t.count[k]);
    std::sort(told.begin(), told.end());
    std::sort(counted.begin(), counted.end());
    ASSERT_EQ(told, counted) << "step " << step;
  };
  std::uint64_t state = 7;
  const auto next = [&](std::uint64_t n) {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return (state >> 33) % n;
  };
  ConstraintCollection c;
  std::size_t named = 0;
  for (int step = 0; step < 4000; ++step) {
    // Mostly two environments, now and then a third to sixth: "many" comes and goes.
    const std::size_t k = next(20) == 0 ? 2 + next(4) : next(2);
    const std::uint64_t op = next(12);
    if (op < 4 || c.empty()) {
      c.add_constraint(on(k), "n" + std::to_string(named++));
    } else if (op < 5) {
      c.add_row("n" + std::to_string(named++), Expression::from_variable(vars[k]), Comparator::Ge,
                2.0);
    } else if (op < 7) {
      c.replace(c.entries()[next(c.size())].key, on(k));
    } else if (op < 10) {
      c.remove(std::string(c.entries()[next(c.size())].key));
    } else if (op < 11) {
      ConstraintList& entries = c.mutable_entries();
      entries[next(entries.size())].constraint.lhs = Expression::from_variable(vars[k]);
    } else {
      ConstraintCollection copy(c);
      expect_counted(copy, step);
      ConstraintCollection moved(std::move(copy));
      expect_counted(copy, step);
      c = std::move(moved);
    }
    expect_counted(c, step);
  }
  ConstraintCollection one = c.clone_into_environment(envs[0]);
  expect_counted(one, -1);
  while (!c.empty()) c.remove(std::string(c.entries().back().key));
  expect_counted(c, -2);
}

TEST(ModelCollection, EntriesStaySmall) {
  // A big read makes one entry per row: the stores that rows rarely hold live apart, and every
  // byte here is a page the kernel clears for each few rows.
  EXPECT_LE(sizeof(Expression), 72u);
  EXPECT_LE(sizeof(ConstraintEntry), 152u);
}

}  // namespace
}  // namespace vk
