/*
 * Converts small matrices to a Model and back through model_from_matrix and model_to_matrix, and
 * checks the errors each raises. Cases worked by hand come first; then random ones compare the
 * result with the averaged input, with evaluate_sample, or with a slower placement of the terms
 * written here. Throughout, linear biases lie on the diagonal, the bias c of two different
 * variables is split as c/2 into both mirrored cells, and rows follow the environment's order. The
 * random tests use fixed seeds, so a failing round comes back on the same build.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "error/error.h"
#include "evaluation/evaluation.h"
#include "model/model.h"
#include "model_matchers.h"
#include "test_support.h"
#include "translate/qubo/qubo.h"

using vk::test_support::catch_error;
using vk::test_support::EqualsModel;
using vk::test_support::error_text;

namespace vk {
namespace {

// The objective's terms by names, in term order.
std::string objective_terms(const Expression& e) {
  // Each term starts with a blank, and the offset comes through with no variables, as just its
  // number. std::to_string writes six decimals, so coefficients that differ only beyond them read
  // the same.
  std::string out;
  e.for_each_term([&](std::span<const std::uint32_t> vars, double c) {
    out += " " + std::to_string(c);
    for (std::uint32_t v : vars) out += "*" + e.env->variable_entry(v).name;
  });
  return out;
}

// Copied into a vector so that the matrix compares with a literal list; row i, column j lies at i
// * size + j.
std::vector<double> cells(const qubo::QuboValue& v) {
  return std::vector<double>(v.matrix.begin(), v.matrix.end());
}

TEST(Qubo, MatrixToModelAndBack) {
  const std::vector<double> q = {1, 2, 4, 3};
  // The four optionals are type, offset, variable names and model name; left out, they give
  // Binary, 0, x_0, x_1, ... and "unnamed".
  Model m = qubo::model_from_matrix(q, 2, std::nullopt, std::nullopt, std::nullopt, std::nullopt);
  EXPECT_EQ(m.name, "unnamed");
  EXPECT_EQ(m.sense, Sense::Min);
  ASSERT_EQ(m.environment->size(), 2u);
  EXPECT_EQ(m.environment->entries()[0].name, "x_0");
  EXPECT_EQ(m.environment->entries()[1].vtype, Vtype::Binary);
  // The diagonal gives the linear terms 1 and 3, while the mirrored cells 2 and 4 add up to the
  // one coefficient 6.
  EXPECT_EQ(objective_terms(m.objective), " 1.000000*x_0 3.000000*x_1 6.000000*x_0*x_1");

  qubo::QuboValue v = qubo::model_to_matrix(m);
  // The way back halves the 6 into both cells, so a matrix that is not symmetric returns as its
  // symmetric form: {1, 2, 4, 3} becomes {1, 3, 3, 3}.
  EXPECT_EQ(cells(v), (std::vector<double>{1, 3, 3, 3}));
  EXPECT_EQ(v.variable_names, (std::vector<std::string>{"x_0", "x_1"}));
  EXPECT_EQ(v.size, 2u);
  EXPECT_EQ(v.offset, 0.0);
  EXPECT_EQ(v.vtype, Vtype::Binary);
  EXPECT_EQ(v.name, "unnamed");

  // Given names, type, offset and name; a pair summing to zero gives no term.
  Model s = qubo::model_from_matrix(std::vector<double>{0, 2, -2, 0}, 2, Vtype::Spin, 2.5,
                                    std::vector<std::string>{"b", "a"}, std::string("spins"));
  EXPECT_EQ(s.name, "spins");
  EXPECT_EQ(s.environment->entries()[0].name, "b");
  EXPECT_EQ(s.environment->entries()[0].vtype, Vtype::Spin);
  EXPECT_EQ(objective_terms(s.objective), " 2.500000");
  qubo::QuboValue sv = qubo::model_to_matrix(s);
  // Both variables keep their rows although no term uses them, hence four zeros and not an empty
  // matrix.
  EXPECT_EQ(cells(sv), (std::vector<double>{0, 0, 0, 0}));
  EXPECT_EQ(sv.variable_names, (std::vector<std::string>{"b", "a"}));
  EXPECT_EQ(sv.offset, 2.5);
  // No variables are used, so the type found is Binary, whatever the environment holds.
  EXPECT_EQ(sv.vtype, Vtype::Binary);

  // The empty matrix.
  Model e = qubo::model_from_matrix({}, 0, std::nullopt, 1.5, std::nullopt, std::nullopt);
  qubo::QuboValue ev = qubo::model_to_matrix(e);
  EXPECT_TRUE(ev.matrix.empty());
  EXPECT_TRUE(ev.variable_names.empty());
  EXPECT_EQ(ev.offset, 1.5);
  EXPECT_EQ(ev.vtype, Vtype::Binary);
}

TEST(Qubo, FromMatrixRefusals) {
  EXPECT_EQ(error_text([] {
              qubo::model_from_matrix(std::vector<double>(4), 2, std::nullopt, std::nullopt,
                                      std::vector<std::string>{"a", "b", "c"}, std::nullopt);
            }),
            "number of variable names does not match number of variables: is 3, expected 2");
  // The count of names is right from here on, so the names themselves are refused: first a
  // duplicate, then one that starts with a digit.
  EXPECT_EQ(catch_error([] {
              qubo::model_from_matrix(std::vector<double>(4), 2, std::nullopt, std::nullopt,
                                      std::vector<std::string>{"a", "a"}, std::nullopt);
            }).kind(),
            ErrorKind::VariableExists);
  EXPECT_EQ(catch_error([] {
              qubo::model_from_matrix(std::vector<double>(4), 2, std::nullopt, std::nullopt,
                                      std::vector<std::string>{"a", "1b"}, std::nullopt);
            }).kind(),
            ErrorKind::VariableNameInvalid);
  // Too few values for n*n fails before any variable is made, also for a huge n.
  EXPECT_EQ(catch_error([] {
              qubo::model_from_matrix(std::vector<double>(3), 2, std::nullopt, std::nullopt,
                                      std::nullopt, std::nullopt);
            }).kind(),
            ErrorKind::IndexOutOfBounds);
  // Here n * n is 2^80, which wraps to 0 in 64 bits. A plain comparison of that product with the
  // four values given would let the call through.
  EXPECT_EQ(catch_error([] {
              qubo::model_from_matrix(std::vector<double>(4), std::size_t{1} << 40, std::nullopt,
                                      std::nullopt, std::nullopt, std::nullopt);
            }).kind(),
            ErrorKind::IndexOutOfBounds);
}

TEST(Qubo, ToMatrixRefusals) {
  // Builds an unconstrained minimising model with the objective v0 + v1 + ..., one variable for
  // each given type. Each variable is in a term because the types of unused ones do not count.
  auto model = [](std::vector<Vtype> types) {
    Model m = Model::make(std::nullopt, Sense::Min, ArcEnv());
    Expression obj(m.environment);
    for (std::size_t i = 0; i < types.size(); ++i) {
      VarRef v = m.add_variable("v" + std::to_string(i), types[i], BoundSpec::absent());
      obj.add_assign_var(v);
    }
    m.set_objective_expression(std::move(obj), std::nullopt);
    return m;
  };
  EXPECT_EQ(error_text([&] {
              qubo::model_to_matrix(model({Vtype::Spin, Vtype::Binary}));
            }),
            "unexpected Vtype: model's variables must be a single vtype");
  // Two Integer variables share one type and so get past the first type check; the second message
  // is about which type it is.
  EXPECT_EQ(error_text([&] {
              qubo::model_to_matrix(model({Vtype::Integer, Vtype::Integer}));
            }),
            "unexpected Vtype: model's vtype must be binary or spin");
  EXPECT_EQ(qubo::vtype_error().display(),
            "unexpected Vtype: model's vtype must be binary or spin");

  // The checks run in order: higher order, constraints, sense, types.
  Model m = model({Vtype::Real, Vtype::Binary, Vtype::Binary});
  // With these steps the model breaks all four rules at once. Each repair below removes just the
  // fault last reported, so the next kind in the order comes to light.
  m.sense = Sense::Max;
  m.add_constraint(
      Constraint::make(Expression::from_variable(m.get_variable("v1")), Comparator::Le, 1));
  Expression cube = Expression::from_variable(m.get_variable("v0"));
  cube.mul_assign_var(m.get_variable("v1"));
  cube.mul_assign_var(m.get_variable("v2"));
  m.add_to_objective(cube);
  EXPECT_EQ(catch_error([&] { qubo::model_to_matrix(m); }).kind(), ErrorKind::ModelNotQuadratic);
  // The cubic coefficient becomes 1 - 1 = 0, and the model no longer counts as higher order.
  m.add_to_objective(cube.neg());
  EXPECT_EQ(catch_error([&] { qubo::model_to_matrix(m); }).kind(),
            ErrorKind::ModelNotUnconstrained);
  m.set_constraints(ConstraintCollection());
  EXPECT_EQ(catch_error([&] { qubo::model_to_matrix(m); }).kind(),
            ErrorKind::ModelSenseNotMinimize);
  m.sense = Sense::Min;
  // What remains is the Real v0 beside two Binary variables, which is checked last.
  EXPECT_EQ(catch_error([&] { qubo::model_to_matrix(m); }).kind(), ErrorKind::Vtype);
}

TEST(Qubo, RowsFollowEnvironmentOrder) {
  // Unused and removed variables: rows follow the environment's registry, not the indices.
  Model m = Model::make(std::string("order"), Sense::Min, ArcEnv());
  VarRef a = m.add_variable("a", Vtype::Spin, BoundSpec::absent());
  VarRef gone = m.add_variable("gone", Vtype::Spin, BoundSpec::absent());
  VarRef unused = m.add_variable("unused", Vtype::Integer, BoundSpec::absent());
  VarRef c = m.add_variable("c", Vtype::Spin, BoundSpec::absent());
  // The handle of c is still used after this removal, but its row moves up from the fourth to the
  // third.
  m.environment.remove_variable(gone);
  Expression obj = ops::var_mul_scalar(c, 5.0);
  obj.add_assign(ops::var_mul_var(a, c).mul_scalar(4.0));
  obj.add_assign_scalar(-1.0);
  m.set_objective_expression(std::move(obj), std::nullopt);
  (void)unused;
  qubo::QuboValue v = qubo::model_to_matrix(m);
  // The Integer variable is registered but in no term, so it gets a row and a column of zeros
  // without disturbing the single type Spin.
  EXPECT_EQ(v.vtype, Vtype::Spin);
  EXPECT_EQ(v.variable_names, (std::vector<std::string>{"a", "unused", "c"}));
  // The rows are a, unused, c. The 5 of c lies on the diagonal at cell 8, and the 4 of a*c is
  // split into 2 at cell 2 and 2 at cell 6.
  EXPECT_EQ(cells(v), (std::vector<double>{0, 0, 2, 0, 0, 0, 2, 0, 5}));
  EXPECT_EQ(v.offset, -1.0);

  // A square term of a binary variable adds to its diagonal; of a spin, to the offset.
  Model sq = Model::make(std::nullopt, Sense::Min, ArcEnv());
  sq.add_variable("x", Vtype::Binary, BoundSpec::absent());
  Expression e(sq.environment);
  e.linear.add(0, 3.0);
  // The quadratic part has to be made before an entry can go in. The entry (0, 0) is the square of
  // the variable with index 0.
  e.quadratic.emplace();
  e.quadratic->add_entry(0, 0, 2.0);
  sq.set_objective_expression(std::move(e), std::nullopt);
  // For 0 and 1, x*x equals x, so 3 + 2 = 5 lands in the one cell.
  EXPECT_EQ(cells(qubo::model_to_matrix(sq)), (std::vector<double>{5}));
  Model ssq = Model::make(std::nullopt, Sense::Min, ArcEnv());
  ssq.add_variable("s", Vtype::Spin, BoundSpec::absent());
  Expression se(ssq.environment);
  se.linear.add(0, 3.0);
  se.quadratic.emplace();
  se.quadratic->add_entry(0, 0, 2.0);
  ssq.set_objective_expression(std::move(se), std::nullopt);
  qubo::QuboValue sv = qubo::model_to_matrix(ssq);
  // For -1 and 1, s*s is 1, so the cell keeps the linear 3 and the 2 becomes part of the offset.
  EXPECT_EQ(cells(sv), (std::vector<double>{3}));
  EXPECT_EQ(sv.offset, 2.0);
}

// The value of the QUBO form at an assignment of its rows.
double qubo_value(const qubo::QuboValue& v, const std::vector<double>& x) {
  // Both mirrored cells are added, so the two halves of a pair's bias make up the whole again. x
  // needs a value for each row, in row order.
  double sum = v.offset;
  for (std::size_t i = 0; i < v.size; ++i) {
    for (std::size_t j = 0; j < v.size; ++j) {
      // The diagonal is linear: x*x is x for binary values, and stands for s for spins.
      sum += v.matrix[i * v.size + j] * (i == j ? x[i] : x[i] * x[j]);
    }
  }
  return sum;
}

TEST(Qubo, InvertedVariablesStandForTheirComplement) {
  Model m = Model::make(std::nullopt, Sense::Min, ArcEnv());
  VarRef x = m.add_variable("x", Vtype::Binary, BoundSpec::absent());
  VarRef y = m.add_variable("y", Vtype::Binary, BoundSpec::absent());
  // An inverted variable is a partner with the value 1 - x. It gets a row of its own, named with a
  // leading "~".
  VarRef nx = ops::var_invert(x);
  VarRef ny = ops::var_invert(y);
  // 3x + 2~x + 4~x*y - 5~x*~y + 1, against the QUBO value at all four points.
  Expression obj = ops::var_mul_scalar(x, 3.0);
  obj.add_assign(ops::var_mul_scalar(nx, 2.0));
  obj.add_assign(ops::var_mul_var(nx, y).mul_scalar(4.0));
  obj.add_assign(ops::var_mul_var(nx, ny).mul_scalar(-5.0));
  obj.add_assign_scalar(1.0);
  m.set_objective_expression(std::move(obj), std::nullopt);
  qubo::QuboValue v = qubo::model_to_matrix(m);
  EXPECT_EQ(v.vtype, Vtype::Binary);
  EXPECT_EQ(v.variable_names, (std::vector<std::string>{"x", "y", "~x", "~y"}));
  for (double a : {0.0, 1.0}) {
    for (double b : {0.0, 1.0}) {
      // The sample names only x and y, so the values of the partners follow from them. At x = 0, y
      // = 1 the terms give 2 + 4 + 1 = 7.
      const double model_value = evaluate_sample(m.objective, SampleDict{{"x", a}, {"y", b}});
      EXPECT_EQ(qubo_value(v, {a, b, 1 - a, 1 - b}), model_value) << a << b;
      // The value holds even with the partners at 0 because their terms are rewritten on x and y.
      // Putting 1 - x for ~x and 1 - y for ~y gives 6x + 9y - 9xy - 2, which is again 7 at x = 0,
      // y = 1.
      EXPECT_EQ(qubo_value(v, {a, b, 0, 0}), model_value) << a << b;  // rows of ~x stay zero
    }
  }
  // With a spin variable besides, the partner's Binary makes two types.
  Model mixed = Model::make(std::nullopt, Sense::Min, ArcEnv());
  VarRef b = mixed.add_variable("b", Vtype::Binary, BoundSpec::absent());
  VarRef s = mixed.add_variable("s", Vtype::Spin, BoundSpec::absent());
  Expression e = Expression::from_variable(ops::var_invert(b));
  e.add_assign_var(s);
  mixed.set_objective_expression(std::move(e), std::nullopt);
  EXPECT_EQ(error_text([&] { qubo::model_to_matrix(mixed); }),
            "unexpected Vtype: model's variables must be a single vtype");
}

TEST(Qubo, SeededRoundTrips) {
  std::mt19937_64 rng(7);
  std::uniform_real_distribution<double> value(-100, 100);
  for (int round = 0; round < 200; ++round) {
    // Sizes run from 0 to 8, so the empty matrix takes part as well.
    const std::size_t n = rng() % 9;
    std::vector<double> q(n * n);
    // About a third of the cells are zero, so that some linear terms and pairs are absent.
    for (double& x : q) x = rng() % 3 == 0 ? 0.0 : value(rng);
    const Vtype type = rng() % 2 ? Vtype::Binary : Vtype::Spin;
    const double offset = value(rng);
    Model m = qubo::model_from_matrix(q, n, type, offset, std::nullopt, std::string("r"));
    qubo::QuboValue v = qubo::model_to_matrix(m);
    ASSERT_EQ(v.size, n);
    for (std::size_t i = 0; i < n; ++i) {
      for (std::size_t j = 0; j < n; ++j) {
        // Exact comparison works because the pair is summed once and halved once, and halving a
        // double of this size does not round.
        double want = i == j ? q[i * n + i] : (q[i * n + j] + q[j * n + i]) / 2.0;
        EXPECT_EQ(v.matrix[i * n + j], want) << i << "," << j;
      }
    }
    EXPECT_EQ(v.offset, offset);
    // A model that uses no variable reports Binary.
    EXPECT_EQ(v.vtype, m.num_variables() == 0 ? Vtype::Binary : type);
    // The form has the model's value at every point (up to the order of the sums).
    std::vector<double> point(n);
    SampleDict sample;
    for (std::size_t i = 0; i < n; ++i) {
      // The point must fit the type, since the treatment of the diagonal and of squares relies on
      // values of 0 and 1 or of -1 and 1.
      point[i] = rng() % 2 ? 1.0 : (type == Vtype::Spin ? -1.0 : 0.0);
      sample[v.variable_names[i]] = point[i];
    }
    EXPECT_NEAR(qubo_value(v, point), evaluate_sample(m.objective, sample), 1e-9);
    // Back again, the matrix gives the same model.
    Model again =
        qubo::model_from_matrix(v.matrix, v.size, type, v.offset, v.variable_names, v.name);
    // The drawn type is passed in and not v.vtype: a spin matrix of only zeros uses no variable
    // and reports Binary, which would build a different model.
    EXPECT_THAT(again, EqualsModel(m));
    EXPECT_EQ(objective_terms(again.objective), objective_terms(m.objective));
  }
}

// Every term placed one at a time in term order, each cell added to.
qubo::QuboValue placed_one_by_one(const Model& m) {
  const Environment& env = m.environment.get();
  // Only the offset and the matrix are filled in, so nothing else of this result can be compared.
  qubo::QuboValue out;
  const std::size_t n = env.size();
  out.offset = m.objective.offset;
  // The cells start at zero, which the additions below depend on.
  out.matrix = util::ZeroedArray(n * n);
  // Gives the row of a variable, its position in the registry. An index that is not registered
  // would give n, one past the last row, so the terms may hold live variables only.
  auto at = [&](std::uint32_t index) {
    const auto indices = env.indices();
    return static_cast<std::size_t>(std::find(indices.begin(), indices.end(), index) -
                                    indices.begin());
  };
  m.objective.for_each_term([&](std::span<const std::uint32_t> vars, double c) {
    // The offset also arrives here as a term without variables. It matches no branch, since it was
    // taken over above and would otherwise count twice.
    if (vars.size() == 1) {
      // Cell r * (n + 1) is row r, column r; with n = 3, row 2 that is cell 8.
      out.matrix[at(vars[0]) * (n + 1)] += c;
    } else if (vars.size() == 2 && vars[0] == vars[1]) {
      if (env.variable_entry(vars[0]).vtype == Vtype::Spin) {
        out.offset += c;
      } else {
        out.matrix[at(vars[0]) * (n + 1)] += c;
      }
    } else if (vars.size() == 2) {
      // Each term is halved before it is added. The smallest denormal halves to zero, so another
      // order of these steps could leave other bits.
      out.matrix[at(vars[0]) * n + at(vars[1])] += c / 2.0;
      out.matrix[at(vars[1]) * n + at(vars[0])] += c / 2.0;
    }
  });
  return out;
}

// Comparing bits tells 0.0 from -0.0, which == does not. NaNs are put under one name because their
// payload may differ.
std::string bits_of(double v) {
  return std::isnan(v) ? "nan" : std::to_string(std::bit_cast<std::uint64_t>(v));
}

TEST(Qubo, CellsMatchPlacingEachTermBitForBit) {
  std::mt19937_64 rng(11);
  auto bias = [&]() -> double {
    switch (rng() % 12) {
      case 0:
        return std::numeric_limits<double>::denorm_min() * (rng() % 2 ? 1.0 : -1.0);
      case 1:
        // Two of these added to the same linear bias overflow to infinity, and that result has to
        // match too.
        return std::numeric_limits<double>::max();
      case 2:
        return 0.0;
      default:
        // A whole number from -1000 to 1000 times a power of two from 2^-100 to 2^99. The wide
        // spread makes sums round, so adding in another order would show.
        return std::ldexp(static_cast<double>(rng() % 2001) - 1000.0,
                          static_cast<int>(rng() % 200) - 100);
    }
  };
  for (int round = 0; round < 60; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const Vtype type = round % 2 ? Vtype::Binary : Vtype::Spin;
    // Registry order differs from index order, and one index is left free.
    const std::size_t n = 2 + rng() % 30;
    // One index more than needed is registered, and one is removed below, which leaves n variables
    // for n rows.
    std::vector<std::uint32_t> order(n + 1);
    std::iota(order.begin(), order.end(), 0u);
    std::shuffle(order.begin(), order.end(), rng);
    Model m = Model::make(std::nullopt, Sense::Min, ArcEnv());
    Environment& env = m.environment.get();
    for (std::uint32_t idx : order) {
      const std::string name = "v" + std::to_string(idx);
      // Choosing the index by hand takes both calls, one for the entry and one for the name that
      // leads to it.
      env.insert_entry(idx, VariableEntry::make(name, type, BoundSpec::absent()));
      env.insert_name(name, idx);
    }
    env.remove_variable(order[rng() % order.size()]);
    // Copied after the removal, so that pick gives registered indices only.
    std::vector<std::uint32_t> live(env.indices().begin(), env.indices().end());
    auto pick = [&] { return live[rng() % live.size()]; };
    Expression obj(m.environment);
    obj.offset = bias();
    // Indices may repeat, so some variables collect several biases and others may get none.
    for (std::size_t k = 0; k < n; ++k) obj.linear.add(pick(), bias());
    obj.quadratic.emplace();
    // Both picks can be the same variable, which makes a square term; it goes to the diagonal for
    // Binary and to the offset for Spin.
    for (std::size_t k = 0; k < 4 * n; ++k) obj.quadratic->set_entry(pick(), pick(), bias());
    m.set_objective_expression(std::move(obj), std::nullopt);
    const qubo::QuboValue got = qubo::model_to_matrix(m);
    const qubo::QuboValue want = placed_one_by_one(m);
    EXPECT_EQ(bits_of(got.offset), bits_of(want.offset));
    // The sizes must agree before the loop reads both arrays at the same position.
    ASSERT_EQ(got.matrix.size(), want.matrix.size());
    for (std::size_t i = 0; i < got.matrix.size(); ++i) {
      EXPECT_EQ(bits_of(got.matrix[i]), bits_of(want.matrix[i])) << i;
    }
  }
}

}  // namespace
}  // namespace vk
