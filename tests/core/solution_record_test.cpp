/*
 * Tests how solutions are stored and read: single columns, the byte and float buffers beneath
 * them, whole Solution objects, and the views onto one sample. Values enter a column through a
 * check that snaps near-whole numbers, truncates and then tests the range of the kind, and several
 * tests compare bulk paths with pushing one value at a time. Buffers are shared between copies
 * until one is changed, also across threads. Later tests build on fixture, a solution of three
 * samples in which each series and table is filled.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <bit>
#include <cmath>
#include <cstdint>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "error/error.h"
#include "error/fault.h"
#include "model/environment.h"
#include "solution/sample_key.h"
#include "solution/solution.h"
#include "solution/timer.h"
#include "solution/views.h"
#include "test_support.h"

using vk::test_support::catch_error;

namespace {

using vk::ColKind;
using vk::ColValue;
using vk::Error;
using vk::ErrorKind;
using vk::SampleCol;
using vk::Solution;

// Three samples over a binary x, a spin s and a real r, with every series and two tables.
Solution fixture() {
  // Each list has three entries, one per sample, which check_lengths requires.
  Solution sol(vk::Sense::Max);
  sol.add_binary_column("x", std::vector<double>{1, 0, 1});
  sol.add_spin_column("s", std::vector<double>{-1, 1, 1});
  sol.add_real_column("r", std::vector<double>{0.5, 3, -4});
  sol.counts = {2, 1, 4};
  sol.raw_energies = std::vector<double>{1, 2, 3};
  sol.obj_values = std::vector<double>{-1, -2, -3};
  sol.feasible = std::vector<bool>{true, false, true};
  // c1 goes in before c0, so a test can tell insertion order from order by name.
  sol.constraints.insert_or_assign("c1", {true, false, true});
  sol.constraints.insert_or_assign("c0", {false, false, true});
  sol.variable_bounds.insert_or_assign("x", {true, true, false});
  sol.timing = vk::Timer::stop(vk::Timer::start());
  return sol;
}

// Stopping does not use up the start, so one start can give several timings that share it.
TEST(Timer, StopTwiceFromOneStart) {
  const vk::Instant start = vk::Timer::start();
  const vk::Timing a = vk::Timer::stop(start);
  const vk::Timing b = vk::Timer::stop(start);
  EXPECT_EQ(a.start, start);
  EXPECT_EQ(b.start, start);
  // Not a strict comparison, because two readings of a clock may be equal.
  EXPECT_LE(a.end, b.end);
  EXPECT_FALSE(a.qpu.has_value());
  EXPECT_GE(a.total().count(), 0);
  // This timing ends one second before it starts. total() reports that as an internal error and
  // does not return a negative duration.
  vk::Timing back{a.end + std::chrono::seconds(1), a.end, std::nullopt};
  const vk::Error e = catch_error([&] { (void)back.total(); });
  EXPECT_EQ(e.kind(), ErrorKind::Internal);
  EXPECT_EQ(e.display(), "internal VeskModel error: 'second time provided was later than self'");
}

TEST(SampleCol, CheckedPush) {
  struct Case {
    ColKind kind;
    double in;
    bool ok;
    double stored;
  };
  // 2^63 is the first double above the 64-bit integer range, while -2^63 is still inside it.
  const double two63 = 9223372036854775808.0;
  // Values are cut toward zero before the range check, so 1.9 is a valid binary 1 and -0.999 a
  // valid 0, but 2.0 and -1.0 are refused. Spin 0.5 becomes 0, which is no spin value. Real takes
  // its input unchanged, infinity included.
  const Case cases[] = {
      {ColKind::Binary, 1.9, true, 1},
      {ColKind::Binary, -0.999, true, 0},
      {ColKind::Binary, 2.0, false, 0},
      {ColKind::Binary, NAN, false, 0},
      {ColKind::Binary, 255.0, false, 0},
      {ColKind::Binary, -1.0, false, 0},
      {ColKind::Spin, -1.5, true, -1},
      {ColKind::Spin, 1.99, true, 1},
      {ColKind::Spin, 0.5, false, 0},
      {ColKind::Spin, -2.0, false, 0},
      {ColKind::Integer, 3.7, true, 3},
      {ColKind::Integer, -two63, true, -two63},
      {ColKind::Integer, two63, false, 0},
      {ColKind::Integer, NAN, false, 0},
      {ColKind::Real, INFINITY, true, INFINITY},
  };
  for (const auto& c : cases) {
    SampleCol col(c.kind);
    // The column starts with one valid entry, 1 for spin and 0 otherwise, so that a refused push
    // can be seen to leave the earlier content alone.
    col.push_checked(0.0 + (c.kind == ColKind::Spin ? 1 : 0));
    if (c.ok) {
      col.push_checked(c.in);
      ASSERT_EQ(col.size(), 2u);
      EXPECT_EQ(col[1], c.stored) << c.in;
    } else {
      EXPECT_EQ(catch_error([&] { col.push_checked(c.in); }).kind(),
                ErrorKind::SampleIncompatibleVtype)
          << c.in;
      EXPECT_EQ(col.size(), 1u);
    }
  }
  // A truncated negative fraction is stored as +0, so it cannot split aggregation keys.
  SampleCol b(ColKind::Binary);
  b.push_checked(-0.5);
  EXPECT_FALSE(std::signbit(b[0]));
}

// A value within 1e-6 of a whole number is that number, the distance taken exactly and the
// bound included; anything else is left for truncation. The hex pairs are the last float
// inside the bound and the next one out, on either side of 0, 1 and 3.
TEST(SampleCol, WholeIfNear) {
  struct Case {
    double in;
    double out;
  };
  // Between 2^51 and 2^52 neighbouring doubles are 0.5 apart, and from 2^52 on every double is
  // whole.
  const double two51 = 2251799813685248.0, two52 = 2 * two51, two63 = 9223372036854775808.0;
  // The entries around 2^51 and 2^52 are halves and quarters at the limit of precision. They must
  // come back unchanged, which an approach that loses the fraction in an intermediate sum would
  // not manage. Infinities and large values pass through as they are.
  const Case cases[] = {
      {0.9999999999, 1},
      {1.0000001, 1},
      {2.9999999, 3},
      {-2.9999999, -3},
      {-0.9999999, -1},
      {1e-6, 0},
      {-1e-6, 0},
      {0x1.0c6f7a0b5ed8ep-20, 0x1.0c6f7a0b5ed8ep-20},
      {0x1.ffffde7210beap-1, 1},
      {0.999999, 0.999999},  // 0x1.ffffde7210be9p-1: a hair more than 1e-6 below 1
      {0x1.000010c6f7a0bp+0, 1},
      {0x1.000010c6f7a0cp+0, 0x1.000010c6f7a0cp+0},
      {0x1.7ffff79c842fbp+1, 3},
      {2.999999, 2.999999},  // 0x1.7ffff79c842fap+1
      {-0x1.800008637bd05p+1, -3},
      {-0x1.800008637bd06p+1, -0x1.800008637bd06p+1},
      {0.5, 0.5},
      {2.5, 2.5},
      {0.7, 0.7},
      {7.9, 7.9},
      {5e-324, 0},
      {-0.0, 0},
      {two51 - 0.5, two51 - 0.5},
      {two51 + 0.5, two51 + 0.5},
      {-two51 - 0.5, -two51 - 0.5},
      {two51 - 0.25, two51 - 0.25},
      {two52 - 0.5, two52 - 0.5},
      {two52 + 2, two52 + 2},
      {two63, two63},
      {-two63, -two63},
      {1e300, 1e300},
      {INFINITY, INFINITY},
      {-INFINITY, -INFINITY},
  };
  // This comparison treats -0.0 and 0 as equal, so it says nothing about the sign of a zero
  // result.
  for (const auto& c : cases) EXPECT_EQ(vk::whole_if_near(c.in), c.out) << c.in;
  // NaN differs from itself, so it cannot be a row of the table and needs its own check.
  EXPECT_TRUE(std::isnan(vk::whole_if_near(NAN)));
}

// The checked push takes the whole number first, then checks it: near -1 and near 2 a binary
// column refuses what it truncated to 0 and 1 before, and a spin column now takes 0.9999999.
TEST(SampleCol, CheckedPushNearWhole) {
  struct Case {
    ColKind kind;
    double in;
    bool ok;
    double stored;
  };
  const double two63 = 9223372036854775808.0;
  // 1.9999999 first becomes 2 and is then refused for binary, where plain truncation would have
  // given 1. 0.999998 is 2e-6 away from 1, too far to snap, so it is cut to 0: valid for binary,
  // refused for spin. At the integer limits, the nearest double inside -2^63 is taken and the
  // nearest one outside is refused.
  const Case cases[] = {
      {ColKind::Binary, 0.9999999, true, 1},
      {ColKind::Binary, 1.0000001, true, 1},
      {ColKind::Binary, -0.0000001, true, 0},
      {ColKind::Binary, 0.999998, true, 0},
      {ColKind::Binary, 0.7, true, 0},
      {ColKind::Binary, 1.9999999, false, 0},
      {ColKind::Binary, -0.9999999, false, 0},
      {ColKind::Binary, 255.9999999, false, 0},
      {ColKind::Spin, 0.9999999, true, 1},
      {ColKind::Spin, -0.9999999, true, -1},
      {ColKind::Spin, -1.0000001, true, -1},
      {ColKind::Spin, 0.999998, false, 0},
      {ColKind::Spin, 0.0000001, false, 0},
      {ColKind::Spin, 1.9999999, false, 0},
      {ColKind::Spin, -1.9999999, false, 0},
      {ColKind::Integer, 2.9999999, true, 3},
      {ColKind::Integer, -2.9999999, true, -3},
      {ColKind::Integer, 3.0000001, true, 3},
      {ColKind::Integer, 7.9, true, 7},
      {ColKind::Integer, -7.9, true, -7},
      {ColKind::Integer, two63 - 1024, true, two63 - 1024},
      {ColKind::Integer, std::nextafter(-two63, 0.0), true, std::nextafter(-two63, 0.0)},
      {ColKind::Integer, std::nextafter(-two63, -INFINITY), false, 0},
      {ColKind::Integer, INFINITY, false, 0},
      {ColKind::Real, 0.9999999, true, 0.9999999},
  };
  for (const auto& c : cases) {
    SampleCol col(c.kind);
    if (c.ok) {
      col.push_checked(c.in);
      EXPECT_EQ(col[0], c.stored) << c.in;
      // A small negative input such as -0.0000001 must be stored as +0, since a zero with a sign
      // bit would have a different bit pattern.
      EXPECT_FALSE(std::signbit(col[0]) && c.stored == 0) << c.in;
    } else {
      EXPECT_EQ(catch_error([&] { col.push_checked(c.in); }).kind(),
                ErrorKind::SampleIncompatibleVtype)
          << c.in;
      EXPECT_EQ(col.size(), 0u);
    }
  }
}

// A table of 150 rows over the four kinds, its values valid for every kind (halves, signed
// zeros, truncations to -1, 0 and 1), laid out as a row-major, a column-major and a reversed
// strided view: each layout fills the columns as pushing column by column does.
TEST(SampleCol, AppendTableColumns) {
  // The test compares the bulk fill with pushing value by value, for three memory layouts of the
  // same logical table.
  constexpr std::size_t kRows = 150, kCols = 4;
  const ColKind kinds[kCols] = {ColKind::Binary, ColKind::Spin, ColKind::Integer, ColKind::Real};
  auto value = [](std::size_t i, std::size_t j) {
    static constexpr double kPool[] = {1.5, -1.0, 1.0, -1.75, 1.25, -1.0};
    // Since 7 leaves remainder 1 when divided by 6, each column steps through the pool row by row;
    // j * 3 shifts the odd columns by half a cycle.
    const double x = kPool[(i * 7 + j * 3) % 6];
    // The pool suits spin but not binary, so column 0 is remapped: -1.0 gives -0.25, -1.75 gives
    // -0.0625, 1.5 gives 1.0 and 1.25 gives 0.75, all of which truncate to 0 or 1.
    return j == 0 ? (x < 0 ? -0.5 - x / 4 : x - 0.5) : x;  // binary: (-1, 2)
  };
  std::vector<double> row_major(kRows * kCols), col_major(kRows * kCols);
  std::vector<double> spread(kRows * kCols * 4);  // rows reversed, every other column
  for (std::size_t i = 0; i < kRows; ++i) {
    for (std::size_t j = 0; j < kCols; ++j) {
      row_major[i * kCols + j] = col_major[j * kRows + i] = value(i, j);
      // Logical row i lands in stored row kRows - 1 - i, each stored row being 8 doubles wide with
      // values in the even places. The gaps stay 0, which the spin column would refuse if a wrong
      // step read them.
      spread[(kRows - 1 - i) * kCols * 2 + 2 * j] = value(i, j);
    }
  }
  // Strides are counted in bytes and are signed, so a table can be walked backwards.
  const auto d = static_cast<std::ptrdiff_t>(sizeof(double));
  const auto rows = static_cast<std::ptrdiff_t>(kRows), cols = static_cast<std::ptrdiff_t>(kCols);
  // The last two fields are the step between rows and the step between columns. The third view
  // starts at the last stored row and moves back 64 bytes per row (2 · 4 · 8) and forward 16 bytes
  // per column.
  const vk::StridedTable layouts[] = {
      {reinterpret_cast<const char*>(row_major.data()), kRows, kCols, cols * d, d},
      {reinterpret_cast<const char*>(col_major.data()), kRows, kCols, d, rows * d},
      {reinterpret_cast<const char*>(spread.data() + (kRows - 1) * kCols * 2), kRows, kCols,
       -2 * cols * d, 2 * d},
  };
  for (const vk::StridedTable& table : layouts) {
    std::vector<SampleCol> got, want;
    for (ColKind k : kinds) {
      got.emplace_back(k);
      want.emplace_back(k);
    }
    // The reference result uses the checked push, so the bulk fill must truncate and check exactly
    // as that does.
    for (std::size_t j = 0; j < kCols; ++j) {
      for (std::size_t i = 0; i < kRows; ++i) want[j].push_checked(value(i, j));
    }
    // The pointers refer to elements of got, which must not grow while they are in use.
    std::vector<SampleCol*> targets = {&got[0], &got[1], &got[2], &got[3]};
    vk::append_table_columns(targets, table);
    EXPECT_EQ(got, want);
    // Fewer targets than columns read only theirs; a target named twice takes both runs.
    SampleCol twice(ColKind::Real);
    // Two targets for a table of four columns: columns 0 and 1 are read and appended one after the
    // other, 300 values in all.
    std::vector<SampleCol*> same = {&twice, &twice};
    vk::append_table_columns(same, table);
    std::vector<double> both;
    for (std::size_t j = 0; j < 2; ++j) {
      for (std::size_t i = 0; i < kRows; ++i) both.push_back(value(i, j));
    }
    EXPECT_EQ(twice.float_values(), both);
  }
  // A refused value late in the last column fails the whole fill.
  row_major[(kRows - 10) * kCols + 0] = 2.0;
  // The 2.0 sits in row 140 of column 0, whose kind is binary, where 2 is out of range. layouts[0]
  // points into row_major and so sees the changed value.
  std::vector<SampleCol> cols4;
  for (ColKind k : kinds) cols4.emplace_back(k);
  std::vector<SampleCol*> targets = {&cols4[0], &cols4[1], &cols4[2], &cols4[3]};
  EXPECT_EQ(catch_error([&] { vk::append_table_columns(targets, layouts[0]); }).kind(),
            ErrorKind::SampleIncompatibleVtype);
}

// Near-whole values through the table fill, large enough for worker threads: the same
// columns as pushing, the same row hashes as the whole numbers they stand for, and rows that
// store alike never differ.
TEST(SampleCol, AppendTableColumnsNearWhole) {
  constexpr std::size_t kRows = 140000, kCols = 4;
  const ColKind kinds[kCols] = {ColKind::Binary, ColKind::Spin, ColKind::Integer, ColKind::Real};
  // Per column: given values and the whole numbers stored for them (Real keeps its own).
  const double given[kCols][4] = {{0.9999999, -0.0000001, 1.0000001, 0.7},
                                  {-0.9999999, 0.9999999, -1.0000001, 1.5},
                                  {2.9999999, -2.9999999, 7.9, -0.0000001},
                                  {0.9999999, -0.0, 2.5, 1.0}};
  // The row for the real column is a placeholder: the fill below takes the given values for column
  // 3, because real columns do not snap.
  const double whole[kCols][4] = {{1, 0, 1, 0}, {-1, 1, -1, 1}, {3, -3, 7, 0}, {0, 0, 0, 0}};
  std::vector<double> near(kRows * kCols), exact(kRows * kCols);
  for (std::size_t i = 0; i < kRows; ++i) {
    for (std::size_t j = 0; j < kCols; ++j) {
      // Since 5 leaves remainder 1 when divided by 4, each column meets all four of its values in
      // turn.
      const std::size_t k = (i * 5 + j) % 4;
      near[i * kCols + j] = given[j][k];
      exact[i * kCols + j] = j == 3 ? given[j][k] : whole[j][k];
    }
  }
  const auto d = static_cast<std::ptrdiff_t>(sizeof(double));
  const auto cols = static_cast<std::ptrdiff_t>(kCols);
  // Builds a row-major view of data, fills four new columns from it and writes one hash per row
  // into hashes, which must already have kRows entries.
  auto fill = [&](const std::vector<double>& data, std::vector<std::uint64_t>& hashes) {
    std::vector<SampleCol> got;
    for (ColKind k : kinds) got.emplace_back(k);
    std::vector<SampleCol*> targets = {&got[0], &got[1], &got[2], &got[3]};
    const vk::StridedTable table{reinterpret_cast<const char*>(data.data()), kRows, kCols, cols * d,
                                 d};
    vk::append_table_columns(targets, table, hashes);
    return got;
  };
  std::vector<std::uint64_t> near_hashes(kRows), exact_hashes(kRows);
  const std::vector<SampleCol> got = fill(near, near_hashes);
  // Snapping must happen before storing, so the near-whole table and the whole one give equal
  // columns.
  EXPECT_EQ(got, fill(exact, exact_hashes));
  // The hashes have to describe the stored values. Had they been taken from the input, 0.9999999
  // and 1 would hash apart although both are stored as 1, and equal rows would not be recognised.
  EXPECT_EQ(near_hashes, exact_hashes);
  for (std::size_t j = 0; j < kCols; ++j) {
    SampleCol pushed(kinds[j]);
    // The same input pushed one value at a time is the reference for the bulk path, whichever way
    // the work was split up.
    for (std::size_t i = 0; i < kRows; ++i) pushed.push_checked(near[i * kCols + j]);
    EXPECT_EQ(got[j], pushed) << j;
  }
  // In a table of one binary column 0.9999999 and 1 store alike, 0.999998 (0) apart.
  const double pair[] = {0.9999999, 1.0, 0.999998};
  // The table is three rows by one column. With a single column the row step equals the column
  // step.
  const vk::StridedTable one{reinterpret_cast<const char*>(pair), 3, 1, d, d};
  const ColKind binary[] = {ColKind::Binary};
  EXPECT_FALSE(vk::stored_rows_differ(one, binary, 0, 1));
  EXPECT_TRUE(vk::stored_rows_differ(one, binary, 0, 2));
}

TEST(SampleCol, ExtendAndRead) {
  SampleCol spin(ColKind::Spin);
  spin.extend(ColValue::spin(-1));
  // extend takes a typed value and demands the type of the column: an integer 1 is refused by a
  // spin column although 1 is a valid spin.
  Error e = catch_error([&] { spin.extend(ColValue::integer(1)); });
  EXPECT_EQ(e.display(), "invalid data type: integer");
  EXPECT_EQ(spin.size(), 1u);
  EXPECT_EQ(spin.value_at(0), ColValue::spin(-1));
  // An index past the end is treated as a fault of the caller, not as bad data.
  EXPECT_THROW((void)spin.value_at(1), vk::InternalFault);

  SampleCol big(ColKind::Integer);
  // Integer columns store doubles. INT64_MAX has no exact double and rounds up to 2^63, which no
  // longer fits an integer, so the typed read below must refuse it.
  big.extend(ColValue::integer(INT64_MAX));
  EXPECT_EQ(big[0], 9223372036854775808.0);
  EXPECT_THROW((void)big.value_at(0), vk::InternalFault);  // stored float out of range

  SampleCol r(ColKind::Real);
  // Real values always print with a decimal point, which sets them apart from integers; even NaN
  // and infinity get the suffix. Very large and very small values are written out in plain digits
  // without an exponent, so 5e-324 needs 323 zeros before its 5.
  for (double v : std::initializer_list<double>{1.0, 2.5, -0.0, NAN, INFINITY, 1e21, 5e-324})
    r.extend(ColValue::real(v));
  std::vector<std::string> texts;
  for (const auto& v : r.typed_values()) texts.push_back(v.text());
  const std::vector<std::string> expected = {"1.0",
                                             "2.5",
                                             "-0.0",
                                             "NaN.0",
                                             "inf.0",
                                             "1000000000000000000000.0",
                                             "0." + std::string(323, '0') + "5"};
  EXPECT_EQ(texts, expected);
  // single(i) returns a column of the same kind that holds just entry i.
  EXPECT_EQ(r.single(1).float_values(), std::vector<double>{2.5});
  EXPECT_EQ(ColValue::integer(-42).text(), "-42");
}

// Binary and Spin columns hold a byte per value and read back the floats they stand for;
// bytes a kind's check refuses never get in, however they come.
TEST(SampleCol, BinaryAndSpinHoldBytes) {
  struct Case {
    ColKind kind;
    std::vector<double> in;
    bool compact;
    std::vector<ColValue> typed;
  };
  // compact tells whether the kind is held as bytes. The inputs include fractions, so the typed
  // results also show the truncation: 1.7 is read back as binary 1 and -1.9 as spin -1.
  const Case cases[] = {
      {ColKind::Binary,
       {0.0, 1.7, -0.5},
       true,
       {ColValue::binary(0), ColValue::binary(1), ColValue::binary(0)}},
      {ColKind::Spin,
       {-1.0, 1.2, -1.9},
       true,
       {ColValue::spin(-1), ColValue::spin(1), ColValue::spin(-1)}},
      {ColKind::Integer, {300.0, -2.5}, false, {ColValue::integer(300), ColValue::integer(-2)}},
      {ColKind::Real, {0.5, -0.0}, false, {ColValue::real(0.5), ColValue::real(-0.0)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(vk::col_kind_name(c.kind));
    const SampleCol col = SampleCol::checked(c.kind, c.in);
    EXPECT_EQ(col.compact(), c.compact);
    // Exactly one of the two buffers is in use: bytes for compact kinds, floats for the others,
    // while the unused one reports no entries.
    EXPECT_EQ(col.bytes().size(), c.compact ? c.in.size() : 0u);
    EXPECT_EQ(col.floats().size(), c.compact ? 0u : c.in.size());
    EXPECT_EQ(col.typed_values(), c.typed);
    for (std::size_t i = 0; i < c.typed.size(); ++i) {
      // Comparing bit patterns separates -0.0 from 0.0, which == would not: the real column must
      // keep the sign, and the binary one must not gain it from -0.5.
      EXPECT_EQ(std::bit_cast<std::uint64_t>(col[i]),
                std::bit_cast<std::uint64_t>(c.typed[i].as_double()));
      EXPECT_EQ(col.single(i).value_at(0), c.typed[i]);
    }
    // A copy shares the bytes until one of them changes.
    SampleCol copy = col;
    EXPECT_TRUE(copy.same_bytes(col));
    // c.in[0] is known to be valid, so the push succeeds and gives the copy its own bytes, while
    // the original keeps its length.
    copy.push_checked(c.in[0]);
    EXPECT_FALSE(copy.same_bytes(col));
    EXPECT_EQ(col.size(), c.in.size());
  }

  // Bytes from a decoder are checked as pushed floats are.
  using vk::ColumnBytes;
  EXPECT_EQ(SampleCol::checked_bytes(ColKind::Binary, ColumnBytes{1, 0}).float_values(),
            (std::vector<double>{1, 0}));
  EXPECT_EQ(SampleCol::checked_bytes(ColKind::Spin, ColumnBytes{-1, 1}).float_values(),
            (std::vector<double>{-1, 1}));
  // One invalid byte is enough to refuse the whole list: 2 and -1 are no binary values, and 0 is
  // no spin.
  for (const auto& [kind, bytes] :
       {std::pair{ColKind::Binary, ColumnBytes{0, 2}}, std::pair{ColKind::Binary, ColumnBytes{-1}},
        std::pair{ColKind::Spin, ColumnBytes{1, 0}}}) {
    EXPECT_EQ(catch_error([&] { (void)SampleCol::checked_bytes(kind, bytes); }).kind(),
              ErrorKind::SampleIncompatibleVtype);
  }
  // Real columns have no byte form, so asking for one is a fault of the caller and not a data
  // error.
  EXPECT_THROW((void)SampleCol::checked_bytes(ColKind::Real, ColumnBytes{1}), vk::InternalFault);

  // A typed value outside the kind's two values is refused, not wrapped into a byte.
  SampleCol b(ColKind::Binary), s(ColKind::Spin);
  for (const auto& [col, v] :
       {std::pair{&b, ColValue::binary(2)}, std::pair{&b, ColValue::binary(255)},
        std::pair{&s, ColValue::spin(0)}}) {
    // The check comes before the value is stored, so the column stays empty after a refusal.
    EXPECT_EQ(catch_error([&] { col->extend(v); }).kind(), ErrorKind::SampleIncompatibleVtype);
    EXPECT_EQ(col->size(), 0u);
  }
  b.extend(ColValue::binary(1));
  EXPECT_EQ(b.value_at(0), ColValue::binary(1));
}

// Runs each changing operation on one of two copies that share a buffer and checks that the other
// does not see it.
TEST(ColumnValues, CopiesShareTheBytesUntilOneChanges) {
  using vk::ColumnValues;
  using Reals = std::vector<double>;
  struct Case {
    // A function pointer is enough, since none of the operations captures anything.
    const char* what;
    void (*change)(ColumnValues&);
    Reals after;
  };
  // Growing fills the new places with 0. The two self-append cases are the delicate ones: the
  // source shares or points into the buffer being extended, so it must remain readable if the
  // buffer is replaced, or the appended values would come from freed memory.
  const Case cases[] = {
      {"push_back", [](ColumnValues& v) { v.push_back(9); }, {1, 2, 3, 9}},
      {"mutable_data", [](ColumnValues& v) { v.mutable_data()[1] = 7; }, {1, 7, 3}},
      {"resize up", [](ColumnValues& v) { v.resize(5); }, {1, 2, 3, 0, 0}},
      {"resize down", [](ColumnValues& v) { v.resize(1); }, {1}},
      {"pop_back", [](ColumnValues& v) { v.pop_back(); }, {1, 2}},
      {"assign",
       [](ColumnValues& v) {
         v.assign(Reals{4, 5});
       },
       {4, 5}},
      {"append", [](ColumnValues& v) { v.append(Reals{4}); }, {1, 2, 3, 4}},
      {"append of itself", [](ColumnValues& v) { v.append(ColumnValues(v)); }, {1, 2, 3, 1, 2, 3}},
      {"append of its own bytes",
       [](ColumnValues& v) { v.append(std::span<const double>(v.data(), 2)); },
       {1, 2, 3, 1, 2}},
      {"clear", [](ColumnValues& v) { v.clear(); }, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The change on the copy, then on the original: neither reaches the other.
    for (bool on_copy : {true, false}) {
      // A third holder of the same buffer, checked at the end, shows that the change reaches
      // neither of the other two.
      const ColumnValues a{1, 2, 3};
      ColumnValues original = a;
      ColumnValues copy = original;
      EXPECT_TRUE(copy.same_bytes(original));
      EXPECT_TRUE(copy.shared());
      c.change(on_copy ? copy : original);
      EXPECT_EQ(on_copy ? copy : original, c.after);
      EXPECT_EQ(on_copy ? original : copy, (Reals{1, 2, 3}));
      EXPECT_EQ(a, (Reals{1, 2, 3}));
      // A column alone in its bytes changes them in place.
      ColumnValues alone{1, 2, 3};
      // With room for 8 values, the push needs no new allocation, so an unchanged address shows
      // that a sole holder writes in place and makes no needless copy.
      alone.reserve(8);
      const double* bytes = alone.data();
      alone.push_back(4);
      alone.mutable_data()[0] = 0;
      EXPECT_EQ(alone.data(), bytes);
    }
  }
  // Equality is by value: shared bytes holding NaN differ, as NaN differs from NaN.
  const ColumnValues nan{NAN};
  const ColumnValues nan_copy = nan;
  // Comparing the shared address first and calling it equal would be wrong here.
  EXPECT_FALSE(nan == nan_copy);
  EXPECT_TRUE((ColumnValues{0.0}) == (ColumnValues{-0.0}));
}

TEST(ColumnValues, CopiesMadeAndChangedOnManyThreads) {
  // Each thread copies one column, changes its copy and drops it, over and over: the count of
  // holders stays right, or the sanitizers see a block freed twice or read after its free.
  vk::ColumnValues column;
  // Entry i holds i, so the last entry, 999, serves as a marker that no thread ever writes.
  for (int i = 0; i < 1000; ++i) column.push_back(i);
  std::vector<std::thread> threads;
  // Atomic because all eight threads add to it.
  std::atomic<int> wrong{0};
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 2000; ++round) {
        vk::ColumnValues mine = column;
        // Even rounds write and so separate their copy from the shared buffer; odd rounds just add
        // and drop holders. This mixes both uses of the count across threads.
        if (round % 2 == 0) mine.mutable_data()[0] = t;
        // The second copy gives the buffer another holder, and both are released when the round
        // ends.
        vk::ColumnValues kept = mine;
        wrong += kept[999] != 999.0;
      }
    });
  }
  // Joining comes first, so that the checks below read column after the threads have dropped their
  // copies.
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(wrong.load(), 0);
  // The threads wrote their number into place 0 of their own copies, so a value other than 0 here
  // would mean that a write reached the shared buffer.
  EXPECT_EQ(column[0], 0.0);
  EXPECT_FALSE(column.shared());
}

TEST(Solution, ColumnsKeepPositionOnReplace) {
  Solution sol;
  EXPECT_EQ(sol.num_samples(), 0u);
  sol.counts = {1, 2};
  EXPECT_EQ(sol.num_samples(), 0u);  // no columns, no samples
  sol.add_binary_column("a", std::vector<double>{0, 1});
  sol.add_integer_column("b", std::vector<double>{5, 6});
  // A column for an inverted binary is silently left out, as the next check shows; its length of 1
  // does not matter for that reason.
  sol.add_column("inv", vk::Vtype::InvertedBinary, std::vector<double>{7});
  EXPECT_EQ(sol.variable_names(), (std::vector<std::string>{"a", "b"}));

  // Adding under an existing name replaces the column, here even with another kind, but the name
  // keeps its place.
  sol.add_column("a", vk::Vtype::Real, std::vector<double>{0.5, 1.5});
  EXPECT_EQ(sol.variable_names(), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(sol.samples.find("a")->kind(), ColKind::Real);

  // A refused value keeps the old column.
  EXPECT_EQ(catch_error([&] {
              sol.add_spin_column("b", std::vector<double>{1, 0});
            }).kind(),
            ErrorKind::SampleIncompatibleVtype);
  EXPECT_EQ(sol.samples.find("b")->kind(), ColKind::Integer);

  sol.add_empty_column("c", ColKind::Real);
  const std::vector<std::string> names = {"a", "zz", "c"};
  // The result runs parallel to the names asked for: the column itself where it existed, nothing
  // for "zz", and an empty column for "c", which existed without entries.
  auto removed = sol.remove_columns(names);
  ASSERT_EQ(removed.size(), 3u);
  EXPECT_TRUE(removed[0] && removed[0]->kind() == ColKind::Real);
  EXPECT_FALSE(removed[1]);
  EXPECT_TRUE(removed[2] && removed[2]->size() == 0);
  EXPECT_EQ(sol.variable_names(), (std::vector<std::string>{"b"}));
  EXPECT_EQ(sol.samples.find("b")->float_values(), (std::vector<double>{5, 6}));
  // The total comes from counts, 1 + 2, which removing columns does not touch.
  EXPECT_EQ(sol.total_count(), 3u);
}

// The sample index comes first and the variable second. The checked lookups report bad input as
// errors for a user, while the value_ref ones treat it as an internal fault.
TEST(Solution, Lookups) {
  const Solution sol = fixture();
  EXPECT_EQ(sol.value_checked(1, 1), ColValue::spin(1));
  EXPECT_EQ(sol.value_by_name(0, "r"), ColValue::real(0.5));
  EXPECT_EQ(catch_error([&] { (void)sol.value_checked(3, 0); }).display(),
            "index out of bounds: 3, number of samples is 3");
  EXPECT_EQ(catch_error([&] { (void)sol.value_checked(0, 3); }).display(),
            "index out of bounds: 3, sample length is 3");
  // The name is valid here, so the error comes from the sample index alone; the wording differs
  // from that of value_checked.
  EXPECT_EQ(catch_error([&] { (void)sol.value_by_name(7, "x"); }).display(),
            "index out of bounds: 7, is 3");
  EXPECT_EQ(catch_error([&] { (void)sol.value_by_name(0, "q"); }).display(),
            "variable does not exist: q");
  const Solution empty;
  EXPECT_EQ(catch_error([&] { (void)empty.value_checked(0, 0); }).display(),
            "index out of bounds: 0, number of samples is 0");
  // These return the stored double without a type, so the spin, real and binary columns all read
  // as plain numbers.
  EXPECT_EQ(sol.value_ref(2, "x"), 1.0);
  EXPECT_EQ(sol.value_ref_by_column(1, 2), 3.0);
  EXPECT_THROW((void)sol.value_ref(0, "q"), vk::InternalFault);
  EXPECT_THROW((void)sol.value_ref_by_column(3, 0), vk::InternalFault);
  // The solution stands for each of its samples, so a valid index gives its own address and an
  // index past the end gives a null pointer.
  EXPECT_EQ(sol.sample_at(2), &sol);
  EXPECT_EQ(sol.sample_at(3), nullptr);
  // A column too short for a sample fails every lookup there by naming itself.
  Solution uneven = sol;
  // The column w holds one entry where the solution has three samples; num_samples() stays at 3,
  // as the messages show.
  uneven.add_binary_column("w", std::vector<double>{1});
  const std::string short_w = "sample incorrect length: column 'w' holds 1 entries for 3 samples";
  EXPECT_EQ(catch_error([&] { (void)uneven.value_checked(1, 3); }).display(), short_w);
  EXPECT_EQ(catch_error([&] { (void)uneven.value_by_name(1, "w"); }).display(), short_w);
  EXPECT_EQ(catch_error([&] { (void)uneven.value_ref(1, "w"); }).display(), short_w);
  EXPECT_EQ(catch_error([&] { (void)uneven.value_ref_by_column(1, 3); }).display(), short_w);
  // Sample 0 lies within the short column, so it can still be read: the check is made per lookup,
  // not for the solution as a whole.
  EXPECT_EQ(uneven.value_checked(0, 3), ColValue::binary(1));
}

TEST(Solution, CheckLengths) {
  Solution sol = fixture();
  EXPECT_NO_THROW(sol.check_lengths());
  // This leaves c0 with two flags for three samples, and the message has to name the list at
  // fault.
  sol.constraints.find("c0")->pop_back();
  Error e = catch_error([&] { sol.check_lengths(); });
  EXPECT_EQ(e.kind(), ErrorKind::SampleIncorrectLength);
  EXPECT_NE(e.message().find("c0"), std::string::npos);
}

TEST(Solution, Equality) {
  const Solution a = fixture();
  Solution b = a;
  b.timing = a.timing;
  EXPECT_TRUE(a == b);

  // Tables are compared from the left side only.
  b.constraints.insert_or_assign("extra", {true, true, true});
  // Each table of a is found in b, so the extra one goes unnoticed; from the other side it has no
  // partner.
  EXPECT_TRUE(a == b);
  EXPECT_FALSE(b == a);

  // Column order does not matter, values do (NaN never equals NaN).
  Solution c;
  c.add_real_column("r", std::vector<double>{0.0});
  c.add_binary_column("x", std::vector<double>{1});
  Solution d;
  d.add_binary_column("x", std::vector<double>{1});
  d.add_real_column("r", std::vector<double>{-0.0});
  // The columns were added in opposite order, and 0.0 equals -0.0 by value, so both differences
  // are accepted.
  EXPECT_TRUE(c == d);
  d.add_real_column("r", std::vector<double>{NAN});
  c.add_real_column("r", std::vector<double>{NAN});
  EXPECT_FALSE(c == d);

  // Absent feasibility equals an empty list; absent objective values do not.
  Solution e, f;
  f.feasible = std::vector<bool>{};
  EXPECT_TRUE(e == f);
  f.obj_values = std::vector<double>{};
  EXPECT_FALSE(e == f);
  // Apart from the sense, g and e are both empty.
  Solution g(vk::Sense::Max);
  EXPECT_FALSE(e == g);
}

// Taking out one sample gives a solution with one row: the count is kept rather than reset to 1,
// each series and table is cut to its entry, and timing and sense are carried over.
TEST(Solution, SampleAsSolution) {
  const Solution sol = fixture();
  const Solution one = sol.sample_as_solution(2);
  EXPECT_EQ(one.variable_names(), sol.variable_names());
  EXPECT_EQ(one.num_samples(), 1u);
  EXPECT_EQ(one.samples.find("x")->float_values(), std::vector<double>{1});
  EXPECT_EQ(one.counts, std::vector<std::uint64_t>{4});
  EXPECT_EQ(*one.obj_values, std::vector<double>{-3});
  EXPECT_EQ(*one.feasible, std::vector<bool>{true});
  // The order of the table survives the cut, c1 before c0.
  EXPECT_EQ(one.constraints.entry(0).first, "c1");
  EXPECT_EQ(*one.constraints.find("c0"), std::vector<bool>{true});
  EXPECT_EQ(*one.variable_bounds.find("x"), std::vector<bool>{false});
  EXPECT_EQ(one.timing, sol.timing);
  EXPECT_EQ(one.sense, vk::Sense::Max);

  Solution bare;
  bare.add_binary_column("x", std::vector<double>{0, 1});
  bare.counts = {1, 1};
  // Series that the source does not have stay absent in the result.
  EXPECT_FALSE(bare.sample_as_solution(1).obj_values.has_value());
  bare.counts = {1};
  // Unlike the optional series, counts must cover the requested sample, so a short list is an
  // error.
  EXPECT_EQ(catch_error([&] { (void)bare.sample_as_solution(1); }).display(),
            "sample incorrect length: counts holds 1 entries for 2 samples");
  // A short series, feasibility or flag list leaves the entry absent in the copy.
  bare.counts = {1, 1};
  bare.obj_values = std::vector<double>{5};
  bare.feasible = std::vector<bool>{true};
  bare.constraints.insert_or_assign("c", {true});
  // Sample 1 lies past the one entry that each of these lists holds. A constraint without an entry
  // for it is dropped from the table by name.
  const Solution second = bare.sample_as_solution(1);
  EXPECT_FALSE(second.obj_values || second.feasible);
  EXPECT_TRUE(second.constraints.empty());
  bare.add_binary_column("y", std::vector<double>{1});
  // A short column cannot be left out, since the sample would then lack a variable, so the whole
  // call fails.
  EXPECT_EQ(catch_error([&] { (void)bare.sample_as_solution(1); }).kind(),
            vk::ErrorKind::SampleIncorrectLength);
}

TEST(SampleKeys, ListsAndTypes) {
  const std::vector<std::string> keys = {"b", "a", "b"};
  // A repeated key is kept once, at the place of its first occurrence, which gives b and then a.
  const auto lists = vk::column_lists(keys);
  ASSERT_EQ(lists.size(), 2u);
  EXPECT_EQ(lists.entry(0).first, "b");
  EXPECT_EQ(lists.entry(1).first, "a");

  const std::vector<std::string> xx = {"x", "x"};
  const std::vector<vk::Vtype> types = {vk::Vtype::Binary, vk::Vtype::Spin};
  const auto m = vk::vtype_map(xx, types);
  ASSERT_EQ(m.size(), 1u);
  // When a name is given twice, the later type wins: Binary is replaced by Spin.
  EXPECT_EQ(*m.find("x"), vk::Vtype::Spin);
  const std::vector<std::string> xy = {"x", "y"};
  const std::vector<vk::Vtype> one = {vk::Vtype::Real};
  // Pairing stops at the end of the shorter list, so y has no type and is missing from the map.
  const auto m2 = vk::vtype_map(xy, one);
  EXPECT_EQ(m2.size(), 1u);
  EXPECT_FALSE(m2.contains("y"));
}

TEST(SampleKeys, VariableKeys) {
  vk::ArcEnv env;
  const vk::VarRef a = env.add_variable("a", vk::Vtype::Binary, vk::BoundSpec::absent());
  const vk::VarRef b = env.add_variable("b", vk::Vtype::Spin, vk::BoundSpec::absent());
  // Keys may be variables or plain strings. A variable stands for its name, so the string "a" and
  // the variable a are the same key, and three keys give two lists.
  const std::vector<vk::SampleKey> keys = {{b}, {std::string("a")}, {a}};
  const auto lists = vk::column_lists(keys);
  ASSERT_EQ(lists.size(), 2u);
  EXPECT_EQ(lists.entry(0).first, "b");
  const std::vector<vk::Vtype> types = {vk::Vtype::Spin, vk::Vtype::Real, vk::Vtype::Binary};
  // The second and third types both belong to "a", and the later one replaces Real with Binary.
  EXPECT_EQ(*vk::vtype_map(keys, types).find("a"), vk::Vtype::Binary);

  Solution sol;
  sol.add_binary_column("a", std::vector<double>{1});
  sol.counts = {1};
  EXPECT_EQ(vk::SampleView(sol, 0).get(a), ColValue::binary(1));

  // From here on b cannot be turned into a name, so the errors show its index, 1. Each function
  // that takes keys must notice this, although the solution itself never held a column for b.
  env.remove_variable(b);
  for (auto op : {+[](const std::vector<vk::SampleKey>& k) { (void)vk::column_lists(k); },
                  +[](const std::vector<vk::SampleKey>& k) {
                    // As many types as keys, so the pairing does not end before the removed
                    // variable is reached; it is the first key.
                    const std::vector<vk::Vtype> t(3, vk::Vtype::Binary);
                    (void)vk::vtype_map(k, t);
                  }}) {
    EXPECT_EQ(catch_error([&] { op(keys); }).display(), "variable does not exist: 1");
  }
  EXPECT_EQ(catch_error([&] { (void)vk::SampleView(sol, 0).get(b); }).display(),
            "variable does not exist: 1");
}

TEST(Views, ResultView) {
  const Solution sol = fixture();
  const vk::ResultView view(sol, 1);
  EXPECT_EQ(view.count(), 1u);
  EXPECT_EQ(view.obj_value(), -2.0);
  EXPECT_EQ(view.raw_energy(), 2.0);
  // The second entry of the list is false. The expected value is a present false, which differs
  // from an absent one.
  EXPECT_EQ(view.feasible(), false);
  const auto flags = view.constraints();
  // Ends the test if there is no table, since the lines below dereference it.
  ASSERT_TRUE(flags);
  ASSERT_EQ(flags->size(), 2u);
  EXPECT_EQ(flags->entry(0).first, "c1");  // table order is insertion order
  EXPECT_FALSE(*flags->find("c1"));
  EXPECT_TRUE(view.variable_bounds() && *view.variable_bounds()->find("x"));

  Solution bare;
  bare.add_binary_column("x", std::vector<double>{0});
  bare.counts = {1};
  const vk::ResultView plain(bare, 0);
  // A solution without constraints gives no table at all, so a caller can tell that apart from a
  // table whose flags are false.
  EXPECT_FALSE(plain.constraints());
  EXPECT_FALSE(plain.obj_value());
  // The sample index is checked when the view is made, so a view past the end never comes into
  // being.
  EXPECT_THROW(vk::ResultView(bare, 1), vk::InternalFault);

  // A list shorter than the samples has no entry for the later ones, never read past its end;
  // only the count is needed.
  Solution broken = fixture();
  // Each of the three lists now ends after sample 0, while c1 and the columns still cover all
  // three samples.
  broken.constraints.find("c0")->resize(1);
  broken.obj_values->resize(1);
  broken.feasible->resize(1);
  const vk::ResultView third(broken, 2);
  EXPECT_FALSE(third.constraints()->contains("c0"));
  EXPECT_TRUE(third.constraints()->contains("c1"));
  EXPECT_FALSE(third.obj_value() || third.feasible());
  // The view was made before this change and still notices it: it reads the solution when asked
  // and keeps no copy, so the solution must outlive its views.
  broken.counts.resize(2);
  EXPECT_EQ(catch_error([&] { (void)third.count(); }).display(),
            "sample incorrect length: counts holds 2 entries for 3 samples");
}

TEST(Views, SampleView) {
  Solution sol;
  sol.add_binary_column("x", std::vector<double>{1});
  sol.add_spin_column("s", std::vector<double>{-1});
  sol.add_integer_column("i", std::vector<double>{3});
  sol.add_real_column("r", std::vector<double>{3});
  sol.counts = {1};
  const vk::SampleView view = sol.samples_view()[0];
  EXPECT_EQ(sol.samples_view().size(), 1u);
  // The integer and the real column both store 3, and only the kind makes the text differ, as 3
  // and 3.0.
  EXPECT_EQ(view.fmt(), "[1, -1, 3, 3.0]");
  // The explicit type marks the key as a position and not a name.
  EXPECT_EQ(view.get(std::uint64_t{1}), ColValue::spin(-1));
  EXPECT_EQ(view.get("r"), ColValue::real(3.0));
  EXPECT_EQ(catch_error([&] { (void)view.get(std::uint64_t{4}); }).display(),
            "index out of bounds: 4, sample length is 4");
  EXPECT_EQ(catch_error([&] { (void)view.get("nope"); }).display(),
            "variable does not exist: nope");
  // This returns the untyped number. An unknown name is an ordinary error here, whereas
  // Solution::value_ref raises an internal fault for it.
  EXPECT_EQ(view.value_ref("i"), 3.0);
  EXPECT_EQ(catch_error([&] { (void)view.value_ref("nope"); }).kind(),
            ErrorKind::VariableNotExisting);
  const auto list = view.to_list();
  ASSERT_EQ(list.size(), 4u);
  EXPECT_EQ(list[0], ColValue::binary(1));
  // The map keeps the order of the columns, so its positions match those of the list above, and
  // each value keeps the type of its column.
  const auto map = view.to_map();
  ASSERT_EQ(map.size(), 4u);
  EXPECT_EQ(map.entry(1).first, "s");
  EXPECT_EQ(map.entry(3).second, ColValue::real(3.0));
  EXPECT_EQ(map.entry(2).second, ColValue::integer(3));
}

}  // namespace
