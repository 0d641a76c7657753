#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <map>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "model/expression.h"

namespace vk {
namespace {

// The store as it must read: every change applied at once, in call order, to an ordered map.
struct Reference {
  std::map<std::pair<std::uint32_t, std::uint32_t>, double> pairs;
  std::set<std::uint32_t> owners;

  static std::pair<std::uint32_t, std::uint32_t> key(std::uint32_t a, std::uint32_t b) {
    return {std::min(a, b), std::max(a, b)};
  }
  void add(std::uint32_t a, std::uint32_t b, double bias) {
    if (bias == 0.0) return;
    owners.insert(std::min(a, b));
    pairs[key(a, b)] += bias;
  }
  void set(std::uint32_t a, std::uint32_t b, double bias) {
    owners.insert(std::min(a, b));
    pairs[key(a, b)] = bias;
  }
  double get(std::uint32_t a, std::uint32_t b) const {
    auto it = pairs.find(key(a, b));
    return it == pairs.end() ? 0.0 : it->second;
  }
};

bool same_bits(double x, double y) {
  return std::bit_cast<std::uint64_t>(x) == std::bit_cast<std::uint64_t>(y);
}

// Owners, partners and the bits of every bias equal those of the reference.
testing::AssertionResult matches(const Quadratic& q, const Reference& ref) {
  const std::vector<TwoVarTerm>& adj = q.adj();
  if (adj.size() != ref.owners.size()) {
    return testing::AssertionFailure() << adj.size() << " owners, expected " << ref.owners.size();
  }
  auto owner = ref.owners.begin();
  auto pair = ref.pairs.begin();
  for (const TwoVarTerm& t : adj) {
    if (t.idx != *owner) {
      return testing::AssertionFailure() << "owner " << t.idx << ", expected " << *owner;
    }
    for (const OneVarTerm& p : t.neighborhood.terms) {
      if (pair == ref.pairs.end() || pair->first != std::make_pair(t.idx, p.idx)) {
        return testing::AssertionFailure() << "unexpected pair (" << t.idx << ", " << p.idx << ")";
      }
      if (!same_bits(p.bias, pair->second)) {
        return testing::AssertionFailure() << "pair (" << t.idx << ", " << p.idx << ") is "
                                           << p.bias << ", expected " << pair->second;
      }
      ++pair;
    }
    if (pair != ref.pairs.end() && pair->first.first == t.idx) {
      return testing::AssertionFailure()
             << "missing pair (" << pair->first.first << ", " << pair->first.second << ")";
    }
    ++owner;
  }
  return testing::AssertionSuccess();
}

// Biases over many binary orders of magnitude, so that a sum taken in another order rounds
// differently; now and then an exact zero of either sign.
double random_bias(std::mt19937_64& rng) {
  std::uniform_int_distribution<int> pick(0, 39);
  int k = pick(rng);
  if (k == 0) return 0.0;
  if (k == 1) return -0.0;
  std::uniform_real_distribution<double> mantissa(-1.0, 1.0);
  std::uniform_int_distribution<int> exponent(-30, 30);
  return std::ldexp(mantissa(rng), exponent(rng));
}

struct MixCase {
  const char* name;
  std::uint32_t owner_range;    // the first index of a change
  std::uint32_t partner_range;  // the second index
  std::size_t changes;
  std::size_t read_every;  // a read after about this many changes on average; 0: only at the end
  bool other_ops;          // sets, owners, scaling, negation, copies and clears among the adds
  bool ascending_first;    // the first half of the adds in ascending order
};

class QuadraticMix : public testing::TestWithParam<MixCase> {};

TEST_P(QuadraticMix, ReadsAsChangesAppliedOneByOne) {
  const MixCase& c = GetParam();
  std::mt19937_64 rng(20261215);
  std::uniform_int_distribution<std::uint32_t> owner_dist(0, c.owner_range - 1);
  std::uniform_int_distribution<std::uint32_t> partner_dist(0, c.partner_range - 1);
  std::uniform_int_distribution<std::size_t> op_dist(0, 99);
  Quadratic q;
  Reference ref;
  std::uint32_t asc_owner = 0;
  std::uint32_t asc_partner = 0;
  for (std::size_t i = 0; i < c.changes; ++i) {
    std::uint32_t a = owner_dist(rng);
    std::uint32_t b = partner_dist(rng);
    if (c.ascending_first && i < c.changes / 2) {
      // Ascending owners, ascending partners within the last one, repeats included.
      if (op_dist(rng) < 10 && asc_owner + 1 < c.owner_range) {
        ++asc_owner;
        asc_partner = asc_owner;
      } else if (op_dist(rng) < 70) {
        ++asc_partner;
      }
      a = asc_owner;
      b = asc_partner;
    }
    double bias = random_bias(rng);
    std::size_t op = c.other_ops ? op_dist(rng) : 99;
    if (op < 6) {
      q.set_entry(a, b, bias);
      ref.set(a, b, bias);
    } else if (op < 9) {
      q.add_owner(a);
      ref.owners.insert(a);
    } else if (op == 9 && i % 7 == 0) {
      const double x = (i % 2 == 0) ? 3.0 : -0.1;
      q.scale(x);
      for (auto& [k, v] : ref.pairs) v *= x;
    } else if (op == 10 && i % 5 == 0) {
      q.negate();
      for (auto& [k, v] : ref.pairs) v = -v;
    } else if (op == 11 && i % 3 == 0) {
      // A copy carries the buffered changes along.
      Quadratic copy = q;
      q = std::move(copy);
    } else if (op == 12 && i % 4001 == 0) {
      q.clear();
      ref = Reference{};
    } else {
      q.add_entry(a, b, bias);
      ref.add(a, b, bias);
    }
    ASSERT_EQ(q.has_entries(), !ref.pairs.empty()) << "after change " << i;
    if (c.read_every != 0 && rng() % c.read_every == 0) {
      switch (rng() % 3) {
        case 0: {
          std::uint32_t x = owner_dist(rng);
          std::uint32_t y = partner_dist(rng);
          ASSERT_TRUE(same_bits(q.get(x, y), ref.get(x, y))) << "after change " << i;
          ASSERT_TRUE(same_bits(q.get(b, a), ref.get(a, b))) << "after change " << i;
          break;
        }
        case 1:
          ASSERT_EQ(q.num_entries(), ref.pairs.size()) << "after change " << i;
          break;
        default:
          ASSERT_TRUE(matches(q, ref)) << "after change " << i;
      }
    }
  }
  EXPECT_TRUE(matches(q, ref));
  EXPECT_EQ(q.num_entries(), ref.pairs.size());
}

INSTANTIATE_TEST_SUITE_P(
    Seeded, QuadraticMix,
    testing::Values(MixCase{"TinyStoreInPlace", 8, 8, 400, 10, true, false},
                    MixCase{"SparseOverManyOwners", 5000, 5000, 60000, 4000, true, false},
                    MixCase{"FewOwnersLongNeighbourhoods", 4, 3000, 40000, 3000, true, false},
                    MixCase{"AscendingThenShuffled", 3000, 3000, 40000, 0, false, true},
                    MixCase{"AscendingThenShuffledWithReads", 3000, 3000, 40000, 500, true, true},
                    // More buffered changes than a fold waits for, without a read in between.
                    MixCase{"RepeatsPastTheBufferBound", 300, 300, 1300000, 0, false, false}),
    [](const testing::TestParamInfo<MixCase>& p) { return std::string(p.param.name); });

// A random store, built from shuffled adds and sets.
Quadratic random_store(std::mt19937_64& rng, std::uint32_t range, std::size_t changes,
                       Reference& ref) {
  Quadratic q;
  std::uniform_int_distribution<std::uint32_t> idx(0, range - 1);
  for (std::size_t i = 0; i < changes; ++i) {
    std::uint32_t a = idx(rng);
    std::uint32_t b = idx(rng);
    double bias = random_bias(rng);
    if (i % 9 == 0) {
      q.set_entry(a, b, bias);
      ref.set(a, b, bias);
    } else {
      q.add_entry(a, b, bias);
      ref.add(a, b, bias);
    }
  }
  return q;
}

TEST(ModelQuadratic, MergeAddAddsTheNonZeroEntriesInStoreOrder) {
  struct Case {
    std::size_t target_changes;
    std::size_t other_changes;
    bool target_folded;  // the target's buffer folded before the merge
  };
  // Operands far smaller than the target go entry by entry, others through one merge; the
  // result must not tell which.
  const Case cases[] = {{20000, 50, false}, {20000, 50, true},   {3000, 3000, false},
                        {3000, 3000, true}, {0, 2000, false},    {2000, 0, false},
                        {40, 40000, false}, {40000, 40000, true}};
  std::mt19937_64 rng(77);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.target_changes) + " into " + std::to_string(c.other_changes));
    Reference ref;
    Reference unused;
    Quadratic target = random_store(rng, 1000, c.target_changes, ref);
    Quadratic other = random_store(rng, 1000, c.other_changes, unused);
    if (c.target_folded) (void)target.adj();
    target.merge_add(other);
    other.for_each([&](std::uint32_t a, std::uint32_t b, double bias) { ref.add(a, b, bias); });
    EXPECT_TRUE(matches(target, ref));
  }
  // Into itself: every non-zero entry doubles, buffered changes included.
  Reference ref;
  Quadratic self = random_store(rng, 500, 5000, ref);
  self.merge_add(self);
  for (auto& [k, v] : ref.pairs) {
    if (v != 0.0) v += v;
  }
  EXPECT_TRUE(matches(self, ref));
}

