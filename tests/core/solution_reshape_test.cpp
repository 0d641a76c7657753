/*
 * Exercises the operations that reshape a Solution's samples: folding equal rows with summed
 * counts, merging several solutions, and filtering by mask or predicate. Small cases are built by
 * evaluated(), whose series values depend on the sample index, so an expected list shows which
 * source row survived. Larger or odd-valued cases feed generated tables through aggregate(), with
 * or without row hashes, and compare the outcome with reference_fold(), a plain map-based folding,
 * or with a second aggregation path. The remaining tests check which inputs are refused, and that
 * results can be changed without touching their source.
 */
#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "error/error.h"
#include "error/fault.h"
#include "solution/solution.h"
#include "solution/views.h"
#include "test_support.h"

using vk::test_support::catch_error;

namespace {

using vk::Error;
using vk::ErrorKind;
using vk::Solution;
using Flags = std::vector<bool>;
using Reals = std::vector<double>;
using Counts = std::vector<std::uint64_t>;

// Binary x and y with every series and table filled, one entry per sample.
Solution evaluated(const Reals& x, const Reals& y, const Counts& counts) {
  Solution s;
  s.add_binary_column("x", x);
  s.add_binary_column("y", y);
  s.counts = counts;
  Reals obj;
  Flags feas, c;
  // The index is recoverable from these values: for five samples the objectives are 0, 10, 20, 30,
  // 40, feasible is true at 0, 2, 4, and "c" is true at 0 and 3. The bounds of "x" reuse the
  // feasible flags.
  for (std::size_t i = 0; i < x.size(); ++i) {
    obj.push_back(static_cast<double>(10 * i));
    feas.push_back(i % 2 == 0);
    c.push_back(i % 3 == 0);
  }
  s.obj_values = obj;
  s.raw_energies = obj;
  s.feasible = feas;
  s.constraints.insert_or_assign("c", c);
  s.variable_bounds.insert_or_assign("x", feas);
  return s;
}

TEST(Aggregate, FoldsDuplicatesIntoFirstOccurrence) {
  // The rows are (1,0), (1,0), (0,1), (1,0), (0,1), so samples 0, 1, 3 fold with 2+3+4 = 9 and
  // samples 2, 4 with 1+5 = 6. The survivors are samples 0 and 2, hence objectives 0 and 20.
  Solution s = evaluated({1, 1, 0, 1, 0}, {0, 0, 1, 0, 1}, {2, 3, 1, 4, 5});
  s.aggregate();
  EXPECT_EQ(s.samples.find("x")->float_values(), (Reals{1, 0}));
  EXPECT_EQ(s.samples.find("y")->float_values(), (Reals{0, 1}));
  EXPECT_EQ(s.counts, (Counts{9, 6}));
  // The first occurrence keeps its own series and flags.
  EXPECT_EQ(*s.obj_values, (Reals{0, 20}));
  EXPECT_EQ(*s.raw_energies, (Reals{0, 20}));
  EXPECT_EQ(*s.feasible, (Flags{true, true}));
  EXPECT_EQ(*s.constraints.find("c"), (Flags{true, false}));
  EXPECT_EQ(*s.variable_bounds.find("x"), (Flags{true, true}));
  EXPECT_NO_THROW(s.check_lengths());
}

TEST(Aggregate, KeysByValueBits) {
  Solution s;
  // Samples 0 and 4 fold as 0.0, and 2 and 3 as NaN whatever its sign. -0.0 stays apart from 0.0,
  // and 1.0 from its next larger double, which leaves five rows with counts 2, 1, 2, 1, 1.
  s.add_real_column("r", Reals{0.0, -0.0, NAN, -NAN, 0.0, 1.0, 1.0 + 0x1p-52});
  s.counts = {1, 1, 1, 1, 1, 1, 1};
  s.aggregate();
  const vk::ColumnValues& r = s.samples.find("r")->floats();
  ASSERT_EQ(r.size(), 5u);
  EXPECT_FALSE(std::signbit(r[0]));
  EXPECT_TRUE(std::signbit(r[1]));
  EXPECT_TRUE(std::isnan(r[2]));
  EXPECT_EQ(s.counts, (Counts{2, 1, 2, 1, 1}));
}

TEST(Aggregate, NothingToDo) {
  Solution distinct = evaluated({0, 1}, {0, 0}, {1, 1});
  const Solution before = distinct;
  distinct.aggregate();
  EXPECT_TRUE(distinct == before);

  // Rows without columns have no values to differ in, yet they must not fold into one: both counts
  // stay.
  Solution no_columns;
  no_columns.counts = {1, 2};
  no_columns.aggregate();
  EXPECT_EQ(no_columns.counts, (Counts{1, 2}));

  // A list of the wrong length is reported before anything changes.
  Solution broken = evaluated({0, 0}, {0, 0}, {1, 1});
  // The two rows are equal and would fold, so a count list that still has two entries shows the
  // fault came before any folding.
  broken.obj_values->pop_back();
  EXPECT_THROW(broken.aggregate(), vk::InternalFault);
  EXPECT_EQ(broken.counts.size(), 2u);
}

TEST(Aggregate, ManyRowsMatchPairwiseDefinition) {
  // Rows over 3 columns from a small alphabet, so most rows repeat and hashes collide often.
  Solution s;
  Reals a, b, c;
  std::uint64_t state = 12345;
  // The top four bits give 0 to 15, reduced to 0, 1 or 2. The fixed seed repeats the same rows on
  // every run. Column c is shifted to -1, 0, 1, so three values in three columns allow 3*3*3 = 27
  // distinct rows.
  auto next = [&state] {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<double>((state >> 60) % 3);
  };
  for (int i = 0; i < 3000; ++i) {
    a.push_back(next());
    b.push_back(next());
    c.push_back(next() - 1);
  }
  s.add_real_column("a", a);
  s.add_real_column("b", b);
  s.add_real_column("c", c);
  s.counts.assign(a.size(), 1);
  s.aggregate();
  const std::size_t n = s.num_samples();
  EXPECT_EQ(n, 27u);
  EXPECT_EQ(s.total_count(), 3000u);
  // Rows stay in the order of their first occurrence.
  std::size_t next_first = 0;
  for (std::size_t k = 0; k < n; ++k) {
    std::size_t i = next_first;
    while (!(a[i] == (*s.samples.find("a"))[k] && b[i] == (*s.samples.find("b"))[k] &&
             c[i] == (*s.samples.find("c"))[k]))
      ++i;
    EXPECT_GE(i, next_first);
    next_first = i + 1;
  }
}

// A table big enough for the fill to run on worker threads, its rows drawn from a few: the
// hashes the fill computes fold the same rows as aggregating without them.
TEST(Aggregate, RowHashesFromTheFill) {
  constexpr std::size_t kRows = 5000, kCols = 120;
  std::vector<double> table(kRows * kCols);
  std::uint64_t state = 7;
  // The cell pattern along j repeats every 8 columns, and pick * 31 shifts it by 0, 7, 6, 5, 4 or
  // 3 modulo 8 for picks 0 to 5. The six shifts differ, so the picks give exactly six distinct
  // rows.
  for (std::size_t i = 0; i < kRows; ++i) {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    const std::uint64_t pick = (state >> 59) % 6;
    for (std::size_t j = 0; j < kCols; ++j)
      table[i * kCols + j] = static_cast<double>(((pick * 31 + j) >> 2) & 1);
  }
  const auto d = static_cast<std::ptrdiff_t>(sizeof(double));
  // Row-major layout: stepping one row moves kCols doubles, stepping one column moves one. The
  // view points into table, which must stay alive and unresized while the view is used.
  const vk::StridedTable view{reinterpret_cast<const char*>(table.data()), kRows, kCols,
                              static_cast<std::ptrdiff_t>(kCols) * d, d};
  auto filled = [&](std::span<std::uint64_t> hashes) {
    Solution s;
    for (std::size_t j = 0; j < kCols; ++j)
      s.add_empty_column("x" + std::to_string(j), vk::ColKind::Binary);
    // Column pointers are gathered only after the last column has been added, so nothing is
    // inserted into samples while they are held.
    std::vector<vk::SampleCol*> targets;
    for (auto& [name, col] : s.samples) targets.push_back(&col);
    vk::append_table_columns(targets, view, hashes);
    s.counts.assign(kRows, 1);
    return s;
  };
  std::vector<std::uint64_t> hashes(kRows);
  Solution given = filled(hashes);
  Solution computed = filled({});
  // One hash per row is required. The refused call must also leave the solution intact, since the
  // same object is aggregated properly just below and compared with the other path.
  EXPECT_THROW(given.aggregate(std::span<const std::uint64_t>(hashes).first(kRows - 1)),
               vk::InternalFault);
  given.aggregate(hashes);
  computed.aggregate();
  EXPECT_EQ(given.num_samples(), 6u);
  EXPECT_TRUE(given == computed);
  EXPECT_EQ(given.counts, computed.counts);
}

// Rows of three columns as the aggregation must fold them: by the bits of their values
// (every NaN one), each in its first row, counts summed.
using Row = std::array<std::uint64_t, 3>;
// Common form for the expected and the actual folding. Rows are held as bit patterns because
// comparing doubles would call 0.0 and -0.0 equal and a NaN unequal to itself.
struct Folded {
  std::vector<Row> rows;
  Counts counts;
  friend bool operator==(const Folded&, const Folded&) = default;
};

std::uint64_t bits(double v) { return std::bit_cast<std::uint64_t>(v); }

Folded reference_fold(const std::vector<Reals>& cols, const Counts& counts) {
  // Maps a row's key to its position in out.rows. A linear walk over the samples then yields rows
  // in first-occurrence order without relying on hashes.
  std::map<Row, std::size_t> seen;
  Folded out;
  for (std::size_t i = 0; i < counts.size(); ++i) {
    const Row row{bits(cols[0][i]), bits(cols[1][i]), bits(cols[2][i])};
    // Only the key replaces a NaN by one fixed pattern. The stored row keeps its original bits, so
    // the folding must preserve the exact NaN of the first occurrence.
    auto key_of = [&](std::size_t j) {
      return std::isnan(cols[j][i]) ? 0x7ff8000000000000ull : row[j];
    };
    const Row key{key_of(0), key_of(1), key_of(2)};
    // The size before the push is the index the new row will get. For a key already present,
    // emplace changes nothing and returns the earlier entry, whose index selects the count to add
    // to.
    auto [it, fresh] = seen.emplace(key, out.rows.size());
    if (fresh) {
      out.rows.push_back(row);
      out.counts.push_back(counts[i]);
    } else {
      out.counts[it->second] += counts[i];
    }
  }
  return out;
}

// Takes the first three columns in the iteration order of samples, so the solution needs at least
// three, and that order must match the column order given to reference_fold().
Folded folded(const Solution& s) {
  std::vector<const vk::SampleCol*> cols;
  for (const auto& [name, col] : s.samples) cols.push_back(&col);
  Folded out{{}, s.counts};
  for (std::size_t i = 0; i < s.num_samples(); ++i) {
    out.rows.push_back(Row{bits((*cols[0])[i]), bits((*cols[1])[i]), bits((*cols[2])[i])});
  }
  return out;
}

// Given hashes that many distinct rows share (equal rows still share theirs) force rows of one
// hash to be told apart by their values, over several rounds; the true hashes, over enough
// rows to split the grouping into parts, must give the same folding.
TEST(Aggregate, SharedHashesAndManyRows) {
  struct Case {
    const char* name;
    std::size_t rows;
    std::uint64_t (*hash)(std::uint64_t a);  // of the value in column a
  };
  // The hash functions receive k % 50, the value of column a. Equal rows have equal a, so they
  // also get equal hashes, as aggregate() needs; the reverse does not hold, which forces
  // comparison by value. A null function selects the overload that is given no hashes.
  const Case cases[] = {
      {"one hash for all", 3000, [](std::uint64_t) { return std::uint64_t{7}; }},
      {"three hashes", 3000, [](std::uint64_t k) { return k % 3; }},
      // Keys that differ only above the low 32 bits, which the narrow grouping keys on.
      {"equal low words", 3000, [](std::uint64_t k) { return (k % 5) << 40; }},
      {"computed", 200000, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Reals> cols(3);
    Counts counts;
    std::vector<std::uint64_t> hashes;
    std::uint64_t state = 99;
    for (std::size_t i = 0; i < c.rows; ++i) {
      state = state * 6364136223846793005ull + 1442695040888963407ull;
      // About 130000 possible rows: many repeat, most of the large case's do not.
      const std::uint64_t k = (state >> 40) % 130000;
      // Without the special values, k = a + 50*b + 2600*c, so distinct k give distinct rows: 2652
      // becomes (2, 1, 1). Multiples of 7 get -0.0 in b and multiples of 11 get NaN in c, which
      // makes some different k equal: 0 and 7700 both become (0, -0.0, NaN).
      cols[0].push_back(static_cast<double>(k % 50));
      cols[1].push_back(k % 7 == 0 ? -0.0 : static_cast<double>((k / 50) % 52));
      cols[2].push_back(k % 11 == 0 ? NAN : static_cast<double>(k / 2600));
      // Counts cycle through 1, 2, 3, 4, so a count credited to the wrong row is likely to show in
      // the sums.
      counts.push_back(1 + i % 4);
      if (c.hash) hashes.push_back(c.hash(k % 50));
    }
    Solution s;
    s.add_real_column("a", cols[0]);
    s.add_real_column("b", cols[1]);
    s.add_real_column("c", cols[2]);
    s.counts = counts;
    if (c.hash) {
      s.aggregate(hashes);
    } else {
      s.aggregate();
    }
    // Compares rows in sequence, so their order is checked along with their bits and counts.
    EXPECT_TRUE(folded(s) == reference_fold(cols, counts));
  }
}

// The fill's own table compares rows by the values it stores, not by the values given:
// 1.7 and 1.0 are one binary value, -0.5 and 0.0 one integer value.
TEST(Aggregate, RowsComparedInTheFilledTable) {
  // Stored as binary, integer and real, rows 0, 1 and 5 become (1, 2, NaN) with counts 1+2+6 = 9.
  // Rows 2 and 3 become (0, 0, 0.0) with 3+4 = 7. Row 4 keeps -0.0 in the real column and stays
  // alone with 5.
  const std::vector<Reals> rows = {{1.0, 2.0, NAN},  {1.7, 2.9, -NAN}, {0.0, -0.5, 0.0},
                                   {-0.3, 0.0, 0.0}, {0.0, 0.0, -0.0}, {1.0, 2.0, NAN}};
  Reals table;
  for (const Reals& r : rows) table.insert(table.end(), r.begin(), r.end());
  const auto d = static_cast<std::ptrdiff_t>(sizeof(double));
  const vk::StridedTable view{reinterpret_cast<const char*>(table.data()), rows.size(), 3, 3 * d,
                              d};
  const vk::ColKind kinds[] = {vk::ColKind::Binary, vk::ColKind::Integer, vk::ColKind::Real};
  Solution s;
  s.add_empty_column("x", kinds[0]);
  s.add_empty_column("i", kinds[1]);
  s.add_empty_column("r", kinds[2]);
  std::vector<vk::SampleCol*> targets;
  for (auto& [name, col] : s.samples) targets.push_back(&col);
  std::vector<std::uint64_t> hashes(rows.size());
  vk::append_table_columns(targets, view, hashes);
  s.counts = {1, 2, 3, 4, 5, 6};
  // Copied after the fill and before folding, so both paths start from the same columns: one
  // compares rows through the view and the kinds, the other through the columns alone.
  Solution by_columns = s;
  // One kind per table column is required; two for three columns is refused, and s must still be
  // usable for the valid call that follows.
  EXPECT_THROW(s.aggregate(hashes, view, std::span(kinds).first(2)), vk::InternalFault);
  s.aggregate(hashes, view, kinds);
  by_columns.aggregate(hashes);
  EXPECT_EQ(s.counts, (Counts{9, 7, 5}));
  EXPECT_TRUE(folded(s) == folded(by_columns));
}

TEST(Merge, ConcatenatesAndAggregates) {
  Solution a = evaluated({1, 0}, {0, 1}, {2, 1});
  Solution b = evaluated({0, 1}, {0, 0}, {5, 7});
  // The merged span runs from the earlier start, 5, to the later end, 20. A qpu time absent on one
  // side does not erase the other's 1.5, unlike a timing that is absent altogether.
  a.timing = vk::Timing{vk::Instant(std::chrono::seconds(10)),
                        vk::Instant(std::chrono::seconds(20)), std::nullopt};
  b.timing =
      vk::Timing{vk::Instant(std::chrono::seconds(5)), vk::Instant(std::chrono::seconds(15)), 1.5};
  const Solution* list[] = {&a, &b};
  const Solution m = Solution::merge_many(list);
  // Concatenation gives (1,0), (0,1), (0,0), (1,0) with counts 2, 1, 5, 7. The last row folds into
  // the first for 9, and the third keeps b's own first objective, 0.
  EXPECT_EQ(m.samples.find("x")->float_values(), (Reals{1, 0, 0}));
  EXPECT_EQ(m.counts, (Counts{9, 1, 5}));
  EXPECT_EQ(*m.obj_values, (Reals{0, 10, 0}));
  EXPECT_EQ(*m.constraints.find("c"), (Flags{true, false, true}));
  ASSERT_TRUE(m.timing);
  EXPECT_EQ(m.timing->start, vk::Instant(std::chrono::seconds(5)));
  EXPECT_EQ(m.timing->end, vk::Instant(std::chrono::seconds(20)));
  EXPECT_EQ(m.timing->qpu, 1.5);
  EXPECT_NO_THROW(m.check_lengths());

  // A series missing on one side is missing in the result; the others follow their own rule.
  b.feasible.reset();
  // The list holds pointers, so the second merge sees these resets without being rebuilt.
  b.timing.reset();
  const Solution m2 = Solution::merge_many(list);
  EXPECT_FALSE(m2.feasible);
  EXPECT_TRUE(m2.obj_values);
  EXPECT_FALSE(m2.timing);
}

TEST(Merge, SingleAndEmpty) {
  const Solution a = evaluated({1, 1}, {0, 0}, {2, 3});
  const Solution* one[] = {&a};
  // Even a single solution is aggregated: its two equal rows fold to 2+3 = 5, in the result only.
  const Solution m = Solution::merge_many(one);
  EXPECT_EQ(m.counts, (Counts{5}));
  EXPECT_EQ(a.counts, (Counts{2, 3}));
  const Solution none = Solution::merge_many({});
  EXPECT_EQ(none.num_samples(), 0u);
  EXPECT_EQ(none.sense, vk::Sense::Min);
}

TEST(Merge, Refusals) {
  const Solution base = evaluated({1}, {0}, {1});
  struct Case {
    const char* what;
    void (*change)(Solution&);
    ErrorKind kind;
    const char* display;
  };
  // The base has one sample, so the lists added here have one entry each; otherwise a length error
  // could hide the mismatch under test. Only "short list" breaks the length on purpose, and its
  // null display means that just the kind is compared.
  const Case cases[] = {
      {"sense", [](Solution& s) { s.sense = vk::Sense::Max; }, ErrorKind::UnsupportedOperation,
       "the operation 'solutions with different sense cannot be merged.' is not supported"},
      {"extra column", [](Solution& s) { s.add_binary_column("z", Reals{1}); },
       ErrorKind::UnsupportedOperation,
       "the operation 'solutions with different variables cannot be merged.' is not supported"},
      {"missing column", [](Solution& s) { s.remove_column("y"); }, ErrorKind::UnsupportedOperation,
       "the operation 'solutions with different variables cannot be merged.' is not supported"},
      {"other constraint",
       [](Solution& s) {
         s.constraints.remove("c");
         s.constraints.insert_or_assign("d", Flags{true});
       },
       ErrorKind::UnsupportedOperation,
       "the operation 'solutions with different constraints cannot be merged.' is not supported"},
      {"other bound", [](Solution& s) { s.variable_bounds.clear(); },
       ErrorKind::UnsupportedOperation,
       "the operation 'solutions with different variable bounds cannot be merged.' is not "
       "supported"},
      {"column kind", [](Solution& s) { s.add_integer_column("y", Reals{4}); }, ErrorKind::Dtype,
       "invalid data type: integer"},
      {"short list", [](Solution& s) { s.counts.clear(); }, ErrorKind::SampleIncorrectLength,
       nullptr},
  };
  for (const auto& c : cases) {
    Solution other = base;
    // Runs outside catch_error, so an error raised by the change itself cannot pass for a refusal
    // by merge_many.
    c.change(other);
    const Solution* list[] = {&base, &other};
    const Error e = catch_error([&] { (void)Solution::merge_many(list); });
    EXPECT_EQ(e.kind(), c.kind) << c.what;
    if (c.display) {
      EXPECT_EQ(e.display(), c.display) << c.what;
    }
  }
}

TEST(Filter, Mask) {
  Solution s = evaluated({1, 0, 1, 0}, {0, 0, 1, 1}, {1, 2, 3, 4});
  // Max differs from the default sense, so the check below shows that filter() carries it over.
  s.sense = vk::Sense::Max;
  s.timing = vk::Timer::stop(vk::Timer::start());
  const Solution f = s.filter({true, false, false, true});
  EXPECT_EQ(f.samples.find("y")->float_values(), (Reals{0, 1}));
  EXPECT_EQ(f.counts, (Counts{1, 4}));
  EXPECT_EQ(*f.obj_values, (Reals{0, 30}));
  EXPECT_EQ(*f.variable_bounds.find("x"), (Flags{true, false}));
  EXPECT_EQ(f.sense, vk::Sense::Max);
  EXPECT_EQ(f.timing, s.timing);

  // Dropping every sample keeps the structure: names, series and tables remain present but empty,
  // rather than becoming absent.
  const Solution none = s.filter({false, false, false, false});
  EXPECT_EQ(none.variable_names(), s.variable_names());
  EXPECT_EQ(none.num_samples(), 0u);
  EXPECT_TRUE(none.obj_values && none.obj_values->empty());
  EXPECT_TRUE(none.constraints.find("c")->empty());

  EXPECT_EQ(catch_error([&] {
              (void)s.filter({true, true, true, true, true});
            }).display(),
            "error during computation: The mask's length does not match the number of samples");
  const Solution empty;
  EXPECT_NO_THROW((void)empty.filter({}));
  EXPECT_EQ(catch_error([&] { (void)empty.filter({true}); }).kind(), ErrorKind::Computation);
  EXPECT_EQ(s.counts.size(), 4u);
}

TEST(Reshape, ResultsShareTheirSourcesColumnsAndNeverChangeThem) {
  // x and y each share their bytes with the source's where the result keeps every value.
  struct Case {
    const char* what;
    Solution (*make)(const Solution&);
    bool shares;
    Reals x;
  };
  // Sharing is expected just where no row is dropped or folded. Merging the source with itself
  // yields the same x values again, but by folding eight rows into four, so its bytes are not the
  // source's.
  const Case cases[] = {
      {"filter keeping all",
       [](const Solution& s) {
         return s.filter({true, true, true, true});
       },
       true,
       {1, 0, 1, 0}},
      {"filter dropping one",
       [](const Solution& s) {
         return s.filter({true, true, false, true});
       },
       false,
       {1, 0, 0}},
      {"filter dropping the last",
       [](const Solution& s) {
         return s.filter({true, true, true, false});
       },
       false,
       {1, 0, 1}},
      {"aggregate of a copy, nothing merges",
       [](const Solution& s) {
         Solution out = s;
         out.aggregate();
         return out;
       },
       true,
       {1, 0, 1, 0}},
      {"merge of one",
       [](const Solution& s) {
         const Solution* one[] = {&s};
         return Solution::merge_many(one);
       },
       true,
       {1, 0, 1, 0}},
      {"merge of two, which merges",
       [](const Solution& s) {
         const Solution* two[] = {&s, &s};
         return Solution::merge_many(two);
       },
       false,
       {1, 0, 1, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Solution source = evaluated({1, 0, 1, 0}, {0, 0, 1, 1}, {1, 2, 3, 4});
    const Solution before = source;
    Solution out = c.make(source);
    EXPECT_EQ(out.samples.find("x")->float_values(), c.x);
    EXPECT_EQ(out.samples.find("x")->same_bytes(*source.samples.find("x")), c.shares);
    // Changing the result leaves the source as it was.
    out.samples.find("x")->visit_mutable([](auto& v) { v.mutable_data()[0] = 0; });
    out.samples.find("y")->visit_mutable([](auto& v) { v.push_back(1); });
    EXPECT_TRUE(source == before);
    // The copy in before may share bytes with source, in which case a stray write would alter both
    // and they would still compare equal. The literal values catch that.
    EXPECT_EQ(source.samples.find("x")->float_values(), (Reals{1, 0, 1, 0}));
    EXPECT_EQ(source.samples.find("y")->float_values(), (Reals{0, 0, 1, 1}));
  }
}

// Accepts samples with an odd count. With counts 1, 2, 3, 4, 5 the sample at index i has count i +
// 1, so the even indices pass.
class EvenIndices : public vk::SamplePredicate {
 public:
  int calls = 0;
  // Shared ownership keeps the snapshot alive after predicate_mask returns, so its address can
  // still be compared with that of the solution.
  std::shared_ptr<Solution> first_snapshot;
  // The default matches no real index, so the predicate throws only when a test sets this.
  std::size_t fail_at = SIZE_MAX;
  bool test(const std::shared_ptr<Solution>& snapshot, std::uint64_t index) override {
    ++calls;
    if (!first_snapshot) first_snapshot = snapshot;
    EXPECT_EQ(snapshot, first_snapshot);  // one snapshot for every call
    if (index == fail_at) throw vk::err::computation("ValueError: bad");
    return vk::ResultView(*snapshot, index).count() % 2 == 1;
  }
};

TEST(Filter, Predicate) {
  Solution s = evaluated({0, 1, 0, 1, 1}, {0, 0, 1, 1, 0}, {1, 2, 3, 4, 5});
  EvenIndices pred;
  const auto mask = s.predicate_mask(pred);
  EXPECT_EQ(mask, (Flags{true, false, true, false, true}));
  EXPECT_EQ(pred.calls, 5);
  // The snapshot is a copy: the solution itself stays free to change.
  EXPECT_NE(pred.first_snapshot.get(), &s);
  EXPECT_EQ(s.filter(mask).counts, (Counts{1, 3, 5}));

  EvenIndices failing;
  // Calls are counted before the throw, so failing at index 2 gives 3 calls: the error ends the
  // walk, and indices 3 and 4 are not visited.
  failing.fail_at = 2;
  EXPECT_EQ(catch_error([&] { (void)s.predicate_mask(failing); }).display(),
            "error during computation: ValueError: bad");
  EXPECT_EQ(failing.calls, 3);

  EvenIndices unused;
  EXPECT_TRUE(Solution().predicate_mask(unused).empty());
  EXPECT_EQ(unused.calls, 0);
}

}  // namespace
