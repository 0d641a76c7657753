#include <gtest/gtest.h>

#include <sys/resource.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "model/expression.h"
#include "util/shared_heap.h"

#if defined(__SANITIZE_ADDRESS__)
#define VK_PARTNER_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VK_PARTNER_TEST_ASAN 1
#endif
#endif

namespace vk {
namespace {

using Terms = std::vector<OneVarTerm>;

// Three lists laid out one after another in one block.
struct Three {
  PartnerList a, b, c;
  Three() {
    PartnerLayout layout(6);
    for (const OneVarTerm& t : Terms{{1, 1.0}, {2, 2.0}}) layout.push_back(t);
    a = layout.close();
    for (const OneVarTerm& t : Terms{{5, 5.0}, {6, 6.0}}) layout.push_back(t);
    b = layout.close();
    for (const OneVarTerm& t : Terms{{7, 7.0}, {8, 8.0}}) layout.push_back(t);
    c = layout.close();
  }
};

TEST(PartnerList, ChangesToASliceLeaveItsNeighboursAsTheyWere) {
  struct Case {
    std::string name;
    std::function<void(PartnerList&)> change;
    Terms expected;
    bool stays_shared;
  };
  const std::vector<Case> cases = {
      {"push_back",
       [](PartnerList& l) {
         l.push_back({9, 9.0});
       },
       {{5, 5.0}, {6, 6.0}, {9, 9.0}},
       false},
      {"push_back of its own entry",
       [](PartnerList& l) { l.push_back(l.front()); },
       {{5, 5.0}, {6, 6.0}, {5, 5.0}},
       false},
      {"insert in front",
       [](PartnerList& l) {
         l.insert(l.begin(), {3, 3.0});
       },
       {{3, 3.0}, {5, 5.0}, {6, 6.0}},
       false},
      {"insert in the middle",
       [](PartnerList& l) {
         l.insert(l.begin() + 1, {4, 4.0});
       },
       {{5, 5.0}, {4, 4.0}, {6, 6.0}},
       false},
      {"reserve", [](PartnerList& l) { l.reserve(10); }, {{5, 5.0}, {6, 6.0}}, false},
      {"resize larger", [](PartnerList& l) { l.resize(3); }, {{5, 5.0}, {6, 6.0}, {0, 0.0}}, false},
      {"reserve within", [](PartnerList& l) { l.reserve(2); }, {{5, 5.0}, {6, 6.0}}, true},
      {"erase", [](PartnerList& l) { l.erase(l.begin()); }, {{6, 6.0}}, true},
      {"erase then push_back twice",
       [](PartnerList& l) {
         l.erase(l.begin());
         l.push_back({10, 10.0});
         l.push_back({11, 11.0});
       },
       {{6, 6.0}, {10, 10.0}, {11, 11.0}},
       false},
      {"clear then push_back",
       [](PartnerList& l) {
         l.clear();
         l.push_back({12, 12.0});
       },
       {{12, 12.0}},
       true},
      {"resize smaller", [](PartnerList& l) { l.resize(1); }, {{5, 5.0}}, true},
      {"assigned a longer list",
       [](PartnerList& l) {
         l = PartnerList{{1, 1.0}, {2, 2.0}, {3, 3.0}};
       },
       {{1, 1.0}, {2, 2.0}, {3, 3.0}},
       false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Three t;
    k.change(t.b);
    EXPECT_EQ(t.b, k.expected);
    EXPECT_EQ(t.b.shared(), k.stays_shared);
    EXPECT_EQ(t.a, (Terms{{1, 1.0}, {2, 2.0}}));
    EXPECT_EQ(t.c, (Terms{{7, 7.0}, {8, 8.0}}));
    // The lists that stayed in the block can still grow past it.
    t.a.push_back({3, 3.0});
    t.c.insert(t.c.begin(), {0, 0.5});
    EXPECT_EQ(t.a, (Terms{{1, 1.0}, {2, 2.0}, {3, 3.0}}));
    EXPECT_EQ(t.c, (Terms{{0, 0.5}, {7, 7.0}, {8, 8.0}}));
    EXPECT_EQ(t.b, k.expected);
  }
}

TEST(PartnerList, CopiesAreIndependentAndMovesOutliveTheBlock) {
  PartnerList copy;
  PartnerList moved;
  {
    Three t;
    copy = t.b;
    moved = std::move(t.c);
    EXPECT_TRUE(t.c.empty());
    EXPECT_FALSE(copy.shared());
    EXPECT_EQ(copy.capacity(), 2u);
    copy[0].bias = -1.0;
    EXPECT_EQ(t.b, (Terms{{5, 5.0}, {6, 6.0}}));
    t.b[1].bias = -2.0;
    EXPECT_EQ(copy, (Terms{{5, -1.0}, {6, 6.0}}));
    PartnerList assigned{{1, 1.0}, {2, 2.0}, {3, 3.0}};
    assigned = t.a;
    EXPECT_EQ(assigned, t.a);
    assigned.push_back({4, 4.0});
    EXPECT_EQ(t.a, (Terms{{1, 1.0}, {2, 2.0}}));
  }
  // The block's other lists and its layout are gone: the moved slice still holds it.
  EXPECT_TRUE(moved.shared());
  EXPECT_EQ(moved, (Terms{{7, 7.0}, {8, 8.0}}));
  moved.push_back({9, 9.0});
  EXPECT_EQ(moved, (Terms{{7, 7.0}, {8, 8.0}, {9, 9.0}}));
}

TEST(PartnerList, EqualityIsElementwiseAsAVectorsIs) {
  Three t;
  PartnerList own{{5, 5.0}, {6, 6.0}};
  EXPECT_EQ(t.b, own);
  EXPECT_FALSE(t.a == own);
  EXPECT_FALSE(own == (PartnerList{{5, 5.0}}));
  EXPECT_EQ((PartnerList{{1, -0.0}}), (PartnerList{{1, 0.0}}));
  const PartnerList nan{{1, std::nan("")}};
  EXPECT_FALSE(nan == nan);
  EXPECT_EQ(PartnerList{}, Terms{});
}

TEST(PartnerList, AStoreCopySharesOneBlockThatOutlivesTheStore) {
  PartnerList kept;
  Quadratic assigned;
  {
    Quadratic q;
    for (std::uint32_t i = 10; i < 110; ++i) q.add_entry(i, i + 1, 1.0);
    q.add_entry(10, 12, 2.0);
    q.add_owner(200);
    q.add_entry(5, 0, 0.5);  // a new owner in front of many: buffered until the next read
    Quadratic copy(q);
    EXPECT_EQ(copy.num_entries(), 102u);
    EXPECT_EQ(copy.get(0, 5), 0.5);
    ASSERT_EQ(copy.adj().size(), q.adj().size());
    for (std::size_t i = 0; i < q.adj().size(); ++i) {
      EXPECT_EQ(copy.adj()[i].idx, q.adj()[i].idx);
      EXPECT_EQ(copy.adj()[i].neighborhood.terms, q.adj()[i].neighborhood.terms);
    }
    Quadratic folded(q);
    EXPECT_TRUE(folded.adj()[1].neighborhood.terms.shared());
    EXPECT_TRUE(folded.adj().back().neighborhood.terms.empty());
    // Changes to the copy stay there, whether they go into a slice or buffered.
    folded.add_entry(10, 60, 4.0);
    folded.add_entry(3, 1, 1.0);
    folded.add_entry(0, 5, 1.0);
    EXPECT_EQ(folded.get(10, 60), 4.0);
    EXPECT_EQ(folded.get(10, 12), 2.0);
    EXPECT_EQ(folded.get(1, 3), 1.0);
    EXPECT_EQ(folded.get(0, 5), 1.5);
    EXPECT_EQ(q.get(10, 60), 0.0);
    EXPECT_EQ(q.get(0, 5), 0.5);
    assigned = folded;
    // Copies of stores whose lists are partly slices, partly their own, then of a copy.
    for (const Quadratic* from : {&folded, &assigned}) {
      Quadratic again(*from);
      ASSERT_EQ(again.adj().size(), from->adj().size());
      for (std::size_t i = 0; i < from->adj().size(); ++i) {
        EXPECT_EQ(again.adj()[i].idx, from->adj()[i].idx);
        EXPECT_EQ(again.adj()[i].neighborhood.terms, from->adj()[i].neighborhood.terms);
      }
    }
    kept = std::move(folded.adj_mut()[2].neighborhood.terms);
  }
  EXPECT_EQ(kept, (Terms{{11, 1.0}, {12, 2.0}, {60, 4.0}}));
  EXPECT_EQ(assigned.get(10, 60), 4.0);
  EXPECT_EQ(assigned.num_entries(), 104u);
}

long partner_minor_faults() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_minflt;
}

// A big store's block is one the shared heap keeps when it is freed: the next store of that
// size, decoded or copied again, finds its pages rather than faulting fresh ones in (4096
// here).
TEST(PartnerLayoutBlock, ABigBlockFreedServesTheNextOne) {
  constexpr std::uint32_t kEntries = std::uint32_t{1} << 20;  // 16 MiB
  auto fill = [&] {
    PartnerLayout layout(kEntries);
    for (std::uint32_t i = 0; i < kEntries; ++i) layout.push_back({i, 1.0});
    PartnerList list = layout.close();
    EXPECT_EQ(list.size(), kEntries);
    EXPECT_EQ(list[kEntries - 1], (OneVarTerm{kEntries - 1, 1.0}));
  };
  fill();
  const long before = partner_minor_faults();
  fill();
  const long faults = partner_minor_faults() - before;
// Elsewhere the shared heap is the ordinary one; the sanitizer's own shadow pages fault in
// on its side.
#if defined(__linux__) && !defined(VK_PARTNER_TEST_ASAN)
  EXPECT_LT(faults, 256);
#else
  (void)faults;
#endif
}

}  // namespace
}  // namespace vk
