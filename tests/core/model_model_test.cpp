/*
 * Checks how a Model, its environment, its objective and its constraints act together: summaries,
 * cloning, comparison, substitution and refused operations. Many tests start from ModelFixture,
 * change its model and then read it back through variables_iter, get_specs or the stored terms.
 * Variable handles and expressions belong to one environment, and mixing environments is what the
 * failure tests provoke. Those tests first take a plain copy, which still shares the environment
 * and so can be compared expression by expression, while deep_clone gives the copy an environment
 * of its own.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "error/error.h"
#include "model/model.h"
#include "model_matchers.h"
#include "test_support.h"

using vk::test_support::catch_error;
using vk::test_support::EqualsExpression;
using vk::test_support::EqualsModel;

namespace vk {
namespace {

// objective x*y + z (x, y Binary, z Integer), constraint x + z <= 3 under "c0".
struct ModelFixture {
  // Must stay declared before the handles: members are initialised in declaration order, and x, y
  // and z are created through m.
  Model m = Model::make(std::nullopt, Sense::Min, ArcEnv());
  VarRef x = m.add_variable("x", Vtype::Binary, BoundSpec::absent());
  VarRef y = m.add_variable("y", Vtype::Binary, BoundSpec::absent());
  VarRef z = m.add_variable("z", Vtype::Integer, BoundSpec::absent());

  ModelFixture() {
    Expression obj = ops::var_mul_var(x, y);
    obj.add_assign_var(z);
    // No sense is passed here, and the model stays Min, as SpecsSummariseTheModel expects.
    m.set_objective_expression(std::move(obj), std::nullopt);
    // Added without a key; the tests below find it under the generated key "c0".
    m.add_constraint(Constraint::make(ops::var_add_var(x, z), Comparator::Le, 3));
  }
};

// Turns handles into names, keeping their order, so that a test can compare a walk with a plain
// list and a failure prints readable text.
std::vector<std::string> names(const std::vector<VarRef>& vars) {
  std::vector<std::string> out;
  for (const VarRef& v : vars) out.push_back(v.name());
  return out;
}

VtypeSet vset(std::initializer_list<Vtype> t) { return VtypeSet::from_slice(t.begin(), t.size()); }
CtypeSet cset(std::initializer_list<Ctype> t) { return CtypeSet::from_slice(t.begin(), t.size()); }

TEST(ModelModel, NewModelIsEmpty) {
  Model m = Model::make(std::nullopt, Sense::Max, ArcEnv());
  EXPECT_EQ(m.name, "unnamed");
  EXPECT_EQ(m.objective.offset, 0.0);
  EXPECT_TRUE(m.objective.is_constant());
  EXPECT_EQ(m.objective.env.id(), m.environment.id());
  // A model without constraints reports an empty constraint set, not one holding
  // Ctype::Unconstrained, and its counts are present as zeros rather than absent.
  EXPECT_EQ(m.get_specs(), (Specs{Sense::Max, VtypeSet{}, CtypeSet{}, 0u, 0u, 0u}));
  EXPECT_EQ(Model::make(std::string("knap"), Sense::Min, ArcEnv()).name, "knap");
  Model fresh = Model::new_with_new_environment(std::nullopt, Sense::Min);
  // Two environments differ by id even when neither holds a variable.
  EXPECT_NE(fresh.environment.id(), m.environment.id());
}

TEST(ModelModel, SpecsSummariseTheModel) {
  ModelFixture f;
  // The product x*y makes the degree 2, and x, y and z make three variables.
  EXPECT_EQ(f.m.get_specs(), (Specs{Sense::Min, vset({Vtype::Binary, Vtype::Integer}),
                                    cset({Ctype::LessEqual}), 2u, 1u, 3u}));
  // Linear terms come before quadratic ones.
  EXPECT_EQ(names(f.m.variables_iter()), (std::vector<std::string>{"z", "x", "y"}));
  // One entry per type in order of first use: z brings Integer, x brings Binary, and y adds
  // nothing new.
  EXPECT_EQ(f.m.unique_vtypes(), (std::vector<Vtype>{Vtype::Integer, Vtype::Binary}));
  EXPECT_EQ(f.m.num_variables(), 3u);

  // A variable of the environment that nothing uses is not counted; an InvertedBinary one
  // counts as a type but not as a variable.
  f.m.add_variable("unused", Vtype::Real, BoundSpec::absent());
  VarRef nx = ops::var_invert(f.x);
  Expression e = Expression::from_variable(nx);
  e.add_assign_scalar(-0.5);
  f.m.add_constraint(Constraint::make(std::move(e), Comparator::Eq, 0), std::string("inv"));
  Specs s = f.m.get_specs();
  EXPECT_EQ(s.vtypes, vset({Vtype::Binary, Vtype::Integer, Vtype::InvertedBinary}));
  EXPECT_EQ(s.constraints, cset({Ctype::LessEqual, Ctype::Equality}));
  // Still 3: "unused" appears in no expression, and the inverted x is not counted beside x itself.
  EXPECT_EQ(s.max_num_variables, 3u);
  EXPECT_EQ(names(f.m.variables_iter()), (std::vector<std::string>{"z", "x", "y"}));
  // One type per listed variable, so Binary appears twice. InvertedBinary is absent here although
  // the specs above include it.
  EXPECT_EQ(f.m.vtypes_iter(), (std::vector<Vtype>{Vtype::Integer, Vtype::Binary, Vtype::Binary}));
}

TEST(ModelModel, VariablesInFirstUseOrderWhenTheObjectiveUsesThemAll) {
  Model m = Model::make(std::nullopt, Sense::Min, ArcEnv());
  std::vector<VarRef> v;
  for (int i = 0; i < 6; ++i) {
    // Only v5 is Spin, so the type set checked at the end shows whether v5 was counted.
    v.push_back(m.add_variable("v" + std::to_string(i), i == 5 ? Vtype::Spin : Vtype::Binary,
                               BoundSpec::absent()));
  }
  // Owners before their first partner (a zero one too); an owner without partners does not
  // count.
  Expression obj(m.environment);
  obj.linear.add(v[4].index(), 1.0);
  obj.quadratic.emplace();
  obj.quadratic->add_owner(v[5].index());
  obj.quadratic->add_entry(v[1].index(), v[3].index(), 2.0);
  // Given as (v2, v0) and after the pair (v1, v3), yet the walk below yields v0, v2 first. The
  // order follows the stored owners, not the order of the calls.
  obj.quadratic->set_entry(v[2].index(), v[0].index(), 0.0);
  m.set_objective_expression(std::move(obj), std::nullopt);
  // Seen already, so it adds nothing; an inverted variable afterwards is new.
  m.add_constraint(Constraint::make(Expression::from_variable(v[3]), Comparator::Eq, 1));
  // v4 leads as the linear term, then come the pairs v0, v2 and v1, v3. v5 is missing because it
  // is an owner without a partner.
  EXPECT_EQ(names(m.variables_iter()), (std::vector<std::string>{"v4", "v0", "v2", "v1", "v3"}));
  m.add_constraint(
      Constraint::make(Expression::from_variable(ops::var_invert(v[1])), Comparator::Eq, 0));
  m.add_constraint(Constraint::make(Expression::from_variable(v[5]), Comparator::Eq, 1));
  // Only v5 is appended, now that a constraint really uses it. The inverted v1 came earlier but is
  // not listed.
  EXPECT_EQ(names(m.variables_iter()),
            (std::vector<std::string>{"v4", "v0", "v2", "v1", "v3", "v5"}));
  // The same walk without handles: the inverted variable is left out here too.
  std::vector<std::uint32_t> indices;
  for (const VarRef& var : m.variables_iter()) indices.push_back(var.index());
  EXPECT_EQ(m.variable_indices(), indices);
  EXPECT_EQ(m.get_specs().vtypes, vset({Vtype::Binary, Vtype::InvertedBinary, Vtype::Spin}));
  EXPECT_EQ(m.num_variables(), 6u);
}

TEST(ModelModel, SatisfiesRequirements) {
  ModelFixture f;
  Model unconstrained = Model::make(std::nullopt, Sense::Min, ArcEnv());
  // Built on the fixture's environment, because the constraint uses the fixture's handle x and a
  // model refuses expressions from another environment.
  Model eq_only = Model::make(std::nullopt, Sense::Min, f.m.environment);
  eq_only.add_constraint(Constraint::make(Expression::from_variable(f.x), Comparator::Eq, 1));
  Model le_ge = Model::make(std::nullopt, Sense::Min, f.m.environment);
  le_ge.add_constraint(Constraint::make(Expression::from_variable(f.x), Comparator::Le, 1));
  le_ge.add_constraint(Constraint::make(Expression::from_variable(f.y), Comparator::Ge, 0));

  // States no field, so it asks for nothing and a model of any shape meets it.
  Specs any;
  Specs degree2;
  degree2.max_degree = 2;
  Specs degree1 = degree2;
  degree1.max_degree = 1;
  Specs only_unconstrained;
  only_unconstrained.constraints = cset({Ctype::Unconstrained});
  Specs inequality;
  // Inequality is met by Le and Ge constraints together, as the le_ge case shows, but not by an
  // equality.
  inequality.constraints = cset({Ctype::Inequality});
  Specs maximise;
  maximise.sense = Sense::Max;
  Specs binary_only;
  binary_only.vtypes = vset({Vtype::Binary});
  Specs three_vars;
  three_vars.max_num_variables = 3;
  Specs two_vars;
  two_vars.max_num_variables = 2;

  struct Case {
    const Model* model;
    const Specs* required;
    bool ok;
  };
  // The limits are inclusive: the fixture has 3 variables, so a maximum of 3 passes and 2 fails.
  // le_ge meets binary_only although its environment also holds the Integer z, because only
  // variables in use count.
  const std::vector<Case> cases = {
      {&f.m, &any, true},
      {&f.m, &degree2, true},
      {&f.m, &degree1, false},
      {&f.m, &only_unconstrained, false},
      {&unconstrained, &only_unconstrained, true},
      {&le_ge, &inequality, true},
      {&eq_only, &inequality, false},
      {&f.m, &maximise, false},
      {&f.m, &binary_only, false},
      {&le_ge, &binary_only, true},
      {&f.m, &three_vars, true},
      {&f.m, &two_vars, false},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    // The index in the message identifies the failing row, since the pointers would say nothing.
    EXPECT_EQ(cases[i].model->satisfies(*cases[i].required), cases[i].ok) << "case " << i;
  }

  // A summary without a field fails every requirement that states it.
  Specs partial;
  partial.sense = Sense::Min;
  EXPECT_TRUE(partial.satisfies(any));
  EXPECT_FALSE(partial.satisfies(degree2));
  EXPECT_TRUE(partial.satisfies(partial));
}

TEST(ModelModel, DeepCloneSharesNothing) {
  ModelFixture f;
  Model c = f.m.deep_clone();
  EXPECT_NE(c.environment.id(), f.m.environment.id());
  EXPECT_EQ(c.objective.env.id(), c.environment.id());
  // The left sides of constraints must move to the new environment too, not just the objective.
  EXPECT_EQ(c.constraints.get_checked("c0").lhs.env.id(), c.environment.id());
  EXPECT_THAT(c, EqualsModel(f.m));
  // Models compare variables by name, but expressions must share an environment, so equal models
  // can hold objectives that are not equal as expressions.
  EXPECT_FALSE(Expression::equal_contents(f.m.objective, c.objective));
  // Changing the clone leaves the source alone.
  c.add_variable("w", Vtype::Real, BoundSpec::absent());
  c.objective.add_assign_scalar(1);
  EXPECT_FALSE(f.m.environment.contains_name("w"));
  EXPECT_EQ(f.m.objective.offset, 0.0);
}

TEST(ModelModel, EqualContentsTestsEachPart) {
  ModelFixture f;
  Model bigger = f.m.deep_clone();
  bigger.add_variable("extra", Vtype::Real, BoundSpec::absent());
  // A variable that no expression uses is enough to make two models differ.
  EXPECT_FALSE(Model::equal_contents(bigger, f.m));

  Model renamed = f.m.deep_clone();
  renamed.name = "other";
  Model flipped = f.m.deep_clone();
  flipped.sense = Sense::Max;
  Model more = f.m.deep_clone();
  // Takes z from the clone, since f.z is a handle of the source's environment. The objective then
  // holds 2z instead of z.
  more.objective.add_assign_var(more.get_variable("z"));
  Model fewer = f.m.deep_clone();
  fewer.constraints.remove("c0");
  for (const Model* m : {&renamed, &flipped, &more, &fewer}) {
    EXPECT_FALSE(Model::equal_contents(f.m, *m));
  }
}

TEST(ModelModel, OtherEnvironmentsAreRefused) {
  ModelFixture f;
  ArcEnv other;
  // Same name and type as the fixture's x, so only the environment tells the two apart.
  VarRef u = other.add_variable("x", Vtype::Binary, BoundSpec::absent());
  const Model before = f.m;

  std::vector<std::function<void()>> ops = {
      [&] { f.m.set_objective_expression(Expression::from_variable(u), Sense::Max); },
      [&] { f.m.add_to_objective(Expression::from_variable(u)); },
      [&] {
        f.m.add_constraint(Constraint::make(Expression::from_variable(u), Comparator::Le, 1));
      },
      [&] {
        ConstraintCollection c;
        // The first constraint is valid and the second is foreign, so the collection must be
        // refused as a whole and not taken over in part.
        c.add_constraint(Constraint::make(Expression::from_variable(f.x), Comparator::Le, 1));
        c.add_constraint(Constraint::make(Expression::from_variable(u), Comparator::Le, 1));
        f.m.set_constraints(std::move(c));
      },
  };
  for (std::size_t i = 0; i < ops.size(); ++i) {
    EXPECT_EQ(catch_error(ops[i]).kind(), ErrorKind::DifferentEnvironments) << "op " << i;
  }
  // The first operation also asked for Max. A sense still at Min shows that the environment is
  // checked before anything is stored.
  EXPECT_EQ(f.m.sense, Sense::Min);
  EXPECT_THAT(f.m.objective, EqualsExpression(before.objective));
  EXPECT_TRUE(ConstraintCollection::eq(f.m.constraints, before.constraints));

  // The same operations on the model's own environment go through.
  f.m.set_objective_expression(Expression::from_variable(f.z), Sense::Max);
  // The argument is the very object being changed, so the addition must cope with aliasing: z + z
  // gives the coefficient 2 checked next.
  f.m.add_to_objective(f.m.objective);
  EXPECT_EQ(f.m.objective.linear.get(f.z.index()), 2.0);
  EXPECT_EQ(f.m.sense, Sense::Max);
}

TEST(ModelModel, SubstituteRewritesAndRemovesTheTarget) {
  ModelFixture f;
  Expression y_plus_1 = ops::var_add_scalar(f.y, 1);
  // With x replaced by y + 1, the constraint x + z <= 3 becomes y + z + 1 <= 3.
  f.m.substitute(f.x, y_plus_1);
  const Constraint& c = f.m.constraints.get_checked("c0");
  EXPECT_EQ(c.rhs, 3.0);
  EXPECT_EQ(c.lhs.offset, 1.0);  // the constant stays on the left
  EXPECT_EQ(c.lhs.linear.get(f.y.index()), 1.0);
  EXPECT_EQ(c.lhs.linear.get(f.z.index()), 1.0);
  EXPECT_FALSE(c.lhs.contains_variable(f.x.index()));
  // x*y becomes (y + 1)*y = y + y for a Binary y.
  EXPECT_EQ(f.m.objective.linear.get(f.y.index()), 2.0);
  // The replacement does not mention x, so nothing needs it any more and it leaves the
  // environment.
  EXPECT_FALSE(f.m.environment.contains_name("x"));
}

TEST(ModelModel, SubstituteKeepsTargetUsedByReplacement) {
  ModelFixture f;
  Expression x_plus_z = ops::var_add_var(f.x, f.z);
  // The replacement contains x itself, so removing x afterwards would leave dangling terms. The
  // constraint x + z becomes x + 2z.
  f.m.substitute(f.x, x_plus_z);
  EXPECT_TRUE(f.m.environment.contains_name("x"));
  EXPECT_EQ(f.m.constraints.get_checked("c0").lhs.linear.get(f.z.index()), 2.0);
  // The objective as its own replacement: decided before it is rewritten.
  f.m.substitute(f.y, f.m.objective);
  // By now the objective is (x + z)*y + z, which uses y, so y has to survive as well.
  EXPECT_TRUE(f.m.environment.contains_name("y"));
}

TEST(ModelModel, FailedSubstitutionChangesNothing) {
  ModelFixture f;
  // A left side of another environment, put straight into the collection.
  ArcEnv other;
  VarRef u = other.add_variable("u", Vtype::Real, BoundSpec::absent());
  // Goes through the collection directly because Model::add_constraint would refuse the foreign
  // expression.
  f.m.constraints.add_constraint(Constraint::make(Expression::from_variable(u), Comparator::Le, 1),
                                 std::string("alien"));
  const Model before = f.m;
  Error e = catch_error([&] { f.m.substitute(f.x, ops::var_add_scalar(f.y, 1)); });
  // The objective and "c0" could be rewritten on their own, but "alien" cannot. The checks below
  // show that a failure there leaves the others untouched and x in place.
  EXPECT_EQ(e.kind(), ErrorKind::DifferentEnvironments);
  EXPECT_THAT(f.m.objective, EqualsExpression(before.objective));
  EXPECT_TRUE(ConstraintCollection::eq(f.m.constraints, before.constraints));
  EXPECT_TRUE(f.m.environment.contains_name("x"));

  // A removed target: the error of the expression substitution, nothing changed.
  VarRef w = f.m.add_variable("w", Vtype::Real, BoundSpec::absent());
  // The handle w outlives its variable, which makes it a stale target for the substitution.
  f.m.environment.remove_variable(w);
  EXPECT_EQ(catch_error([&] { f.m.substitute(w, ops::var_add_scalar(f.y, 1)); }).kind(),
            ErrorKind::VariableNotExisting);
}

TEST(ModelModel, RemovedVariableStillUsedIsAnError) {
  ModelFixture f;
  // The environment removes z although the objective and "c0" still use it; the error appears only
  // when the model is walked.
  f.m.environment.remove_variable(f.z);
  Error e = catch_error([&] { f.m.variables_iter(); });
  EXPECT_EQ(e.kind(), ErrorKind::VariableNotExisting);
  // The message is just the index of the variable, since its entry has gone from the environment.
  // Both walks must report it alike.
  EXPECT_EQ(e.message(), std::to_string(f.z.index()));
  EXPECT_EQ(catch_error([&] { f.m.variable_indices(); }).message(), e.message());
  EXPECT_THROW(f.m.get_specs(), Error);
}

}  // namespace
}  // namespace vk
