// Display and debug texts of pass managers, pipelines and if-else passes.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "transform/pass_manager.h"
#include "transform/pipeline.h"
#include "transform/text.h"
#include "transform_fixtures.h"

namespace vk::transform {
namespace {

using namespace fixtures;

// The pictograms and line-drawing characters, spelled out by code point.
const std::string kGear = "\u2699\uFE0F";
// The glyphs differ in UTF-8 length as well as in look: the lens takes 4 bytes, the gear 6 (3 for
// the sign, 3 for its variation selector). The tree tests depend on this, since their W is a byte
// count.
const std::string kLens = "\U0001F50E";
const std::string kBrain = "\U0001F9E0";
const std::string kBarrel = "\U0001F6E2\uFE0F";
const std::string kQuestion = "\u2754";
const std::string kCheck = "\u2714";
const std::string kCross = "\u274C";
const std::string kCorner = "\u2510";
const std::string kLast = "\u2514";
const std::string kNext = "\u251C";

// Repeats the horizontal line n times by appending, because the character is three bytes in UTF-8
// and the fill constructor of std::string repeats a single char. So n counts glyphs, not bytes:
// rule(3) is 9 bytes long.
std::string rule(std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += "\u2500";
  return out;
}

std::string blanks(std::size_t n) { return std::string(n, ' '); }

PassKind meta(std::string name) { return PassKind(std::make_unique<ListPasses>(std::move(name))); }

TEST(TransformText, PassManagerAndPipelineDisplayTexts) {
  PassManager empty;
  // The header's line feed stays even with no pass after it, while the filled manager below ends
  // right after its last pass, without one.
  EXPECT_EQ(empty.display_text(), "PassManager\n");

  PassManager pm;
  pm.add(add_var("integer-to-binary", "y"));
  pm.add(count("max-bias"));
  pm.add(meta("meta"));
  EXPECT_EQ(pm.display_text(), "PassManager\n" + kGear + " integer-to-binary\n" + kLens +
                                   " max-bias\n" + kBrain + " meta");

  Pipeline p({add_var("t", "y"), count("a")}, "p");
  // A pipeline's passes stand two blanks deeper than its own name.
  EXPECT_EQ(p.display_text(), kBarrel + " p\n  " + kGear + " t\n  " + kLens + " a");
  // The clone leaves p usable for the later checks. Nested in q, every line of p moves two blanks
  // to the right, so its passes end up four blanks in.
  Pipeline q({PassKind(p.clone_box())}, "q");
  EXPECT_EQ(q.display_text(),
            kBarrel + " q\n  " + kBarrel + " p\n    " + kGear + " t\n    " + kLens + " a");
  // Only q's header line and the indent it gives its passes are gone, so the result equals p's own
  // display text.
  EXPECT_EQ(q.format_passes(), kBarrel + " p\n  " + kGear + " t\n  " + kLens + " a");

  Pipeline lone({}, "p");
  // An empty pipeline still writes the line feed and the indent of a first pass, so its text ends
  // in two blanks. The manager below keeps them as a line of blanks between the pipeline and the
  // next pass.
  EXPECT_EQ(lone.display_text(), kBarrel + " p\n  ");
  EXPECT_EQ(lone.format_passes(), "");
  PassManager holds_empty;
  holds_empty.add(PassKind(lone.clone_box()));
  holds_empty.add(count("a"));
  EXPECT_EQ(holds_empty.display_text(), "PassManager\n" + kBarrel + " p\n  \n" + kLens + " a");

  // Hiding changes the text only: p still holds its two passes but now prints like the empty
  // pipeline above.
  p.set_hide_inner(true);
  EXPECT_EQ(p.display_text(), kBarrel + " p\n  ");
}

TEST(TransformText, IfElseTreeLaysTheBranchesSideBySide) {
  // One line each. W = 8, the byte length of the gear line.
  IfElsePass one(std::vector<std::string>{}, std::make_unique<FixedCondition>(true),
                 pipeline({add_var("a", "y")}, "t"), pipeline({count("b")}, "e"), "ie");
  // The rule has W - name length + 6 glyphs, here 8 - 2 + 6 = 12. W is in bytes (gear 6, blank 1,
  // "a" 1), but the padding after a pass goes by columns, with a pictogram as two: the gear line
  // fills 4 columns, so 8 - 4 = 4 blanks follow.
  EXPECT_EQ(if_else_tree(one), kQuestion + " ie " + rule(12) + kCorner + "\n" +          //
                                   "   " + kLast + " " + kCheck + "  t" + blanks(3) +    //
                                   blanks(5) + kCross + " e" + blanks(4) + "\n" +        //
                                   blanks(8) + kLast + " " + kGear + " a" + blanks(4) +  //
                                   "  " + kLast + " " + kLens + " b");

  // The otherwise column is shorter: no glyph on its filler line, "└" on its last line.
  IfElsePass longer_then(std::vector<std::string>{}, std::make_unique<FixedCondition>(true),
                         pipeline({add_var("a", "y"), count("bb")}, "t"),
                         pipeline({add_var("c", "z")}, "e"), "if");
  // W stays 8, the larger of the gear line's 8 bytes and the 7 of the lens line with "bb". That
  // second line fills 5 columns, which leaves 8 - 5 = 3 blanks before the gap between the columns.
  EXPECT_EQ(if_else_tree(longer_then),
            kQuestion + " if " + rule(12) + kCorner + "\n" +                               //
                "   " + kLast + " " + kCheck + "  t" + blanks(3) + blanks(5) + kCross +    //
                " e" + blanks(4) + "\n" +                                                  //
                blanks(8) + kNext + " " + kGear + " a" + blanks(4) + "  " + kLast + " " +  //
                kGear + " c\n" +                                                           //
                blanks(8) + kLast + " " + kLens + " bb" + blanks(3) + "  " + " ");

  // The then column is shorter: its filler line is W blanks and gets a glyph.
  IfElsePass longer_else(std::vector<std::string>{}, std::make_unique<FixedCondition>(true),
                         pipeline({count("a")}, "then"),
                         pipeline({count("b"), count("c")}, "otherwise"), "long-name");
  // W = 6 (the lens line), rule 6 - 9 + 6 = 3.
  EXPECT_EQ(if_else_tree(longer_else),
            kQuestion + " long-name " + rule(3) + kCorner + "\n" +                   //
                "   " + kLast + " " + kCheck + "  then" + "     " + kCross +         //
                " otherwise\n" +                                                     //
                blanks(8) + kNext + " " + kLens + " a" + blanks(2) + "  " + kNext +  //
                " " + kLens + " b\n" +                                               //
                blanks(8) + kLast + " " + blanks(6) + "  " + kLast + " " + kLens + " c");

  IfElsePass none(std::vector<std::string>{}, std::make_unique<FixedCondition>(true),
                  pipeline({}, "t"), pipeline({}, "e"), "N");
  // With both branches empty there is nothing to lay side by side, so the tree shrinks to one line
  // without a line feed. The next check shows that a pass's display text is this same tree.
  EXPECT_EQ(if_else_tree(none), kQuestion + " N (empty)");
  EXPECT_EQ(PassKind(none).display_text(), kQuestion + " N (empty)");
}

TEST(TransformText, IfElseTreeOutsideItsNaturalWidthsStillRenders) {
  // An empty then branch (W = 0) and a name longer than W + 6 bytes: the counts stop at zero.
  IfElsePass empty_then(std::vector<std::string>{}, std::make_unique<FixedCondition>(true),
                        pipeline({}, "t"), pipeline({count("b")}, "e"),
                        "a-rather-long-if-else-name");
  // The name has 26 bytes, so the rule would need 0 - 26 + 6 = -20 glyphs. The count must be cut
  // off at zero, as a negative value turned into an unsigned size would ask for a huge string.
  // With no then pass at all, a blank stands where the left column's glyph would be.
  EXPECT_EQ(if_else_tree(empty_then), kQuestion + " a-rather-long-if-else-name " + kCorner + "\n" +
                                          "   " + kLast + " " + kCheck + "  t" + blanks(5) +
                                          kCross + " e\n" + blanks(8) + " " + "  " + kLast + " " +
                                          kLens + " b");
}

TEST(TransformText, IfElseInsideAPipelineIsIndentedLineByLine) {
  Pipeline p(
      {PassKind(IfElsePass(std::vector<std::string>{}, std::make_unique<FixedCondition>(true),
                           pipeline({add_var("a", "y")}, "t"), pipeline({count("b")}, "e"), "ie"))},
      "p");
  // Built a second time from the same parts, because the first pass went into the pipeline as a
  // temporary and can't be asked for its tree.
  IfElsePass same(std::vector<std::string>{}, std::make_unique<FixedCondition>(true),
                  pipeline({add_var("a", "y")}, "t"), pipeline({count("b")}, "e"), "ie");
  std::string tree = if_else_tree(same);
  std::string indented;
  // The expected text comes from the tree itself: two blanks go in after each line feed. The first
  // line gets its indent from the pipeline's header in the check below, so none is added in front
  // of it here.
  for (char c : tree) {
    indented += c;
    if (c == '\n') indented += "  ";
  }
  EXPECT_EQ(p.display_text(), kBarrel + " p\n  " + indented);
}

TEST(TransformText, DebugTexts) {
  EXPECT_EQ(PassManager().debug_text(), "PassManager { passes: [] }");

  PassManager pm;
  pm.add(add_var("t", "y"));
  pm.add(count("a"));
  pm.add(meta("m"));
  // Each pass stands inside the label of its kind. The names "t", "a" and "m" don't show up: the
  // variable pass prints its var, the other two only their type.
  EXPECT_EQ(pm.debug_text(),
            "PassManager { passes: [Transformation(AddVariable { var: \"y\" }), "
            "Analysis(CountVariables), MetaAnalysis(ListPasses)] }");

  Pipeline empty({}, "e\"q");
  // The quote inside the name comes out with a backslash before it, so the name's end stays clear.
  EXPECT_EQ(empty.debug_text(),
            "Pipeline { passes: [], required: {}, satisfied: {}, name: \"e\\\"q\", "
            "hide_inner: false }");

  // The second pass needs "b", which the first one supplies, so "b" counts as satisfied and only
  // "r" and "s" stay required of the outside. A pass satisfies its own name, hence "b" and "c".
  Pipeline p({count("b", {"r", "s"}), count("c", {"b"})}, "p");
  std::string p_debug =
      "Pipeline { passes: [Analysis(CountVariables), Analysis(CountVariables)], required: "
      "{\"r\", \"s\"}, satisfied: {\"b\", \"c\"}, name: \"p\", hide_inner: false }";
  EXPECT_EQ(p.debug_text(), p_debug);
  EXPECT_EQ(PassKind(p.clone_box()).debug_text(), "Pipeline(" + p_debug + ")");

  // Empty branch lists become pipelines named "then" and "else", although the second field is
  // labelled otherwise. The requirement "o" prints as a list in brackets, unlike the braces of a
  // pipeline's name sets.
  PassKind ie = if_else(std::make_unique<FixedCondition>(true), {}, {}, "ie", {"o"});
  EXPECT_EQ(ie.debug_text(),
            "IfElse(IfElsePass { requires: [\"o\"], condition: FixedCondition, then: Pipeline { "
            "passes: [], required: {}, satisfied: {}, name: \"then\", hide_inner: false }, "
            "otherwise: Pipeline { passes: [], required: {}, satisfied: {}, name: \"else\", "
            "hide_inner: false }, name: \"ie\" })");
}

TEST(TransformText, NameSetAndListDebugForms) {
  NameSet set;
  EXPECT_EQ(debug_name_set(set), "{}");
  set.insert("b");
  set.insert("a");
  set.insert("b");
  // Names print in the order they were first inserted, not sorted, and the second "b" neither
  // repeats nor moves the first.
  EXPECT_EQ(debug_name_set(set), "{\"b\", \"a\"}");
  set.remove("b");
  // Removing a name the set doesn't hold changes nothing.
  set.remove("never");
  EXPECT_EQ(debug_name_set(set), "{\"a\"}");
  EXPECT_EQ(debug_name_list({}), "[]");
  // A plain list keeps its duplicates, unlike the set.
  EXPECT_EQ(debug_name_list({"x", "x"}), "[\"x\", \"x\"]");
}

}  // namespace
}  // namespace vk::transform
