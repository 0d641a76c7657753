// GCC 12 reports moved-from optional term stores as maybe uninitialised under the sanitizers.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "error/fault.h"
#include "model/constraint.h"
#include "model/constraint_collection.h"
#include "model/model.h"
#include "model_builders.h"
#include "test_support.h"
#include "text/expr_print.h"

using namespace vk;
using namespace vk::text;
using vk::test_support::kInf;
using vk::test_support::kNaN;
using vk::test_support::stored;
using vk::test_support::StoredTerm;

namespace {

// Three binary variables in one environment. env is declared first because members are initialised
// in declaration order, and the initialisers of x, y and z add to it.
struct Vars {
  ArcEnv env;
  std::uint32_t x, y, z;
  Vars()
      : x(env.add_variable("x", Vtype::Binary, BoundSpec::absent()).index()),
        y(env.add_variable("y", Vtype::Binary, BoundSpec::absent()).index()),
        z(env.add_variable("z", Vtype::Binary, BoundSpec::absent()).index()) {}
};

// A term is a list of variable indices with a coefficient, and the empty list is the constant. On
// a variable term a coefficient of 1 or -1 leaves only its sign, so {z} with -1 reads "- z". A
// repeated index becomes a power, so {x, x} with 4 reads "4 x^2".
TEST(TextExpression, GoldenTexts) {
  Vars v;
  const auto x = v.x, y = v.y, z = v.z;
  struct Case {
    std::vector<StoredTerm> terms;
    const char* text;
  };
  const Case cases[] = {
      {{{{x}, 2}, {{y}, 3}, {{z}, -1}, {{}, 5}}, "2 x + 3 y - z + 5"},
      {{{{x}, -1}, {{y}, 1}}, "-x + y"},
      {{{{x}, 1.5}, {{y}, -0.5}}, "1.5 x - 0.5 y"},
      {{{{x, y}, 3}, {{x}, 1}, {{}, -2}}, "3 x y + x - 2"},
      {{{{x, x}, 1}}, "x^2"},
      {{{{x, x}, 4}, {{y}, -2}}, "4 x^2 - 2 y"},
      {{{{x, y, z}, 2}, {{x}, 1}}, "2 x y z + x"},
      {{{{x, x, y}, 1}}, "x^2 y"},
      {{{{x, y, z}, -1}, {{y, z}, -3}, {{z}, 1}}, "-x y z - 3 y z + z"},
      {{{{}, 7}}, "7"},
      {{{{}, -2.5}}, "-2.5"},
      {{{{}, 1e21}}, "1000000000000000000000"},
      {{}, "0"},
      {{{{x}, 2}, {{x}, -2}}, "0"},  // cancelled to zero
      {{{{}, -0.0}}, "0"},
      {{{{x}, 1}, {{}, -0.0}}, "x"},
      {{{{x}, -2}, {{y}, 1}}, "-2 x + y"},
      {{{{x}, kNaN}, {{y}, kInf}, {{z}, -kInf}}, "NaN x + inf y - inf z"},
      {{{{x}, 1e6}}, "1000000 x"},
      {{{{x, y, z}, 0.0}, {{x}, 1}}, "x"},  // zero higher-order terms are skipped
  };
  // The cases share one environment, so the indices in their terms stay valid throughout. The
  // expected text is streamed as well, to tell which case failed.
  for (const auto& c : cases) EXPECT_EQ(expression_text(stored(v.env, c.terms)), c.text) << c.text;
}

TEST(TextExpression, NamesPassThroughTheRewrites) {
  // Names are not validated by the registry beneath the Python layer, so odd ones can reach
  // the printer through decoding; they go through every rewrite like the rest of the text.
  Environment raw;
  // The keys 0, 1 and 2 given here are the indices that the terms below use.
  raw.insert_entry(0, VariableEntry::make("a\xe3\x80\x80 b", Vtype::Binary, BoundSpec::absent()));
  raw.insert_entry(1, VariableEntry::make("p -q", Vtype::Binary, BoundSpec::absent()));
  raw.insert_entry(2, VariableEntry::make("+-r", Vtype::Binary, BoundSpec::absent()));
  ArcEnv env = ArcEnv::from_environment(std::move(raw));
  // The ideographic space and the blank after it shrink to one blank.
  EXPECT_EQ(expression_text(stored(env, {{{0}, 2}})), "2 a b");
  // The minus inside the name is spaced like an operator: "p -q" gains a blank after the sign.
  EXPECT_EQ(expression_text(stored(env, {{{0}, 1}, {{1}, 1}})), "a b + p - q");
  // The joining plus and the plus of "+-r" both vanish, which leaves the name's minus right before
  // r.
  EXPECT_EQ(expression_text(stored(env, {{{0}, 1}, {{2}, 1}})), "a b -r");
}

TEST(TextExpression, RemovedVariableFaults) {
  Vars v;
  // Built while x still exists, so the expression keeps an index that no longer has a name once x
  // is removed.
  Expression e = stored(v.env, {{{v.x}, 2}});
  v.env.remove_variable(VarRef(v.env, v.x));
  EXPECT_THROW(expression_text(e), InternalFault);
}

TEST(TextConstraint, ConstraintAndCollection) {
  Vars v;
  ConstraintCollection coll;
  EXPECT_EQ(collection_text(coll), "{}");
  Constraint c0 = Constraint::make(stored(v.env, {{{v.x}, 1}}), Comparator::Le, 1.0, "c0");
  // The constraint's name is left out here; the collection's text puts it in front.
  EXPECT_EQ(constraint_text(c0), "x <= 1");
  coll.add_constraint(c0);
  EXPECT_EQ(collection_text(coll), "{c0: x <= 1}");
  // The left side's constant moves to the right: x + 2 == 4.5 reads "x == 2.5".
  coll.add_constraint(
      Constraint::make(stored(v.env, {{{v.x}, 1}, {{}, 2}}), Comparator::Eq, 4.5, "k"));
  // A left side without terms prints as 0, and the right side -0.0 loses its sign, which gives "0
  // >= 0".
  coll.add_constraint(Constraint::make(stored(v.env, {}), Comparator::Ge, -0.0, "e"));
  EXPECT_EQ(collection_text(coll), "{c0: x <= 1, k: x == 2.5, e: 0 >= 0}");
  // Only the layout differs from the plain options, so the fault below comes from asking for Row
  // on a constraint.
  SolutionPrintOptions row = plain_options();
  row.layout = PrintSelector::Row;
  EXPECT_THROW(constraint_text(c0, row), InternalFault);
}

TEST(TextEnvironment, Listing) {
  ArcEnv env;
  // The id is read back from the environment, so the test does not depend on its value. The second
  // line with its two blanks is there even without variables.
  EXPECT_EQ(environment_text(env.get()), "Environment " + std::to_string(env.id()) + "\n  ");
  env.add_variable("a", Vtype::Binary, BoundSpec::absent());
  env.add_variable("b", Vtype::Integer, BoundSpec::absent());
  EXPECT_EQ(environment_text(env.get()), "Environment " + std::to_string(env.id()) + "\n  a, b");
}

TEST(TextModel, Repr) {
  Model m = Model::new_with_new_environment("demo", Sense::Min);
  auto x = m.add_variable("x", Vtype::Binary, BoundSpec::absent()).index();
  auto y = m.add_variable("y", Vtype::Integer, BoundSpec::absent()).index();
  // The indices must come from m's own environment. The terms print by degree, highest first, with
  // the constant last.
  m.set_objective_expression(stored(m.environment, {{{x, y}, 1}, {{x}, 2}, {{y}, 3}, {{}, -1}}),
                             std::nullopt);
  m.add_constraint(
      Constraint::make(stored(m.environment, {{{x}, 1}, {{y}, 1}}), Comparator::Le, 1.0, "c0"));
  EXPECT_EQ(model_repr(m),
            "Model(name=demo, sense=Minimize, objective=x y + 2 x + 3 y - 1, "
            "constraints={c0: x + y <= 1})");
  // A missing name prints as "unnamed", and an objective that was never set prints as 0.
  Model e = Model::new_with_new_environment(std::nullopt, Sense::Max);
  EXPECT_EQ(model_repr(e), "Model(name=unnamed, sense=Maximize, objective=0, constraints={})");
}

}  // namespace
