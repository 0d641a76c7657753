#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "error/error.h"
#include "error/interrupt.h"
#include "model/model.h"
#include "model_builders.h"
#include "model_matchers.h"
#include "test_support.h"
#include "translate/mps/builder.h"
#include "translate/mps/reader.h"
#include "translate/mps/writer.h"
#include "translate_models.h"
#include "util/number_text.h"

using vk::test_support::add_unused_variables;
using vk::test_support::bounds;
using vk::test_support::catch_error;
using vk::test_support::EqualsModel;
using vk::test_support::error_text;
using vk::test_support::expr;
using vk::test_support::KeptPieces;
using vk::test_support::lines;
using vk::test_support::NamedTerm;
using vk::test_support::random_model;
using vk::test_support::sum;
using vk::test_support::term;

namespace vk {
namespace {

// ---------------------------------------------------------------------------------------------
// Helpers

std::string bound_str(const Bound& b) {
  return b.is_unbounded() ? "~" : util::number_text(b.value);
}

// Every fact of a model the format carries, by names: variables in environment order with type
// and bounds, the objective's terms and each constraint.
std::string terms_text(const Expression& e) {
  std::string out;
  e.for_each_term([&](std::span<const std::uint32_t> vars, double c) {
    out += " " + util::number_text(c);
    for (std::uint32_t v : vars) out += "*" + e.env->variable_entry(v).name;
  });
  return out.empty() ? " 0" : out;
}

std::string describe(const Model& m) {
  std::string out = m.name + (m.sense == Sense::Max ? " max\n" : " min\n");
  for (const VariableEntry& v : m.environment->entries()) {
    out += v.name + ":" + std::string(vtype_text(v.vtype)) + "[" + bound_str(v.bounds.lower) + "," +
           bound_str(v.bounds.upper) + "] ";
  }
  out += "\nobj:" + terms_text(m.objective) + "\n";
  for (const ConstraintEntry& e : m.constraints.entries()) {
    out += e.key + ":" + terms_text(e.constraint.lhs) + " " +
           std::string(comparator_text(e.constraint.comparator)) + " " +
           util::number_text(e.constraint.rhs) + "\n";
  }
  return out;
}

// Parse-record pieces by names, as the file gives them.
using NamedValues = std::vector<std::pair<std::string, double>>;

NamedValues named(const mps::MpsParseResult& r, const std::vector<OneVarTerm>& values) {
  NamedValues out;
  for (const auto& [column, v] : values) out.emplace_back(r.column_name(column), v);
  return out;
}

std::size_t count_columns(const mps::MpsParseResult& r, bool mps::MpsColumn::*flag) {
  std::size_t n = 0;
  for (const mps::MpsColumn& c : r.columns) n += c.*flag ? 1 : 0;
  return n;
}

bool declares_row(const mps::MpsParseResult& r, std::string_view name) {
  for (const auto& row : r.rows) {
    if (r.row_names.name(row.first) == name) return true;
  }
  return false;
}

// A minimal frame around the given sections: a NAME, an N row "obj", the row lines and the
// closing ENDATA.
std::string frame(const std::string& rows, const std::string& rest) {
  return "NAME t\nROWS\n N obj\n" + rows + rest + "\nENDATA";
}

// ---------------------------------------------------------------------------------------------
// Writer

// A model that uses every section of the format.
Model demo_model() {
  Model m = Model::make(std::string("demo"), Sense::Min, ArcEnv());
  m.add_variable("x", Vtype::Real, BoundSpec::absent());
  m.add_variable("y", Vtype::Integer, bounds(0.0, 10.0));
  m.add_variable("b", Vtype::Binary, BoundSpec::absent());
  m.add_variable("z", Vtype::Real, bounds(-5.0, 8.0));
  m.set_objective_expression(
      expr(m, {{2, {"x"}}, {3, {"y"}}, {1.5, {"x", "y"}}, {1, {"x", "x"}}}, 4.0), std::nullopt);
  m.add_constraint(Constraint::make(expr(m, {{1, {"x"}}, {1, {"y"}}}), Comparator::Le, 10),
                   std::string("c1"));
  m.add_constraint(Constraint::make(expr(m, {{1, {"x"}}, {-1, {"z"}}}), Comparator::Ge, -2.5),
                   std::string("c2"));
  m.add_constraint(
      Constraint::make(expr(m, {{1, {"y"}}, {1, {"b"}}, {1, {"x", "z"}}}), Comparator::Eq, 1),
      std::string("c3"));
  return m;
}

TEST(MpsWriter, EverySection) {
  const std::string expected = lines({
      "NAME          demo",
      "OBJSENSE",
      " MIN",
      "ROWS",
      " N  OBJ",
      " L  c1",
      " G  c2",
      " E  c3",
      "COLUMNS",
      "    b  c3  1.0",
      "    x  OBJ  2.0",
      "    x  c1  1.0",
      "    x  c2  1.0",
      "    MARK0000  'MARKER'                 'INTORG'",
      "    y  OBJ  3.0",
      "    y  c1  1.0",
      "    y  c3  1.0",
      "    MARK0000  'MARKER'                 'INTEND'",
      "    z  c2  -1.0",
      "RHS",
      "    RHS1      c1  10.0",
      "    RHS1      c2  -2.5",
      "    RHS1      c3  1.0",
      "    RHS1      OBJ  -4.0",
      "BOUNDS",
      " LI BND1      y  0.0",
      " UI BND1      y  10.0",
      " LO BND1      z  -5.0",
      " UP BND1      z  8.0",
      " BV BND1      b",
      "QUADOBJ",
      "    x  x  2.0",
      "    x  y  1.5",
      "QCMATRIX   c3",
      "    x  z  0.5",
      "    z  x  0.5",
      "ENDATA",
  });
  EXPECT_EQ(mps::write_model(demo_model()), expected);
}

TEST(MpsWriter, SmallModels) {
  // Maximize, no constraints, no constant: only the objective row and empty sections.
  Model m = Model::make(std::string("my-model"), Sense::Max, ArcEnv());
  m.add_variable("x", Vtype::Real, BoundSpec::absent());
  m.set_objective_expression(expr(m, {{0.25, {"x"}}}), std::nullopt);
  EXPECT_EQ(mps::write_model(m),
            lines({"NAME          my-model", "OBJSENSE", " MAX", "ROWS", " N  OBJ", "COLUMNS",
                   "    x  OBJ  0.25", "RHS", "BOUNDS", "ENDATA"}));

  // A zero right-hand side still gets its line; an unnamed constraint is "C" and its position;
  // QCMATRIX blocks follow byte order of the row names, not the constraint order; y, met in
  // products only, is declared by a zero objective entry.
  Model q = Model::make(std::string("q"), Sense::Min, ArcEnv());
  q.add_variable("x", Vtype::Real, BoundSpec::absent());
  q.add_variable("y", Vtype::Real, BoundSpec::absent());
  q.add_constraint(Constraint::make(expr(q, {{2, {"x", "y"}}}), Comparator::Le, 0),
                   std::string("r2"));
  q.add_constraint(Constraint::make(expr(q, {{3, {"y", "y"}}}), Comparator::Ge, 1),
                   std::string("r1"));
  q.add_constraint(Constraint::make(expr(q, {{1, {"x"}}}), Comparator::Eq, 0), std::string("c"));
  q.constraints.mutable_entries()[2].constraint.name.clear();
  EXPECT_EQ(mps::write_model(q), lines({"NAME          q",
                                        "OBJSENSE",
                                        " MIN",
                                        "ROWS",
                                        " N  OBJ",
                                        " L  r2",
                                        " G  r1",
                                        " E  C2",
                                        "COLUMNS",
                                        "    x  C2  1.0",
                                        "    y  OBJ  0.0",
                                        "RHS",
                                        "    RHS1      r2  0.0",
                                        "    RHS1      r1  1.0",
                                        "    RHS1      C2  0.0",
                                        "BOUNDS",
                                        "QCMATRIX   r1",
                                        "    y  y  3.0",
                                        "QCMATRIX   r2",
                                        "    x  y  1.0",
                                        "    y  x  1.0",
                                        "ENDATA"}));
}

TEST(MpsWriter, BoundLinesByTypeAndBounds) {
  struct Case {
    Vtype type;
    BoundSpec spec;
    std::string lines;
  };
  const Case cases[] = {
      {Vtype::Binary, BoundSpec::absent(), " BV BND1      v\n"},
      {Vtype::Integer, BoundSpec::absent(), " LI BND1      v  0.0\n"},
      {Vtype::Integer, bounds(2.0, 2.0), " FX BND1      v  2.0\n"},
      {Vtype::Integer, bounds(-3.0, 7.0), " LI BND1      v  -3.0\n UI BND1      v  7.0\n"},
      {Vtype::Integer, bounds(std::nullopt, 4.0), " MI BND1      v\n UI BND1      v  4.0\n"},
      {Vtype::Integer, bounds(std::nullopt, std::nullopt), " FR BND1      v\n"},
      {Vtype::Real, BoundSpec::absent(), ""},
      {Vtype::Real, bounds(0.0, 10.0), " UP BND1      v  10.0\n"},
      {Vtype::Real, bounds(-5.0, std::nullopt), " LO BND1      v  -5.0\n"},
      {Vtype::Real, bounds(1.5, 1.5), " LO BND1      v  1.5\n UP BND1      v  1.5\n"},
      {Vtype::Real, bounds(std::nullopt, 3.0), " MI BND1      v\n UP BND1      v  3.0\n"},
      {Vtype::Real, bounds(std::nullopt, std::nullopt), " FR BND1      v\n"},
  };
  for (const Case& c : cases) {
    Model m = Model::make(std::string("b"), Sense::Min, ArcEnv());
    m.add_variable("v", c.type, c.spec);
    // Used only in a quadratic term: no column line, but the bound line.
    Expression e(m.environment);
    e.quadratic.emplace();
    e.quadratic->add_entry(0, 0, 1.0);
    m.set_objective_expression(std::move(e), std::nullopt);
    std::string text = mps::write_model(m);
    std::size_t from = text.find("BOUNDS\n") + 7;
    std::size_t to = text.find("QUADOBJ\n");
    EXPECT_EQ(text.substr(from, to - from), c.lines) << vtype_text(c.type);
    // Its zero objective entry declares the column, so its type and bounds read back.
    const Model read = mps::read_model(text);
    const VariableEntry& back = read.environment->variable_entry(0);
    EXPECT_EQ(back.vtype, c.type) << text;
    EXPECT_TRUE(back.bounds == m.environment->variable_entry(0).bounds) << text;
  }
}

TEST(MpsWriter, IntegerMarkersAndColumnOrder) {
  Model m = Model::make(std::string("k"), Sense::Min, ArcEnv());
  // Created out of byte order; X sorts before x, x10 before x2.
  for (const char* n : {"k3", "k2", "k1", "x2", "x10", "X"}) {
    m.add_variable(n, n[0] == 'k' && n[1] != '2' ? Vtype::Integer : Vtype::Real,
                   BoundSpec::absent());
  }
  m.set_objective_expression(
      expr(m, {{1, {"k1"}}, {2, {"k2"}}, {3, {"k3"}}, {4, {"x2"}}, {5, {"x10"}}, {6, {"X"}}}),
      std::nullopt);
  std::string text = mps::write_model(m);
  std::string columns = text.substr(text.find("COLUMNS\n") + 8);
  columns = columns.substr(0, columns.find("RHS\n"));
  EXPECT_EQ(columns, lines({"    X  OBJ  6.0", "    MARK0000  'MARKER'                 'INTORG'",
                            "    k1  OBJ  1.0", "    MARK0000  'MARKER'                 'INTEND'",
                            "    k2  OBJ  2.0", "    MARK0000  'MARKER'                 'INTORG'",
                            "    k3  OBJ  3.0", "    MARK0000  'MARKER'                 'INTEND'",
                            "    x10  OBJ  5.0", "    x2  OBJ  4.0", ""}));
}

TEST(MpsWriter, ColumnsFollowByteOrderPastTheFirstEightBytes) {
  // Names that share their first eight bytes, are a head of another or end within them.
  const std::vector<std::string> names = {"abcdefgh2", "abcdefg",  "abcdefgh10",
                                          "abcdefghZ", "abcdefgh", "abcdefgh1",
                                          "abcdefgI",  "abc",      "b"};
  Model m = Model::make(std::string("o"), Sense::Min, ArcEnv());
  std::vector<NamedTerm> terms;
  for (const std::string& n : names) {
    m.add_variable(n, Vtype::Real, BoundSpec::absent());
    terms.push_back({1.0, {n}});
  }
  m.set_objective_expression(expr(m, terms), std::nullopt);
  const std::string text = mps::write_model(m);
  std::string columns = text.substr(text.find("COLUMNS\n") + 8);
  columns = columns.substr(0, columns.find("RHS\n"));
  std::vector<std::string> sorted = names;
  std::sort(sorted.begin(), sorted.end());
  std::string expected;
  for (const std::string& n : sorted) expected += "    " + n + "  OBJ  1.0\n";
  EXPECT_EQ(columns, expected);
}

TEST(MpsWriter, QuadraticOnlyVariablesGetColumns) {
  // i is integer and met only in the objective's product, z only in a constraint's square.
  Model m = Model::make(std::string("q"), Sense::Min, ArcEnv());
  m.add_variable("i", Vtype::Integer, bounds(0.0, 5.0));
  m.add_variable("x", Vtype::Real, BoundSpec::absent());
  m.add_variable("z", Vtype::Real, bounds(-1.0, 1.0));
  m.set_objective_expression(expr(m, {{1, {"x"}}, {2, {"i", "x"}}}), std::nullopt);
  m.add_constraint(Constraint::make(expr(m, {{3, {"z", "z"}}}), Comparator::Le, 4),
                   std::string("r"));
  const std::string text = mps::write_model(m);
  std::string columns = text.substr(text.find("COLUMNS\n") + 8);
  columns = columns.substr(0, columns.find("RHS\n"));
  EXPECT_EQ(columns, lines({"    MARK0000  'MARKER'                 'INTORG'", "    i  OBJ  0.0",
                            "    MARK0000  'MARKER'                 'INTEND'", "    x  OBJ  1.0",
                            "    z  OBJ  0.0", ""}));
  Model back = mps::read_model(text);
  EXPECT_THAT(back, EqualsModel(m)) << text;
}

TEST(MpsWriter, UnusedVariablesGetColumnsAndBounds) {
  // Every variable of the environment, used or not, with its type and bounds.
  Model m = Model::make(std::string("u"), Sense::Min, ArcEnv());
  m.add_variable("x", Vtype::Real, BoundSpec::absent());
  m.add_variable("ur", Vtype::Real, bounds(-1.0, std::nullopt));
  m.add_variable("ui", Vtype::Integer, bounds(-2.0, 3.0));
  m.add_variable("ub", Vtype::Binary, BoundSpec::absent());
  m.add_variable("ud", Vtype::Real, BoundSpec::absent());
  m.set_objective_expression(expr(m, {{1, {"x"}}}), std::nullopt);
  const std::string text = mps::write_model(m);
  EXPECT_EQ(
      text.substr(text.find("COLUMNS\n")),
      lines({"COLUMNS", "    ub  OBJ  0.0", "    ud  OBJ  0.0",
             "    MARK0000  'MARKER'                 'INTORG'", "    ui  OBJ  0.0",
             "    MARK0000  'MARKER'                 'INTEND'", "    ur  OBJ  0.0",
             "    x  OBJ  1.0", "RHS", "BOUNDS", " LO BND1      ur  -1.0", " LI BND1      ui  -2.0",
             " UI BND1      ui  3.0", " BV BND1      ub", "ENDATA"}));
  EXPECT_THAT(mps::read_model(text), EqualsModel(m)) << text;
}

TEST(MpsWriter, ColumnsMadeInBlocksOnTwoThreadsAreTheColumnsMadeInOne) {
  // Many columns, so that a writer with a sink and two CPUs makes them on two threads, with
  // runs of Integer columns across the blocks' ends; the first refused name is the one met in
  // column order, whichever thread's block holds it.
  const auto model = [](int bad) {
    Model m = Model::make(std::string("k"), Sense::Min, ArcEnv());
    std::vector<Expression> terms;
    char name[16];
    for (int k = 0; k < 6000; ++k) {
      std::snprintf(name, sizeof name, "%c%04d", k < 3000 ? 'a' : 'o', k);
      const bool integer = (k / 700) % 2 == 1 || k % 1024 == 1023 || k % 1024 == 0;
      terms.push_back(
          term(m.add_variable(name, integer ? Vtype::Integer : Vtype::Real, BoundSpec::absent()),
               k * 0.25 - 3.1));
    }
    if (bad == 2) m.add_variable("namex", Vtype::Real, BoundSpec::absent());
    if (bad >= 1) m.add_variable("objsensex", Vtype::Real, BoundSpec::absent());
    m.set_objective_expression(sum(terms), std::nullopt);
    return m;
  };
  const auto through_sink = [](const Model& m) {
    KeptPieces kept;
    const std::string rest = mps::write_model(m, &kept);
    return kept.text + rest;
  };
  const Model good = model(0);
  EXPECT_EQ(through_sink(good), mps::write_model(good));
  for (const bool early : {true, false}) {
    const Model m = model(early ? 2 : 1);
    const std::string expected =
        std::string(
            "translation error: MPS files cannot contain variable names that read as a "
            "section header: ") +
        (early ? "\"namex\"" : "\"objsensex\"");
    EXPECT_EQ(error_text([&] { through_sink(m); }), expected);
    EXPECT_EQ(error_text([&] { mps::write_model(m); }), expected);
  }
}

TEST(MpsWriter, NamesThatWouldReadBackOtherwise) {
  // A name the reader would split, take for a header or a marker, or mistake for the
  // objective row is refused, naming it; near misses are written and read back.
  const std::pair<std::string, std::string> variables[] = {
      {"namex", "variable names that read as a section header: \"namex\""},
      {"NAME", "variable names that read as a section header: \"NAME\""},
      {"ObjSense2", "variable names that read as a section header: \"ObjSense2\""},
      {"qcmatrix_a", "variable names that read as a section header: \"qcmatrix_a\""},
      {"nam", ""},
      {"x_name", ""},
      {"rows", ""},
      {"ENDATA", ""},
  };
  for (const auto& [name, message] : variables) {
    Model m = Model::make(std::string("v"), Sense::Min, ArcEnv());
    m.add_variable(name, Vtype::Real, BoundSpec::absent());
    m.set_objective_expression(expr(m, {{1, {name}}}), std::nullopt);
    if (message.empty()) {
      Model back = mps::read_model(mps::write_model(m));
      EXPECT_THAT(back, EqualsModel(m)) << name;
    } else {
      EXPECT_EQ(error_text([&] { mps::write_model(m); }),
                "translation error: MPS files cannot contain " + message);
    }
  }
  const std::pair<std::string, std::string> rows[] = {
      {"a b", "names with white space: \"a b\""},
      {"a\tb", "names with white space: \"a\\tb\""},
      {"a\u00a0b", "names with white space: \"a\u00a0b\""},
      {"a\u2003", "names with white space: \"a\u2003\""},
      {"a\nb", "names with line breaks: \"a\\nb\""},
      {"xMARKERy", "row names holding MARKER: \"xMARKERy\""},
      {"OBJ", "a constraint named as the objective row: \"OBJ\""},
      {std::string("c\0d", 3), "row names holding a NUL byte: \"c\\u{0}d\""},
      {"obj", ""},
      {"Marker", ""},
      {"NAMEd", ""},
      {"ü_row", ""},
  };
  for (const auto& [name, message] : rows) {
    Model m = Model::make(std::string("r"), Sense::Min, ArcEnv());
    m.add_variable("x", Vtype::Real, BoundSpec::absent());
    m.add_constraint(Constraint::make(expr(m, {{1, {"x"}}}), Comparator::Le, 1), name);
    if (message.empty()) {
      Model back = mps::read_model(mps::write_model(m));
      ASSERT_NE(back.constraints.find(name), nullptr) << name;
      EXPECT_THAT(back, EqualsModel(m)) << name;
    } else {
      EXPECT_EQ(error_text([&] { mps::write_model(m); }),
                "translation error: MPS files cannot contain " + message);
    }
  }
}

TEST(MpsWriter, RefusedModels) {
  auto base = [] {
    Model m = Model::make(std::nullopt, Sense::Min, ArcEnv());
    for (const char* n : {"a", "b", "c"}) m.add_variable(n, Vtype::Integer, BoundSpec::absent());
    return m;
  };
  // A spin variable the model does not use still fails, before any higher-order term.
  Model spin = base();
  spin.set_objective_expression(expr(spin, {{1, {"a", "b", "c"}}}), std::nullopt);
  spin.add_variable("s", Vtype::Spin, BoundSpec::absent());
  EXPECT_EQ(error_text([&] { mps::write_model(spin); }),
            "translation error: MPS files cannot contain variables of type Spin");

  Model inverted = base();
  inverted.add_variable("p", Vtype::Binary, BoundSpec::absent());
  ops::var_invert(inverted.get_variable("p"));
  EXPECT_EQ(error_text([&] { mps::write_model(inverted); }),
            "translation error: MPS files cannot contain variables of type InvertedBinary");

  // The objective's higher-order term wins over the constraint's.
  Model both = base();
  both.set_objective_expression(expr(both, {{1, {"a", "b", "c"}}}), std::nullopt);
  both.add_constraint(Constraint::make(expr(both, {{1, {"a", "b", "c"}}}), Comparator::Le, 1));
  EXPECT_EQ(error_text([&] { mps::write_model(both); }),
            "translation error: MPS files cannot contain higher-order objective terms");
  both.set_objective_expression(expr(both, {{1, {"a"}}}), std::nullopt);
  EXPECT_EQ(error_text([&] { mps::write_model(both); }),
            "translation error: MPS files cannot contain higher-order constraint terms");

  // Names with line breaks would break the text into other lines; they come first.
  Model broken = base();
  broken.name = "two\nlines";
  broken.add_variable("s", Vtype::Spin, BoundSpec::absent());
  EXPECT_EQ(error_text([&] { mps::write_model(broken); }),
            "translation error: MPS files cannot contain names with line breaks: \"two\\nlines\"");
  Model row = base();
  row.add_constraint(Constraint::make(expr(row, {{1, {"a"}}}), Comparator::Le, 1),
                     std::string("r\rENDATA"));
  EXPECT_EQ(error_text([&] { mps::write_model(row); }),
            "translation error: MPS files cannot contain names with line breaks: \"r\\rENDATA\"");

  // A term whose variable has left the environment fails with the lookup's error.
  Model gone = base();
  gone.set_objective_expression(expr(gone, {{1, {"b"}}}), std::nullopt);
  gone.environment.remove_variable(gone.get_variable("b"));
  EXPECT_EQ(catch_error([&] { mps::write_model(gone); }).kind(), ErrorKind::VariableNotExisting);
}

TEST(MpsWriter, NumberText) {
  const std::pair<double, const char*> cases[] = {
      {3.0, "3.0"},
      {-12.0, "-12.0"},
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {1e20, "100000000000000000000.0"},
      {0.5, "0.5"},
      {-2.75, "-2.75"},
      {0.00000025, "0.00000025"},
      {1e-17, "0.0"},
      {-1e-17, "-0.0"},
      {0.1, "0.1"},
      {1.0 + 4.440892098500626e-16, "1.0000000000000004"},
      {std::numeric_limits<double>::infinity(), "inf"},
      {-std::numeric_limits<double>::infinity(), "-inf"},
      {std::numeric_limits<double>::quiet_NaN(), "NaN"},
  };
  for (const auto& [v, text] : cases) EXPECT_EQ(mps::format_number(v), text) << v;
  // Every integral double reads back as itself.
  for (double v : {1e300, -9007199254740993.0, 4503599627370497.0}) {
    std::string t = mps::format_number(v);
    EXPECT_EQ(t.substr(t.size() - 2), ".0");
    EXPECT_EQ(util::parse_decimal(t), v);
  }
}

// ---------------------------------------------------------------------------------------------
// Numbers

TEST(MpsReader, Decimals) {
  // A value field as the only coefficient of a column.
  auto coefficient = [](const std::string& text) {
    return mps::parse(frame("", "COLUMNS\n x obj " + text + "\n")).objective.at(0).bias;
  };
  const double inf = std::numeric_limits<double>::infinity();
  const std::pair<const char*, double> good[] = {
      {"1", 1},
      {"-2.5", -2.5},
      {"+3", 3},
      {"1.", 1},
      {".5", 0.5},
      {"1e3", 1000},
      {"1E-2", 0.01},
      {"2.5e+1", 25},
      {"inf", inf},
      {"-Infinity", -inf},
      {"INF", inf},
      {"1e-400", 0.0},
      {"0.000e999999999999", 0},
      {"00012", 12},
      {"1.7976931348623157e308", 1.7976931348623157e308},
  };
  for (const auto& [text, v] : good) EXPECT_EQ(coefficient(text), v) << text;
  // Short decimals and the texts next to them read bit for bit as the number parser reads them.
  for (const char* text : {"-0",
                           "-0.0",
                           "5.",
                           "-5.",
                           "-.5",
                           "0.1",
                           "-13.0",
                           "1000000.0",
                           "123456789012345",
                           "12345678.9012345",
                           "-1234567890123456",
                           "0.30000000000000004",
                           "9007199254740993",
                           "-64.98081330225338",
                           "9007199254740992",
                           "0.1234567890123456",
                           "-.9007199254740993",
                           "1234567890123456.",
                           "000000000000000000001.5",
                           "1.000000000000001",
                           "-3.14e0",
                           "1234567.8e-5",
                           "-12345678",
                           ".12345678",
                           "87654321.",
                           "12345678901234567",
                           "1.1234567890e5",
                           "-0.12345678E-3"}) {
    const double got = coefficient(text);
    const std::optional<double> want = util::parse_decimal(text);
    ASSERT_TRUE(want.has_value()) << text;
    EXPECT_EQ(std::bit_cast<std::uint64_t>(got), std::bit_cast<std::uint64_t>(*want)) << text;
  }
  EXPECT_TRUE(std::isnan(coefficient("NaN")));
  EXPECT_TRUE(std::isnan(coefficient("-nan")));
  EXPECT_TRUE(std::signbit(coefficient("-1e-400")));
  for (const char* bad : {"-",
                          ".",
                          "e5",
                          "1e",
                          "1e+",
                          "1.2.3",
                          "0x10",
                          "1,5",
                          "nan(1)",
                          "infin",
                          "--1",
                          "+-1",
                          "1e5.0",
                          "one",
                          "1_000",
                          "١",
                          "1.5-",
                          "1-5",
                          "-.",
                          "5..",
                          "-1.2.3",
                          "12345678.9.0",
                          "-1234567:89",
                          "1234567/8",
                          "123456789012345x",
                          "+-12345678",
                          "1234567890123456.7e",
                          "12345678\xC3\xA9",
                          "0.12345678.9",
                          "-1.1234567x9",
                          "1.12345678-"}) {
    EXPECT_EQ(error_text([&] { coefficient(bad); }),
              std::string("translation error: Invalid coefficient: ") + bad);
  }
}

// Full-precision fields, which take the reader's own wide path, read bit for bit as the number
// parser reads them: random digits with the point anywhere, and midpoints of two doubles, where
// one rounding through a wider quotient would round twice.
TEST(MpsReader, FullPrecisionDecimalsAsTheNumberParserReadsThem) {
  std::mt19937_64 rng(54);
  std::vector<std::string> texts;
  for (int k = 0; k < 200000; ++k) {
    const int digits = 14 + static_cast<int>(rng() % 7);  // 14 to 20
    std::string t = rng() % 2 ? "-" : "";
    const int point = static_cast<int>(rng() % (digits + 2));  // == digits + 1: no point
    for (int d = 0; d < digits; ++d) {
      if (d == point) t += '.';
      t += static_cast<char>('0' + (d == 0 && rng() % 4 != 0 ? 1 + rng() % 9 : rng() % 10));
    }
    if (point == digits) t += '.';
    texts.push_back(t);
  }
  // Shorter fields, 6 to 13 digits with the point anywhere, also first or last.
  for (int k = 0; k < 100000; ++k) {
    const int digits = 6 + static_cast<int>(rng() % 8);  // 6 to 13
    std::string t = rng() % 2 ? "-" : "";
    const int point = static_cast<int>(rng() % (digits + 2));
    for (int d = 0; d < digits; ++d) {
      if (d == point) t += '.';
      t += static_cast<char>('0' + rng() % 10);
    }
    if (point == digits) t += '.';
    texts.push_back(t);
  }
  // Odd integers from 2^53 on lie halfway between two doubles, also with zeros after a point.
  for (std::uint64_t base :
       {std::uint64_t{1} << 53, std::uint64_t{1} << 56, std::uint64_t{1} << 59}) {
    for (std::uint64_t j = 0; j < 40; ++j) {
      const std::string whole = std::to_string(base + 2 * j * (base >> 52) + (base >> 53));
      for (const char* tail : {"", ".", ".0", ".00"}) texts.push_back(whole + tail);
    }
  }
  for (const char* t : {"0.00000000000000000", "-0.00000000000000000", "99999999999999999.9",
                        "999999999999999999", "0.999999999999999999", "1.00000000000000000",
                        ".000000000000000001", "9223372036854775807", "18446744073709551615"}) {
    texts.emplace_back(t);
  }
  std::string rows = " L r\n";
  std::string columns = "COLUMNS\n";
  for (std::size_t k = 0; k < texts.size(); ++k) {
    columns += " x" + std::to_string(k) + " r " + texts[k] + "\n";
  }
  const mps::MpsParseResult r = mps::parse(frame(rows, columns));
  const std::vector<OneVarTerm>& got = r.constraints.at(0).coefficients;
  ASSERT_EQ(got.size(), texts.size());
  std::size_t mismatches = 0;
  for (std::size_t k = 0; k < texts.size(); ++k) {
    const std::optional<double> want = util::parse_decimal(texts[k]);
    ASSERT_TRUE(want.has_value()) << texts[k];
    if (std::bit_cast<std::uint64_t>(got[k].bias) != std::bit_cast<std::uint64_t>(*want)) {
      if (++mismatches <= 5) ADD_FAILURE() << texts[k];
    }
  }
  EXPECT_EQ(mismatches, 0u);
}

// ---------------------------------------------------------------------------------------------
// Reader

constexpr std::string_view kFixedColumns =
    " (the line reads as fixed-column MPS, which is not read: in free MPS, fields are separated "
    "by blanks, names hold none and no field is left empty)";

const std::string kPlusInf = " of +infinity (1e20 or more), which no value reaches, in ";
const std::string kMinusInf = " of -infinity (-1e20 or less), which no value reaches, in ";

TEST(MpsReader, EveryErrorText) {
  const std::pair<std::string, std::string> cases[] = {
      {"junk line", "Unexpected content before first section: junk line"},
      {"  * comment\n\n x y", "Unexpected content before first section: x y"},
      {"OBJSENSE\n maximum", "Unexpected sense: maximum"},
      {"ROWS\n N", "Invalid ROWS line: N"},
      {"ROWS\n X r", "Invalid row type 'X'"},
      {"ROWS\n ärger r", "Invalid row type 'ä'"},
      {frame("", "COLUMNS\n x obj"), "Invalid COLUMNS line: x obj"},
      {frame("", "COLUMNS\n x obj one"), "Invalid coefficient: one"},
      {frame(" L r\n", "COLUMNS\n x obj 1 r 1,5"), "Invalid coefficient: 1,5"},
      // RHS and BOUNDS lines without their set names
      {frame("", "RHS\n obj 4"),
       "Invalid RHS line: obj 4 (the line lacks its set name; expected, say: RHS obj 4)"},
      {frame(" L c\n", "RHS\n obj 4 c 1"),
       "Invalid RHS line: obj 4 c 1 (the line lacks its set name; expected, say: RHS obj 4 c 1)"},
      {frame("", "BOUNDS\n UP x 4"),
       "Missing value for UP bound: UP x 4 (the line lacks its set name; expected, say: UP BND x "
       "4)"},
      {frame("", "BOUNDS\n fr x"),
       "Invalid BOUNDS line: fr x (the line lacks its set name; expected, say: fr BND x)"},
      {frame("", "RHS\n obj"), "Invalid RHS line: obj"},
      {frame("", "RHS\n RHS1 obj x"), "Invalid RHS value: x"},
      {frame("", "RHS\n RHS1 obj 1 r 0x1"), "Invalid RHS value: 0x1"},
      {frame("", "BOUNDS\n UP BND1"), "Invalid BOUNDS line: UP BND1"},
      {frame("", "BOUNDS\n xx BND1 x 1"), "Invalid bound type: xx"},
      {frame("", "BOUNDS\n lo BND1 x"), "Missing value for LO bound: lo BND1 x"},
      {frame("", "BOUNDS\n FX BND1 x"), "Missing value for FX bound: FX BND1 x"},
      {frame("", "BOUNDS\n LI BND1 x"), "Missing value for LI bound: LI BND1 x"},
      {frame("", "BOUNDS\n ui BND1 x"), "Missing value for UI bound: ui BND1 x"},
      {frame("", "BOUNDS\n UP BND1 x big"), "Invalid bound value: big"},
      // Fixed-column lines whose names hold blanks: the value field of fixed-column MPS
      // (columns 25 to 36) holds a number, so the message says why the field is no number.
      {frame("", "COLUMNS\n    MY COL    obj       1.5"),
       "Invalid coefficient: obj" + std::string(kFixedColumns)},
      {frame(" L r\n", "RHS\n    RHS1      MY ROW    -2"),
       "Invalid RHS value: ROW" + std::string(kFixedColumns)},
      {frame("", "BOUNDS\n UP BND1      MY COL    4"),
       "Invalid bound value: COL" + std::string(kFixedColumns)},
      // and fixed-column lines whose empty fields leave too few (as GLPK's example files hold)
      {frame(" G zn\n",
             "COLUMNS\n    A         obj                4.1\n"
             "              zn                 .0004"),
       "Invalid COLUMNS line: zn                 .0004" + std::string(kFixedColumns)},
      {frame(" G zn\n", "RHS\n              zn                 .0004"),
       "Invalid RHS line: zn                 .0004" + std::string(kFixedColumns)},
      {frame("", "BOUNDS\n UP           x                 4.0"),
       "Missing value for UP bound: UP           x                 4.0" +
           std::string(kFixedColumns)},
      // a row declared twice, and a name with blanks
      {frame(" G c1\n L c1\n", ""),
       "ROWS declares the row 'c1' twice, the second time in line: L c1"},
      {frame(" N obj\n", ""), "ROWS declares the row 'obj' twice, the second time in line: N obj"},
      // the first fault of the text is the one told: a row declared twice before a bad line,
      // a text cut short or a section of another dialect
      {frame(" G c1\n L c2\n E c1\n L c3\n X c4\n", ""),
       "ROWS declares the row 'c1' twice, the second time in line: E c1"},
      {frame(" G c1\n X c2\n L c1\n", ""), "Invalid row type 'X'"},
      {"ROWS\n N obj\n L c1\n L c1\n",
       "ROWS declares the row 'c1' twice, the second time in line: L c1"},
      {"ROWS\n N obj\n L c1\n L c1\nRANGES\n",
       "ROWS declares the row 'c1' twice, the second time in line: L c1"},
      {frame(" G my row\n", ""), "Invalid ROWS line: G my row (free MPS names hold no blanks)"},
      // glpsol's fixed-column ROWS lines, with a comment from column 15 on
      {frame(" G  ZN        $ Zinc Minimum           lbs\n", ""),
       "Invalid ROWS line: G  ZN        $ Zinc Minimum           lbs" + std::string(kFixedColumns)},
      // the objectives of a multi-objective file
      {"NAME m\nROWS\n N  OBJ1 2 1 0 0\n N  OBJ2 1 1 0 0\nENDATA",
       "multiple objectives (N rows with a priority, weight or tolerance) are not supported: N  "
       "OBJ1 2 1 0 0"},
      {"NAME m\nROWS\n N obj0 Priority=2\nENDATA",
       "multiple objectives (N rows with a priority, weight or tolerance) are not supported: N "
       "obj0 Priority=2"},
      // an infinity on the side it never reaches: a bound, a right-hand side
      {frame("", "BOUNDS\n LO BND x 1e30"),
       "lower bound" + kPlusInf + "BOUNDS line: LO BND x 1e30"},
      {frame("", "BOUNDS\n FX BND x 1e20"),
       "lower bound" + kPlusInf + "BOUNDS line: FX BND x 1e20"},
      {frame("", "BOUNDS\n FX BND x -1e20"),
       "upper bound" + kMinusInf + "BOUNDS line: FX BND x -1e20"},
      {frame("", "BOUNDS\n UI BND x -inf"),
       "upper bound" + kMinusInf + "BOUNDS line: UI BND x -inf"},
      {frame(" G c\n", "RHS\n RHS c 1e30"),
       "G row's right-hand side" + kPlusInf + "RHS line: RHS c 1e30"},
      {frame(" E e\n L c\n", "RHS\n RHS e 1 c -1e21"),
       "L row's right-hand side" + kMinusInf + "RHS line: RHS e 1 c -1e21"},
      {"NAME t\nRHS\n RHS c 1e30\nROWS\n N obj\n G c\nENDATA",
       "G row's right-hand side" + kPlusInf + "the RHS of row c"},
      {frame("", "QUADOBJ\n x y"), "Invalid quadratic line (expected 3 parts): x y"},
      {frame("", "QUADOBJ\n x y z"), "Invalid quadratic coefficient: z"},
      // Three fields hold one entry, five two: any other count is refused.
      {frame("", "QUADOBJ\n x y 3 extra"),
       "Invalid quadratic line (expected 3 parts): x y 3 extra"},
      {frame("", "QUADOBJ\n x y 3 z 4 w"),
       "Invalid quadratic line (expected 3 parts): x y 3 z 4 w"},
      {frame("", "QUADOBJ\n x y 3 z w"), "Invalid quadratic coefficient: w"},
      {frame(" L r\n", "QCMATRIX r\n x y 1 z"),
       "Invalid quadratic line (expected 3 parts): x y 1 z"},
      {frame("", "QCMATRIX\n"), "QCMATRIX section requires constraint name"},
      {frame(" L r\n", "QCMATRIX r\n x y"), "Invalid quadratic line (expected 3 parts): x y"},
      {frame(" L r\n", "QCMATRIX r\n x y 1e"), "Invalid quadratic coefficient: 1e"},
      // Lines with bytes past ASCII take the Unicode path to the same errors.
      {frame("", "COLUMNS\n é obj"), "Invalid COLUMNS line: é obj"},
      {frame("", "COLUMNS\n x obj é"), "Invalid coefficient: é"},
      {frame("", "BOUNDS\n lı B x"), "Missing value for LI bound: lı B x"},
      {frame("", "QUADOBJ\n x y 1\u00a0z"),
       "Invalid quadratic line (expected 3 parts): x y 1\u00a0z"},
      {"", "MPS text ends before its ENDATA line"},
      {"NAME t\nROWS\n L r\nENDATA", "No objective row found in MPS file"},
      // Sections of other dialects are refused by name, wherever they come.
      {frame("", "RHS\nRANGES"), "RANGES sections are not supported"},
      {frame("", "BOUNDS\nranges"), "RANGES sections are not supported"},
      {frame("", "QMATRIX"), "QMATRIX sections are not supported"},
      {frame("", "QSECTION obj"), "QSECTION sections are not supported"},
      {frame("", "SOS"), "SOS sections are not supported"},
      {frame("", "BOUNDS\n UP BND x 1\nINDICATORS\n IF c b 1"),
       "INDICATORS sections are not supported"},
      {frame("", "GENCONS\n MAX gc0"), "GENCONS sections are not supported"},
      {frame("", "PWLOBJ"), "PWLOBJ sections are not supported"},
      {frame(" L r\nLAZYCONS\n", ""), "LAZYCONS sections are not supported"},
      {frame("", "usercuts"), "USERCUTS sections are not supported"},
      {frame("", "SETS"), "SETS sections are not supported"},
      // Numbers beyond a double, in every value field.
      {frame("", "COLUMNS\n x obj 1e400"), "number out of the range of a double: 1e400"},
      {frame(" L r\n", "COLUMNS\n x obj 1 r -2e308"),
       "number out of the range of a double: -2e308"},
      {frame("", "RHS\n RHS1 obj 1" + std::string(400, '0')),
       "number out of the range of a double: 1" + std::string(400, '0')},
      {frame("", "BOUNDS\n UP BND1 x 1e999"), "number out of the range of a double: 1e999"},
      {frame("", "QUADOBJ\n x y 1e400"), "number out of the range of a double: 1e400"},
      // A text cut short: here after its COLUMNS section, and inside a line.
      {"NAME t\nROWS\n N obj\n L c\nCOLUMNS\n x obj 1\n x c 2\n",
       "MPS text ends before its ENDATA line"},
      {"NAME t\nROWS\n N obj\nCOLUMNS\n x obj 1", "MPS text ends before its ENDATA line"},
      {std::string("NAME t\nROWS\n N obj\n L c") + '\0' + "\nENDATA",
       "MPS text holds a NUL byte on line 4"},
      // A NUL byte's error comes first wherever the byte is: after a line in error, after
      // ENDATA, in a line past ASCII, in a line longer than a block, in a comment.
      {std::string("NAME t\nROWS\n N obj\nCOLUMNS\n x obj one\n y") + '\0' + " obj 1\nENDATA",
       "MPS text holds a NUL byte on line 6"},
      {std::string("NAME t\nROWS\n N obj\nENDATA\n\n junk") + '\0',
       "MPS text holds a NUL byte on line 6"},
      {std::string("NAME t\nROWS\n N obj\nCOLUMNS\n \u00e9") + '\0' + " obj 1\nENDATA",
       "MPS text holds a NUL byte on line 5"},
      {std::string("NAME t\nROWS\n N obj\nCOLUMNS\n x obj 1") + std::string(70, ' ') + '\0' +
           "\n x obj 1\nENDATA",
       "MPS text holds a NUL byte on line 5"},
      {std::string("NAME t\nROWS\n N obj\n* a") + '\0' + "\nCOLUMNS\n x obj 1",
       "MPS text holds a NUL byte on line 4"},
  };
  for (const auto& [text, message] : cases) {
    Error e = catch_error([&] { mps::parse(text); });
    EXPECT_EQ(e.kind(), ErrorKind::Translation) << text;
    EXPECT_EQ(e.message(), message) << text;
  }
}

TEST(MpsReader, RowsColumnsRhs) {
  mps::MpsParseResult r = mps::parse(lines({
      "* a comment",
      "name model_1",
      "rows",
      " n cost",
      " e r1",
      " LE r2",
      " g r3",
      "Columns",
      "  x cost 1.5 r1 2.5",
      "  x r2 3 r9",  // the fourth field without a value is ignored
      "  y r1 -1",
      "  x r1 7",       // replaces x's r1 value
      "  y nowhere 5",  // a row never declared
      "RHS",
      "  RHS1 cost 4 r1 2",
      "  RHS2 r2 1",
      "  RHS1 undeclared 3",
      "ENDATA",
  }));
  EXPECT_EQ(r.name, "model_1");
  EXPECT_EQ(r.objective_row, "cost");
  EXPECT_EQ(r.objective_constant, 4.0);
  EXPECT_EQ(named(r, r.objective), (NamedValues{{"x", 1.5}}));
  ASSERT_EQ(r.constraints.size(), 3u);
  const mps::MpsRow& r1 = r.constraints[0];
  EXPECT_EQ(r1.name, "r1");
  EXPECT_EQ(r1.row_type, mps::MpsRowType::E);
  EXPECT_EQ(r1.rhs, 2.0);
  EXPECT_EQ(named(r, r1.coefficients), (NamedValues{{"x", 7.0}, {"y", -1.0}}));
  EXPECT_EQ(r.constraints[1].row_type, mps::MpsRowType::L);
  EXPECT_EQ(r.constraints[1].rhs, 1.0);
  EXPECT_EQ(r.constraints[2].row_type, mps::MpsRowType::G);
  EXPECT_EQ(r.constraints[2].rhs, 0.0);
  EXPECT_TRUE(r.constraints[2].coefficients.empty());
  EXPECT_EQ(r.columns.size(), 2u);
  EXPECT_EQ(count_columns(r, &mps::MpsColumn::has_coefficients), 2u);
  for (std::uint32_t id = 0; id < r.columns.size(); ++id) {
    const mps::MpsColumn& c = r.columns[id];
    EXPECT_FALSE(c.bounds.has_value() || c.integer || c.binary) << r.column_name(id);
  }
}

TEST(MpsReader, BoundsAndRhsLinesInAnyOrder) {
  // Writers list bounds in column order and right-hand sides in row order; every other order,
  // with names repeated, skipped or met first there, reads the same.
  std::vector<std::string> bounds = {" UP BND a 1", " UP BND b 2", " LO BND c 3",
                                     " UP BND a 1", " UP BND e 5", " LO BND b -1"};
  std::vector<std::string> rhs = {" RHS r1 1", " RHS r2 2", " RHS r3 3", " RHS r1 1", " RHS new 5"};
  std::sort(bounds.begin(), bounds.end());
  std::sort(rhs.begin(), rhs.end());
  const auto read = [&] {
    std::string text = "COLUMNS\n a r1 1\n b r2 1\n c r3 1\n d r1 1\nRHS\n";
    for (const std::string& line : rhs) text += line + "\n";
    text += "BOUNDS\n";
    for (const std::string& line : bounds) text += line + "\n";
    const mps::MpsParseResult r = mps::parse(frame(" L r1\n L r2\n L r3\n", text));
    std::string out;
    for (std::uint32_t id = 0; id < r.columns.size(); ++id) {
      const mps::MpsColumn& c = r.columns[id];
      out += std::string(r.column_name(id)) + "=" +
             (c.bounds ? bound_str(c.bounds->lower) + "," + bound_str(c.bounds->upper) : "none") +
             " ";
    }
    for (const mps::MpsRow& row : r.constraints) {
      out += row.name + ":" + util::number_text(row.rhs) + " ";
    }
    return out;
  };
  // Each order of the bounds with the next order of the right-hand sides, which go round.
  int orders = 0;
  do {
    ASSERT_EQ(read(), "a=0,1 b=-1,2 c=3,~ d=none e=0,5 r1:1 r2:2 r3:3 ") << orders;
    ++orders;
    std::next_permutation(rhs.begin(), rhs.end());
  } while (std::next_permutation(bounds.begin(), bounds.end()));
  EXPECT_EQ(orders, 360);
}

TEST(MpsReader, BoundLinesByStepsOfColumnsReadAsAnyOther) {
  // A bound line's column is taken from the few ids after the last line's, by its text, before
  // the table is asked: steps of every length up to past that reach, repeats, steps back, new
  // names and names alike in their first eight or sixteen bytes, in all but their length or
  // in all but a middle byte read as a map from each name to its bounds reads them.
  const std::vector<std::string> columns = {"a",
                                            "aba",
                                            "aca",
                                            "abcde",
                                            "abxde",
                                            "abcdefxhij",
                                            "abcdefghij",
                                            "abcdefgh",
                                            "abcdefgh1",
                                            "abcdefgh2",
                                            "abcdefghabcdefgh1",
                                            "abcdefghabcdefgh2",
                                            "abcdefghabcdefgh12",
                                            "x1",
                                            "x10",
                                            "x100",
                                            "x11",
                                            "x12",
                                            "x2",
                                            "x20",
                                            "x3",
                                            "x4",
                                            "x5",
                                            "x6",
                                            "x7",
                                            "x8",
                                            "x9",
                                            "y"};
  const std::vector<std::string> fresh = {"abcdefgh3", "abcdefghabcdefgh3", "x0", "z", "ada",
                                          "abyde",     "abcdefyhij"};
  const char* const types[] = {"LO", "UP", "MI", "FX", "FR"};
  std::mt19937 rng(11);
  for (int round = 0; round < 300; ++round) {
    std::string text = "COLUMNS\n";
    for (const std::string& c : columns) text += " " + c + " r 1\n";
    text += "BOUNDS\n";
    std::map<std::string, std::pair<std::string, std::string>> want;
    std::vector<std::string> order = columns;
    std::size_t at = rng() % columns.size();
    for (int line = 0; line < 40; ++line) {
      std::string name;
      const unsigned pick = static_cast<unsigned>(rng() % 10);
      if (pick < 6) {
        at = (at + rng() % 11) % columns.size();  // on by 0 to 10 ids, past the end round
        name = columns[at];
      } else if (pick < 8) {
        at = rng() % columns.size();
        name = columns[at];
      } else {
        name = fresh[rng() % fresh.size()];
      }
      if (std::find(order.begin(), order.end(), name) == order.end()) order.push_back(name);
      const std::string type = types[rng() % 5];
      const std::string value = std::to_string(static_cast<int>(rng() % 7) - 3);
      text +=
          " " + type + " BND " + name + (type == "MI" || type == "FR" ? "" : " " + value) + "\n";
      auto [it, added] = want.try_emplace(name, "0", "~");
      auto& [lower, upper] = it->second;
      if (type == "LO" || type == "FX") lower = value;
      if (type == "UP" || type == "FX") upper = value;
      if (type == "MI" || type == "FR") lower = "~";
      if (type == "FR") upper = "~";
    }
    const mps::MpsParseResult r = mps::parse(frame(" L r\n", text));
    ASSERT_EQ(r.columns.size(), order.size()) << text;
    for (std::uint32_t id = 0; id < r.columns.size(); ++id) {
      const std::string name(r.column_name(id));
      ASSERT_EQ(name, order[id]) << text;
      const mps::MpsColumn& c = r.columns[id];
      const auto found = want.find(name);
      ASSERT_EQ(c.bounds.has_value(), found != want.end()) << name << "\n" << text;
      if (c.bounds) {
        EXPECT_EQ(bound_str(c.bounds->lower), found->second.first) << name << "\n" << text;
        EXPECT_EQ(bound_str(c.bounds->upper), found->second.second) << name << "\n" << text;
      }
    }
  }
}

TEST(MpsReader, RhsLinesByStepsOfRowsReadAsAnyOther) {
  // An RHS line's row is taken from the few ids after the last line's, by its text, before the
  // table is asked: steps up to past that reach, repeats, steps back, the objective row, rows
  // alike in their first sixteen bytes and rows no ROWS line declares read as a map does.
  std::vector<std::string> rows;
  for (int k = 0; k < 12; ++k) rows.push_back("r" + std::to_string(k));
  for (const char* name : {"rowwithalongnam1", "rowwithalongnam2", "rowwithalongnam12"})
    rows.push_back(name);
  std::string declared;
  for (const std::string& row : rows) declared += " L " + row + "\n";
  std::mt19937 rng(13);
  for (int round = 0; round < 300; ++round) {
    std::string text = "COLUMNS\n x r0 1\nRHS\n";
    std::map<std::string, std::string> want;
    std::size_t at = rng() % rows.size();
    for (int line = 0; line < 30; ++line) {
      std::string name;
      const unsigned pick = static_cast<unsigned>(rng() % 10);
      if (pick < 7) {
        at = (at + rng() % 11) % rows.size();
        name = rows[at];
      } else {
        name = pick == 7 ? "obj" : "r" + std::to_string(rng() % 3 + 12);  // undeclared
      }
      const std::string value = std::to_string(static_cast<int>(rng() % 9) - 4);
      text += " rhs " + name + " " + value + "\n";
      want[name] = value;
    }
    const mps::MpsParseResult r = mps::parse(frame(declared, text));
    ASSERT_EQ(r.constraints.size(), rows.size());
    for (const mps::MpsRow& row : r.constraints) {
      const auto found = want.find(row.name);
      EXPECT_EQ(util::number_text(row.rhs), found == want.end() ? "0" : found->second)
          << row.name << "\n"
          << text;
    }
    const auto objective = want.find("obj");
    EXPECT_EQ(util::number_text(r.objective_constant),
              objective == want.end() ? "0" : objective->second)
        << text;
  }
}

TEST(MpsReader, ColumnsInAnyOrder) {
  // Names in rising byte order, as sorting writers give them, and in every other order, with
  // a column met again after others: each column keeps the place it was first met at.
  std::vector<std::string> columns = {" a r1 1", " b r1 2", " c r2 3",
                                      " a r2 4", " d r1 5", " b r2 6"};
  std::sort(columns.begin(), columns.end());
  int orders = 0;
  do {
    std::string text = "COLUMNS\n";
    std::string first_met;
    for (const std::string& line : columns) {
      text += line + "\n";
      if (first_met.find(line[1]) == std::string::npos) first_met += line[1];
    }
    const mps::MpsParseResult r = mps::parse(frame(" L r1\n L r2\n", text));
    std::string order;
    for (std::uint32_t id = 0; id < r.columns.size(); ++id) order += r.column_name(id);
    ASSERT_EQ(order, first_met) << text;
    for (const auto& [row, want] : {std::pair<int, NamedValues>{0, {{"a", 1}, {"b", 2}, {"d", 5}}},
                                    {1, {{"a", 4}, {"b", 6}, {"c", 3}}}}) {
      NamedValues got = named(r, r.constraints[static_cast<std::size_t>(row)].coefficients);
      std::sort(got.begin(), got.end());
      ASSERT_EQ(got, want) << text;
    }
    ++orders;
  } while (std::next_permutation(columns.begin(), columns.end()));
  EXPECT_EQ(orders, 720);
}

TEST(MpsReader, ManyNamesWhateverTheirSectionsForetell) {
  // The lists are sized from the bytes of the first few thousand names: a section whose later
  // lines are longer or shorter than its first, a header in lower case that no search finds,
  // and a data line that reads like the next header all read the same rows and columns.
  constexpr int kNames = 9000;
  for (int layout = 0; layout < 4; ++layout) {
    std::string rows;
    std::string columns = layout == 1 ? "columns\n" : "COLUMNS\n";
    for (int k = 0; k < kNames; ++k) {
      const std::string pad = layout == 0 && k > 5000 ? std::string(200, ' ') : "";
      const std::string row =
          (layout == 2 && k < 5000 ? "row_with_a_long_name" : "r") + std::to_string(k);
      rows += " L " + row + pad + "\n";
      columns += (layout == 3 && k == 4200 ? "RHSx" : " x") + std::to_string(k) + " " + row + " " +
                 std::to_string(k) + pad + "\n";
    }
    const std::string seventh = layout == 2 ? "row_with_a_long_name7" : "r7";
    const mps::MpsParseResult r =
        mps::parse(frame(rows, columns + "RHS\n rhs " + seventh + " 3\n"));
    ASSERT_EQ(r.constraints.size(), static_cast<std::size_t>(kNames)) << layout;
    ASSERT_EQ(r.columns.size(), static_cast<std::size_t>(kNames)) << layout;
    for (int k = 0; k < kNames; ++k) {
      const mps::MpsRow& row = r.constraints[static_cast<std::size_t>(k)];
      ASSERT_EQ(row.coefficients.size(), 1u) << layout;
      EXPECT_EQ(row.coefficients[0].bias, k) << layout;
      EXPECT_EQ(r.column_name(row.coefficients[0].idx),
                (layout == 3 && k == 4200 ? "RHSx" : "x") + std::to_string(k));
      EXPECT_EQ(r.column_name(static_cast<std::uint32_t>(k)),
                r.column_name(row.coefficients[0].idx));
    }
    EXPECT_EQ(r.constraints[7].rhs, 3.0);
    EXPECT_EQ(r.row_names.find(r.constraints[kNames - 1].name), kNames);  // after the N row
  }
}

TEST(MpsReader, LookAlikeColumnNamesInAnyOrder) {
  // Names alike in their first eight or sixteen bytes, or one the start of another, in byte
  // order (where each new name takes the next id at once), backwards, and shuffled, some met
  // again: the columns keep the order they were first met in.
  std::vector<std::string> names = {"a",
                                    "ab",
                                    "abcdefgh",
                                    "abcdefgha",
                                    "abcdefghabcdefgh",
                                    "abcdefghabcdefg",
                                    "abcdefghabcdefgh1",
                                    "abcdefghabcdefgh2",
                                    "abcdefghabcdefgh12",
                                    "abcdefghabcdefgi",
                                    "abcdefghabcdefgh~",
                                    "b",
                                    "\x7f",
                                    "\x7e"};
  std::sort(names.begin(), names.end());
  std::mt19937 rng(7);
  for (int order = 0; order < 200; ++order) {
    std::vector<std::string> met = names;
    if (order == 1) std::reverse(met.begin(), met.end());
    if (order > 1) std::shuffle(met.begin(), met.end(), rng);
    if (order % 3 == 2)
      met.insert(met.begin() + static_cast<long>(rng() % met.size()), met[rng() % met.size()]);
    std::string text = "COLUMNS\n";
    std::vector<std::string> first_met;
    for (const std::string& name : met) {
      text += " " + name + " r 1\n";
      if (std::find(first_met.begin(), first_met.end(), name) == first_met.end())
        first_met.push_back(name);
    }
    const mps::MpsParseResult r = mps::parse(frame(" L r\n", text));
    std::vector<std::string> got;
    for (std::uint32_t id = 0; id < r.columns.size(); ++id) got.emplace_back(r.column_name(id));
    ASSERT_EQ(got, first_met) << text;
  }
}

TEST(MpsReader, RepeatedCoefficientsKeepFirstPlaceLastValue) {
  // Columns met again in the objective and in two rows: each keeps its first place and takes
  // its last value, row by row.
  mps::MpsParseResult r = mps::parse(frame(" L r1\n L r2\n", lines({
                                                                 "COLUMNS",
                                                                 " x obj 1 r1 1",
                                                                 " x r2 3",
                                                                 " y r1 2 obj 2",
                                                                 " y r2 4",
                                                                 " x r1 5 r2 6",
                                                                 " x obj 3",
                                                             })));
  EXPECT_EQ(named(r, r.objective), (NamedValues{{"x", 3.0}, {"y", 2.0}}));
  ASSERT_EQ(r.constraints.size(), 2u);
  EXPECT_EQ(named(r, r.constraints[0].coefficients), (NamedValues{{"x", 5.0}, {"y", 2.0}}));
  EXPECT_EQ(named(r, r.constraints[1].coefficients), (NamedValues{{"x", 6.0}, {"y", 4.0}}));
}

TEST(MpsReader, CoefficientsInRunsOfOneRowReadAsAnyOther) {
  // A coefficient in the row of the one before takes that row without a look-up: runs of one
  // row, broken by another row, by the second pair of a line, by a row alike in its first
  // sixteen bytes and by a later COLUMNS section, with columns met again, keep each row's
  // first-set order and last values as a map from each row to its list does.
  const std::vector<std::string> rows = {"obj", "r", "rowwithalongnam1", "rowwithalongnam2",
                                         "rowwithalongnam12"};
  std::mt19937 rng(5);
  for (int round = 0; round < 300; ++round) {
    std::string text = "COLUMNS\n";
    std::map<std::string, NamedValues> want;
    std::size_t row = 0;
    for (int line = 0; line < 30; ++line) {
      if (line == 20) text += "RHS\n rhs r 1\nCOLUMNS\n";
      const std::string column = std::string(1, static_cast<char>('a' + rng() % 4));
      text += " " + column;
      for (unsigned pair = 0; pair < 1 + rng() % 2; ++pair) {
        if (rng() % 4 == 0) row = rng() % rows.size();
        const double value = static_cast<double>(rng() % 9);
        text += " " + rows[row] + " " + util::number_text(value);
        NamedValues& list = want[rows[row]];
        const auto at = std::find_if(list.begin(), list.end(),
                                     [&](const auto& entry) { return entry.first == column; });
        if (at == list.end()) {
          list.emplace_back(column, value);
        } else {
          at->second = value;
        }
      }
      text += "\n";
    }
    std::string declared;
    for (std::size_t k = 1; k < rows.size(); ++k) declared += " L " + rows[k] + "\n";
    const mps::MpsParseResult r = mps::parse(frame(declared, text));
    ASSERT_EQ(named(r, r.objective), want["obj"]) << text;
    ASSERT_EQ(r.constraints.size(), rows.size() - 1);
    for (const mps::MpsRow& got : r.constraints) {
      ASSERT_EQ(named(r, got.coefficients), want[got.name]) << got.name << "\n" << text;
    }
  }
}

TEST(MpsReader, SeveralObjectiveRows) {
  // The first N row is the objective, with its own right-hand side; other N rows are dropped.
  mps::MpsParseResult r = mps::parse(
      "ROWS\n N first\n L c\n N second\nCOLUMNS\n x second 9 first 2\n x c 1\n"
      "RHS\n R second 7 first 3\nENDATA");
  EXPECT_EQ(r.objective_row, "first");
  EXPECT_EQ(r.objective_constant, 3.0);
  EXPECT_EQ(named(r, r.objective), (NamedValues{{"x", 2.0}}));
  ASSERT_EQ(r.constraints.size(), 1u);
  EXPECT_EQ(r.constraints[0].name, "c");
}

TEST(MpsReader, SenseLines) {
  struct Case {
    std::string section;
    Sense sense;
  };
  const Case cases[] = {
      {"OBJSENSE MAX\n", Sense::Max},
      {"OBJSENSE MAXIMIZE\n MIN\n", Sense::Max},  // the header's word wins over data lines
      {"OBJSENSE max\n", Sense::Min},             // only upper case counts on the header line
      {"OBJSENSE max\n max\n", Sense::Max},
      {"OBJSENSE\n MIN\n Maximize\n", Sense::Max},  // the last data line wins
      {"objsense\n\tmax  \n", Sense::Max},
      {"", Sense::Min},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(mps::parse(c.section + "ROWS\n N obj\nENDATA").sense, c.sense) << c.section;
  }
}

TEST(MpsReader, LineForms) {
  // Carriage returns, tabs, blank and comment lines, headers in any letter case, a last line
  // without a line feed; text after ENDATA is not looked at.
  const std::string unix_text =
      "NAME m\nROWS\n N obj\n L c\nCOLUMNS\n x obj 1\n x c 2\nRHS\n"
      " RHS c 3\nENDATA\n garbage that would fail\nROWS";
  std::string dos;
  for (char ch : unix_text) {
    if (ch == '\n') dos += "\r";
    dos += ch;
  }
  const std::string odd =
      "\n* c\n  \t\nname m\n\tRows\n  n   obj\r\n l c\n  *x\ncolumns\n"
      "\tx\tobj\t1\n x c 2\nrhs\n RHS c 3\nendata\n bye";
  for (const std::string& text : {unix_text, dos, odd}) {
    Model m = mps::read_model(text);
    EXPECT_EQ(describe(m), "m min\nx:Real[0,~] \nobj: 1*x\nc: 2*x <= 3\n") << text;
  }
  // A byte order mark before the text is dropped; only one.
  EXPECT_EQ(describe(mps::read_model("\xEF\xBB\xBF" + unix_text)),
            "m min\nx:Real[0,~] \nobj: 1*x\nc: 2*x <= 3\n");
  EXPECT_EQ(error_text([] { mps::parse("\xEF\xBB\xBF\xEF\xBB\xBFNAME m\n"); }),
            "translation error: Unexpected content before first section: \xEF\xBB\xBFNAME m");
  // Unicode white space separates fields, and headers are upper-cased in full: "ſ" is "S".
  Model u = mps::read_model("ROWſ\n\u00a0N\u00a0obj\u0085\ncolumnſ\n x\u2003obj\u00a01\nENDATA");
  EXPECT_EQ(describe(u), "unnamed min\nx:Real[0,~] \nobj: 1*x\n");
  // A header after ENDATA switches the section again; the next data line ends the reading.
  mps::MpsParseResult r = mps::parse("ROWS\n N obj\nENDATA\nROWS\n L late\nENDATA\n L never\n");
  EXPECT_TRUE(declares_row(r, "late"));
  EXPECT_FALSE(declares_row(r, "never"));
  // A data line that begins like a header is that header.
  EXPECT_EQ(mps::parse("ROWS\n N obj\nCOLUMNS\n NAMEX r1 1\nENDATA").name, "r1");
  // A later NAME line with a name replaces the name; one without keeps it.
  EXPECT_EQ(mps::parse("NAME a\nNAME b\nNAME\nROWS\n N obj\nENDATA").name, "b");
  EXPECT_FALSE(mps::parse("ROWS\n N obj\nENDATA").name.has_value());
}

TEST(MpsReader, FieldsAtEveryPlaceOfALine) {
  // Lines are cut a block of bytes at a time: fields and blanks of every length, at every
  // place of a block and across blocks, the line's end and the text's end among them. Control
  // bytes other than white space belong to a name.
  const std::string separators[] = {" ", "\t", "  \v\f ", "\r\t", std::string(17, ' ')};
  for (std::size_t pad = 0; pad < 68; ++pad) {
    for (std::size_t length = 1; length < 70; length += 3) {
      const std::string& sep = separators[(pad + length) % std::size(separators)];
      std::string name(length, 'n');
      name[length / 2] = pad % 2 ? '\x01' : '\x1f';
      const std::string line = std::string(pad, ' ') + name + sep + "obj" + sep + "2.5" + sep;
      for (const std::string& end : {std::string("\nENDATA"), std::string("\nENDATA\n   ")}) {
        const mps::MpsParseResult r = mps::parse(frame("", "COLUMNS\n" + line + end));
        ASSERT_EQ(named(r, r.objective), (NamedValues{{name, 2.5}})) << pad << " " << length;
      }
    }
  }
  // The text's last bytes, where no whole block is read.
  for (const char* tail : {"x\tobj\t1\nENDATA", "x\vobj\r1\nENDATA", "x obj\f1\nENDATA"}) {
    const mps::MpsParseResult r = mps::parse("ROWS\n N obj\nCOLUMNS\n" + std::string(tail));
    EXPECT_EQ(named(r, r.objective), (NamedValues{{"x", 1.0}})) << tail;
  }
}

TEST(MpsReader, BoundsAndMarkers) {
  mps::MpsParseResult r = mps::parse(
      frame("", lines({
                    "COLUMNS",
                    " MARKER_LINE 'MARKER' 'INTORG'",
                    " i1 obj 1",
                    " i2 obj 1",
                    " M 'MARKER' 'INTEND'",
                    " r obj 1",
                    " r MARKERS 5",  // a row field with MARKER makes a marker line: nothing stored
                    " M MARKER something",
                    "BOUNDS",
                    " up BND x -5",
                    " BV BND b",
                    " FR BND f",
                    " LO BND l 2.5",
                    " LO BND l 3.5",
                    " FX BND fx 4",
                    " MI BND mi",
                    " PL BND pl",
                    " UP BND pl 7",
                    " LI BND li -2",
                    " UI BND ui 9",
                    " up BND i2 5",
                    " l\xC4\xB1 BND dotless 3",  // "lı" upper-cases to LI
                })));
  auto b = [&](const char* n) {
    const mps::MpsColumn* c = r.find_column(n);
    return c && c->bounds ? bound_str(c->bounds->lower) + "," + bound_str(c->bounds->upper)
                          : std::string("none");
  };
  EXPECT_EQ(b("x"), "0,-5");
  EXPECT_EQ(b("b"), "0,1");
  EXPECT_EQ(b("f"), "~,~");
  EXPECT_EQ(b("l"), "3.5,~");
  EXPECT_EQ(b("fx"), "4,4");
  EXPECT_EQ(b("mi"), "~,~");
  EXPECT_EQ(b("pl"), "0,7");
  EXPECT_EQ(b("li"), "-2,~");
  EXPECT_EQ(b("ui"), "0,9");
  EXPECT_EQ(b("i1"), "0,1");  // inside the markers without a BOUNDS line
  EXPECT_EQ(b("i2"), "0,5");
  EXPECT_EQ(b("dotless"), "3,~");
  EXPECT_TRUE(r.find_column("dotless")->integer);
  EXPECT_EQ(b("r"), "none");
  for (const char* n : {"i1", "i2", "li", "ui"}) EXPECT_TRUE(r.find_column(n)->integer) << n;
  EXPECT_FALSE(r.find_column("r")->integer);
  EXPECT_TRUE(r.find_column("b")->binary);
  EXPECT_EQ(count_columns(r, &mps::MpsColumn::binary), 1u);
  EXPECT_EQ(count_columns(r, &mps::MpsColumn::has_coefficients), 3u);  // i1, i2, r
  ASSERT_EQ(r.objective.size(), 3u);
}

TEST(MpsReader, QuadraticSections) {
  mps::MpsParseResult r = mps::parse(frame(" L r1\n", lines({
                                                          "QUADOBJ",
                                                          " x x 2",
                                                          " x y 3",
                                                          " y x 5 y 6",
                                                          "QCMATRIX r1",
                                                          " x x 2",
                                                          " x y 0.5",
                                                          "QCMATRIX   r1",
                                                          " y x 0.5 y 4",
                                                      })));
  auto entries = [&](const std::vector<mps::MpsQuadEntry>& list) {
    std::string out;
    for (const mps::MpsQuadEntry& e : list) {
      out += std::string(r.column_name(e.first)) + "*" + std::string(r.column_name(e.second)) +
             "=" + util::number_text(e.coefficient) + " ";
    }
    return out;
  };
  // The diagonal is halved; five fields hold two entries of the first column.
  EXPECT_EQ(entries(r.quadobj), "x*x=1 x*y=3 y*x=5 y*y=3 ");
  ASSERT_EQ(r.constraints.size(), 1u);
  EXPECT_EQ(entries(r.constraints[0].quadratic), "x*x=2 x*y=0.5 y*x=0.5 y*y=4 ");  // unhalved
}

// ---------------------------------------------------------------------------------------------
// Builder

TEST(MpsBuilder, VariablesTypesAndBounds) {
  Model m = mps::read_model(frame(" L c\n", lines({
                                                "COLUMNS",
                                                " x2 obj 1",
                                                " x10 obj 1",
                                                " a obj 1",
                                                " MARKER 'MARKER' 'INTORG'",
                                                " i obj 1",
                                                " y01 obj 1",
                                                " y02 obj 1",
                                                " big obj 1",
                                                " MARKER 'MARKER' 'INTEND'",
                                                " b c 1",
                                                " bm c 1",
                                                " f c 1",
                                                " u c 1",
                                                "RHS",
                                                " RHS obj 4",
                                                "BOUNDS",
                                                " LI B y01 0",
                                                " UI B y01 1",
                                                " LI B y02 0",
                                                " UI B y02 2",
                                                " MI B big",
                                                " BV B b",
                                                " BV B bm",
                                                " MI B bm",
                                                " FR B f",
                                                " UP B u -5",
                                                " UP B onlybounds 3",
                                                " UI B ghost 5",
                                            })));
  // A column that only BOUNDS names is a variable with the type and bounds its lines give,
  // as an unused integer is written by other tools.
  EXPECT_EQ(describe(m),
            "t min\n"
            "a:Real[0,~] b:Binary[0,1] big:Integer[~,~] bm:Binary[0,1] f:Real[~,~] "
            "ghost:Integer[0,5] i:Binary[0,1] onlybounds:Real[0,3] u:Real[0,-5] x10:Real[0,~] "
            "x2:Real[0,~] y01:Binary[0,1] y02:Integer[0,2] \n"
            "obj: 1*a 1*big 1*i 1*x10 1*x2 1*y01 1*y02 -4\n"
            "c: 1*b 1*bm 1*f 1*u <= 0\n");
}

TEST(MpsBuilder, Quadratics) {
  Model m = mps::read_model(frame(" L r1\n E r2\n", lines({
                                                        "COLUMNS",
                                                        " x obj 1",
                                                        " y r1 1",
                                                        " MARKER 'MARKER' 'INTORG'",
                                                        " b obj 1",
                                                        " MARKER 'MARKER' 'INTEND'",
                                                        "QUADOBJ",
                                                        " x y 3",
                                                        " x x 2",
                                                        " y x 1",
                                                        " b b 4",
                                                        "QCMATRIX r1",
                                                        " x y 0.5",
                                                        " y x 0.5",
                                                        "QCMATRIX nosuchrow",
                                                        " x y 9",
                                                    })));
  // (x, y) and (y, x) both count; b*b is b for a binary variable.
  EXPECT_EQ(describe(m),
            "t min\nb:Binary[0,1] x:Real[0,~] y:Real[0,~] \n"
            "obj: 3*b 1*x 1*x*x 4*x*y\nr1: 1*y 1*x*y <= 0\nr2: 0 == 0\n");
}

TEST(MpsBuilder, ColumnsMetOnlyInQuadraticSections) {
  // A column met only squared in QUADOBJ, as HiGHS writes one, or only in QCMATRIX.
  Model m = mps::read_model(frame(" L r\n", lines({
                                                "COLUMNS",
                                                " x obj 1",
                                                "BOUNDS",
                                                " UP B sq 4",
                                                "QUADOBJ",
                                                " sq sq 2",
                                                " x ghost 0",
                                                "QCMATRIX r",
                                                " q q 1",
                                            })));
  EXPECT_EQ(describe(m),
            "t min\nghost:Real[0,~] q:Real[0,~] sq:Real[0,4] x:Real[0,~] \n"
            "obj: 1*x 1*sq*sq\nr: 1*q*q <= 0\n");
}

TEST(MpsBuilder, MagnitudesFrom1e20AreInfinite) {
  // As other writers write integers without bounds and free rows: bounds and right-hand
  // sides of 1e20 and more are infinite; coefficients and the objective's constant stay.
  Model m = mps::read_model(frame(" L c\n G d\n", lines({
                                                      "COLUMNS",
                                                      " MARKER 'MARKER' 'INTORG'",
                                                      " i obj 1e30 c 1",
                                                      " MARKER 'MARKER' 'INTEND'",
                                                      " n obj 1 d 1",
                                                      " r c 1",
                                                      " s d 1",
                                                      "RHS",
                                                      " RHS c 1e30 d -1e20",
                                                      " RHS obj 1e25",
                                                      "BOUNDS",
                                                      " LI BOUND i -10E20",
                                                      " UI BOUND i 10E20",
                                                      " UI BOUND n 1e+30",
                                                      " LO BND r -1e20",
                                                      " UP BND r 9.9e19",
                                                      " FR BND s",
                                                      " UP BND s inf",
                                                  })));
  EXPECT_EQ(describe(m),
            "t min\ni:Integer[~,~] n:Integer[0,~] r:Real[~,99000000000000000000] s:Real[~,~] \n"
            "obj: 1000000000000000000000000000000*i 1*n -10000000000000000000000000\n"
            "c: 1*i 1*r <= inf\nd: 1*n 1*s >= -inf\n");
}

TEST(MpsBuilder, Refusals) {
  const std::pair<std::string, std::string> cases[] = {
      {"COLUMNS\n b obj 1\nBOUNDS\n BV B b\n UP B b 2",
       "translation error: Invalid upper bound for binary variable 'b'. Is 2, expected 1"},
      {"COLUMNS\n b obj 1\nBOUNDS\n BV B b\n LO B b -1",
       "translation error: Invalid lower bound for binary variable 'b'. Is -1, expected 0"},
      {"COLUMNS\n y obj 1\nBOUNDS\n LI B y 0.5",
       "translation error: Invalid bound for integer variable 'y'. Is 0.5, expected integer"},
      {"COLUMNS\n y obj 1\nBOUNDS\n UI B y 2.5\n LI B y 0.5",
       "translation error: Invalid bound for integer variable 'y'. Is 0.5, expected integer"},
      // Near a whole value is not whole: the environment would refuse the bound without a name.
      {"COLUMNS\n y obj 1\nBOUNDS\n LI B y 1E-020",
       "translation error: Invalid bound for integer variable 'y'. Is 0.00000000000000000001, "
       "expected integer"},
      {"COLUMNS\n y obj 1\nBOUNDS\n UI B y -1e-17",
       "translation error: Invalid bound for integer variable 'y'. Is -0.00000000000000001, "
       "expected integer"},
      {"COLUMNS\n y obj 1\nBOUNDS\n LI B y nan",
       "translation error: Invalid bound for integer variable 'y'. Is NaN, expected integer"},
      {"COLUMNS\n x[1] obj 1",
       "variable name 'x[1]' invalid: must only contain alphanumeric "
       "characters, '_' or ','"},
      {"COLUMNS\n 1x obj 1",
       "variable name '1x' invalid: must start with an alphabetic character."},
      {"COLUMNS\n y obj 1\nBOUNDS\n LI B y 1e30",
       "translation error: lower bound" + kPlusInf + "BOUNDS line: LI B y 1e30"},
  };
  for (const auto& [rest, message] : cases) {
    EXPECT_EQ(error_text([&] { mps::read_model(frame("", rest)); }), message) << rest;
  }
  EXPECT_EQ(catch_error([&] { mps::read_model("ROWS\n N obj\n L 9r\nENDATA"); }).kind(),
            ErrorKind::ConstraintNameInvalid);
  EXPECT_EQ(catch_error([&] { mps::read_model("ROWS\n N obj\n L Infeasible\nENDATA"); }).kind(),
            ErrorKind::ConstraintNameInvalid);
  EXPECT_EQ(error_text([&] { mps::row_comparator(mps::MpsRowType::N); }),
            "translation error: Objective row cannot be converted to comparator");
  // Without a NAME line the model has the default name.
  EXPECT_EQ(mps::read_model("ROWS\n N obj\nENDATA").name, "unnamed");
}

// ---------------------------------------------------------------------------------------------
// Round trips

TEST(MpsRoundTrip, SeededRandomModels) {
  std::mt19937_64 rng(20261215);
  for (int round = 0; round < 300; ++round) {
    Model m = random_model(
        rng, {.zero_coefficients = true, .empty_constraints = true, .names_in_byte_order = false});
    add_unused_variables(m, rng);
    const std::string text = mps::write_model(m);
    Model back = mps::read_model(text);
    // Variables come back in byte order of their names; everything else by names.
    EXPECT_THAT(back, EqualsModel(m)) << text;
    for (const ConstraintEntry& e : m.constraints.entries()) {
      ASSERT_NE(back.constraints.find(e.key), nullptr) << e.key;
      EXPECT_EQ(back.constraints.find(e.key)->comparator, e.constraint.comparator);
    }
    // The model read back writes a text that reads back to itself.
    const std::string again = mps::write_model(back);
    EXPECT_EQ(mps::write_model(mps::read_model(again)), again);
  }
}

TEST(MpsRoundTrip, ManyNames) {
  // Enough names that the reader's name tables grow several times, and rows enough that
  // the reader sorts their coefficients in several blocks; rows of one column interleave with
  // other columns.
  Model m = Model::make(std::string("many"), Sense::Max, ArcEnv());
  const int n = 700;
  for (int i = 0; i < n; ++i) {
    m.add_variable("v" + std::to_string(i), i % 3 == 0 ? Vtype::Integer : Vtype::Real,
                   bounds(-static_cast<double>(i), i + (i % 3 == 0 ? 0.0 : 1.5)));
  }
  std::vector<NamedTerm> obj;
  for (int i = 0; i < n; ++i) obj.push_back({0.5 + i, {"v" + std::to_string(i)}});
  m.set_objective_expression(expr(m, obj), std::nullopt);
  for (int k = 0; k < 9000; ++k) {
    std::vector<NamedTerm> lhs;
    for (int t = 0; t < 6; ++t)
      lhs.push_back({k - t * 0.25, {"v" + std::to_string((k * 7 + t * 101) % n)}});
    m.add_constraint(Constraint::make(expr(m, lhs), static_cast<Comparator>(k % 3), k),
                     "r" + std::to_string(k));
  }
  const std::string text = mps::write_model(m);
  Model back = mps::read_model(text);
  EXPECT_THAT(back, EqualsModel(m));
  const std::string again = mps::write_model(back);
  EXPECT_EQ(mps::write_model(mps::read_model(again)), again);
}

TEST(MpsRoundTrip, EverySectionReadsBack) {
  Model back = mps::read_model(mps::write_model(demo_model()));
  EXPECT_EQ(describe(back),
            "demo min\nb:Binary[0,1] x:Real[0,~] y:Integer[0,10] z:Real[-5,8] \n"
            "obj: 2*x 3*y 1*x*x 1.5*x*y 4\n"
            "c1: 1*x 1*y <= 10\nc2: 1*x -1*z >= -2.5\nc3: 1*b 1*y 1*x*z == 1\n");
}

}  // namespace
}  // namespace vk
