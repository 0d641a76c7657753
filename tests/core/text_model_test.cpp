// GCC 12 reports moved-from optional term stores as maybe uninitialised under the sanitizers.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "error/fault.h"
#include "model/constraint.h"
#include "model/model.h"
#include "model_builders.h"
#include "test_support.h"
#include "text/model_listing.h"

using namespace vk;
using namespace vk::text;
using vk::test_support::lines;
using vk::test_support::range;
using vk::test_support::stored;

namespace {

// demo: minimise xy + 2x + 3y - 1 subject to c0: x + y <= 1; x Binary, y Integer in [0, 10].
Model demo() {
  // The terms below are built on m.environment, the environment that hands out the indices of x
  // and y.
  Model m = Model::new_with_new_environment("demo", Sense::Min);
  VarRef x = m.add_variable("x", Vtype::Binary, BoundSpec::absent());
  VarRef y = m.add_variable("y", Vtype::Integer, range(0, 10));
  m.set_objective_expression(
      stored(m.environment,
             {{{x.index(), y.index()}, 1.0}, {{x.index()}, 2.0}, {{y.index()}, 3.0}, {{}, -1.0}}),
      std::nullopt);
  m.add_constraint(Constraint::make(stored(m.environment, {{{x.index()}, 1.0}, {{y.index()}, 1.0}}),
                                    Comparator::Le, 1.0, "c0"));
  return m;
}

// The listing writes products with "*", where the expression text uses a blank. Under Bounds only
// y has a line; the binary x, added without bounds, appears only in its type section.
TEST(TextModelListing, Demo) {
  EXPECT_EQ(model_listing(demo()), lines({"Model: demo", "Minimize", "  x * y + 2 * x + 3 * y - 1",
                                          "Subject To", "  c0: x + y <= 1", "Bounds",
                                          "  0 <= y <= 10", "Binary", "  x", "Integer", "  y"}));
}

// The variables are added as Real, Real, Integer, Spin, but the type sections come out as Spin,
// Integer, Real, so their order does not follow insertion. Binary has no variables here and gets
// no heading.
TEST(TextModelListing, SectionsSignsAndBounds) {
  Model m = Model::new_with_new_environment("m", Sense::Max);
  VarRef a = m.add_variable("a", Vtype::Real,
                            BoundSpec::of(BoundSideSpec::unbounded(), BoundSideSpec::unbounded()));
  VarRef b = m.add_variable("b", Vtype::Real, range(-0.0, 2.5));
  // One open side leaves a one-sided line, "c <= 4", while a with both sides open reads "a
  // unbounded".
  VarRef c = m.add_variable("c", Vtype::Integer,
                            BoundSpec::of(BoundSideSpec::unbounded(), BoundSideSpec::of(4)));
  m.add_variable("s", Vtype::Spin, BoundSpec::absent());
  m.set_objective_expression(stored(m.environment, {{{a.index(), a.index(), b.index()}, -1.0},
                                                    {{a.index()}, -2.5},
                                                    {{b.index()}, 0.0},  // zero terms are left out
                                                    {{c.index()}, -1.0},
                                                    {{}, 1.5}}),
                             std::nullopt);
  // An empty left side prints as nothing, not as 0, so the blank after "k:" and the blank before
  // ">=" stand side by side.
  m.add_constraint(Constraint::make(stored(m.environment, {}), Comparator::Ge, 3.0, "k"));
  m.add_constraint(
      Constraint::make(stored(m.environment, {{{b.index()}, -2.5}}), Comparator::Eq, -0.5, "e"));
  // A square is written out as a * a, with no power sign. The lower bound of b keeps its minus as
  // "-0".
  EXPECT_EQ(model_listing(m), lines({"Model: m", "Maximize", "  -a * a * b - 2.5 * a - c + 1.5",
                                     "Subject To", "  k:  >= 3", "  e: -2.5 * b == -0.5", "Bounds",
                                     "  a unbounded", "  -0 <= b <= 2.5", "  c <= 4", "Spin", "  s",
                                     "Integer", "  c", "Real", "  a b"}));
}

// With no constraints or variables the listing stops after the objective line, which is just its
// two blanks. An objective with only an offset prints that constant.
TEST(TextModelListing, EmptyObjectiveAndNoSections) {
  Model m = Model::new_with_new_environment("e", Sense::Min);
  EXPECT_EQ(model_listing(m), "Model: e\nMinimize\n  ");
  Expression obj(m.environment);
  obj.offset = -2.0;
  m.set_objective_expression(std::move(obj), std::nullopt);
  EXPECT_EQ(model_listing(m), "Model: e\nMinimize\n  -2");
}

// The thirty names take 140 characters and the 29 joining " + " another 87, so the objective
// cannot fit on one 80-character line. The constraint is longer still, since its terms also carry
// "2 * ".
TEST(TextModelListing, WrapsBeforeColumn80) {
  Model m = Model::new_with_new_environment("w", Sense::Min);
  Expression obj(m.environment);
  Expression lhs(m.environment);
  for (int i = 0; i < 30; ++i) {
    VarRef v = m.add_variable("var" + std::to_string(i), Vtype::Binary, BoundSpec::absent());
    obj.linear.add(v.index(), 1.0);
    lhs.linear.add(v.index(), 2.0);
  }
  m.set_objective_expression(std::move(obj), std::nullopt);
  m.add_constraint(Constraint::make(lhs, Comparator::Le, 7.0, "c0"));
  std::string text = model_listing(m);
  // Starts with one empty line, so text before the first line break has a place to go.
  std::vector<std::string> ls(1);
  for (char ch : text) {
    if (ch == '\n') {
      ls.emplace_back();
    } else {
      ls.back() += ch;
    }
  }
  // back() needs a non-empty line, so this loop relies on the listing having no empty lines.
  for (const auto& l : ls) {
    EXPECT_LE(l.size(), 80u) << l;
    EXPECT_NE(l.back(), ' ') << l;  // trailing blanks go before a wrap
  }
  // Objective lines start with two blanks, constraint continuation lines with four.
  EXPECT_EQ(ls[2].substr(0, 10), "  var0 + v");
  EXPECT_EQ(ls[3].substr(0, 4), "  + ");
  EXPECT_EQ(ls[3][4] == ' ', false);
  std::size_t st = 0;
  while (ls[st] != "Subject To") ++st;
  EXPECT_EQ(ls[st + 1].substr(0, 12), "  c0: 2 * va");
  EXPECT_EQ(ls[st + 2].substr(0, 6), "    + ");
  // The type section wraps its names too.
  std::size_t bin = st;
  while (ls[bin] != "Binary") ++bin;
  EXPECT_EQ(ls[bin + 1].substr(0, 7), "  var0 ");
  // The heading and at least two lines of names: 140 characters of names do not fit on one line.
  EXPECT_GE(ls.size(), bin + 3);
  EXPECT_EQ(ls.back().substr(0, 2), "  ");
}

// "Model: " and the name make 87 characters, more than a line holds, so the writer breaks before
// them although nothing has been written yet.
TEST(TextModelListing, LongNameLeadingBreakIsTrimmedByLaterWrap) {
  std::string name(80, 'n');
  Model m = Model::new_with_new_environment(name, Sense::Min);
  // Without a later wrap the listing begins with a line break.
  EXPECT_EQ(model_listing(m), "\nModel: " + name + "\nMinimize\n  ");
  Expression obj(m.environment);
  // The coefficients alone take 20 * 7 = 140 characters, which forces a wrap inside the objective.
  // That wrap trims the start of the text too, and the leading break goes.
  for (int i = 0; i < 20; ++i) {
    VarRef v = m.add_variable("v" + std::to_string(i), Vtype::Binary, BoundSpec::absent());
    obj.linear.add(v.index(), 1000000.0);
  }
  m.set_objective_expression(std::move(obj), std::nullopt);
  EXPECT_EQ(model_listing(m).substr(0, 7), "Model: ");
}

TEST(TextModelListing, WrapTrimsUnicodeWhiteSpace) {
  // Decoded environments may carry names the registry would refuse.
  Environment raw;
  std::string a = std::string(70, 'a') + "\xe3\x80\x80";  // ends in an ideographic space
  raw.insert_entry(0, VariableEntry::make(a, Vtype::Binary, BoundSpec::absent()));
  raw.insert_entry(1,
                   VariableEntry::make(std::string(10, 'b'), Vtype::Binary, BoundSpec::absent()));
  Model m = Model::make("u", Sense::Min, ArcEnv::from_environment(std::move(raw)));
  // Two blanks, 70 and 10 letters already make 82 characters, so the second name wraps and the
  // ideographic space before the break is dropped. The two blanks of the empty objective stay,
  // because no wrap follows them directly.
  EXPECT_EQ(model_listing(m), "Model: u\nMinimize\n  \nBinary\n  " + std::string(70, 'a') + "\n  " +
                                  std::string(10, 'b'));
}

TEST(TextModelListing, RemovedVariableFaults) {
  Model m = demo();
  // Both the objective and c0 use x, so the listing meets a term whose variable is gone.
  m.environment.remove_variable(m.get_variable("x"));
  EXPECT_THROW(model_listing(m), InternalFault);
}

// Drives the writer directly to pin both edges: a token that wraps loses its leading blank but
// keeps its trailing one, and a separator after 80 characters turns into a line break alone.
TEST(TextListingWriter, SpacedAndSeparatorsAtTheEdge) {
  ListingWriter w;
  w.write(std::string(79, 'a'));
  w.write_spaced("<=");  // the blank reaches column 80, so "<=" wraps
  EXPECT_EQ(w.text(), std::string(79, 'a') + "\n<= ");
  ListingWriter v;
  v.write(std::string(80, 'b'));
  v.separator();
  EXPECT_EQ(v.text(), std::string(80, 'b') + "\n");
}

}  // namespace