TEST(ModelQuadratic, ExpressionSumsOfShuffledPairsMatchThePairwiseSums) {
  // A sum built term by term in random order and the same terms added to an expression in one
  // go give the same bits.
  ArcEnv env;
  std::mt19937_64 rng(5);
  std::uniform_int_distribution<std::uint32_t> idx(0, 2999);
  Expression sum(env);
  Reference ref;
  for (int i = 0; i < 30000; ++i) {
    std::uint32_t a = idx(rng);
    std::uint32_t b = idx(rng);
    if (a == b) continue;
    double bias = random_bias(rng);
    Expression term(env);
    term.quadratic.emplace();
    term.quadratic->add_entry(a, b, bias);
    sum.add_assign(term);
    ref.add(a, b, bias);
  }
  EXPECT_EQ(sum.has_quadratic(), !ref.pairs.empty());
  ASSERT_TRUE(sum.quadratic.has_value());
  EXPECT_TRUE(matches(*sum.quadratic, ref));
  Expression neg = sum.neg();
  for (auto& [k, v] : ref.pairs) v = -v;
  EXPECT_TRUE(matches(*neg.quadratic, ref));
}

TEST(ModelQuadratic, SetAndOwnerChangesKeepTheirPlaceAmongAdds) {
  Quadratic q;
  // Enough owners that inserts in the middle are buffered.
  for (std::uint32_t i = 0; i < 200; i += 2) q.add_entry(i, i + 1, 1.0);
  q.add_entry(51, 60, 2.0);  // a new owner in the middle: buffered from here on
  q.set_entry(60, 51, 5.0);  // overrides the add before it
  q.add_entry(51, 60, 0.5);
  q.add_owner(77);          // a new owner with no partners
  q.add_owner(10);          // an owner already there: nothing changes
  q.set_entry(3, 3, -0.0);  // a set of zero makes the entry
  q.add_entry(5, 5, 0.0);   // an add of zero does not
  EXPECT_TRUE(q.has_entries());
  EXPECT_EQ(q.get(51, 60), 5.5);
  EXPECT_TRUE(same_bits(q.get(3, 3), -0.0));
  EXPECT_EQ(q.num_entries(), 100u + 2u);
  const std::vector<TwoVarTerm>& adj = q.adj();
  auto find = [&](std::uint32_t owner) -> const TwoVarTerm* {
    for (const TwoVarTerm& t : adj) {
      if (t.idx == owner) return &t;
    }
    return nullptr;
  };
  ASSERT_NE(find(77), nullptr);
  EXPECT_TRUE(find(77)->neighborhood.terms.empty());
  EXPECT_EQ(find(5), nullptr);
  EXPECT_EQ(find(10)->neighborhood.terms, (std::vector<OneVarTerm>{{11, 1.0}}));
  EXPECT_EQ(find(3)->neighborhood.terms.size(), 1u);

  Quadratic owners_only;
  for (std::uint32_t i = 0; i < 100; ++i) owners_only.add_owner(100 - i);
  EXPECT_FALSE(owners_only.has_entries());
  EXPECT_EQ(owners_only.adj().size(), 100u);
  EXPECT_EQ(owners_only.num_entries(), 0u);

  // Owners without partners, then a buffered pair: the pair counts before any read.
  ArcEnv env;
  Expression e(env);
  e.quadratic.emplace();
  for (std::uint32_t i = 0; i < 200; i += 2) e.quadratic->add_owner(i);
  EXPECT_EQ(e.degree(), 0u);
  e.quadratic->add_entry(51, 60, 1.0);
  EXPECT_TRUE(e.quadratic->has_entries());
  EXPECT_EQ(e.degree(), 2u);
  EXPECT_EQ(e.quadratic->num_entries(), 1u);
}

}  // namespace
}  // namespace vk
