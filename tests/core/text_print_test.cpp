/*
 * Checks the exact text printed for variables, bounds, specs, timings and solutions. The solution
 * tests build small solutions column by column, set counts and optional values, and compare the
 * repr, the table or the summary block with a golden string. Tables are cut by line length, line
 * count and name length, which opts passes in, and longer outputs are split into lines so that
 * single lines can be checked by position. Widths are counted in characters while names are cut in
 * bytes, so several cases use letters of more than one byte.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "error/error.h"
#include "error/fault.h"
#include "model/environment.h"
#include "model/specs.h"
#include "solution/solution.h"
#include "test_support.h"
#include "text/solution_print.h"
#include "text/var_print.h"
#include "text/width.h"

using namespace vk;
using namespace vk::text;
using vk::test_support::kNaN;
using vk::test_support::range;

namespace {

// Splits at line breaks and keeps empty lines: "a\n\nb" gives "a", "", "b", and empty text gives
// one empty line. The tests depend on this when they index lines by position.
std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> out(1);
  for (char c : text) {
    if (c == '\n') {
      out.emplace_back();
    } else {
      out.back() += c;
    }
  }
  return out;
}

// An Integer without bounds shows the default lower=0, while an open side is left out; a Real open
// on both sides has no parentheses at all. The lower bound -0.0 prints as 0.
TEST(TextVariable, ReprAndStr) {
  ArcEnv env;
  struct Case {
    const char* name;
    Vtype vtype;
    BoundSpec bounds;
    const char* str;
  };
  const Case cases[] = {
      {"x", Vtype::Binary, BoundSpec::absent(), "x: Binary"},
      {"s", Vtype::Spin, BoundSpec::absent(), "s: Spin"},
      {"n", Vtype::Integer, BoundSpec::absent(), "n: Integer(lower=0)"},
      {"r", Vtype::Real, BoundSpec::of(BoundSideSpec::unbounded(), BoundSideSpec::unbounded()),
       "r: Real"},
      {"u", Vtype::Real, BoundSpec::of(BoundSideSpec::unbounded(), BoundSideSpec::of(2.5)),
       "u: Real(upper=2.5)"},
      {"z", Vtype::Real, range(-0.0, 1e21), "z: Real(lower=0, upper=1000000000000000000000)"},
      {"k", Vtype::Integer, range(-3, 7), "k: Integer(lower=-3, upper=7)"},
  };
  // The variables go into one environment in case order, so x gets id 0 and k, the seventh, gets
  // id 6, as the repr checks expect.
  for (const auto& c : cases) {
    VarRef v = env.add_variable(c.name, c.vtype, c.bounds);
    EXPECT_EQ(variable_str(v), c.str);
  }
  VarRef x = env.get_variable("x");
  EXPECT_EQ(variable_repr(x),
            "Variable(name=\"x\", vtype=Binary, id=0, env=" + std::to_string(env.id()) + ")");
  VarRef k = env.get_variable("k");
  EXPECT_EQ(variable_repr(k),
            "Variable(name=\"k\", vtype=Integer, id=6, env=" + std::to_string(env.id()) + ")");

  // x is still a handle after the removal, but printing has to look the variable up and fails. The
  // try block checks the message, which names the id because the name is gone.
  env.remove_variable(x);
  try {
    variable_str(x);
    FAIL() << "no error for a removed variable";
  } catch (const Error& e) {
    EXPECT_EQ(e.display(), "variable does not exist: 0");
  }
  EXPECT_THROW(variable_repr(x), Error);
  // k still exists, so the fault can only come from the Row layout.
  SolutionPrintOptions row = plain_options();
  row.layout = PrintSelector::Row;
  EXPECT_THROW(variable_str(k, row), InternalFault);
}

// Resolved bounds print -0.0 as 0, but partial ones keep "-0". A side not given reads None, which
// is distinct from Unbounded. The repr and str of partial bounds differ only in the leading type
// name.
TEST(TextBounds, ResolvedAndPartialForms) {
  EXPECT_EQ(bounds_repr({Bound::of(-0.0), Bound::unbounded()}), "Bounds(lower=0, upper=Unbounded)");
  EXPECT_EQ(bounds_repr({Bound::of(-1.5), Bound::of(3)}), "Bounds(lower=-1.5, upper=3)");
  auto none = BoundSideSpec::not_given();
  EXPECT_EQ(lazy_bounds_repr(none, BoundSideSpec::of(5)), "LazyBounds(lower=None, upper=5)");
  EXPECT_EQ(lazy_bounds_str(none, BoundSideSpec::of(5)), "Bounds(lower=None, upper=5)");
  EXPECT_EQ(lazy_bounds_str(BoundSideSpec::of(-0.0), BoundSideSpec::unbounded()),
            "Bounds(lower=-0, upper=Unbounded)");
}

TEST(TextSpecs, Fields) {
  EXPECT_EQ(specs_repr({}),
            "ModelSpecs(sense=None, vtype=None, constraints=None, max_degree=None, "
            "max_constraint_degree=None, max_num_variables=None)");
  Specs s;
  s.sense = Sense::Max;
  // Integer is inserted before Binary, yet the text reads "Binary | Integer": the order is that of
  // the set, not of insertion.
  s.vtypes = VtypeSet{};
  s.vtypes->insert(Vtype::Integer);
  s.vtypes->insert(Vtype::Binary);
  // A set that is present but empty prints as nothing after "constraints=", whereas an absent one
  // prints None.
  s.constraints = CtypeSet{};
  s.max_degree = 2;
  // Zero is a real limit here and prints as 0, not as None.
  s.max_num_variables = 0;
  EXPECT_EQ(specs_repr(s),
            "ModelSpecs(sense=Maximize, vtype=Binary | Integer, constraints=, max_degree=2, "
            "max_constraint_degree=None, max_num_variables=0)");
}

// Both instants are nanoseconds from the epoch, and negative values lie before it. The cast
// converts them to the clock's own tick. The order of start and end is not checked, so tests can
// build timings that run backwards.
Timing timing_of(std::int64_t start_ns, std::int64_t end_ns, std::optional<double> qpu) {
  Timing t;
  t.start =
      Instant(std::chrono::duration_cast<Instant::duration>(std::chrono::nanoseconds(start_ns)));
  t.end = Instant(std::chrono::duration_cast<Instant::duration>(std::chrono::nanoseconds(end_ns)));
  t.qpu = qpu;
  return t;
}

TEST(TextTiming, Repr) {
  // A whole number of seconds, written in nanoseconds. Adding 100'000'000 shows as the fraction
  // .1, and adding 1'250'000'000 moves on one second and leaves .25.
  const std::int64_t base = 1797198097LL * 1'000'000'000;
  EXPECT_EQ(timing_repr(timing_of(base + 100'000'000, base + 1'250'000'000, 0.5)),
            "Timing(start=2026-12-13T21:41:37.1Z, stop=2026-12-13T21:41:38.25Z, qpu=0.5)");
  // Each instant on its own, even when the end lies before the start.
  EXPECT_EQ(timing_repr(timing_of(1'000'000'000, -1'000'000'000, 2.0)),
            "Timing(start=1970-01-01T00:00:01Z, stop=1969-12-31T23:59:59Z, qpu=2)");
  // 100 nanoseconds need seven decimals. The end has no fraction, so its decimal point goes as
  // well.
  EXPECT_EQ(timing_repr(timing_of(100, 0, std::nullopt)),
            "Timing(start=1970-01-01T00:00:00.0000001Z, stop=1970-01-01T00:00:00Z, qpu=None)");
}

// x = (1, 0), y = (0, 1), counts 1, 1.
Solution two_by_two() {
  // Objective values, raw energies and feasibility stay unset, so the tables show "?" for them and
  // have nothing to sort the samples by.
  Solution s;
  s.add_binary_column("x", std::vector<double>{1, 0});
  s.add_binary_column("y", std::vector<double>{0, 1});
  s.counts = {1, 1};
  return s;
}

// Takes the layout first for easy reading at the call, then fills the struct by position. The four
// numbers share one type, so swapping two of them would still compile.
SolutionPrintOptions opts(PrintSelector layout, std::uint64_t line, std::uint64_t col,
                          std::uint64_t lines, std::uint64_t name, MetadataPosition meta) {
  return SolutionPrintOptions{line, col, lines, name, meta, layout};
}

// The tail of a table for two_by_two. The first line break ends the last table line and the second
// leaves an empty line.
const std::string kSummary2 = "\n\nTotal samples: 2\nUnique samples: 2\nTotal variables: 2";

TEST(TextSolutionRepr, Fields) {
  EXPECT_EQ(solution_repr(Solution()),
            "Solution(samples=[], obj_values=None, raw_energies=None, counts=[], constraints=[], "
            "variable_bounds=[], feasible=None, runtime=None, n_samples=0, variable_names=[], "
            "sense=Minimize)");
  // Values are stored per variable but printed per sample: n = (3, -4) and r = (1, 2.5) become [3,
  // 1.0] and [-4, 2.5]. Real cells keep a decimal point, while an objective value of 1 prints
  // without one. n_samples adds up the counts, 3 + 4 = 7.
  Solution s;
  s.add_integer_column("n", std::vector<double>{3, -4});
  s.add_real_column("r", std::vector<double>{1, 2.5});
  s.counts = {3, 4};
  s.obj_values = std::vector<double>{1.0, 1e-7};
  s.raw_energies = std::vector<double>{-0.0, kNaN};
  s.feasible = std::vector<bool>{true, false};
  s.constraints.insert_or_assign("c0", {true, false});
  // r is inserted before n, yet the expected rows follow variable_names: the first sample reads
  // [True, False] for n, then r.
  s.variable_bounds.insert_or_assign("r", {false, true});
  s.variable_bounds.insert_or_assign("n", {true, true});
  s.timing = timing_of(0, 1'500'000'000, std::nullopt);
  s.sense = Sense::Max;
  EXPECT_EQ(solution_repr(s),
            "Solution(samples=[[3, 1.0], [-4, 2.5]], obj_values=[1, 0.0000001], "
            "raw_energies=[-0, NaN], counts=[3, 4], constraints=[{c0: True}, {c0: False}], "
            "variable_bounds=[[True, False], [True, True]], feasible=[True, False], "
            "runtime=1.5, n_samples=7, variable_names=[n, r], sense=Maximize)");
  // The end lies before the start, so no runtime can be computed. The repr does not throw; the
  // error text takes the place of the value.
  s.timing = timing_of(5, 0, 0.25);
  EXPECT_NE(solution_repr(s).find(
                "runtime=internal VeskModel error: 'second time provided was later than self'"),
            std::string::npos);
}

// Plain options, str table options and the explicit After options must agree here. The name limit
// of 1 changes nothing because the names have one letter. Before and Hide move or drop the
// metadata block, but the summary stays at the end.
TEST(TextSolutionTable, ColumnLayout) {
  Solution s = two_by_two();
  const std::string after =
      "x y \xe2\x94\x82 feas raw obj count\n"
      "1 0 \xe2\x94\x82    ?   ?   ?     1\n"
      "0 1 \xe2\x94\x82    ?   ?   ?     1" +
      kSummary2;
  EXPECT_EQ(solution_table(s, plain_options()), after);
  EXPECT_EQ(solution_table(s, str_table_options()), after);
  EXPECT_EQ(solution_table(s, opts(PrintSelector::Column, 80, 5, 10, 1, MetadataPosition::After)),
            after);
  EXPECT_EQ(solution_table(s, opts(PrintSelector::Column, 80, 5, 10, 10, MetadataPosition::Before)),
            "feas raw obj count \xe2\x94\x82 x y\n"
            "   ?   ?   ?     1 \xe2\x94\x82 1 0\n"
            "   ?   ?   ?     1 \xe2\x94\x82 0 1" +
                kSummary2);
  EXPECT_EQ(solution_table(s, opts(PrintSelector::Column, 80, 5, 10, 10, MetadataPosition::Hide)),
            "x y\n1 0\n0 1" + kSummary2);
  // Without variables the header starts right at the separator, and no sample lines follow it.
  EXPECT_EQ(solution_table(Solution(), plain_options()),
            "\xe2\x94\x82 feas raw obj count\n\nTotal samples: 0\nUnique samples: 0\n"
            "Total variables: 0");
}

// Column widths follow the cells shown: 123456 is written as "1.23456e5", nine characters, while
// the energy column stays at five, which cuts its name to "energ" and 0.123456 to "0.123". The
// counts 1, 2 and 3 give six samples in total but three unique ones.
TEST(TextSolutionTable, ColumnCellsOrderAndCuts) {
  Solution s;
  s.add_real_column("energy_weight", std::vector<double>{0.123456, 2.0, -1.0});
  s.add_integer_column("count\xc3\xa9_big", std::vector<double>{123456, 1, -7});
  s.add_spin_column("s", std::vector<double>{-1, 1, 1});
  s.counts = {1, 2, 3};
  s.obj_values = std::vector<double>{3, 1, kNaN};
  s.feasible = std::vector<bool>{true, true, false};
  // Order: feasible first (0, 1), the lower objective first: 1, 0; then 2.
  EXPECT_EQ(solution_sample_order(s, 3), (std::vector<std::uint32_t>{1, 0, 2}));
  EXPECT_EQ(solution_table(s, opts(PrintSelector::Column, 80, 5, 10, 10, MetadataPosition::Hide)),
            "energ  count\xc3\xa9_b  s\n"
            "  2.0         1  1\n"
            "0.123 1.23456e5 -1\n"
            " -1.0        -7  1" +
                std::string("\n\nTotal samples: 6\nUnique samples: 3\nTotal variables: 3"));
  // Two lines at most: the third sample is dropped and marked.
  std::string two =
      solution_table(s, opts(PrintSelector::Column, 80, 5, 2, 10, MetadataPosition::After));
  // The name is cut at 9 bytes, eight characters, and aligned in 9 characters.
  EXPECT_EQ(split_lines(two)[0], "energ  count\xc3\xa9_b  s \xe2\x94\x82 feas raw obj count");
  // The first data line is sample 1: it is feasible with objective 1.0, and its count is 2.
  EXPECT_EQ(split_lines(two)[1], "  2.0         1  1 \xe2\x94\x82    t   ? 1.0     2");
  EXPECT_EQ(split_lines(two)[3], "...");
  // A NaN objective value widens its column like any other cell.
  std::string all =
      solution_table(s, opts(PrintSelector::Column, 80, 5, 10, 10, MetadataPosition::After));
  // With the third sample shown, the obj column is five characters wide; in the two-line table
  // above, without the NaN, it was three.
  EXPECT_EQ(split_lines(all)[0], "energ  count\xc3\xa9_b  s \xe2\x94\x82 feas raw   obj count");
  EXPECT_EQ(split_lines(all)[3], " -1.0        -7  1 \xe2\x94\x82    f   ?   NaN     3");
  // A line too short for the second column keeps the first and marks the rest.
  std::string cut =
      solution_table(s, opts(PrintSelector::Column, 12, 5, 10, 10, MetadataPosition::Hide));
  // The second column would need 5 + 1 + 9 = 15 characters and the line has 12, but " ..." fits: 5
  // + 4 = 9. The header gets four blanks in place of the marker.
  EXPECT_EQ(split_lines(cut)[0], "energ    ");
  EXPECT_EQ(split_lines(cut)[1], "  2.0 ...");
  // Too short even for the marker after the first column: it replaces that column.
  std::string tight =
      solution_table(s, opts(PrintSelector::Column, 8, 5, 10, 10, MetadataPosition::Hide));
  // The same nine characters do not fit in 8, so the header is left empty and the lines hold only
  // the marker.
  EXPECT_EQ(split_lines(tight)[0], "");
  EXPECT_EQ(split_lines(tight)[1], "...");
}

// The cut counts bytes but the alignment counts characters: the two letters kept take four bytes,
// and two blanks pad them to a width of four.
TEST(TextSolutionTable, ColumnLayoutMultiByteNameCut) {
  Solution s;
  s.add_real_column("\xc3\xa9\xc3\xa9\xc3\xa9",
                    std::vector<double>{1.5});  // three two-byte letters
  s.counts = {1};
  std::string t =
      solution_table(s, opts(PrintSelector::Column, 80, 5, 10, 10, MetadataPosition::Hide));
  // Width 4 (the real minimum), cut at 4 bytes: two whole letters.
  EXPECT_EQ(split_lines(t)[0], "  \xc3\xa9\xc3\xa9");
  EXPECT_EQ(split_lines(t)[1], " 1.5");
}

// Here a line is a variable and a column is a sample, with one blank and five characters per cell.
// The metadata become labelled lines, set apart from the variables by a rule.
TEST(TextSolutionTable, RowLayout) {
  Solution s = two_by_two();
  EXPECT_EQ(solution_table(s, opts(PrintSelector::Row, 80, 5, 10, 10, MetadataPosition::Hide)),
            "x     1     0\ny     0     1" + kSummary2);
  // Ten characters for the longest label, "raw energy", and two cells of 1 + 5 each make 22. The
  // rule character takes three bytes, so it is appended as a string.
  const std::string rule22 = [] {
    std::string r;
    for (int i = 0; i < 22; ++i) r += "\xe2\x94\x80";
    return r;
  }();
  const std::string meta =
      "  feasible     ?     ?\nraw energy     ?     ?\n objective     ?     ?\n"
      "     count     1     1";
  EXPECT_EQ(solution_table(s, opts(PrintSelector::Row, 80, 5, 10, 10, MetadataPosition::After)),
            "         x     1     0\n         y     0     1\n" + rule22 + "\n" + meta + kSummary2);
  EXPECT_EQ(solution_table(s, opts(PrintSelector::Row, 80, 5, 10, 10, MetadataPosition::Before)),
            meta + "\n" + rule22 + "\n         x     1     0\n         y     0     1" + kSummary2);
  // More variables than lines: a last "..." line before the metadata.
  std::string one =
      solution_table(s, opts(PrintSelector::Row, 80, 5, 1, 10, MetadataPosition::After));
  EXPECT_EQ(split_lines(one)[0], "         x     1     0");
  EXPECT_EQ(split_lines(one)[1], "...");
  // Without variable lines the shown positions still stop at the line length.
  Solution wide;
  // One hundred samples with zero variable lines allowed: only the metadata lines are left to show
  // where the columns are cut.
  wide.add_binary_column("x", std::vector<double>(100, 1.0));
  wide.counts.assign(100, 1);
  std::string none =
      solution_table(wide, opts(PrintSelector::Row, 20, 5, 0, 10, MetadataPosition::After));
  EXPECT_EQ(split_lines(none)[0], "");  // no variable line, then the mark of the dropped ones
  EXPECT_EQ(split_lines(none)[1], "...");
  EXPECT_EQ(char_width(split_lines(none)[2]), 20u);
  // The label takes 10 characters, three cells take two each and " ..." takes four, which fills
  // the line length of 20 exactly.
  EXPECT_EQ(split_lines(none)[3], "  feasible ? ? ? ...");
  // No variables: the labels alone, then the summary.
  Solution empty;
  EXPECT_EQ(solution_table(empty, opts(PrintSelector::Row, 80, 5, 10, 10, MetadataPosition::Hide)),
            "\n\nTotal samples: 0\nUnique samples: 0\nTotal variables: 0");
  // The name limit also cuts the metadata labels. With no samples to show, the rule is only as
  // long as the cut labels, four characters.
  std::string labels =
      solution_table(empty, opts(PrintSelector::Row, 80, 5, 10, 4, MetadataPosition::Before));
  EXPECT_EQ(split_lines(labels)[0], "feas");
  EXPECT_EQ(split_lines(labels)[1], " raw");  // "raw " cut at 4 bytes, then stripped
  EXPECT_EQ(split_lines(labels)[2], "obje");
  EXPECT_EQ(split_lines(labels)[4], "\xe2\x94\x80\xe2\x94\x80\xe2\x94\x80\xe2\x94\x80");
}

// 30 distinct binary samples over five one-letter variables.
TEST(TextSolutionTable, RowLayoutCutsSampleColumns) {
  Solution s;
  for (int v = 0; v < 5; ++v) {
    std::vector<double> values;
    // Variable v holds bit v of the sample number, which keeps the samples distinct: sample 5 has
    // a = 1, b = 0, c = 1. Five bits reach 31, enough for 30 samples.
    for (int k = 0; k < 30; ++k) values.push_back((k >> v) & 1);
    s.add_binary_column(std::string(1, static_cast<char>('a' + v)), values);
  }
  s.counts.assign(30, 1);
  auto check = [&](MetadataPosition meta, std::size_t label_width, std::size_t kept,
                   std::size_t rule_len) {
    std::vector<std::string> lines =
        split_lines(solution_table(s, opts(PrintSelector::Row, 80, 5, 10, 10, meta)));
    std::string a = lines[meta == MetadataPosition::Before ? 5 : 0];
    std::string want = std::string(label_width - 1, ' ') + "a";
    // Nothing reorders the samples, so column k is sample k and variable a, the lowest bit,
    // alternates 0, 1, 0.
    for (std::size_t k = 0; k < kept; ++k) want += std::string(5, ' ') + ((k & 1) ? "1" : "0");
    EXPECT_EQ(a, want + " ...");
    if (meta != MetadataPosition::Hide) {
      std::string r = lines[meta == MetadataPosition::Before ? 4 : 5];
      EXPECT_EQ(char_width(r), rule_len);
      EXPECT_LE(char_width(a), 80u);
    }
  };
  // 10 label characters, 11 cells of six and " ..." make 10 + 66 + 4 = 80; a twelfth cell would
  // pass the line length.
  check(MetadataPosition::After, 10, 11, 80);
  check(MetadataPosition::Before, 10, 11, 80);
  // Without metadata the label is one character wide and 12 cells fit: 1 + 72 + 4 = 77. The last
  // argument is not looked at for Hide.
  check(MetadataPosition::Hide, 1, 12, 0);
}

TEST(TextSolutionTable, RowLayoutWidthsFollowCells) {
  Solution s;
  s.add_integer_column("long\xc3\xa9name", std::vector<double>{123456, 5});
  s.add_real_column("r", std::vector<double>{0.5, 1e10});
  s.counts = {1, 1};
  s.raw_energies = std::vector<double>{2, 1};
  // Raw energies order the samples: 1 then 0. Labels cut at 6 bytes keep whole letters.
  std::string t =
      solution_table(s, opts(PrintSelector::Row, 80, 5, 10, 6, MetadataPosition::After));
  std::vector<std::string> lines = split_lines(t);
  // Values aim at the width of the column before theirs: the first at the label width 5
  // ("long\xc3\xa9"), the second at the first sample column's; "feasib" then widens the labels.
  EXPECT_EQ(lines[0], " long\xc3\xa9      5 1.23456e5");
  // The first sample column is six wide because of "1.0e10", the second nine because of
  // "1.23456e5". The feasible line below keeps to these widths.
  EXPECT_EQ(lines[1], "     r 1.0e10       0.5");
  EXPECT_EQ(lines[3], "feasib      ?         ?");
}

TEST(TextSolutionTable, SummaryBlock) {
  Solution s = two_by_two();
  // The total is the end minus the start, 1.5 seconds. The QPU line appears only while qpu holds a
  // value.
  s.timing = timing_of(0, 1'500'000'000, 0.25);
  EXPECT_EQ(summary_block(s), kSummary2 + "\n\nTiming:\nTotal: 1.5s\nQPU: 0.25s");
  s.timing->qpu.reset();
  EXPECT_EQ(summary_block(s), kSummary2 + "\n\nTiming:\nTotal: 1.5s");
  s.timing = timing_of(10, 0, std::nullopt);
  // An end before the start counts as 0 seconds here, unlike in the repr, where the error text
  // appears.
  EXPECT_EQ(summary_block(s), kSummary2 + "\n\nTiming:\nTotal: 0s");
  // Hide still ends with the block.
  std::string hidden =
      solution_table(s, opts(PrintSelector::Column, 80, 5, 10, 10, MetadataPosition::Hide));
  EXPECT_EQ(hidden.substr(hidden.size() - 10), "\nTotal: 0s");
}

TEST(TextSolutionTable, ManySamplesShowFirstLines) {
  Solution s;
  std::vector<double> values(1000), obj(1000);
  for (int i = 0; i < 1000; ++i) {
    values[i] = i;
    // 37 and 1000 share no factor, so the objective values are 0 to 999, each exactly once, and
    // the order has no ties. Sample 0 comes first, then sample 973, since 973 * 37 = 36001.
    obj[i] = (i * 37) % 1000;
  }
  s.add_integer_column("v", values);
  s.obj_values = obj;
  s.counts.assign(1000, 1);
  std::vector<std::string> lines = split_lines(solution_table(s, plain_options()));
  ASSERT_GE(lines.size(), 12u);
  EXPECT_EQ(lines[1].substr(0, 3), "  0");  // objective 0 at sample 0
  EXPECT_EQ(lines[11], "...");
  std::vector<std::uint32_t> full = solution_sample_order(s, 1000);
  std::vector<std::uint32_t> ten = solution_sample_order(s, 10);
  // Asking for ten must give the start of the full order, not just some ten good samples.
  EXPECT_EQ(ten, std::vector<std::uint32_t>(full.begin(), full.begin() + 10));
}

}  // namespace
