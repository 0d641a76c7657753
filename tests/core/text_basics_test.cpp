/*
 * Checks the text building blocks behind printed solutions: option parsing, width measurement,
 * table cells, UTC timestamps and the order of samples. Most tests walk a table of inputs with
 * exact expected strings, so a change of padding, trimming or rounding shows up at once. Two tests
 * go further and compare the code with an independent rule: consecutive calendar days, and random
 * sample orders checked against explicit sort keys. Sample order tests build their input with
 * OrderFixture, whose vectors back the spans given to the sorter.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "test_support.h"
#include "text/cells.h"
#include "text/instant.h"
#include "text/options.h"
#include "text/sample_order.h"
#include "text/width.h"

using namespace vk::text;
using vk::test_support::kInf;
using vk::test_support::kNaN;

namespace {

TEST(TextOptions, ParsersAcceptExactTextsOnly) {
  EXPECT_EQ(parse_layout("row"), PrintSelector::Row);
  EXPECT_EQ(parse_layout("column"), PrintSelector::Column);
  // Case and surrounding blanks matter. "plain" is refused although PrintSelector::Plain exists,
  // so that layout cannot be chosen by text.
  for (const char* bad : {"Row", "COLUMN", "row ", " column", "", "plain"}) {
    EXPECT_FALSE(parse_layout(bad)) << bad;
  }
  EXPECT_EQ(parse_metadata_position("before"), MetadataPosition::Before);
  EXPECT_EQ(parse_metadata_position("after"), MetadataPosition::After);
  EXPECT_EQ(parse_metadata_position("hide"), MetadataPosition::Hide);
  for (const char* bad : {"Hide", "", "after ", "none"}) {
    EXPECT_FALSE(parse_metadata_position(bad)) << bad;
  }
  EXPECT_EQ(invalid_layout_message("Row"), "Invalid spec 'Row'. Expected one of 'row', 'column'.");
  EXPECT_EQ(invalid_metadata_position_message(""),
            "Invalid spec ''. Expected one of 'before', 'after', 'hide'.");
}

TEST(TextOptions, FixedRecords) {
  SolutionPrintOptions s = str_table_options();
  EXPECT_EQ(s.max_line_len, 80u);
  EXPECT_EQ(s.max_col_len, 5u);
  EXPECT_EQ(s.max_lines, 10u);
  EXPECT_EQ(s.max_var_name_len, 10u);
  EXPECT_EQ(s.show_metadata, MetadataPosition::After);
  EXPECT_EQ(s.layout, PrintSelector::Column);
  EXPECT_EQ(plain_options().layout, PrintSelector::Plain);
  EXPECT_EQ(plain_options().max_line_len, 0u);
  // Pins the numeric value, so reordering the enumerators fails here.
  EXPECT_EQ(static_cast<int>(PrintSelector::Plain), 3);
}

TEST(TextWidth, DisplayWidthCountsTerminalColumns) {
  struct Case {
    std::string text;
    std::size_t width;
  };
  const std::vector<Case> cases = {
      {"", 0},
      {"abc", 3},
      {"\u2699", 1},        // gear, text presentation
      {"\u2699\uFE0F", 2},  // gear, emoji presentation
      {"\U0001F50E a", 4},  // wide pictogram
      {"\u274C", 2},        // wide by East Asian width
      {"\u2714", 1},
      {"\u2500\u2510", 2},        // box drawing
      {"e\u0301", 1},             // combining mark
      {"\u65E5\u672C", 4},        // ideographs
      {"\uFF21", 2},              // fullwidth letter
      {"\U0001F6E2\uFE0F p", 4},  // selector after a narrow pictogram
  };
  for (const auto& c : cases) EXPECT_EQ(display_width(c.text), c.width) << c.text;
}

// char_width counts code points, unlike display_width, which counts columns; cut_bytes takes its
// limit in bytes and backs up to the last whole character.
TEST(TextWidth, CountsCodePointsAndCutsOnBoundaries) {
  EXPECT_EQ(char_width(""), 0u);
  EXPECT_EQ(char_width("abc"), 3u);
  // The letter t also ends the hex escape before it; a hex digit in its place would be read as
  // part of the escape.
  EXPECT_EQ(char_width("\xc3\xa9t\xc3\xa9"), 3u);  // two-byte letters
  EXPECT_EQ(char_width("\xe2\x94\x80"), 1u);       // box rule
  EXPECT_EQ(char_width("\xf0\x9f\x98\x80x"), 2u);  // four-byte character

  EXPECT_EQ(cut_bytes("abcdef", 3), "abc");
  EXPECT_EQ(cut_bytes("abc", 10), "abc");
  EXPECT_EQ(cut_bytes("a\xc3\xa9", 2), "a");  // would split the second letter
  EXPECT_EQ(cut_bytes("a\xc3\xa9", 3), "a\xc3\xa9");
  EXPECT_EQ(cut_bytes("\xf0\x9f\x98\x80", 3), "");
  EXPECT_EQ(cut_bytes("abc", 0), "");

  // Padding goes by code points: the letter takes two bytes but counts as one, so two blanks fill
  // the width of 3. Text that is too long is kept whole.
  EXPECT_EQ(right_aligned("\xc3\xa9", 3), "  \xc3\xa9");
  EXPECT_EQ(right_aligned("long", 2), "long");
}

struct IntCase {
  std::int64_t value;
  std::uint64_t width;
  const char* text;
};

// A number that fits is printed as is. Otherwise it takes exponent form with all significant
// digits, even if that is wider than the cell: 123456 at width 5 becomes the nine characters
// 1.23456e5. Only the exponent form is padded, so 100000 becomes 1e5 with two blanks before it.
// The smallest std::int64_t is listed because its magnitude does not fit that type.
TEST(TextCells, IntegerCells) {
  const IntCase cases[] = {
      {12345, 5, "12345"},
      {-1234, 5, "-1234"},
      {123456, 5, "1.23456e5"},
      {-12345, 5, "-1.2345e4"},
      {100000, 5, "  1e5"},
      {-100000, 5, " -1e5"},
      {120000, 2, "1.2e5"},
      {7, 5, "7"},  // fitting text is not padded
      {0, 1, "0"},
      {-5, 1, "-5e0"},
      {std::numeric_limits<std::int64_t>::min(), 5, "-9.223372036854775808e18"},
      {1000, 3, "1e3"},
  };
  for (const auto& c : cases) EXPECT_EQ(fmt_int_cell(c.value, c.width), c.text) << c.value;
  EXPECT_EQ(fmt_count_cell(1, 5), "1");
  EXPECT_EQ(fmt_count_cell(123456, 5), "1.23456e5");
  // This count is beyond std::int64_t, so counts cannot be converted to the signed type first.
  EXPECT_EQ(fmt_count_cell(UINT64_MAX, 5), "1.8446744073709551615e19");
}

struct RealCase {
  double value;
  std::uint64_t width;
  const char* text;
};

// The decimals come from the width left after the value rounded to an integer, r, and the point.
// For 9.6 at width 5, r is "10", which leaves 5 - 2 - 1 = 2 decimals: " 9.60" is padded first and
// then trimmed to " 9.6". This is why the blank stays and the cell ends up shorter than its width.
TEST(TextCells, RealCells) {
  const RealCase cases[] = {
      {0.25, 5, "0.25"},
      {-3.25, 5, "-3.25"},
      {12.0, 5, "12.0"},
      {1.5, 5, "1.5"},
      {9.6, 5, " 9.6"},
      {1234.5, 5, "1.2e3"},
      {1e10, 5, "1.0e10"},
      {kNaN, 5, "  NaN"},
      {kInf, 5, "  inf"},
      {-kInf, 5, " -inf"},
      {0.123456, 5, "0.123"},
      {0.0, 5, "0.0"},
      {-0.0, 5, "-0.0"},
      {2.5, 3, "2.5"},   // r = "2" (half to even), one decimal
      {3.5, 3, "3.5"},   // r = "4"
      {5e-7, 4, "0.0"},  // small values keep fixed notation, trimmed to one zero
      {-5e-7, 6, "-0.0"},
      {1.0, 10, "1.0"},
      {123.0, 4, " 1e2"},  // no room for point and digit:
                           // no digits after the point
      {7.0, 1, "7e0"},     // below the least defined width: exponent form
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fmt_real_cell(c.value, c.width), c.text) << c.value << " @" << c.width;
    EXPECT_EQ(fmt_energy_cell(c.value, c.width), c.text);
  }
}

TEST(TextCells, BinarySpinAndHugeWidths) {
  EXPECT_EQ(fmt_binary_cell(1.0, 3), "  1");
  EXPECT_EQ(fmt_binary_cell(0.0, 1), "0");
  EXPECT_EQ(fmt_spin_cell(1.0, 2), " 1");
  EXPECT_EQ(fmt_spin_cell(-1.0, 2), "-1");
  // Widths past the cap pad only to the cap.
  EXPECT_EQ(fmt_binary_cell(1.0, UINT64_MAX).size(), kMaxCellWidth);
  EXPECT_EQ(fmt_real_cell(1.5, UINT64_MAX), "1.5");  // fills the cap, then trims
  // Ties round to even, so 0.5 gives 0 and 1.5 gives 2; a negative value that rounds to zero keeps
  // its sign.
  EXPECT_EQ(fixed_text(0.5, 0), "0");
  EXPECT_EQ(fixed_text(1.5, 0), "2");
  EXPECT_EQ(fixed_text(-0.25, 0), "-0");
  // Exponents carry no plus sign and no leading zero, unlike those of printf.
  EXPECT_EQ(exponent_text(1234.5, 1), "1.2e3");
  EXPECT_EQ(exponent_text(-1e-300, 0), "-1e-300");
  EXPECT_EQ(exponent_text(-5e-7, 1), "-5.0e-7");
  EXPECT_EQ(exponent_text(5e-7, 0), "5e-7");
}

TEST(TextInstant, CalendarTexts) {
  struct Case {
    std::int64_t seconds;
    std::uint32_t nanos;
    const char* text;
  };
  // Nanoseconds count forward from the second, also before 1970: -1 s plus half a second is
  // 23:59:59.5. Fractions lose their trailing zeros. 2000 is a leap year and 2100 is not, which
  // the two dates around the end of February check.
  const Case cases[] = {
      {0, 0, "1970-01-01T00:00:00Z"},
      {-1, 0, "1969-12-31T23:59:59Z"},
      {1797198098, 250000000, "2026-12-13T21:41:38.25Z"},
      {1797198098, 0, "2026-12-13T21:41:38Z"},
      {1797198097, 100000000, "2026-12-13T21:41:37.1Z"},
      {1797198098, 1000, "2026-12-13T21:41:38.000001Z"},
      {1797198098, 100, "2026-12-13T21:41:38.0000001Z"},
      {1797198098, 999999999, "2026-12-13T21:41:38.999999999Z"},
      {-1, 500000000, "1969-12-31T23:59:59.5Z"},
      {951782400, 0, "2000-02-29T00:00:00Z"},
      {4107542400, 0, "2100-03-01T00:00:00Z"},
      {-2208988800, 0, "1900-01-01T00:00:00Z"},
      {-62167219200, 0, "0000-01-01T00:00:00Z"},
      {253402300799, 0, "9999-12-31T23:59:59Z"},
  };
  for (const auto& c : cases) {
    auto text = instant_text(c.seconds, c.nanos);
    // A fatal check, because the optional is dereferenced on the next line.
    ASSERT_TRUE(text) << c.seconds;
    EXPECT_EQ(*text, c.text);
  }
  // The first seconds outside years 0 to 9999 yield no text, nor do the extremes of the type or a
  // nanosecond part of a full second.
  EXPECT_FALSE(instant_text(-62167219201, 0));  // year -1
  EXPECT_FALSE(instant_text(253402300800, 0));  // year 10000
  EXPECT_FALSE(instant_text(INT64_MAX, 0));
  EXPECT_FALSE(instant_text(INT64_MIN, 0));
  EXPECT_FALSE(instant_text(0, 1000000000));
}

// Every day from year -200 to 9999 follows its predecessor by the Gregorian rules.
TEST(TextInstant, ConsecutiveDaysAreConsecutiveDates) {
  // Holds for negative years too: the remainder may be negative, but it is compared only with
  // zero.
  auto leap = [](std::int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; };
  auto month_len = [&](std::int64_t y, unsigned m) -> unsigned {
    static const unsigned kLen[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && leap(y) ? 29 : kLen[m - 1];
  };
  std::int64_t first = -792000;  // about year -199
  CivilTime prev = civil_from_days(first);
  // The bound is the first day of year 10000, so the last day checked is 9999-12-31.
  for (std::int64_t d = first + 1; d < 2932897; ++d) {
    CivilTime t = civil_from_days(d);
    CivilTime want = prev;
    if (++want.day > month_len(want.year, want.month)) {
      want.day = 1;
      if (++want.month > 12) {
        want.month = 1;
        ++want.year;
      }
    }
    ASSERT_TRUE(t.year == want.year && t.month == want.month && t.day == want.day) << d;
    prev = t;
  }
  // The starting date was taken from civil_from_days itself, so a constant shift would pass every
  // step above; this known end date rules it out.
  EXPECT_EQ(prev.year, 9999);
  EXPECT_EQ(prev.month, 12u);
  EXPECT_EQ(prev.day, 31u);
}

// One list per sort key, where an empty list leaves that key unset. The returned keys hold spans
// into these vectors, so the fixture must outlive them and must not grow meanwhile. Feasibility is
// stored as bytes because std::vector<bool> has no contiguous elements to span.
struct OrderFixture {
  std::vector<std::uint8_t> feasible;
  std::vector<double> obj, raw;
  std::vector<std::uint64_t> counts;

  SampleKeys keys(vk::Sense sense) const {
    SampleKeys k;
    // The sample count comes from counts, which therefore needs an entry for each sample even when
    // the other lists are empty.
    k.n = counts.size();
    k.sense = sense;
    if (!feasible.empty()) k.feasible = std::span<const std::uint8_t>(feasible);
    if (!obj.empty()) k.obj_values = std::span<const double>(obj);
    if (!raw.empty()) k.raw_energies = std::span<const double>(raw);
    k.counts = counts;
    return k;
  }
};

using Order = std::vector<std::uint32_t>;

TEST(TextSampleOrder, Rules) {
  struct Case {
    OrderFixture f;
    vk::Sense sense;
    Order want;
  };
  // Feasible samples come first whatever their objective, then objective, raw energy and higher
  // count decide, and full ties keep stored order. In the third row sample 0 has the lowest
  // objective but is infeasible, so it goes last.
  const Case cases[] = {
      {{{}, {3, 1, 2}, {}, {1, 1, 1}}, vk::Sense::Min, {1, 2, 0}},
      {{{}, {3, 1, 2}, {}, {1, 1, 1}}, vk::Sense::Max, {0, 2, 1}},
      {{{0, 1, 1}, {1, 3, 2}, {}, {1, 1, 1}}, vk::Sense::Min, {2, 1, 0}},
      {{{}, {}, {}, {1, 5, 5}}, vk::Sense::Min, {1, 2, 0}},
      // Equal objectives: raw energies decide, then counts.
      {{{}, {1, 1, 1}, {5, 4, 4}, {1, 1, 2}}, vk::Sense::Min, {2, 1, 0}},
      // NaN objective decides nothing: the raw energies order every pair.
      {{{}, {kNaN, 1, 1}, {3, 2, 1}, {1, 1, 1}}, vk::Sense::Min, {2, 1, 0}},
      // NaN next to ordered values: the merge keeps 0 ahead of both, then orders 2 before 1.
      {{{}, {kNaN, 2, 1}, {}, {1, 1, 1}}, vk::Sense::Min, {0, 2, 1}},
      {{{}, {}, {}, {}}, vk::Sense::Min, {}},
  };
  for (const auto& c : cases) {
    auto k = c.f.keys(c.sense);
    EXPECT_EQ(sorted_sample_order(k, SIZE_MAX), c.want);
    // Each limit, from none to all, must give a prefix of the full order.
    for (std::size_t limit = 0; limit <= c.want.size(); ++limit) {
      EXPECT_EQ(sorted_sample_order(k, limit), Order(c.want.begin(), c.want.begin() + limit));
    }
  }
}

// The selection path must yield the same first lines as the full stable sort.
TEST(TextSampleOrder, PartialOrderMatchesFullSort) {
  // The fixed seed makes a failing round repeatable.
  std::mt19937_64 rng(7);
  for (int round = 0; round < 50; ++round) {
    std::size_t n = 1 + rng() % 300;
    OrderFixture f;
    bool with_nan = round % 5 == 0;
    for (std::size_t i = 0; i < n; ++i) {
      f.feasible.push_back(static_cast<std::uint8_t>(rng() % 2));
      // Few distinct values make ties frequent, which is where a partial selection could differ
      // from a stable sort.
      f.obj.push_back(with_nan && rng() % 7 == 0 ? kNaN : static_cast<double>(rng() % 5));
      f.raw.push_back(static_cast<double>(rng() % 3) - 1.0);
      f.counts.push_back(rng() % 3);
    }
    auto k = f.keys(round % 2 ? vk::Sense::Max : vk::Sense::Min);
    Order full = sorted_sample_order(k, n);
    ASSERT_EQ(full.size(), n);
    // NaN compares false both ways, so the tuples below would have no consistent order; those
    // rounds get only the prefix check.
    if (!with_nan) {
      // Without NaN: sorted by the rules with ties in stored order.
      for (std::size_t i = 1; i < n; ++i) {
        std::uint32_t a = full[i - 1], b = full[i];
        // Smaller tuples come first. For Max the sign is 1, so values are negated and larger ones
        // lead; for Min they stay as they are. The index at the end makes keys distinct, so a
        // strict comparison also proves that ties keep stored order.
        auto key = [&](std::uint32_t s) {
          double sign = round % 2 ? 1.0 : -1.0;
          return std::make_tuple(-int(f.feasible[s]), -sign * f.obj[s], -sign * f.raw[s],
                                 -double(f.counts[s]), s);
        };
        ASSERT_LT(key(a), key(b));
      }
    }
    for (std::size_t limit : {std::size_t{0}, std::size_t{1}, std::size_t{10}, n / 2, n - 1}) {
      // The limit of 10 can exceed a small n, and the iterator below would then run past the end.
      limit = std::min(limit, n);
      ASSERT_EQ(sorted_sample_order(k, limit), Order(full.begin(), full.begin() + limit));
    }
  }
}

}  // namespace
