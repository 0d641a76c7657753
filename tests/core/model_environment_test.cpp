/*
 * Exercises the registry that holds a model's variables: naming rules, bounds per type, index
 * assignment, inversion, removal, equality, cloning, hashing and text forms. Tests build their own
 * registries, either through the shared handle ArcEnv or as a bare Environment that is filled
 * entry by entry and then wrapped, and read them back through VarRef handles made of an
 * environment and an index. Refused calls are caught with catch_error and checked for kind and
 * text, often followed by a check that nothing was registered. Indices count up within one
 * registry, so expected numbers depend on the order of the earlier adds in that test, while ids
 * come from a counter shared by the registries and are compared only with each other.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "error/error.h"
#include "model/environment.h"
#include "test_support.h"

using vk::test_support::catch_error;
using vk::test_support::kInf;
using vk::test_support::kNaN;

namespace vk {
namespace {

// An empty side `{}` means that side was not given, yet sides({}, {}) still counts as giving
// bounds. Binary and Spin refuse it, while they accept BoundSpec::absent().
BoundSpec sides(BoundSideSpec lo, BoundSideSpec up) { return BoundSpec::of(lo, up); }
BoundSideSpec val(double v) { return BoundSideSpec::of(v); }

TEST(ModelEnvironment, IdsAreDrawnInOrderAndDeepClonesDrawNew) {
  ArcEnv a;
  ArcEnv b;
  // The ids are checked by their differences, because the counter's value depends on what was
  // created before. Nothing else may draw an id between these constructions.
  EXPECT_EQ(b.id(), a.id() + 1);
  ArcEnv c = a.deep_clone();
  EXPECT_EQ(c.id(), b.id() + 1);
  // Copying the handle shares the record and draws no id; only deep_clone makes a separate
  // registry.
  ArcEnv shared = a;
  EXPECT_EQ(shared.id(), a.id());
  EXPECT_TRUE(shared.same_record(a));
}

TEST(ModelEnvironment, NameRules) {
  ArcEnv env;
  for (const char* ok : {"x", "x1", "x_1", "a,b", "f(x)", "Z"}) {
    EXPECT_NO_THROW(validate_name(ok)) << ok;
  }
  // The first character is judged by its own rule before the rest of the name. "1x" therefore gets
  // the first text, while "x-1" passes that rule and fails on the dash.
  const std::string first = "must start with an alphabetic character.";
  const std::string rest = "must only contain alphanumeric characters, '_' or ','";
  // The bytes c3 a9 are a letter outside ASCII in UTF-8, refused both as the first character and
  // later. "~x" is refused as well, although inversion registers names of that form itself, so a
  // caller cannot take the name of a complement through add_variable.
  std::vector<std::pair<std::string, std::string>> bad = {
      {"", first},   {"1x", first}, {"_x", first}, {"\xc3\xa9x", first}, {"x y", rest},
      {"x-1", rest}, {"x.1", rest}, {"~x", first}, {"x\xc3\xa9", rest},
  };
  for (const auto& [name, text] : bad) {
    Error e = catch_error([&] { env.add_variable(name, Vtype::Real, BoundSpec::absent()); });
    EXPECT_EQ(e.kind(), ErrorKind::VariableNameInvalid) << name;
    EXPECT_EQ(e.name(), name);
    EXPECT_EQ(e.message(), text) << name;
  }
  // Each refused add must leave the registry as it was, with no half-registered variable.
  EXPECT_EQ(env.num_variables(), 0u);
}

TEST(ModelEnvironment, BoundsByType) {
  ArcEnv env;
  EXPECT_EQ(env.add_variable("b", Vtype::Binary, BoundSpec::absent()).bounds(),
            (Bounds{Bound::of(0), Bound::of(1)}));
  EXPECT_EQ(env.add_variable("s", Vtype::Spin, BoundSpec::absent()).bounds(),
            (Bounds{Bound::of(-1), Bound::of(1)}));
  EXPECT_EQ(env.add_variable("i", Vtype::Integer, BoundSpec::absent()).bounds(),
            (Bounds{Bound::of(0), Bound::unbounded()}));
  // Sides are filled in one by one: the missing lower side takes the default 0 for Real, and the
  // given upper side 3 is kept.
  EXPECT_EQ(env.add_variable("r", Vtype::Real, sides({}, val(3))).bounds(),
            (Bounds{Bound::of(0), Bound::of(3)}));
  // The order of the two sides is not checked. Lower 1 with upper 0 is stored as given, and the
  // same holds for Integer with 5 and 2 below.
  EXPECT_EQ(env.add_variable("r2", Vtype::Real, sides(val(1), val(0))).bounds(),
            (Bounds{Bound::of(1), Bound::of(0)}));
  // Real accepts infinities and NaN as explicit bounds. Integer refuses both, as the table of
  // cases below shows.
  EXPECT_NO_THROW(env.add_variable("r3", Vtype::Real, sides(val(-kInf), val(kNaN))));
  EXPECT_EQ(env.add_variable("i2", Vtype::Integer, sides(val(5), val(2))).bounds(),
            (Bounds{Bound::of(5), Bound::of(2)}));

  for (Vtype t : {Vtype::Binary, Vtype::Spin}) {
    // Binary and Spin have fixed ranges, so the presence of a bounds argument is refused even when
    // neither side holds a value.
    Error e = catch_error([&] { env.add_variable("q", t, sides({}, {})); });
    EXPECT_EQ(e.kind(), ErrorKind::InvalidBounds);
    EXPECT_EQ(e.message(), "cannot set bounds for vtype " + std::string(vtype_text(t)));
  }
  struct Case {
    BoundSpec spec;
    const char* word;
  };
  // The word names the side or sides that are not whole finite numbers. A side that was not given
  // is never blamed, so 2.5 with no upper side reports only "lower". An infinity or NaN fails like
  // a fraction does.
  const Case cases[] = {
      {sides(val(2.5), val(7)), "lower"},   {sides(val(2.5), {}), "lower"},
      {sides(val(2), val(7.5)), "upper"},   {sides(val(2.5), val(7.5)), "lower and upper"},
      {sides(val(-kInf), val(7)), "lower"}, {sides(val(0), val(kNaN)), "upper"},
  };
  for (const Case& c : cases) {
    Error e = catch_error([&] { env.add_variable("q", Vtype::Integer, c.spec); });
    EXPECT_EQ(e.kind(), ErrorKind::InvalidBounds);
    EXPECT_EQ(e.message(), std::string("Invalid ") + c.word + " bound for integer variable.");
  }
  // The name was tried in eight refused adds, two for the types without bounds and six for
  // Integer, and none may have registered it.
  EXPECT_FALSE(env.contains_name("q"));
}

TEST(ModelEnvironment, ChecksRunNameClashBounds) {
  ArcEnv env;
  env.add_variable("x", Vtype::Binary, BoundSpec::absent());
  // Both the name and the bounds are unacceptable here, so the reported kind reveals the order of
  // the checks: the name clash comes before the bounds.
  Error e = catch_error([&] { env.add_variable("x", Vtype::Binary, sides({}, {})); });
  EXPECT_EQ(e.kind(), ErrorKind::VariableExists);
  EXPECT_EQ(e.display(), "variable exists: x");
  EXPECT_EQ(env.num_variables(), 1u);
  // A refused add must not use up an index either: x took 0, so the next one is still 1.
  EXPECT_EQ(env->next_idx(), 1u);
}

TEST(ModelEnvironment, InversionLinksBothWays) {
  ArcEnv env;
  VarRef x = env.add_variable("x", Vtype::Binary, BoundSpec::absent());
  VarRef k = env.add_variable("k", Vtype::Integer, BoundSpec::absent());
  // The complement is a new variable with its own index, the next free one: x has 0, k has 1, so
  // it gets 2. Each of the two entries then stores the other's index as its inverse, and both
  // links are checked below.
  std::uint32_t c = env->invert(x.index());
  EXPECT_EQ(c, 2u);
  EXPECT_EQ(env->next_idx(), 3u);
  const VariableEntry& p = env->variable_entry(c);
  EXPECT_EQ(p.name, "~x");
  EXPECT_EQ(p.vtype, Vtype::InvertedBinary);
  EXPECT_EQ(p.bounds, (Bounds{Bound::of(0), Bound::of(1)}));
  EXPECT_EQ(p.inverse, std::optional<std::uint32_t>(x.index()));
  EXPECT_EQ(env->variable_entry(x.index()).inverse, std::optional<std::uint32_t>(c));
  EXPECT_EQ(env.get_variable("~x").index(), c);

  Error e = catch_error([&] { env->invert(k.index()); });
  EXPECT_EQ(e.kind(), ErrorKind::InvalidInversion);
  EXPECT_EQ(e.message(), "vtype Integer cannot be inverted");
  // At this level a second inversion is a plain name clash on "~x". ops::var_invert, used in the
  // expression tests, returns the existing complement instead.
  Error again = catch_error([&] { env->invert(x.index()); });
  EXPECT_EQ(again.kind(), ErrorKind::VariableExists);
  EXPECT_EQ(again.message(), "~x");
}

TEST(ModelEnvironment, RemovalKeepsOrderAndReservesIndex) {
  ArcEnv env;
  for (const char* n : {"a", "b", "c", "d"}) env.add_variable(n, Vtype::Real, BoundSpec::absent());
  VarRef b = env.get_variable("b");
  env.remove_variable(b);
  EXPECT_EQ(env.num_variables(), 3u);
  std::vector<std::string> names;
  for (const VarRef& v : env.variables()) names.push_back(v.name());
  EXPECT_EQ(names, (std::vector<std::string>{"a", "c", "d"}));
  // Removal does not renumber: d stays at 3 although only three variables are left, so references
  // held by callers and expressions stay valid.
  EXPECT_EQ(env.get_variable("d").index(), 3u);
  // The name can be used again, but the freed index 1 cannot. If it were handed out again, the old
  // reference `b` would silently point at the new variable.
  VarRef b2 = env.add_variable("b", Vtype::Real, BoundSpec::absent());
  EXPECT_EQ(b2.index(), 4u);

  // A stale reference fails with the decimal index, on every lookup.
  for (auto lookup :
       {+[](const VarRef& v) { v.check_exists(); }, +[](const VarRef& v) { (void)v.name(); },
        +[](const VarRef& v) { (void)v.vtype(); }, +[](const VarRef& v) { (void)v.bounds(); }}) {
    Error e = catch_error([&] { lookup(b); });
    EXPECT_EQ(e.kind(), ErrorKind::VariableNotExisting);
    EXPECT_EQ(e.display(), "variable does not exist: 1");
  }
  // The snapshot is the one accessor here that reports a removed variable as an empty result
  // instead of an error.
  EXPECT_FALSE(b.entry_snapshot().has_value());
}

TEST(ModelEnvironment, DeepCloneIsIndependent) {
  ArcEnv env;
  env.add_variable("x", Vtype::Binary, BoundSpec::absent());
  env.add_variable("y", Vtype::Real, BoundSpec::absent());
  env.remove_variable(env.get_variable("x"));
  ArcEnv copy = env.deep_clone();
  EXPECT_NE(copy.id(), env.id());
  // The clone copies the index counter too. One variable is left but the next index is 2, so y
  // keeps index 1 and later adds number on as they would in the source.
  EXPECT_EQ(copy->next_idx(), 2u);
  EXPECT_EQ(copy.get_variable("y").index(), 1u);
  copy.add_variable("z", Vtype::Real, BoundSpec::absent());
  EXPECT_FALSE(env.contains_name("z"));
  EXPECT_FALSE(env.get() == copy.get());
  // Copying the Environment value itself, unlike deep_clone, gives something that compares equal
  // to the source.
  Environment same = env.get();
  EXPECT_TRUE(same == env.get());
}

TEST(ModelEnvironment, EqualContentsIsSymmetric) {
  ArcEnv empty;
  ArcEnv xy;
  xy.add_variable("x", Vtype::Binary, BoundSpec::absent());
  xy.add_variable("y", Vtype::Real, BoundSpec::absent());
  ArcEnv x;
  x.add_variable("x", Vtype::Binary, BoundSpec::absent());
  ArcEnv yx;
  yx.add_variable("y", Vtype::Real, BoundSpec::absent());
  yx.add_variable("x", Vtype::Binary, BoundSpec::absent());
  ArcEnv other_bounds;
  other_bounds.add_variable("x", Vtype::Binary, BoundSpec::absent());
  other_bounds.add_variable("y", Vtype::Real, sides({}, val(4)));
  // The NaN bound makes this registry's contents unequal to themselves, which the last check of
  // the test relies on.
  ArcEnv nan;
  nan.add_variable("r", Vtype::Real, sides(val(kNaN), {}));

  EXPECT_TRUE(empty.equal_contents(ArcEnv()));
  EXPECT_FALSE(empty.equal_contents(x));
  EXPECT_FALSE(x.equal_contents(empty));
  // Both directions are needed. A check that only looked up the variables of one side in the other
  // would find all of x within xy and wrongly accept it.
  EXPECT_FALSE(xy.equal_contents(x));
  EXPECT_FALSE(x.equal_contents(xy));
  // Variables are matched by name and not by index: x is 0 in one registry and 1 in the other, and
  // the contents still count as equal.
  EXPECT_TRUE(xy.equal_contents(yx));
  EXPECT_TRUE(yx.equal_contents(xy));
  EXPECT_FALSE(xy.equal_contents(other_bounds));
  // No shortcut is taken for comparing a registry with itself: the bounds are compared by value,
  // and NaN is unequal to NaN.
  EXPECT_FALSE(nan.equal_contents(nan));
}

TEST(ModelEnvironment, SortNamesByIndex) {
  ArcEnv env;
  for (const char* n : {"a", "b", "c"}) env.add_variable(n, Vtype::Real, BoundSpec::absent());
  using Names = std::vector<std::string>;
  EXPECT_EQ(env.sort_names_by_index({}), Names{});
  EXPECT_EQ(env.sort_names_by_index({"b"}), Names{"b"});
  // The result is a sorted copy of the request and not a set. With a, b, c at 0, 1, 2 the repeated
  // "a" comes back twice.
  EXPECT_EQ(env.sort_names_by_index({"c", "a", "b", "a"}), (Names{"a", "a", "b", "c"}));
  // One unknown name fails the whole call, and the error carries that name, not its position in
  // the list.
  Error e = catch_error([&] { env.sort_names_by_index({"a", "nope"}); });
  EXPECT_EQ(e.kind(), ErrorKind::VariableNotExisting);
  EXPECT_EQ(e.message(), "nope");
}

TEST(ModelEnvironment, VarRefEquality) {
  ArcEnv env;
  VarRef x = env.add_variable("x", Vtype::Real, BoundSpec::absent());
  VarRef y = env.add_variable("y", Vtype::Real, BoundSpec::absent());
  EXPECT_TRUE(x.is_equal(VarRef(env, 0)));
  EXPECT_FALSE(x.is_equal(y));

  // Same contents, different order: index 0 is x in one and y in the other.
  ArcEnv swapped;
  swapped.add_variable("y", Vtype::Real, BoundSpec::absent());
  swapped.add_variable("x", Vtype::Real, BoundSpec::absent());
  EXPECT_FALSE(x.is_equal(VarRef(swapped, 0)));

  ArcEnv copy = env.deep_clone();
  // The clone has another id, so this equality can only come from the same index together with
  // equal contents of the two environments.
  EXPECT_TRUE(x.is_equal(VarRef(copy, 0)));
  EXPECT_TRUE(VarRef(copy, 0).is_equal(x));

  // A superset environment is not equal by contents, in either direction.
  ArcEnv just_x;
  just_x.add_variable("x", Vtype::Real, BoundSpec::absent());
  EXPECT_FALSE(x.is_equal(VarRef(just_x, 0)));
  EXPECT_FALSE(VarRef(just_x, 0).is_equal(x));

  // Within one environment a NaN bound does not matter, nor does removal.
  ArcEnv nan;
  VarRef r = nan.add_variable("r", Vtype::Real, sides(val(kNaN), {}));
  // By contents this environment is not even equal to itself, so the result must rest on both
  // references sharing the record. The check after the removal shows that no lookup of the
  // variable is needed either.
  EXPECT_TRUE(r.is_equal(VarRef(nan, 0)));
  nan.remove_variable(r);
  EXPECT_TRUE(r.is_equal(VarRef(nan, 0)));
}

TEST(ModelEnvironment, FarIndexFromDecoderStaysSparse) {
  Environment env = Environment::with_id(Environment::draw_id());
  // An entry and its name are inserted by separate calls, as a decoder would do. Both are needed:
  // the first serves lookups by index, the second lookups by name. A table sized by this index
  // would need four billion slots.
  env.insert_entry(4000000000u, VariableEntry::make("far", Vtype::Real, BoundSpec::absent()));
  env.insert_name("far", 4000000000u);
  env.insert_entry(2, VariableEntry::make("near", Vtype::Binary, BoundSpec::absent()));
  env.insert_name("near", 2);
  // The next index is one past the highest ever inserted, so adding index 2 afterwards does not
  // pull it back.
  EXPECT_EQ(env.next_idx(), 4000000001u);
  EXPECT_EQ(env.variable_entry(4000000000u).name, "far");
  EXPECT_EQ(env.variable_entry(2).name, "near");
  EXPECT_EQ(env.find(3), nullptr);
  EXPECT_TRUE(env.contains(4000000000u) && env.contains(2));
  EXPECT_FALSE(env.contains(3) || env.contains(3999999999u));
  ArcEnv arc = ArcEnv::from_environment(std::move(env));
  std::vector<std::uint32_t> order;
  for (const VarRef& v : arc.variables()) order.push_back(v.index());
  // Variables are listed in the order they were inserted and not by index, so the far one comes
  // first.
  EXPECT_EQ(order, (std::vector<std::uint32_t>{4000000000u, 2}));
  VarRef added = arc.add_variable("next", Vtype::Real, BoundSpec::absent());
  EXPECT_EQ(added.index(), 4000000001u);
}

TEST(ModelEnvironment, DecodersBuildSortedRegistriesInOneGo) {
  auto entry = [](const char* name) {
    return VariableEntry::make(name, Vtype::Binary, BoundSpec::absent());
  };
  // A repeated name gives nothing, and no id is spent on it.
  const std::uint64_t before = Environment::draw_id();
  // The id drawn just above is `before`. If this failed build drew one too, the successful build
  // below would get before + 2 instead of before + 1.
  EXPECT_FALSE(Environment::from_sorted({1, 5}, {entry("a"), entry("a")}).has_value());
  // Indices must ascend and are paired with the entries by position: "c" is the third name and so
  // gets the third index, 70000.
  std::optional<Environment> env = Environment::from_sorted(
      {0, 3, 70000, 200000}, {entry("a"), entry("b"), entry("c"), entry("d")});
  ASSERT_TRUE(env.has_value());
  EXPECT_EQ(env->id(), before + 1);
  EXPECT_EQ(env->next_idx(), 200001u);
  EXPECT_EQ(env->index_of("c"), 70000u);
  EXPECT_EQ(env->index_of("e"), std::nullopt);
  EXPECT_EQ(env->variable_entry(200000).name, "d");
  EXPECT_TRUE(env->contains(3) && env->contains(200000));
  EXPECT_FALSE(env->contains(4) || env->contains(199999));
  // It goes on as any registry does.
  EXPECT_EQ(env->add_variable("e", Vtype::Spin, BoundSpec::absent()), 200001u);
  EXPECT_EQ(env->index_of("e"), 200001u);
}

TEST(ModelEnvironment, ExistenceFollowsInsertRemoveAndGrowth) {
  // An index held in the side map moves into the dense table as the registry grows; existence
  // must follow it there, and follow every removal.
  Environment env = Environment::with_id(Environment::draw_id());
  const std::uint32_t mid = 70000;  // past the dense floor: first in the side map
  env.insert_entry(mid, VariableEntry::make("mid", Vtype::Real, BoundSpec::absent()));
  env.insert_name("mid", mid);
  ArcEnv arc = ArcEnv::from_environment(std::move(env));
  std::vector<VarRef> vars;
  // The adds number on from 70001, so the last one gets 142000. That is far enough for the
  // registry to grow past `mid`, whose existence must survive the move.
  for (int i = 0; i < 72000; ++i) {
    vars.push_back(arc.add_variable("v" + std::to_string(i), Vtype::Real, BoundSpec::absent()));
  }
  VarRef m = arc.get_variable("mid");
  m.check_exists();
  for (const VarRef& v : vars) v.check_exists();
  arc.remove_variable(vars[10]);
  arc.remove_variable(m);
  for (const VarRef* gone : {&vars[10], &m}) {
    EXPECT_EQ(catch_error([&] { gone->check_exists(); }).kind(), ErrorKind::VariableNotExisting);
  }
  // The direct neighbour of the removed variable and the last one added must be untouched by the
  // two removals.
  vars[11].check_exists();
  vars.back().check_exists();
}

TEST(ModelEnvironment, InvertedCountFollowsEveryChange) {
  // Writers skip reading every entry on its word: it must follow inversion, replacement in
  // place, removal and a decoder's registry.
  Environment env = Environment::with_id(Environment::draw_id());
  const std::uint32_t x = env.add_variable("x", Vtype::Binary, BoundSpec::absent());
  const std::uint32_t y = env.add_variable("y", Vtype::Binary, BoundSpec::absent());
  EXPECT_EQ(env.num_inverted(), 0u);
  const std::uint32_t nx = env.invert(x);
  (void)env.invert(y);
  EXPECT_EQ(env.num_inverted(), 2u);
  // Replacing the complement of x by a Real entry under the same index must lower the count from 2
  // to 1.
  env.insert_entry(nx, VariableEntry::make("r", Vtype::Real, BoundSpec::absent()));
  EXPECT_EQ(env.num_inverted(), 1u);
  env.insert_entry(nx, VariableEntry{{}, "~x", x, Vtype::InvertedBinary});
  // The second, identical insert replaces an inverted entry by an inverted one and must not count
  // twice: 1 becomes 2 and stays 2.
  env.insert_entry(nx, VariableEntry{{}, "~x", x, Vtype::InvertedBinary});
  EXPECT_EQ(env.num_inverted(), 2u);
  env.remove_variable(nx);
  // x itself is a plain Binary variable, so removing it changes nothing in the count. Only the
  // complement of y is left.
  env.remove_variable(x);
  EXPECT_EQ(env.num_inverted(), 1u);
  EXPECT_EQ(ArcEnv::from_environment(env).deep_clone()->num_inverted(), 1u);
  std::optional<Environment> sorted = Environment::from_sorted(
      {0, 1}, {VariableEntry::make("a", Vtype::Binary, BoundSpec::absent()),
               VariableEntry{{}, "~a", 0, Vtype::InvertedBinary}});
  ASSERT_TRUE(sorted.has_value());
  EXPECT_EQ(sorted->num_inverted(), 1u);
}

TEST(ModelEnvironment, NameIndexFollowsAddsAndRemovalsInAnyOrder) {
  // Removals close up the probe chains of the name index; every name still registered must
  // stay found under its index, and every removed one gone, whatever order they came in.
  std::mt19937 rng(3);
  Environment env;
  std::map<std::string, std::uint32_t> oracle;
  for (int step = 0; step < 20000; ++step) {
    // Two draws in three try to add, and a name already present is skipped. The size therefore
    // levels off near half of the 5000 names: 2/3 · (1 − n/5000) equals 1/3 at n = 2500. Names are
    // removed and added again many times over. The empty check also keeps the modulo below from
    // dividing by zero.
    if (oracle.empty() || rng() % 3 != 0) {
      const std::string name = "n" + std::to_string(rng() % 5000);
      if (oracle.count(name) != 0) continue;
      oracle[name] = env.add_variable(name, Vtype::Binary, BoundSpec::absent());
    } else {
      auto it = oracle.begin();
      std::advance(it, static_cast<std::ptrdiff_t>(rng() % oracle.size()));
      env.remove_variable(it->second);
      // The name is looked up right after its removal and before the oracle drops it, since `it`
      // is invalid once erased.
      EXPECT_FALSE(env.index_of(it->first)) << it->first;
      oracle.erase(it);
    }
  }
  EXPECT_EQ(env.num_names(), oracle.size());
  for (const auto& [name, index] : oracle) EXPECT_EQ(env.index_of(name), index) << name;
  Environment copy = env;
  EXPECT_TRUE(copy == env);
}

TEST(ModelEnvironment, Texts) {
  EXPECT_EQ(bound_text(Bound::unbounded()), "Unbounded");
  EXPECT_EQ(bound_text(Bound::of(-1.0)), "-1");
  EXPECT_EQ(bound_text(Bound::of(2.5)), "2.5");
  // Large whole numbers are written out in full and not with an exponent, and whole numbers carry
  // no fraction. The debug form used for expressions differs on both points.
  EXPECT_EQ(bound_text(Bound::of(1e20)), "100000000000000000000");
  EXPECT_EQ(bound_text(Bound::of(kInf)), "inf");
  EXPECT_EQ(bound_text(Bound::of(kNaN)), "NaN");
  EXPECT_EQ(vtype_text(Vtype::InvertedBinary), "InvertedBinary");
  EXPECT_EQ(sense_text(Sense::Max), "Maximize");
  EXPECT_EQ(comparator_text(Comparator::Ge), ">=");
  EXPECT_EQ(ctype_text(Ctype::GreaterEqual), "GreaterEqual");
}

TEST(ModelEnvironment, TypeSets) {
  Ctype ineq[] = {Ctype::Inequality};
  // Inequality stands for a group: its set holds the two bits that LessEqual and GreaterEqual give
  // below, 0b11000, plus the bit 0b00100.
  EXPECT_EQ(CtypeSet::from_slice(ineq, 1).bits, 0b11100);
  Ctype le_ge[] = {Ctype::LessEqual, Ctype::GreaterEqual};
  EXPECT_EQ(CtypeSet::from_slice(le_ge, 2).bits, 0b11000);
  Vtype spins[] = {Vtype::Spin, Vtype::Spin};
  // The result is a set of bits, so a repeated type adds nothing, and an empty slice gives zero.
  EXPECT_EQ(VtypeSet::from_slice(spins, 2).bits, 0b100);
  EXPECT_EQ(VtypeSet::from_slice(spins, 0).bits, 0);
}

TEST(ModelEnvironment, FallbackNames) {
  ArcEnv env;
  env.add_variable("x", Vtype::Binary, BoundSpec::absent());
  VarRef fb = env.add_variable_with_fallback("x", Vtype::Binary, BoundSpec::absent());
  EXPECT_EQ(fb.index(), 1u);
  EXPECT_EQ(fb.name(), "x_bM");  // the short identifier of [0]
  // The same arguments give the same suffix, so a second fallback clashes again. The error then
  // names the fallback name and not the one that was asked for.
  Error again = catch_error([&] { env.add_variable_with_fallback("x", Vtype::Binary, {}); });
  EXPECT_EQ(again.kind(), ErrorKind::VariableExists);
  EXPECT_EQ(again.message(), "x_bM");
  // "y" is still free, so it is used unchanged. The next two calls find it taken and get suffixes
  // made from the numbers passed in.
  EXPECT_EQ(env.add_variable_with_fallback("y", Vtype::Real, BoundSpec::absent()).name(), "y");
  EXPECT_EQ(env.add_variable_with_fallback("y", Vtype::Real, BoundSpec::absent(), {{0, 1}}).name(),
            "y_n3qa");
  EXPECT_EQ(env.add_variable_with_fallback("y", Vtype::Real, BoundSpec::absent(), {{123}}).name(),
            "y_UKk");
  // A clash with bad bounds reports the bounds from the second attempt; a bad name stays.
  env.add_variable("w", Vtype::Binary, BoundSpec::absent());
  Error bounds =
      catch_error([&] { env.add_variable_with_fallback("w", Vtype::Binary, sides({}, {})); });
  EXPECT_EQ(bounds.kind(), ErrorKind::InvalidBounds);
  // Only a name clash leads to a second attempt. An invalid name fails at once, since a suffix
  // could not repair its first character.
  Error bad = catch_error([&] { env.add_variable_with_fallback("1x", Vtype::Real, {}); });
  EXPECT_EQ(bad.kind(), ErrorKind::VariableNameInvalid);
}

TEST(ModelEnvironment, VarRefHashMatchesBytesHash) {
  // hash(name.encode() + b"\xff") of CPython 3.11 under PYTHONHASHSEED=0, as unsigned.
  const std::pair<const char*, std::uint64_t> cases[] = {
      {"x", 8312289520117458465ull},    {"y", 4497542318236667727ull},
      {"abc", 17224545590736200989ull}, {"f(x)", 12518526832698930426ull},
      {"a,b", 8458623280388476494ull},  {"x_1", 17598851772701416357ull},
  };
  ArcEnv env;
  ArcEnv other;
  for (const auto& [name, want] : cases) {
    EXPECT_EQ(env.add_variable(name, Vtype::Real, BoundSpec::absent()).hash(), want) << name;
  }
  // Only the name enters the hash: the same name gives the same value in another environment and
  // with another type.
  EXPECT_EQ(other.add_variable("x", Vtype::Binary, BoundSpec::absent()).hash(),
            env.get_variable("x").hash());
  VarRef y = env.get_variable("y");
  env.remove_variable(y);
  // The name is read from the environment at the time of the call, so hashing a removed variable
  // fails like any other lookup.
  EXPECT_EQ(catch_error([&] { (void)y.hash(); }).display(), "variable does not exist: 1");
}

}  // namespace
}  // namespace vk
