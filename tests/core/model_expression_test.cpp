/*
 * Exercises the polynomial expressions built from model variables: an offset, a sorted linear
 * store, and optional quadratic and higher-order stores. The first tests drive the stores
 * directly; later ones combine them through products, sums, scalings and powers, where Binary and
 * Spin factors are reduced. Expected terms are written as variable indices, so they depend on the
 * order in which a test registers its variables. Where rounding matters, a fast path is compared
 * bit by bit with a slow reference that adds or multiplies one step at a time. The interruption
 * tests install a hook that outlives the test unless it is cleared, and count its calls in
 * globals.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "error/error.h"
#include "error/fault.h"
#include "error/interrupt.h"
#include "model/expression.h"
#include "model_builders.h"
#include "model_matchers.h"
#include "test_support.h"

using vk::test_support::catch_error;
using vk::test_support::debug_or_error;
using vk::test_support::EqualsExpression;
using vk::test_support::error_text;
using vk::test_support::kNaN;
using vk::test_support::prod;
using vk::test_support::var;

namespace vk {
namespace {

using Idx = std::vector<std::uint32_t>;

// Variables of every type on one environment, in a known index order.
struct Vars {
  // Members are initialised in declaration order, so the environment must come first and the
  // variables must stay in this order. The tests write the indices 0 to 9 as plain numbers.
  ArcEnv env;
  VarRef x = env.add_variable("x", Vtype::Binary, BoundSpec::absent());   // 0
  VarRef y = env.add_variable("y", Vtype::Binary, BoundSpec::absent());   // 1
  VarRef z = env.add_variable("z", Vtype::Binary, BoundSpec::absent());   // 2
  VarRef s = env.add_variable("s", Vtype::Spin, BoundSpec::absent());     // 3
  VarRef t = env.add_variable("t", Vtype::Spin, BoundSpec::absent());     // 4
  VarRef u = env.add_variable("u", Vtype::Spin, BoundSpec::absent());     // 5
  VarRef a = env.add_variable("a", Vtype::Integer, BoundSpec::absent());  // 6
  VarRef b = env.add_variable("b", Vtype::Integer, BoundSpec::absent());  // 7
  VarRef r = env.add_variable("r", Vtype::Real, BoundSpec::absent());     // 8
  VarRef nx = ops::var_invert(x);                                         // 9
};

std::vector<OneVarTerm> lin(const Expression& e) { return e.linear.biases(); }

TEST(ModelStore, LinearKeepsSortedEntriesAndZeroSums) {
  Linear l;
  // Adding a zero of either sign to an index that is not held creates no entry.
  l.add(5, 0.0);
  l.add(5, -0.0);
  EXPECT_TRUE(l.empty());
  l.add(5, 2.0);
  l.add(1, 1.0);
  l.add(3, 1.0);
  // An entry that exists is kept when its sum reaches zero: 2 − 2 leaves index 5 with bias 0.0.
  // Together with 1 and 3 that makes the three entries checked below.
  l.add(5, -2.0);
  l.add(1, kNaN);
  ASSERT_EQ(l.size(), 3u);
  EXPECT_EQ(l.biases()[0].idx, 1u);
  EXPECT_TRUE(std::isnan(l.biases()[0].bias));
  EXPECT_EQ(l.biases()[2].idx, 5u);
  EXPECT_EQ(l.biases()[2].bias, 0.0);
  EXPECT_EQ(l.get(3), 1.0);
  EXPECT_EQ(l.get(4), 0.0);
}

TEST(ModelStore, LinearBufferedAddsSumInCallOrder) {
  // Random order far from the end goes through the buffer; the sums must equal one-by-one adds
  // in call order, including the rounding of repeated indices.
  Linear fast;
  // The reference is a plain sorted vector updated at once on each add, so its rounding is that of
  // call order.
  std::vector<OneVarTerm> slow;
  std::uint64_t seed = 12345;
  for (int k = 0; k < 20000; ++k) {
    // A small generator with a fixed seed; unsigned overflow wraps by definition, so the sequence
    // is the same everywhere. The high bits are used because the low bits of such a generator
    // repeat quickly.
    seed = seed * 6364136223846793005ull + 1442695040888963407ull;
    auto idx = static_cast<std::uint32_t>((seed >> 33) % 5000);
    // The bias is at least 0.1, so each new index creates an entry and the reference needs no rule
    // for zeros.
    double bias = static_cast<double>(seed >> 40) * 1e-3 + 0.1;
    fast.add(idx, bias);
    auto it = std::lower_bound(slow.begin(), slow.end(), idx,
                               [](const OneVarTerm& t, std::uint32_t i) { return t.idx < i; });
    if (it != slow.end() && it->idx == idx) {
      it->bias += bias;
    } else {
      slow.insert(it, {idx, bias});
    }
  }
  EXPECT_EQ(fast.biases(), slow);

  Linear other;
  other.add(4999, 1.0);
  other.add(7, 0.0);
  other.add(100000, 2.0);
  Linear merged = fast;
  merged.merge_add(other);
  // Only 100000 is new. The zero added to index 7 never became an entry of `other`, and 4999 was
  // already held.
  EXPECT_EQ(merged.size(), slow.size() + 1);
  EXPECT_EQ(merged.get(100000), 2.0);
  EXPECT_EQ(merged.get(4999), fast.get(4999) + 1.0);
}

TEST(ModelStore, AssignedTermsAreTheAddsOfEachInOrder) {
  // Short and long lists, ascending or shuffled, with repeats and zeros of both signs: the
  // store holds what add() of each term would make, bit for bit, in one allocation when the
  // list is short or ascending.
  std::uint64_t seed = 99;
  const auto next = [&] {
    seed = seed * 6364136223846793005ull + 1442695040888963407ull;
    return seed >> 33;
  };
  // Shuffled indices dense in their range, or spread far apart with some repeats.
  enum class Shape { Ascending, Dense, Sparse };
  // 64 and 65 lie on either side of the length up to which the capacity is checked below for lists
  // in any order.
  for (const std::size_t n : {0, 1, 2, 3, 10, 64, 65, 300, 1000}) {
    for (const Shape shape : {Shape::Ascending, Shape::Dense, Shape::Sparse}) {
      const bool ascending = shape == Shape::Ascending;
      std::vector<OneVarTerm> terms;
      for (std::size_t k = 0; k < n; ++k) {
        // Ascending gives 0, 3, 6 and so on without repeats. Dense draws from n/2 + 1 values, so
        // from three terms on some index must repeat. Sparse has 16 groups of 3 neighbours, 48
        // indices up to 1500047, so longer lists must repeat there too.
        const std::uint64_t idx = shape == Shape::Ascending ? 3 * k
                                  : shape == Shape::Dense   ? next() % (n / 2 + 1)
                                                            : next() % 16 * 100003 + next() % 3;
        // About one bias in seven is a zero, of either sign, to cover the rule that a zero creates
        // no entry.
        const double bias =
            next() % 7 == 0 ? (next() % 2 ? 0.0 : -0.0) : 0.1 * static_cast<double>(next() % 97);
        terms.push_back({static_cast<std::uint32_t>(idx), bias});
      }
      Linear one_by_one;
      for (const OneVarTerm& t : terms) one_by_one.add(t.idx, t.bias);
      Linear assigned;
      assigned.add(7, 1.0);  // replaced
      const std::size_t capacity = terms.capacity();
      assigned.assign_terms(terms);
      if (ascending || n <= 64) {
        EXPECT_LE(assigned.capacity(), capacity) << n;
      }
      // Biases are compared as bits, since 0.0 == -0.0 would hide a lost sign. The ASSERT leaves
      // only this lambda, which is enough to keep the loop from indexing past the shorter list.
      const auto expect_same = [n](const Linear& a, const Linear& b) {
        ASSERT_EQ(a.biases().size(), b.biases().size()) << n;
        for (std::size_t k = 0; k < a.biases().size(); ++k) {
          EXPECT_EQ(a.biases()[k].idx, b.biases()[k].idx);
          EXPECT_EQ(std::bit_cast<std::uint64_t>(a.biases()[k].bias),
                    std::bit_cast<std::uint64_t>(b.biases()[k].bias));
        }
      };
      // A copy is compared here, so the adds below meet `assigned` just as assign_terms left it.
      expect_same(Linear(assigned), one_by_one);
      // Later adds land on the assigned terms, below, inside and above their range.
      for (const std::uint32_t idx : {0u, 5u, 2000000u, 5u}) {
        one_by_one.add(idx, 0.3);
        assigned.add(idx, 0.3);
      }
      expect_same(assigned, one_by_one);
    }
  }
  // Every short list of one or two terms: order, a shared index, zeros of both signs, and a
  // sum that comes to zero (kept, as add() keeps it).
  for (const double a : {0.0, -0.0, 0.5, -0.5}) {
    for (const double b : {0.0, -0.0, 0.5, 0.25}) {
      // The first term has index 7, so 3, 7 and 9 put the second one before it, on it and after
      // it. With biases −0.5 and 0.5 on the shared index the sum is a zero entry that must be
      // kept.
      for (const std::uint32_t second : {3u, 7u, 9u}) {
        for (const std::size_t n : {1, 2}) {
          std::vector<OneVarTerm> terms{{7, a}, {second, b}};
          // With n = 1 this drops the second term, leaving a list of a single one.
          terms.resize(n);
          Linear one_by_one;
          for (const OneVarTerm& t : terms) one_by_one.add(t.idx, t.bias);
          Linear assigned;
          assigned.add(1, 1.0);  // replaced
          assigned.assign_terms(terms);
          ASSERT_EQ(assigned.biases().size(), one_by_one.biases().size()) << a << " " << b;
          for (std::size_t k = 0; k < assigned.biases().size(); ++k) {
            EXPECT_EQ(assigned.biases()[k].idx, one_by_one.biases()[k].idx);
            EXPECT_EQ(std::bit_cast<std::uint64_t>(assigned.biases()[k].bias),
                      std::bit_cast<std::uint64_t>(one_by_one.biases()[k].bias));
          }
        }
      }
    }
  }
}

TEST(ModelStore, QuadraticPairsUnderSmallerIndex) {
  Quadratic q;
  // Both orders of a pair meet in one entry under the smaller index: 1.5 and 2.0 add up to 3.5
  // under owner 2.
  q.add_entry(5, 2, 1.5);
  q.add_entry(2, 5, 2.0);
  q.add_entry(3, 3, 4.0);
  // A zero for a new pair creates neither the entry nor its owner 0, so three owners remain: 1, 2
  // and 3.
  q.add_entry(0, 9, 0.0);
  q.add_entry(1, 9, 1.0);
  q.add_entry(1, 4, 1.0);
  ASSERT_EQ(q.adj().size(), 3u);
  EXPECT_EQ(q.adj()[0].idx, 1u);
  // Partners are kept sorted although 9 was added before 4.
  EXPECT_EQ(q.adj()[0].neighborhood.terms, (std::vector<OneVarTerm>{{4, 1.0}, {9, 1.0}}));
  EXPECT_EQ(q.adj()[1].neighborhood.terms, (std::vector<OneVarTerm>{{5, 3.5}}));
  EXPECT_EQ(q.adj()[2].neighborhood.terms, (std::vector<OneVarTerm>{{3, 4.0}}));
  EXPECT_EQ(q.get(5, 2), 3.5);
  EXPECT_EQ(q.get(2, 5), 3.5);
  EXPECT_EQ(q.get(2, 6), 0.0);
  EXPECT_EQ(q.get(7, 8), 0.0);
  // A neighborhood counts as zero when it is empty or holds only zeros, whatever their sign.
  EXPECT_TRUE(Neighborhood{}.is_zero());
  EXPECT_TRUE((Neighborhood{{{1, 0.0}, {2, -0.0}}}).is_zero());
  EXPECT_FALSE((Neighborhood{{{1, 0.0}, {2, 1.0}}}).is_zero());
}

TEST(ModelStore, FromMatrix) {
  ArcEnv env;
  Expression empty = Expression::from_matrix({}, 0, 3.0, env);
  EXPECT_EQ(empty.offset, 3.0);
  // A matrix without rows still makes the quadratic store present, only empty.
  ASSERT_TRUE(empty.quadratic.has_value());
  EXPECT_TRUE(empty.quadratic->adj().empty());

  const double m[] = {1,  2, 0,  //
                      -2, 0, 3,  //
                      0,  1, 5};
  // The diagonal becomes the linear part, and the two mirrored cells of a pair are added up: cells
  // (1,2) and (2,1) hold 3 and 1 and give 4. A zero on the diagonal, as for index 1, makes no
  // linear entry.
  Expression e = Expression::from_matrix(m, 3, std::nullopt, env);
  EXPECT_EQ(e.offset, 0.0);
  EXPECT_EQ(lin(e), (std::vector<OneVarTerm>{{0, 1.0}, {2, 5.0}}));
  EXPECT_EQ(e.get_quadratic(0, 1), 0.0);  // 2 + -2 cancels, no entry
  EXPECT_EQ(e.quadratic->num_entries(), 1u);
  EXPECT_EQ(e.get_quadratic(2, 1), 4.0);

  // Size 4 needs sixteen values and the array has nine, so the call is refused with an error.
  Error short_list = catch_error([&] { Expression::from_matrix(m, 4, std::nullopt, env); });
  EXPECT_EQ(short_list.kind(), ErrorKind::IndexOutOfBounds);
}

TEST(ModelHigherOrder, KeysAndLookups) {
  // Keys are sorted as numbers and not as text, which would put 10 and 100 before 9. Repeated
  // indices stay, because they stand for powers.
  EXPECT_EQ(HigherOrder::make_key(Idx{10, 9, 100}), (Idx{9, 10, 100}));
  EXPECT_EQ(HigherOrder::key_text(Idx{9, 10, 100}), "9-10-100");
  EXPECT_EQ(HigherOrder::key_text(HigherOrder::make_key(Idx{2, 2, 1})), "1-2-2");
  // The largest 32-bit index is accepted. One more is refused below, along with empty parts,
  // letters and a sign.
  EXPECT_EQ(HigherOrder::key_indices("4294967295"), (Idx{4294967295u}));
  EXPECT_EQ(HigherOrder::key_indices("1-4-7"), (Idx{1, 4, 7}));
  for (const char* bad : {"", "4294967296", "1--2", "1-x", "-1"}) {
    EXPECT_THROW(HigherOrder::key_indices(bad), InternalFault) << bad;
  }

  HigherOrder h;
  h.add(Idx{3, 1, 2}, 1.5);
  h.add(Idx{1, 2, 3}, 1.0);
  // Unlike the linear and quadratic stores, this one creates an entry for a zero bias, which is
  // why the size is 2.
  h.add(Idx{4, 5, 6}, 0.0);
  EXPECT_EQ(h.size(), 2u);
  EXPECT_EQ(h.get(Idx{2, 3, 1}), 2.5);
  EXPECT_EQ(h.get(Idx{4, 6, 5}), 0.0);
  EXPECT_EQ(h.get(Idx{7, 8, 9}), 0.0);
  // A product of no variables has no key, so it is refused, and the store must keep its size.
  Error empty = catch_error([&] { h.add(Idx{}, 1.0); });
  EXPECT_EQ(empty.kind(), ErrorKind::IndexOutOfBounds);
  EXPECT_EQ(h.size(), 2u);
}

TEST(ModelHigherOrder, OrderIsInsertionOrderThroughCopiesScaleAndNegation) {
  HigherOrder h;
  // Enough entries to force several rehashes.
  for (std::uint32_t i = 300; i > 0; --i) h.add(Idx{i, i + 1, i + 2}, static_cast<double>(i));
  HigherOrder copy = h;
  copy.scale(2.0);
  copy.negate();
  ASSERT_EQ(copy.size(), 300u);
  for (std::size_t k = 0; k < 300; ++k) {
    auto i = static_cast<std::uint32_t>(300 - k);
    EXPECT_EQ(copy.entries()[k].key, (Idx{i, i + 1, i + 2}));
    EXPECT_EQ(copy.entries()[k].bias, -2.0 * i);
    // The lookup goes through the copy's own index with a shuffled key, after scaling and
    // negation.
    EXPECT_EQ(copy.get(Idx{i + 2, i, i + 1}), -2.0 * i);
  }
}

TEST(ModelHigherOrder, ScaleNegateEqAndKeyLength) {
  HigherOrder h;
  h.add(Idx{1, 2, 3}, 0.0);
  h.add(Idx{4, 5, 6, 7}, 1.0);
  EXPECT_EQ(h.max_key_length(), 4u);
  HigherOrder neg = h;
  neg.negate();
  // Negating the zero entry must give -0.0 and not drop it, which only the sign bit can show.
  EXPECT_TRUE(std::signbit(neg.entries()[0].bias));
  EXPECT_EQ(neg.size(), 2u);
  HigherOrder doubled = h;
  doubled.scale(2.0);
  EXPECT_EQ(doubled.size(), 2u);
  EXPECT_EQ(doubled.get(Idx{4, 5, 6, 7}), 2.0);
  for (double zero : {0.0, -0.0}) {
    HigherOrder cleared = h;
    // A factor of zero, with either sign, empties the store and does not leave zero entries. The
    // add that follows shows that the emptied store can still be used.
    cleared.scale(zero);
    EXPECT_TRUE(cleared.empty());
    cleared.add(Idx{1, 1, 1}, 1.0);
    EXPECT_EQ(cleared.get(Idx{1, 1, 1}), 1.0);
  }
  HigherOrder zero_only;
  zero_only.add(Idx{1, 2, 3}, 0.0);
  // A zero entry counts as equal to a missing one, checked from both sides because the two
  // operands hold different keys.
  EXPECT_TRUE(HigherOrder::eq(zero_only, HigherOrder{}));
  EXPECT_TRUE(HigherOrder::eq(HigherOrder{}, zero_only));
  EXPECT_FALSE(HigherOrder::eq(h, doubled));
  HigherOrder nan;
  nan.add(Idx{1, 2, 3}, kNaN);
  EXPECT_FALSE(HigherOrder::eq(nan, nan));
  HigherOrder keys;
  keys.add(Idx{0, 0, 1}, 1.0);
  keys.add(Idx{2, 3, 4}, 1.0);
  EXPECT_EQ(keys.max_key_length(), 3u);
}

TEST(ModelProducts, ReducedByVariableType) {
  Vars v;
  // (x + y)^2 = x + y + 2xy for Binary variables.
  Expression xy = ops::var_add_var(v.x, v.y);
  // A Binary variable is 0 or 1, so x·x is x: the squares fall into the linear part and the two
  // mixed products add up to 2.
  Expression sq = xy.mul_ref(xy);
  EXPECT_EQ(lin(sq), (std::vector<OneVarTerm>{{0, 1.0}, {1, 1.0}}));
  EXPECT_EQ(sq.get_quadratic(1, 0), 2.0);
  EXPECT_EQ(sq.offset, 0.0);
  // (s + t)^2 = 2 + 2st for Spin variables.
  Expression st = ops::var_add_var(v.s, v.t);
  // A Spin variable is −1 or 1, so s·s and t·t are each 1 and add up to the offset 2.
  Expression sq2 = st.pow(2);
  EXPECT_EQ(sq2.offset, 2.0);
  EXPECT_TRUE(lin(sq2).empty());
  EXPECT_EQ(sq2.get_quadratic(3, 4), 2.0);

  Expression aa = ops::var_mul_var(v.a, v.a);
  // Integer variables have no such rule, so a square stays a quadratic entry of the variable with
  // itself.
  EXPECT_EQ(aa.get_quadratic(6, 6), 1.0);
  Expression aba = prod({v.a, v.b, v.a});
  EXPECT_EQ(aba.higher_order->entries().at(0).key, (Idx{6, 6, 7}));
  EXPECT_EQ(aba.degree(), 3u);

  Expression st_s = prod({v.s, v.t, v.s});
  EXPECT_EQ(lin(st_s), (std::vector<OneVarTerm>{{4, 1.0}}));
  Expression stu = prod({v.s, v.t, v.u});
  // s·t·u·s is t·u: the repeated spin cancels, the product drops from degree three to two, and the
  // higher-order store must be absent and not empty.
  Expression stu_s = stu.mul_var(v.s);
  EXPECT_EQ(stu_s.get_quadratic(4, 5), 1.0);
  EXPECT_FALSE(stu_s.has_higher_order());

  // x·~x, (x·y)·~x and (x·y)·(~x·z) all vanish; ~x·~x is ~x; (~x·y)·~x is ~x·y.
  for (const Expression& zero : {ops::var_mul_var(v.x, v.nx), prod({v.x, v.y}).mul_var(v.nx),
                                 prod({v.x, v.y}).mul_ref(prod({v.nx, v.z}))}) {
    // A variable and its complement are never both 1, so their product is dropped wherever the two
    // meet: as single factors, through a longer key or between two longer products.
    EXPECT_EQ(zero.offset, 0.0);
    EXPECT_TRUE(zero.terms().empty());
    EXPECT_FALSE(zero.higher_order.has_value());
  }
  EXPECT_EQ(lin(ops::var_mul_var(v.nx, v.nx)), (std::vector<OneVarTerm>{{9, 1.0}}));
  Expression ny = prod({v.nx, v.y});
  EXPECT_EQ(ny.mul_var(v.nx).get_quadratic(1, 9), 1.0);

  Expression xyz = prod({v.x, v.y, v.z});
  xyz.mul_assign_scalar(3.0);
  Expression xyz2 = xyz.mul_ref(xyz);
  // Each of the three squares collapses, so 3xyz times itself is 9xyz under the same key and not a
  // key of six indices.
  EXPECT_EQ(xyz2.get_higher_order(Idx{2, 1, 0}), 9.0);
  EXPECT_EQ(xyz2.higher_order->size(), 1u);

  Expression spin3 = prod({v.s, v.t, v.u});
  Expression binary3 = prod({v.x, v.y, v.z});
  Expression six = binary3.mul_ref(spin3);
  EXPECT_EQ(six.get_higher_order(Idx{0, 1, 2, 3, 4, 5}), 1.0);
}

TEST(ModelProducts, LongProductsReduceAsShortOnes) {
  // Past a few variables the product finds repeats through an index: the same reductions.
  Vars v;
  Expression e = var(v.x);
  Idx want = {0};
  for (int k = 0; k < 20; ++k) {
    // The new variables get indices 10 to 29, behind those of Vars, which is why the repeated 6
    // belongs near the front of the expected key.
    VarRef p = v.env.add_variable("p" + std::to_string(k), Vtype::Real, BoundSpec::absent());
    e.mul_assign_var(p);
    want.push_back(p.index());
  }
  for (const VarRef* f : {&v.x, &v.s, &v.a, &v.s, &v.a, &v.x}) e.mul_assign_var(*f);
  want.insert(want.begin() + 1, {6, 6});  // x once, s twice is 1, a twice
  ASSERT_TRUE(e.higher_order.has_value());
  ASSERT_EQ(e.higher_order->size(), 1u);
  EXPECT_EQ(e.higher_order->entries().at(0).key, want);
  EXPECT_EQ(e.higher_order->entries().at(0).bias, 1.0);
  // ~x against the x deep in the key empties the product.
  e.mul_assign_var(v.nx);
  EXPECT_TRUE(e.terms().empty());
  EXPECT_EQ(e.offset, 0.0);
}

TEST(ModelProducts, ZeroProductsAndEmptyFactors) {
  Vars v;
  // Every higher-order product vanishes: the result has no higher-order store.
  Expression xyz = prod({v.x, v.y, v.z});
  Expression gone = xyz.mul_var(v.nx);
  EXPECT_FALSE(gone.higher_order.has_value());
  // Multiplying by an empty expression leaves no terms and both stores absent.
  Expression e = xyz.add_ref(prod({v.a, v.b})).add_scalar(4.0);
  Expression zero = e.mul_ref(Expression(v.env));
  EXPECT_EQ(zero.offset, 0.0);
  EXPECT_TRUE(zero.linear.empty());
  EXPECT_FALSE(zero.quadratic.has_value());
  EXPECT_FALSE(zero.higher_order.has_value());
}

TEST(ModelProducts, ProductListsFoldToTheProduct) {
  Vars v;
  // Both factors have an offset and a term of each degree, so each of the four product lists has
  // work to do and the stores read through `*` below are present.
  Expression e = prod({v.x, v.y, v.a}).add_ref(ops::var_mul_var(v.a, v.r)).add_scalar(2.0);
  e.add_assign_var(v.s);
  Expression f = prod({v.b, v.s, v.t}).add_ref(ops::var_mul_var(v.x, v.b)).add_scalar(-1.0);
  f.add_assign_var(v.x);
  Expression folded(v.env);
  // The second factor is split into its offset, linear, quadratic and higher-order parts. The
  // products of e with each part, folded in this order, must add up to the full product.
  folded.add_term_products(e.products_with_scalar(f.offset));
  folded.add_term_products(e.products_with_linear(f));
  folded.add_term_products(e.products_with_quadratic(*f.quadratic));
  folded.add_term_products(e.products_with_higher_order(*f.higher_order));
  EXPECT_THAT(folded, EqualsExpression(e.mul_ref(f)));
  // The product of the two cubic terms: x, y, a and b, s, t share no variable, so nothing reduces
  // and the key has all six indices.
  EXPECT_EQ(folded.get_higher_order(Idx{0, 1, 3, 4, 6, 7}), 1.0);
}

TEST(ModelProducts, RemovedVariableFailsAndLeavesReceiver) {
  Vars v;
  VarRef gone = v.env.add_variable("g", Vtype::Real, BoundSpec::absent());
  // The expression stores only the index of the variable, so it does not notice the removal. A
  // product must look up each variable's type, and fails there.
  Expression e = ops::var_add_var(v.a, gone);
  v.env.remove_variable(gone);
  Expression before = e;
  Error err = catch_error([&] { e.mul_assign(e); });
  EXPECT_EQ(err.kind(), ErrorKind::VariableNotExisting);
  EXPECT_EQ(err.message(), std::to_string(gone.index()));
  EXPECT_EQ(lin(e), lin(before));
  // The factor itself still exists; the failure comes from the removed variable inside the
  // receiver.
  EXPECT_THROW(e.mul_assign_var(v.a), Error);
  EXPECT_EQ(lin(e), lin(before));
}

TEST(ModelArithmetic, EnvironmentAndExistenceChecks) {
  Vars v;
  Vars w;  // same contents, other id
  Expression e = var(v.x);
  Expression f = var(w.x);
  Expression before = e;
  // The unary plus turns each lambda into a plain function pointer, so the list has one element
  // type that `auto` can deduce.
  for (auto op : {+[](Expression&a, const Expression&b) { a.add_assign(b); },
                  +[](Expression&a, const Expression&b) { a.subtract_assign(b); },
                  +[](Expression&a, const Expression&b) { a.mul_assign(b); }}) {
    Error err = catch_error([&] { op(e, f); });
    EXPECT_EQ(err.kind(), ErrorKind::DifferentEnvironments);
    EXPECT_EQ(err.display(), "different environments encountered");
    EXPECT_EQ(lin(e), lin(before));
  }
  // Arithmetic requires the same environment, while VarRef::is_equal would accept two with equal
  // contents.
  EXPECT_THROW(e.add_assign_var(w.y), Error);
  EXPECT_THROW(ops::var_add_var(v.x, w.x), Error);
  EXPECT_THROW(ops::var_mul_var(v.x, w.x), Error);

  VarRef k = v.env.add_variable("k", Vtype::Real, BoundSpec::absent());
  v.env.remove_variable(k);
  // Being in the right environment is not enough: the index must still be registered, and a
  // refused operation must leave the receiver unchanged.
  Error missing = catch_error([&] { e.add_assign_var(k); });
  EXPECT_EQ(missing.display(), "variable does not exist: " + std::to_string(k.index()));
  EXPECT_THROW(ops::var_neg(k), Error);
  EXPECT_THROW(ops::var_add_scalar(k, 1.0), Error);
  EXPECT_EQ(lin(e), lin(before));
}

TEST(ModelArithmetic, AddAssignStoreStates) {
  Vars v;
  // An operand's zero quadratic entry is copied into an absent store, skipped otherwise.
  Expression zq = ops::var_mul_var(v.x, v.y).subtract_ref(ops::var_mul_var(v.x, v.y));
  Expression target = var(v.z);
  target.add_assign(zq);
  ASSERT_TRUE(target.quadratic.has_value());
  EXPECT_EQ(target.quadratic->num_entries(), 1u);
  Expression with_q = ops::var_mul_var(v.a, v.b);
  with_q.add_assign(zq);
  EXPECT_EQ(with_q.quadratic->num_entries(), 1u);

  // An operand's zero higher-order entry creates its key in a present store.
  Expression zh = prod({v.x, v.y, v.z}).subtract_ref(prod({v.x, v.y, v.z}));
  Expression ho = prod({v.a, v.b, v.r});
  ho.add_assign(zh);
  EXPECT_EQ(ho.higher_order->size(), 2u);

  // Self addition doubles.
  Expression self = ops::var_add_var(v.x, v.y).add_ref(ops::var_mul_var(v.a, v.b));
  // The operand is the receiver itself, so the operation reads the stores it is writing to. The
  // same holds for the product and the difference below.
  self.add_assign(self);
  EXPECT_EQ(self.linear.get(0), 2.0);
  EXPECT_EQ(self.get_quadratic(6, 7), 2.0);
  // The copy is taken first because mul_assign overwrites the factor it reads.
  Expression copy = self;
  self.mul_assign(self);
  EXPECT_THAT(self, EqualsExpression(copy.mul_ref(copy)));
  self.subtract_assign(self);
  EXPECT_TRUE(self.terms().empty());

  // A big target and a small operand take the entry-by-entry path; a big operand merges.
  Expression big(v.env);
  Expression big_q(v.env);
  for (std::uint32_t i = 0; i < 9; ++i) big.linear.add(i, 1.0);
  // The store is optional and must be created before entries can be added. The loop then fills 45
  // pairs, squares included.
  big_q.quadratic.emplace();
  for (std::uint32_t i = 0; i < 9; ++i) {
    for (std::uint32_t j = i; j < 9; ++j) big_q.quadratic->add_entry(i, j, 1.0);
  }
  Expression small = ops::var_mul_var(v.x, v.r);
  small.add_assign_var(v.b);
  Expression a1 = big_q.add_ref(small);
  Expression a2 = small.add_ref(big_q);
  EXPECT_THAT(a1, EqualsExpression(a2));
  // Both operands hold the pair of x and r, which are indices 0 and 8, so 1 + 1 gives 2.
  EXPECT_EQ(a1.get_quadratic(0, 8), 2.0);
  EXPECT_EQ(a1.linear.get(7), 1.0);
}

// Whichever path add_assign takes (entry by entry or merge, chosen by the receiver's store),
// every sum is rounded as the adds one by one in call order would, zero sums kept.
TEST(ModelArithmetic, AddAssignSumsAsOneByOneWhateverTheReceiverHolds) {
  Vars v;
  using Terms = std::vector<OneVarTerm>;
  struct Case {
    const char* what;
    std::size_t spare;  // adds made and cleared first: capacity without entries
    Terms receiver;
    Terms operand;  // ascending, as an expression holds them
  };
  // Index 5 shows the order of the sums: (1e16 − 1e16) + 0.1 is 0.1, whereas −1e16 + 0.1 rounds
  // back to −1e16, and adding 1e16 would then give 0.
  const Terms pending = {{7, 1.0}, {5, 1e16}, {2, 0.5}, {9, 3.0}, {5, -1e16}, {0, 2.0},
                         {3, 1.0}, {8, 1.0},  {1, 1.0}, {6, 1.0}, {4, 1.0},   {2, 0.25}};
  // Index 3 sums to 1 − 1 = 0 in the buffered cases, and that entry must be kept.
  const Terms operand = {{3, -1.0}, {5, 0.1}, {9, 0.5}};
  const std::vector<Case> cases = {
      {"empty receiver", 0, {}, operand},
      {"spare capacity, few entries", 200, {{5, 1e16}, {1, 1.0}, {5, -1e16}}, operand},
      {"buffered out-of-order adds", 0, pending, operand},
      {"buffered adds, spare capacity", 300, pending, operand},
      {"small receiver, big operand",
       0,
       {{5, 1e16}, {5, -1e16}},
       {{0, 1.0}, {1, 1.0}, {2, 1.0}, {3, 1.0}, {4, 1.0}, {5, 0.1}, {6, 1.0}, {7, 1.0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Expression e(v.env);
    // Indices 9 down to 0 are added again and again, so the cleared store differs from a new one
    // only in its capacity.
    for (std::size_t k = 0; k < c.spare; ++k)
      e.linear.add(static_cast<std::uint32_t>(9 - k % 10), 1.0);
    e.linear.clear();
    // The reference gets the receiver's terms and then the operand's, one add at a time.
    Linear expected;
    for (const OneVarTerm& t : c.receiver) {
      e.linear.add(t.idx, t.bias);
      expected.add(t.idx, t.bias);
    }
    Expression other(v.env);
    for (const OneVarTerm& t : c.operand) {
      other.linear.add(t.idx, t.bias);
      expected.add(t.idx, t.bias);
    }
    e.add_assign(other);
    EXPECT_EQ(e.linear.biases(), expected.biases());
  }
}

TEST(ModelArithmetic, ScalarNegationAndPowers) {
  Vars v;
  Expression e = prod({v.x, v.y, v.z}).add_ref(ops::var_mul_var(v.a, v.b));
  e.add_assign_var(v.r);
  e.add_assign_scalar(2.0);
  Expression zero = e.mul_scalar(0.0);
  EXPECT_EQ(zero.offset, 0.0);
  EXPECT_TRUE(zero.linear.empty());
  // Multiplying by zero empties the stores that are present but does not make them absent. An
  // absent store stays absent, as the next expression shows.
  ASSERT_TRUE(zero.quadratic && zero.higher_order);
  EXPECT_TRUE(zero.quadratic->adj().empty());
  EXPECT_TRUE(zero.higher_order->empty());
  Expression absent = var(v.x).mul_scalar(0.0);
  EXPECT_FALSE(absent.quadratic.has_value());
  Expression tripled = e.mul_scalar(3.0);
  EXPECT_EQ(tripled.offset, 6.0);
  EXPECT_EQ(tripled.get_higher_order(Idx{0, 1, 2}), 3.0);

  Expression zeros = ops::var_sub_var(v.x, v.x);
  // Subtraction keeps the entry with a zero sum. Negating it must flip the sign of that zero and
  // not skip it.
  EXPECT_EQ(lin(zeros), (std::vector<OneVarTerm>{{0, 0.0}}));
  Expression negz = zeros.neg();
  ASSERT_EQ(negz.linear.size(), 1u);
  EXPECT_TRUE(std::signbit(negz.linear.biases()[0].bias));

  // The power zero is one for any base, even for an empty expression.
  Expression one = Expression(v.env).pow(0);
  EXPECT_EQ(one.offset, 1.0);
  EXPECT_THAT(e.pow(0), EqualsExpression(one));
  EXPECT_THAT(e.pow(1), EqualsExpression(e));

  // Powers of a single variable follow its type: Binary stays x, Spin alternates between 1 and s,
  // and Integer repeats its index in the key.
  EXPECT_EQ(lin(ops::var_pow(v.x, 5)), (std::vector<OneVarTerm>{{0, 1.0}}));
  EXPECT_EQ(ops::var_pow(v.s, 4).offset, 1.0);
  EXPECT_TRUE(ops::var_pow(v.s, 4).linear.empty());
  EXPECT_EQ(lin(ops::var_pow(v.s, 3)), (std::vector<OneVarTerm>{{3, 1.0}}));
  EXPECT_EQ(ops::var_pow(v.a, 2).get_quadratic(6, 6), 1.0);
  EXPECT_EQ(ops::var_pow(v.a, 4).get_higher_order(Idx{6, 6, 6, 6}), 1.0);
  EXPECT_EQ(ops::var_pow(v.r, 0).offset, 1.0);
  EXPECT_THAT(ops::var_mul_scalar(v.a, 3.0),
              EqualsExpression(ops::var_mul_scalar(v.a, static_cast<double>(3u))));
}

// The hook is a plain function pointer and can capture nothing, so its count has to live in a
// global.
int g_asks = 0;
bool stop_at_third_ask() { return ++g_asks == 3; }

TEST(ModelArithmetic, LongPowersAskToBeInterrupted) {
  // The host's hook is asked once per factor; a request to stop ends the power and leaves the
  // receiver as it was. Without a hook the result is the plain product.
  Vars v;
  Expression e = var(v.a).add_scalar(1.0);
  const Expression cube = e.mul_ref(e).mul_ref(e);
  vk::set_interrupt_hook(&stop_at_third_ask);
  // This power runs with the hook installed but outside a job, so it must finish and leave the
  // count at zero.
  EXPECT_THAT(e.pow(3), EqualsExpression(cube));
  // Asked for a job only: the power outside one asks nothing.
  EXPECT_THROW(vk::as_job([&] { e.pow_assign(std::uint64_t{1} << 62); }), vk::Interrupted);
  EXPECT_EQ(g_asks, 3);
  // The hook stays installed until it is replaced, so it must be cleared before later tests run.
  vk::set_interrupt_hook(nullptr);
  EXPECT_THAT(e, EqualsExpression(var(v.a).add_scalar(1.0)));
  EXPECT_THAT(e.pow(3), EqualsExpression(cube));
}

// The same stores, entries, order and bits (EqualsExpression compares values).
bool same_bits_as(const Expression& a, const Expression& b) {
  const auto bits = [](double x) { return std::bit_cast<std::uint64_t>(x); };
  const auto same_list = [&](const auto& p, const auto& q) {
    // This form of std::equal takes both ends, so lists of different lengths are unequal and
    // nothing is read past the shorter one.
    return std::equal(p.begin(), p.end(), q.begin(), q.end(), [&](const auto& l, const auto& r) {
      return l.idx == r.idx && bits(l.bias) == bits(r.bias);
    });
  };
  if (bits(a.offset) != bits(b.offset) || !same_list(a.linear.biases(), b.linear.biases())) {
    return false;
  }
  // A store that is present but empty counts as different from an absent one.
  if (a.quadratic.has_value() != b.quadratic.has_value()) return false;
  if (a.quadratic) {
    const auto& qa = a.quadratic->adj();
    const auto& qb = b.quadratic->adj();
    if (!std::equal(qa.begin(), qa.end(), qb.begin(), qb.end(), [&](const auto& l, const auto& r) {
          return l.idx == r.idx && same_list(l.neighborhood.terms, r.neighborhood.terms);
        })) {
      return false;
    }
  }
  if (a.higher_order.has_value() != b.higher_order.has_value()) return false;
  // Both sides have been found to agree on presence, so no store here means none in `b` either.
  if (!a.higher_order) return true;
  const auto& ha = a.higher_order->entries();
  const auto& hb = b.higher_order->entries();
  return std::equal(ha.begin(), ha.end(), hb.begin(), hb.end(), [&](const auto& l, const auto& r) {
    return l.key == r.key && bits(l.bias) == bits(r.bias);
  });
}

TEST(ModelArithmetic, PowersAreTheRepeatedProductBitForBit) {
  // A power is the base multiplied in n - 1 times, rounding and order of entries included,
  // also where the powers repeat (to infinities, to zeros, in a period) and the rest is
  // skipped, and where they never repeat.
  Vars v;
  const Expression xs = var(v.x).add_var(v.y).add_var(v.nx).add_scalar(0.1);
  const Expression spins = var(v.s).mul_scalar(0.75).add_var(v.t).add_ref(prod({v.s, v.u}));
  // The exponents sit around the points where powers settle. (x + 1)^n has 2^n − 1 as the bias of
  // x, which first overflows to infinity at n = 1024. (x − 1)^n alternates between x − 1 and 1 −
  // x, a period of two.
  const std::vector<std::pair<Expression, std::vector<std::uint64_t>>> cases = {
      {var(v.x).add_scalar(1.0), {2, 3, 64, 1023, 1024, 1100, 5001}},
      {var(v.x).add_scalar(-1.0), {2, 3, 4, 1001}},
      {var(v.s).subtract_scalar(0.5), {2, 3, 1000, 2999}},
      {var(v.x).mul_scalar(0.5).add_scalar(0.25), {2, 1500, 1501}},
      {var(v.x).mul_scalar(3.0), {2, 700, 701}},
      {xs, {2, 3, 7, 3000}},
      {spins, {2, 5, 2000}},
      {var(v.x).add_scalar(1.0000001), {3000}},
      {var(v.a).add_var(v.x).add_scalar(0.3), {2, 3, 20}},
      {prod({v.x, v.y, v.z}).add_var(v.s).add_scalar(-0.0), {2, 3, 900}},
  };
  for (const auto& [base, exponents] : cases) {
    for (const std::uint64_t n : exponents) {
      Expression repeated = base;
      // The loop starts at 1 because `repeated` already is the first power, so n takes n − 1
      // products.
      for (std::uint64_t k = 1; k < n; ++k) repeated.mul_assign(base);
      EXPECT_TRUE(same_bits_as(base.pow(n), repeated)) << debug_or_error(base) << " ^ " << n;
    }
  }
}

TEST(ModelArithmetic, PowersPastTheProductBoundAreRefusedBeforeTheyRun) {
  Vars v;
  const std::string refused =
      "error during computation: a power is too large to multiply out: more than 1048576 "
      "variable mentions";
  // Terms that grow in degree cost their cube: refused within a few hundred factors.
  const Expression grows = var(v.a).add_var(v.x);
  EXPECT_EQ(error_text([&] { grows.pow(1000); }), refused);
  // The refusal has to come early here: running even a small part of 2^40 factors would never end.
  EXPECT_EQ(error_text([&] { grows.pow(std::uint64_t{1} << 40); }), refused);
  // A variable's power is one entry; past the bound in mentions it is refused at once.
  EXPECT_EQ(error_text([&] { ops::var_pow(v.r, (std::uint64_t{1} << 20) + 1); }), refused);
  const Expression high = ops::var_pow(v.a, 5000);
  ASSERT_TRUE(high.higher_order && !high.quadratic && high.linear.empty());
  // The whole power is one key that holds index 6 five thousand times.
  EXPECT_EQ(high.get_higher_order(Idx(5000, 6)), 1.0);
  Expression repeated = var(v.a);
  for (int k = 1; k < 5; ++k) repeated.mul_assign_var(v.a);
  EXPECT_TRUE(same_bits_as(ops::var_pow(v.a, 5), repeated));
  EXPECT_TRUE(same_bits_as(ops::var_pow(v.r, 2), ops::var_mul_var(v.r, v.r)));
  // The square is never refused: it is the product the caller could form.
  ArcEnv env;
  Expression wide(env);
  // The square of 1200 variables has 719400 pairs, which mention 1438800 variables and so exceed
  // the bound. It must still be computed, as a single product.
  for (std::uint32_t i = 0; i < 1200; ++i) {
    wide.linear.add(
        env.add_variable("w" + std::to_string(i), Vtype::Binary, BoundSpec::absent()).index(), 1.0);
  }
  EXPECT_EQ(error_text([&] { wide.pow(2); }), "ok");
  // A bounded power that repeats finishes whatever its exponent.
  const Expression inf = var(v.x).add_scalar(1.0).pow(std::uint64_t{1} << 62);
  EXPECT_EQ(inf.offset, 1.0);
  EXPECT_EQ(inf.linear.get(0), std::numeric_limits<double>::infinity());
}

// An expression of `owners` owners with `partners` partners each and a linear term per
// variable, biases with a sign to lose and a NaN: enough work for a job to ask several times.
Expression long_expression(const ArcEnv& env, std::uint32_t owners, std::uint32_t partners) {
  Expression e(env);
  // The linear terms use i as the variable's index, so the environment passed in must be empty.
  for (std::uint32_t i = 0; i < owners + partners; ++i) {
    env.add_variable("v" + std::to_string(i), Vtype::Binary, BoundSpec::absent());
    e.linear.add(i, 0.5 + i);
  }
  e.quadratic.emplace();
  for (std::uint32_t o = 0; o < owners; ++o) {
    // The partners of owner o are o + 1 to o + partners. They are larger than o, so each pair is
    // stored under that owner, and none goes past the variables added above.
    for (std::uint32_t p = 1; p <= partners; ++p) e.quadratic->add_entry(o, o + p, -0.25 * p);
  }
  // This pair already holds −0.25, so the NaN joins an existing entry and the number of entries
  // does not change.
  e.quadratic->add_entry(0, 1, kNaN);
  e.offset = 2.0;
  return e;
}

// Every entry with the bits of its bias: -0.0 and NaN's sign count.
std::vector<std::uint64_t> bits_of(const Expression& e) {
  // Comparing these lists works with a NaN inside, whereas comparing the doubles would make an
  // expression unequal to itself.
  std::vector<std::uint64_t> out{std::bit_cast<std::uint64_t>(e.offset)};
  for (const OneVarTerm& t : e.linear.biases()) {
    out.insert(out.end(), {t.idx, std::bit_cast<std::uint64_t>(t.bias)});
  }
  // The expression must have a quadratic store. Owner and partner are recorded too, so a moved
  // entry shows up as well as a changed bias.
  e.quadratic->for_each([&](std::uint32_t o, std::uint32_t p, double b) {
    out.insert(out.end(), {o, p, std::bit_cast<std::uint64_t>(b)});
  });
  return out;
}

int g_job_asks = 0;
// The first ask lets the work go on and the second stops it, so the stop comes in the middle and
// not before anything was done.
bool stop_at_second_ask() { return ++g_job_asks == 2; }

TEST(ModelArithmetic, LongStoresAnswerAStopInAJobAndKeepTheirReceiver) {
  // Copies, negation, scaled copies and merges of long stores count their work for the
  // thread's job: a stop inside one throws, and what changes in place is as it was before.
  // Outside a job they never ask.
  ArcEnv env;
  const Expression e = long_expression(env, 2000, 100);  // 200,000 entries
  Expression other = e;
  // Owners run from 0 to 1999, so 2050 is not among them, but both indices are below the 2100
  // variables that exist.
  other.quadratic->add_entry(2050, 2060, 1.0);  // an owner of its own: a new list of owners
  const std::vector<std::uint64_t> before = bits_of(e);
  vk::set_interrupt_hook(&stop_at_second_ask);
  const struct {
    const char* what;
    std::function<void(Expression&)> work;
  } cases[] = {
      {"copy", [](Expression& r) { Expression copy = r; }},
      {"negation", [](Expression& r) { r.negate(); }},
      {"scaled copy", [](Expression& r) { (void)r.mul_scalar(3.0); }},
      {"sum", [&](Expression& r) { r.add_assign(e); }},
      {"sum of a store with other owners", [&](Expression& r) { r.add_assign(other); }},
      {"difference", [&](Expression& r) { r.subtract_assign(e); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // This copy is made outside a job, so it runs to the end although the hook is installed. The
    // counter is set to zero only after it.
    Expression receiver = e;
    g_job_asks = 0;
    EXPECT_THROW(as_job([&] { c.work(receiver); }), Interrupted);
    EXPECT_EQ(g_job_asks, 2);
    EXPECT_TRUE(bits_of(receiver) == before);
    g_job_asks = 0;
    // The same work is done again outside a job: it must finish without a single ask.
    c.work(receiver);
    EXPECT_EQ(g_job_asks, 0);
  }
  vk::set_interrupt_hook(nullptr);
  // Done to the end, a negation is the copy's negated store and twice one is the store.
  Expression twice = e;
  twice.negate();
  EXPECT_TRUE(bits_of(twice) == bits_of(e.neg()));
  // Negating twice must bring back each sign bit, those of the zeros and of the NaN included.
  twice.negate();
  EXPECT_TRUE(bits_of(twice) == before);
  Expression scaled = e;
  scaled.mul_assign_scalar(3.0);
  EXPECT_TRUE(bits_of(e.mul_scalar(3.0)) == bits_of(scaled));
}

TEST(ModelArithmetic, VariableForms) {
  Vars v;
  Expression xx = ops::var_add_var(v.x, v.x);
  // Adding a variable to itself must give one entry with bias 2 and not two entries.
  EXPECT_EQ(lin(xx), (std::vector<OneVarTerm>{{0, 2.0}}));
  Expression sub = ops::var_sub_scalar(v.a, 3.0);
  EXPECT_EQ(sub.offset, -3.0);
  // a − (b + 1): subtracting flips the offset of the operand as well as its terms.
  Expression rsub = ops::var_sub_expr(v.a, ops::var_add_scalar(v.b, 1.0));
  EXPECT_EQ(rsub.offset, -1.0);
  EXPECT_EQ(lin(rsub), (std::vector<OneVarTerm>{{6, 1.0}, {7, -1.0}}));
  EXPECT_EQ(lin(ops::var_neg(v.r)), (std::vector<OneVarTerm>{{8, -1.0}}));
  // Scaling a variable by zero leaves no entry, unlike x − x, which keeps one with a zero bias.
  EXPECT_TRUE(ops::var_mul_scalar(v.r, 0.0).linear.empty());
}

TEST(ModelArithmetic, Complement) {
  ArcEnv env;
  VarRef x = env.add_variable("x", Vtype::Binary, BoundSpec::absent());
  VarRef nx = ops::var_invert(x);
  EXPECT_EQ(nx.name(), "~x");
  // The complement is created once and then found again through the link. The complement of the
  // complement is the original variable, so the environment ends up with two variables and not
  // four.
  EXPECT_EQ(ops::var_invert(x).index(), nx.index());
  EXPECT_EQ(ops::var_invert(nx).index(), x.index());
  EXPECT_EQ(env.num_variables(), 2u);
  for (Vtype t : {Vtype::Spin, Vtype::Integer, Vtype::Real}) {
    VarRef q = env.add_variable("q" + std::to_string(int(t)), t, BoundSpec::absent());
    Error e = catch_error([&] { ops::var_invert(q); });
    // The operation on variables has its own error kind here, where Environment::invert reports
    // InvalidInversion for a type that cannot be inverted.
    EXPECT_EQ(e.kind(), ErrorKind::UnsupportedOperation);
    EXPECT_EQ(e.display(), "the operation 'not' is not supported");
  }
  // An InvertedBinary variable without its link (a decoder could build one) is an error.
  Environment raw = Environment::with_id(Environment::draw_id());
  // VariableEntry::make sets no inverse index, so the entry has the inverted type but nothing to
  // lead back to.
  raw.insert_entry(0, VariableEntry::make("~y", Vtype::InvertedBinary, BoundSpec::absent()));
  raw.insert_name("~y", 0);
  ArcEnv loose = ArcEnv::from_environment(std::move(raw));
  Error e = catch_error([&] { ops::var_invert(VarRef(loose, 0)); });
  EXPECT_EQ(e.kind(), ErrorKind::InvalidInversion);
}

TEST(ModelStore, DebugForms) {
  // The switch to an exponent lies between 1e15 and 1e16 at the upper end and between 0.0001 and
  // 1.5e-5 at the lower end. Whole numbers written without an exponent get ".0", and the sign of a
  // zero is kept.
  const std::pair<double, const char*> floats[] = {
      {1.0, "1.0"},
      {-0.0, "-0.0"},
      {0.5, "0.5"},
      {1e16, "1e16"},
      {1e15, "1000000000000000.0"},
      {1.5e-5, "1.5e-5"},
      {0.0001, "0.0001"},
      {kNaN, "NaN"},
      {-std::numeric_limits<double>::infinity(), "-inf"},
  };
  for (const auto& [v, text] : floats) EXPECT_EQ(debug_float(v), text);
  ArcEnv env;
  VarRef a = env.add_variable("a", Vtype::Real, BoundSpec::absent());
  VarRef b = env.add_variable("b", Vtype::Real, BoundSpec::absent());
  // The expression is a·b + a^3 + 2 + b, so each store has exactly one entry. The cube shows as
  // the key "0-0-0", since a has index 0.
  Expression e = ops::var_mul_var(a, b).add_ref(ops::var_pow(a, 3)).add_scalar(2);
  e.add_assign_var(b);
  EXPECT_EQ(debug_text(e),
            "Expression { envidx: " + std::to_string(env.id()) +
                ", offset: 2.0, linear: Linear { biases: [OneVarTerm { idx: 1, bias: 1.0 }] }, "
                "quadratic: Some(Quadratic { adj: [TwoVarTerm { idx: 0, neighborhood: "
                "Neighborhood([OneVarTerm { idx: 1, bias: 1.0 }]) }] }), higher_order: "
                "Some(HigherOrder { entries: {\"0-0-0\": 1.0} }), num_vars: 2 }");
  // The environment still holds two variables while num_vars is 0, so that field counts the
  // variables used by the expression. Absent stores print as None.
  EXPECT_EQ(debug_text(Expression(env)),
            "Expression { envidx: " + std::to_string(env.id()) +
                ", offset: 0.0, linear: Linear { biases: [] }, quadratic: None, higher_order: "
                "None, num_vars: 0 }");
}

}  // namespace
}  // namespace vk
