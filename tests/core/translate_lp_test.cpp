#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_set>
#include <vector>

#include "error/error.h"
#include "lp_reference.h"
#include "model/model.h"
#include "model_builders.h"
#include "model_matchers.h"
#include "test_support.h"
#include "translate/lp/builder.h"
#include "translate/lp/decimal.h"
#include "translate/lp/reader.h"
#include "translate/lp/tokenizer.h"
#include "translate/lp/writer.h"
#include "translate_models.h"
#include "util/number_text.h"

using vk::test_support::add_unused_variables;
using vk::test_support::bounds;
using vk::test_support::catch_error;
using vk::test_support::EqualsModel;
using vk::test_support::error_text;
using vk::test_support::KeptPieces;
using vk::test_support::quad;
using vk::test_support::random_model;
using vk::test_support::sum;
using vk::test_support::term;

namespace vk {
namespace {

// The text as written in pieces to a sink, then the rest.
std::string through_sink(const Model& m) {
  KeptPieces kept;
  const std::string rest = lp::write_model(m, &kept);
  return kept.text + rest;
}

// The model of the worked example: every variable kind, bound form and term kind.
struct Example {
  Model m = Model::make(std::string("example"), Sense::Min, ArcEnv());
  VarRef x = m.add_variable("x", Vtype::Real, bounds(0.0, std::nullopt));
  VarRef y = m.add_variable("y", Vtype::Real, bounds(-5.0, 5.0));
  VarRef z = m.add_variable("z", Vtype::Real, bounds(std::nullopt, 10.0));
  VarRef w = m.add_variable("w", Vtype::Real, bounds(std::nullopt, std::nullopt));
  VarRef i = m.add_variable("i", Vtype::Integer, bounds(0.0, 10.0));
  VarRef b = m.add_variable("b", Vtype::Binary, BoundSpec::absent());

  Example() {
    m.set_objective_expression(sum({term(x, 3), term(y, -2), quad(x, y, 2)}, 5), std::nullopt);
    m.add_constraint(
        Constraint::make(sum({term(x, 1), term(y, 1), term(b, 1)}), Comparator::Le, 10),
        std::string("c1"));
    m.add_constraint(Constraint::make(sum({term(i, 1), term(z, -1)}), Comparator::Ge, -3),
                     std::string("c2"));
    m.add_constraint(Constraint::make(sum({quad(x, x, 1), term(w, 1)}), Comparator::Eq, 4),
                     std::string("c3"));
  }
};

const char* const kExampleText =
    "\\ Model example\n"
    "\\ Problem name: example\n"
    "\n"
    "Minimize\n"
    " [ 4 x * y ] / 2 + 3 x - 2 y + 0 b + 0 z + 0 i + 0 w + 5\n"
    "Subject To\n"
    " c1: 1 x + 1 y + 1 b <= 10\n"
    " c2: - 1 z + 1 i >= -3\n"
    " c3: [ 1 x * x ] + 1 w = 4\n"
    "Bounds\n"
    " x >= 0\n"
    " -5 <= y <= 5\n"
    " -inf <= z <= 10\n"
    " w free\n"
    " 0 <= i <= 10\n"
    "Binaries\n"
    " b\n"
    "Generals\n"
    " i\n"
    "End";

// The tokens as one text: numbers in number text, names as they are (from the table for a
// token with an id), symbols as written.
std::string show(const std::vector<lp::Token>& tokens, const lp::NameTable* names = nullptr) {
  std::string out;
  for (const lp::Token& t : tokens) {
    if (!out.empty()) out += ' ';
    switch (t.kind) {
      case lp::Token::Kind::Number:
        out += util::number_text(t.number);
        break;
      case lp::Token::Kind::Name:
        out += t.id != lp::Token::kNoId && names != nullptr ? names->name(t.id) : t.name;
        break;
      case lp::Token::Kind::Plus:
        out += '+';
        break;
      case lp::Token::Kind::Minus:
        out += '-';
        break;
      case lp::Token::Kind::Star:
        out += '*';
        break;
      case lp::Token::Kind::Caret:
        out += '^';
        break;
      case lp::Token::Kind::LParen:
        out += '(';
        break;
      case lp::Token::Kind::RParen:
        out += ')';
        break;
    }
  }
  return out;
}

// The bound entry of a name; fails the test when the name has none.
const lp::LpBound& bound_at(const lp::LpProblem& p, std::string_view name) {
  static const lp::LpBound kNone;
  const std::optional<std::uint32_t> id = p.variables.find(name);
  if (!id || !p.declaration(*id).bounded) {
    ADD_FAILURE() << "no bound entry for " << name;
    return kNone;
  }
  return p.declarations[*id].bound;
}

std::size_t bound_count(const lp::LpProblem& p) {
  std::size_t n = 0;
  for (const lp::LpDeclaration& d : p.declarations) n += d.bounded ? 1 : 0;
  return n;
}

// The names listed in generals (or binaries) sections.
std::unordered_set<std::string> listed(const lp::LpProblem& p, bool lp::LpDeclaration::*flag) {
  std::unordered_set<std::string> out;
  for (std::uint32_t id = 0; id < p.declarations.size(); ++id) {
    if (p.declarations[id].*flag) out.emplace(p.variables.name(id));
  }
  return out;
}

// An expression as read: its tokens, or its terms as "k name" (or "k") joined by " + ".
std::string show(const lp::LpExpression& e, const lp::NameTable* names) {
  if (!e.linear) return show(e.tokens, names);
  std::string out;
  for (const lp::LpTerm& t : e.terms) {
    if (!out.empty()) out += " + ";
    out += util::number_text(t.k);
    if (t.id != lp::Token::kNoId) out += " " + std::string(names->name(t.id));
  }
  return out;
}

// A constraint's left side as show gives an expression.
std::string show(const lp::LpProblem& p, const lp::LpConstraint& c) {
  lp::LpExpression e;
  e.linear = c.lhs.linear;
  if (e.linear) {
    const auto terms = p.terms_of(c);
    e.terms.assign(terms.begin(), terms.end());
  } else {
    const auto tokens = p.tokens_of(c);
    e.tokens.assign(tokens.begin(), tokens.end());
  }
  return show(e, &p.variables);
}

std::optional<std::string> name_of(const lp::LpProblem& p, const lp::LpConstraint& c) {
  const std::optional<std::string_view> name = p.name_of(c);
  return name ? std::optional<std::string>(*name) : std::nullopt;
}

TEST(TranslateLp, TokenizedNamesTakeTheirIdsInTheOrderMet) {
  // More names than the tokenizer holds back at once, repeated near and far, between numbers
  // and inside a bracket group; a second text goes on from the table as the first left it.
  lp::NameTable names;
  auto ids = [](const std::vector<lp::Token>& tokens) {
    std::vector<std::uint32_t> out;
    for (const lp::Token& t : tokens) {
      if (t.kind == lp::Token::Kind::Name) out.push_back(t.id);
    }
    return out;
  };
  const std::vector<lp::Token> first =
      lp::tokenize("a + 2 b - c + [ a * d ] / 2 + e - f + g + h + i + j + k - a + l", names);
  EXPECT_EQ(ids(first), (std::vector<std::uint32_t>{0, 1, 2, 0, 3, 4, 5, 6, 7, 8, 9, 10, 0, 11}));
  std::vector<lp::Token> more;
  lp::tokenize_append("l + m + a", names, more);
  EXPECT_EQ(ids(more), (std::vector<std::uint32_t>{11, 12, 0}));
  ASSERT_EQ(names.size(), 13u);
  EXPECT_EQ(names.name(3), "d");
  EXPECT_EQ(names.name(12), "m");
}

const std::string kMissing = "translation error: missing operator between ";
const std::string kJoined =
    " (terms are joined by + or -, and products stand inside [ ]) in line: ";

std::string tokens_or_error(std::string_view text) {
  try {
    return show(lp::tokenize(text));
  } catch (const Error& e) {
    return e.display();
  }
}

// An expression in the writer's constraint form, the canonical text of the reader tests.
std::string expr_text(const Expression& e) { return lp::write_expression(e, std::nullopt, false); }

// The reader and its plain reference reading agree on the text.
void expect_reference_agrees(std::string_view text) {
  EXPECT_EQ(lp_reference::outcome([&] { return lp::read_model(text); }),
            lp_reference::outcome([&] { return lp_reference::read_model(text); }))
      << text;
}

// lp::parse_problem and lp::read_model, each text also read by the reference.
lp::LpProblem parse_checked(std::string_view text) {
  expect_reference_agrees(text);
  return lp::parse_problem(text);
}
Model read_checked(std::string_view text) {
  expect_reference_agrees(text);
  return lp::read_model(text);
}

std::string read_error(std::string_view text) {
  expect_reference_agrees(text);
  return error_text([&] { (void)lp::read_model(text); });
}

// ---------------------------------------------------------------- writer

TEST(LpWriter, WritesTheWorkedExampleExactly) {
  Example ex;
  EXPECT_EQ(lp::write_model(ex.m), kExampleText);
}

TEST(LpWriter, ExpressionTexts) {
  ArcEnv env;
  VarRef x = env.add_variable("x", Vtype::Real, BoundSpec::absent());
  VarRef y = env.add_variable("y", Vtype::Real, BoundSpec::absent());
  VarRef z = env.add_variable("z", Vtype::Real, BoundSpec::absent());
  struct Case {
    Expression e;
    bool objective;
    std::string text;
  };
  Expression ho = ops::var_mul_var(x, y);
  ho.mul_assign_var(z);
  ho.mul_assign_scalar(0.0);  // a higher-order entry of coefficient 0 is never seen
  ho.add_assign(term(y, 1));
  const std::vector<Case> cases = {
      {sum({term(x, 3), term(y, -2)}), false, "3 x - 2 y"},
      {sum({term(z, 1), term(x, -1)}), false, "- 1 x + 1 z"},
      {sum({quad(x, y, 1), term(x, -3)}), true, " [ 2 x * y ] / 2 - 3 x"},
      {sum({quad(x, y, 1), term(x, -3)}), false, "[ 1 x * y ] - 3 x"},
      {sum({quad(x, y, -1), quad(y, z, -0.5)}), true, " [ - 2 x * y - 1 y * z ] / 2"},
      {Expression::constant(env, 5), true, " + 5"},
      {Expression::constant(env, -5), false, "- 5"},
      {Expression(env), true, ""},
      {Expression(env), false, ""},
      {sum({term(x, 0.5), term(y, 1e20)}, -0.25), false, "0.5 x + 100000000000000000000 y - 0.25"},
      {std::move(ho), false, "1 y"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(lp::write_expression(c.e, std::nullopt, c.objective), c.text) << c.text;
  }
  // Extra variables: each once, only those without a term, after the linear terms.
  const std::vector<std::uint32_t> extra = {z.index(), x.index(), z.index(), y.index()};
  EXPECT_EQ(lp::write_expression(sum({term(x, 2)}, 1), extra, true), " 2 x + 0 z + 0 y + 1");
  EXPECT_EQ(lp::write_expression(Expression(env), extra, true), " + 0 z + 0 x + 0 y");
}

TEST(LpWriter, BoundsAndTypesCoverTheWholeEnvironment) {
  Model m = Model::make(std::string("m"), Sense::Max, ArcEnv());
  VarRef i = m.add_variable("i", Vtype::Integer, BoundSpec::absent());
  m.add_variable("x", Vtype::Real, bounds(2.0, 2.0));
  m.add_variable("unused", Vtype::Integer, bounds(-1.0, std::nullopt));
  m.add_variable("ub", Vtype::Binary, BoundSpec::absent());
  m.set_objective_expression(term(i, 1), std::nullopt);
  EXPECT_EQ(lp::write_model(m),
            "\\ Model m\n\\ Problem name: m\n\nMaximize\n 1 i\nSubject To\n\nBounds\n"
            " i >= 0\n 2 <= x <= 2\n unused >= -1\nBinaries\n ub\nGenerals\n i unused\nEnd");
}

TEST(LpWriter, TypeListLayouts) {
  struct Case {
    std::vector<Vtype> types;
    std::string tail;  // everything after the bound lines
  };
  const std::vector<Case> cases = {
      {{}, "\n\nEnd"},
      {{Vtype::Binary}, "\nBinaries\n v0\n\nEnd"},
      {{Vtype::Integer}, " v0 >= 0\nGenerals\n v0\nEnd"},
      {{Vtype::Real}, " v0 >= 0\n\nEnd"},
      {{Vtype::Integer, Vtype::Binary}, " v0 >= 0\nBinaries\n v1\nGenerals\n v0\nEnd"},
  };
  for (const Case& c : cases) {
    Model m = Model::make(std::string("t"), Sense::Min, ArcEnv());
    Expression obj(m.environment);
    for (std::size_t k = 0; k < c.types.size(); ++k) {
      obj.add_assign(
          term(m.add_variable("v" + std::to_string(k), c.types[k], BoundSpec::absent()), 1));
    }
    m.set_objective_expression(std::move(obj), std::nullopt);
    const std::string text = lp::write_model(m);
    const std::size_t at = text.find("Bounds\n");
    ASSERT_NE(at, std::string::npos);
    EXPECT_EQ(text.substr(at + 7), c.tail);
  }
}

TEST(LpWriter, WrapsNamesAtTheWidth) {
  std::vector<std::string> names;
  for (int k = 0; k < 30; ++k) names.push_back((k < 10 ? "b0" : "b") + std::to_string(k));
  const std::vector<std::string> lines = lp::wrap_names(names, 88);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].size(), 87u);
  EXPECT_EQ(lines[0].substr(0, 8), "b00 b01 ");
  EXPECT_EQ(lines[1], "b22 b23 b24 b25 b26 b27 b28 b29");
  const std::string long_name(100, 'a');
  EXPECT_EQ(lp::wrap_names({"x", long_name, "y"}, 88),
            (std::vector<std::string>{"x", long_name, "y"}));
  // A line reaches width + 1 bytes with the blank.
  EXPECT_EQ(lp::wrap_names({std::string(44, 'p'), std::string(44, 'q')}, 88).size(), 1u);
  EXPECT_TRUE(lp::wrap_names({}, 88).empty());

  // In a model the later lines start at the beginning of the line.
  Model m = Model::make(std::string("w"), Sense::Min, ArcEnv());
  Expression obj(m.environment);
  for (const std::string& n : names) {
    obj.add_assign(term(m.add_variable(n, Vtype::Binary, BoundSpec::absent()), 1));
  }
  m.set_objective_expression(std::move(obj), std::nullopt);
  const std::string text = lp::write_model(m);
  EXPECT_NE(text.find("Binaries\n " + lines[0] + "\n" + lines[1] + "\n\nEnd"), std::string::npos);
}

TEST(LpWriter, RowsMadeInBlocksOnTwoThreadsAreTheRowsMadeInOne) {
  // Many rows, so that a writer with a sink and two CPUs makes them on two threads; the
  // first failure is the one met in order, whichever thread's block holds it.
  const auto model = [](int bad_w, int bad_z) {
    Example ex;
    const double inf = std::numeric_limits<double>::infinity();
    for (int k = 0; k < 9000; ++k) {
      Expression lhs = sum({term(ex.x, 0.37 * k), term(ex.i, -k - 0.5)}, 1.0 / 3);
      if (k == bad_w) lhs = term(ex.w, inf);
      if (k == bad_z) lhs = term(ex.z, inf);
      ex.m.add_constraint(Constraint::make(lhs, k % 2 ? Comparator::Le : Comparator::Ge, k / 7.0),
                          "r" + std::to_string(k));
    }
    return ex.m;
  };
  const Model good = model(-1, -1);
  EXPECT_EQ(through_sink(good), lp::write_model(good));
  const std::string refused =
      "translation error: LP files cannot contain the coefficient inf of the term ";
  for (const auto& [w, z, name] : {std::tuple{3000, 7000, "w"}, std::tuple{7000, 3000, "z"},
                                   std::tuple{8999, 100, "z"}, std::tuple{-1, 5000, "z"}}) {
    const Model m = model(w, z);
    EXPECT_EQ(error_text([&] { through_sink(m); }), refused + name);
    EXPECT_EQ(error_text([&] { lp::write_model(m); }), refused + name);
  }
  // The objective, made while the helper makes the first rows, fails before them.
  const Model first_rows_bad = model(-1, 10);
  Model objective_bad = first_rows_bad;
  objective_bad.set_objective_expression(
      term(objective_bad.environment.get_variable("w"), std::numeric_limits<double>::infinity()),
      std::nullopt);
  EXPECT_EQ(error_text([&] { through_sink(first_rows_bad); }), refused + "z");
  EXPECT_EQ(error_text([&] { through_sink(objective_bad); }), refused + "w");
  // A row's name, checked while the helper makes the first rows, fails before both.
  Model name_bad = objective_bad;
  name_bad.add_constraint(
      Constraint::make(term(name_bad.environment.get_variable("x"), 1), Comparator::Le, 1),
      std::string("late row"));
  const std::string expected = error_text([&] { lp::write_model(name_bad); });
  EXPECT_TRUE(expected.starts_with(
      "translation error: LP files cannot contain the constraint name \"late row\""))
      << expected;
  EXPECT_EQ(error_text([&] { through_sink(name_bad); }), expected);
  // So does a right-hand side that would read back as the infinity its row never reaches.
  Model rhs_bad = objective_bad;
  rhs_bad.add_constraint(
      Constraint::make(term(rhs_bad.environment.get_variable("x"), 1), Comparator::Ge, 1e20),
      std::string("late"));
  EXPECT_EQ(error_text([&] { through_sink(rhs_bad); }),
            "translation error: LP files cannot contain the right-hand side "
            "100000000000000000000 of the >= constraint \"late\": it reads back as +infinity "
            "(1e20 or more), which no value reaches");
  EXPECT_EQ(error_text([&] { lp::write_model(rhs_bad); }),
            error_text([&] { through_sink(rhs_bad); }));
  // The type lists, gathered on the helper while the bound lines are made: a used
  // InvertedBinary fails there, after a Spin variable's failure in the bound lines.
  for (const bool spin : {false, true}) {
    Model m = model(-1, -1);
    const VarRef inverted = m.add_variable("n", Vtype::InvertedBinary, BoundSpec::absent());
    m.add_constraint(Constraint::make(term(inverted, 1), Comparator::Le, 1), std::string("inv"));
    if (spin) m.add_variable("s", Vtype::Spin, BoundSpec::absent());
    const std::string want = error_text([&] { lp::write_model(m); });
    EXPECT_EQ(want.find("SPIN") != std::string::npos, spin) << want;
    EXPECT_EQ(error_text([&] { through_sink(m); }), want);
  }
}

TEST(LpWriter, BoundLinesMadeInBlocksOnTwoThreadsAreTheLinesMadeInOne) {
  // Enough variables for two threads to make the bound lines in blocks; the first failure in
  // creation order is the one reported, in whichever thread's block.
  const auto model = [](int spin_at, int misread_at, int unreachable_at = -1) {
    Model m = Model::make(std::string("b"), Sense::Max, ArcEnv());
    for (int k = 0; k < 40000; ++k) {
      const std::string name = k == misread_at ? "Bin" : "v" + std::to_string(k);
      const Vtype vtype = k == spin_at ? Vtype::Spin : k % 5 == 0 ? Vtype::Binary : Vtype::Real;
      const BoundSpec spec = vtype != Vtype::Real  ? BoundSpec::absent()
                             : k == unreachable_at ? bounds(1e20, std::nullopt)
                             : k % 3 == 0          ? bounds(-k / 7.0, std::nullopt)
                             : k % 3 == 1          ? bounds(std::nullopt, k * 0.25)
                                                   : bounds(std::nullopt, std::nullopt);
      const VarRef v = m.add_variable(name, vtype, spec);
      if (k % 1000 == 0 && vtype != Vtype::Spin) m.add_to_objective(term(v, k + 0.5));
    }
    return m;
  };
  const Model good = model(-1, -1);
  EXPECT_EQ(through_sink(good), lp::write_model(good));
  const std::string spin = "translation error: LP files cannot contain variables of type SPIN";
  for (const auto& [spin_at, misread_at, spin_first] :
       {std::tuple{17001, 25001, true}, std::tuple{25001, 17001, false},
        std::tuple{9001, 20001, true}, std::tuple{39999, 101, false}}) {
    const Model m = model(spin_at, misread_at);
    const std::string expected = error_text([&] { lp::write_model(m); });
    EXPECT_EQ(expected.starts_with(spin), spin_first) << expected;
    EXPECT_EQ(error_text([&] { through_sink(m); }), expected);
  }
  // A lower bound that would read back as +infinity fails in creation order too.
  const std::string unreachable =
      "translation error: LP files cannot contain the lower bound 100000000000000000000 of the "
      "variable \"v17002\"";
  const std::string misread =
      "translation error: LP files cannot contain the variable name \"Bin\"";
  for (const auto& [misread_at, first] :
       {std::pair{25001, unreachable}, std::pair{9001, misread}}) {
    const Model m = model(-1, misread_at, 17002);
    const std::string expected = error_text([&] { lp::write_model(m); });
    EXPECT_TRUE(expected.starts_with(first)) << expected;
    EXPECT_EQ(error_text([&] { through_sink(m); }), expected);
  }
}

TEST(LpWriter, Failures) {
  {  // a higher-order term, in the objective or a left side
    Example ex;
    Expression cube = ops::var_mul_var(ex.x, ex.y);
    cube.mul_assign_var(ex.z);
    Model m = ex.m;
    m.add_constraint(Constraint::make(cube, Comparator::Le, 1), std::string("h"));
    EXPECT_EQ(error_text([&] { lp::write_model(m); }),
              "translation error: cannot create an LP file from a model with higher order terms");
    ex.m.set_objective_expression(cube, std::nullopt);
    EXPECT_EQ(error_text([&] { lp::write_model(ex.m); }),
              "translation error: cannot create an LP file from a model with higher order terms");
  }
  {  // a Spin variable fails even when unused
    Example ex;
    ex.m.add_variable("s", Vtype::Spin, BoundSpec::absent());
    EXPECT_EQ(error_text([&] { lp::write_model(ex.m); }),
              "translation error: LP files cannot contain variables of type SPIN");
  }
  {  // an InvertedBinary variable: harmless when unused, refused when used
    Example ex;
    VarRef nb = ops::var_invert(ex.b);
    EXPECT_EQ(error_text([&] { lp::write_model(ex.m); }), "ok");
    ex.m.add_to_objective(term(nb, 1));
    EXPECT_EQ(error_text([&] { lp::write_model(ex.m); }),
              "translation error: LP files cannot contain variables of type InvertedBinary");
  }
  {  // a line break in the model's name or a key would let the text read back differently
    Example ex;
    ex.m.name = "m\nMinimize";
    EXPECT_EQ(error_text([&] { lp::write_model(ex.m); }),
              "translation error: LP files cannot contain names with line breaks: "
              "\"m\\nMinimize\"");
    Example ex2;
    ex2.m.add_constraint(Constraint::make(term(ex2.x, 1), Comparator::Le, 1),
                         std::string("c\rEnd"));
    EXPECT_EQ(catch_error([&] { lp::write_model(ex2.m); }).kind(), ErrorKind::Translation);
  }
  {  // a variable the environment no longer holds, met after the objective's own terms
    Example ex;
    ex.m.environment.remove_variable(ex.w);
    EXPECT_EQ(catch_error([&] { lp::write_model(ex.m); }).kind(), ErrorKind::VariableNotExisting);
    Expression cube = ops::var_mul_var(ex.x, ex.y);
    cube.mul_assign_var(ex.z);
    ex.m.set_objective_expression(cube, std::nullopt);
    EXPECT_EQ(catch_error([&] { lp::write_model(ex.m); }).kind(), ErrorKind::Translation);
  }
}

TEST(LpWriter, RefusesWhatWouldReadBackAsAnotherModel) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    std::function<void(Example&)> change;
    std::string error;
  };
  const auto use = [](Example& ex, const char* name, Vtype vtype) {
    ex.m.add_to_objective(term(ex.m.add_variable(name, vtype, BoundSpec::absent()), 1));
  };
  const auto keyed = [](const char* key) {
    return [key](Example& ex) {
      ex.m.add_constraint(Constraint::make(term(ex.x, 1), Comparator::Le, 1), std::string(key));
    };
  };
  const std::string name_error = "LP files cannot contain the variable name ";
  const std::string key_error = "LP files cannot contain the constraint name ";
  const std::string key_why =
      ", which does not read back as itself: constraint names in LP text hold no blanks, control "
      "characters or any of + - * ^ [ ] : = < > \\";
  const std::vector<Case> cases = {
      // a ")" that closes no "(" of the name ends it
      {[&](Example& ex) { use(ex, "f(x))", Vtype::Real); },
       name_error + "\"f(x))\", which does not read back as one name"},
      {[&](Example& ex) { use(ex, "a)b", Vtype::Binary); },
       name_error + "\"a)b\", which does not read back as one name"},
      // unused: only its bound line names it
      {[](Example& ex) { ex.m.add_variable("g)", Vtype::Integer, BoundSpec::absent()); },
       name_error + "\"g)\", which does not read back as one name"},
      {keyed("a<b"), key_error + "\"a<b\"" + key_why},
      {keyed("k:1"), key_error + "\"k:1\"" + key_why},
      {keyed("e=mc"), key_error + "\"e=mc\"" + key_why},
      {keyed("back\\slash"), key_error + "\"back\\\\slash\"" + key_why},
      {keyed("lead "), key_error + "\"lead \"" + key_why},
      // names that read back here but not in other readers: blanks, operators, brackets
      {keyed("c 1"), key_error + "\"c 1\"" + key_why},
      {keyed("c1[1]"), key_error + "\"c1[1]\"" + key_why},
      {keyed("c-1"), key_error + "\"c-1\"" + key_why},
      {keyed("c\t1"), key_error + "\"c\\t1\"" + key_why},
      {[&](Example& ex) { ex.m.add_to_objective(term(ex.x, inf)); },
       "LP files cannot contain the coefficient inf of the term x"},
      {[&](Example& ex) {
         ex.m.add_constraint(Constraint::make(term(ex.y, std::nan("")), Comparator::Le, 1),
                             std::string("n"));
       },
       "LP files cannot contain the coefficient NaN of the term y"},
      {[&](Example& ex) { ex.m.add_to_objective(Expression::constant(ex.m.environment, -inf)); },
       "LP files cannot contain the coefficient -inf of the term constant"},
      {[&](Example& ex) { ex.m.add_to_objective(quad(ex.w, ex.z, 1e308)); },
       "LP files cannot contain the objective term z * w: its coefficient doubled for the [ ] / "
       "2 block is not finite"},
  };
  for (const Case& c : cases) {
    Example ex;
    c.change(ex);
    EXPECT_EQ(error_text([&] { lp::write_model(ex.m); }), "translation error: " + c.error);
  }
  // A keyword name would start a section, here alone on its line, elsewhere anywhere.
  Model alone = Model::make(std::string("k"), Sense::Min, ArcEnv());
  alone.add_to_objective(term(alone.add_variable("End", Vtype::Integer, BoundSpec::absent()), 1));
  EXPECT_EQ(error_text([&] { lp::write_model(alone); }),
            "translation error: " + name_error +
                "\"End\", which CPLEX, Gurobi, Xpress, COPT and HiGHS take for a section keyword "
                "or refuse; MPS files carry it");
  // A name every reader reads although it is a keyword of bound lines, names with the
  // characters other writers put in names, and an unbounded lower side, read back.
  Example ex;
  use(ex, "free", Vtype::Binary);
  use(ex, "x_(1,_2)", Vtype::Integer);
  use(ex, "f(a,b)", Vtype::Real);
  use(ex, "g(", Vtype::Binary);
  ex.m.add_to_objective(quad(ex.m.environment.get_variable("f(a,b)"), ex.x, 3));
  ex.m.add_constraint(Constraint::make(term(ex.x, 1), Comparator::Le, 1), std::string("my.row(1)"));
  const std::string text = lp::write_model(ex.m);
  EXPECT_NE(text.find("Binaries\n free g( b\n"), std::string::npos) << text;
  EXPECT_THAT(read_checked(text), EqualsModel(ex.m));
}

// ---------------------------------------------------------------- tokenizer

TEST(LpTokenizer, Tokens) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"3x", "3 x"},
      {"x_1 + 2.5 y", "x_1 + 2.5 y"},
      {"5. - .5 * z ^ 2", "5 - 0.5 * z ^ 2"},
      {"2e5", "200000"},
      {"1e-08 x", "0.00000001 x"},
      {"3E+2x", "300 x"},
      {".5e1", "5"},
      {"2 e5", "2 e5"},
      {"2ex", "2 ex"},
      {"2e-x", "2 e - x"},
      {"2e", "2 e"},
      {"1.2.3e5", "translation error: Invalid number '1.2.3e5'"},
      // a bracket that opens or closes nothing, or opens inside a group (groups do not nest:
      // the first ")" closes them all), is refused with its line
      {"(a) ]", "translation error: ']' closes no '[' in line: (a) ]"},
      {"a ] b", "translation error: ']' closes no '[' in line: a ] b"},
      {"2 x) + 3 x))", "translation error: ')' closes no '(' in line: 2 x) + 3 x))"},
      {") x", "translation error: ')' closes no '(' in line: ) x"},
      {"(((x)))",
       "translation error: '(' inside a group ( ... ) (groups do not nest) in line: (((x)))"},
      {"(x + y", "translation error: '(' is never closed in line: (x + y"},
      {"[ (x + y) * z ] / 2",
       "translation error: '(' inside a group [ ... ] (groups do not nest) in line: [ (x + y) * z "
       "] / 2"},
      {"2 ( [ x * y ] + z )",
       "translation error: '[' inside a group ( ... ) (groups do not nest) in line: 2 ( [ x * y ] "
       "+ z )"},
      {"( x * y", "translation error: '(' is never closed in line: ( x * y"},
      {"[ 4 x * y ] / 2", "( 0.5 * ( 4 x * y ) )"},
      {"[x]\t/\t2", "( 0.5 * ( x ) )"},
      {"[ 1 x * x ]", "( 1 x * x )"},
      {"[ x ] / 20", "( 0.5 * ( x ) ) 0"},
      {"[ x", "translation error: '[' is never closed in line: [ x"},
      {"[[[x", "translation error: '[' is never closed in line: [[[x"},
      {"[ a [ b ] c",
       "translation error: '[' inside a group [ ... ] (groups do not nest) in line: [ a [ b ] c"},
      {"", ""},
      {"   ", ""},
      {"\xC3\xA9t\xC3\xA9 + x\xD9\xA3", "\xC3\xA9t\xC3\xA9 + x\xD9\xA3"},  // letters and digits
      // names as other writers start them are one name each, which no variable may hold
      {"__dummy + ~r_1", "__dummy + ~r_1"},
      {"_ x", "translation error: Unexpected character: _"},
      {"~", "translation error: Unexpected character: ~"},
      // a name that runs into "[" holds it up to its "]"; after a blank "[" opens a group
      {"x[1] + 2 x[1,2] - y[a][b]c", "x[1] + 2 x[1,2] - y[a][b]c"},
      {"x [1]", "x ( 1 )"},
      {"x[1 + y", "x[1 + y"},
      {"[ x[1] * y[2] ] / 2 + z", "( 0.5 * ( x[1] * y[2] ) ) + z"},
      {"a\t+\tb", "a + b"},  // tabs are blanks, and so are line feeds
      {"2\n x\n+ y", "2 x + y"},
      // names hold what other writers put in them; ")" only closes a "(" of the name
      {"x_(1,_2) + 2 x(A)", "x_(1,_2) + 2 x(A)"},
      {"a.b!c\"d#e$f%g&h/i;j?k@l'm{n}o|p~q", "a.b!c\"d#e$f%g&h/i;j?k@l'm{n}o|p~q"},
      {"x(a(b)c)d) y", "translation error: ')' closes no '(' in line: x(a(b)c)d) y"},
      {"x`y + 2 x`", "x`y + 2 x`"},
      {"(a + b) c", "( a + b ) c"},
      {"2(a + b)", "2 ( a + b )"},
      {"[ f(x) * y ]/2", "( 0.5 * ( f(x) * y ) )"},
      {"x/2", "x/2"},
      {"{x", "translation error: Unexpected character: {"},
      {". 5", "translation error: Invalid number '.'"},
      {"x / 2", "translation error: Unexpected character: /"},
      {"[ x ] / 3", "translation error: Unexpected character: /"},
      {"[ x , y ]", "translation error: Unexpected character: ,"},
      {"1.2.3", "translation error: Invalid number '1.2.3'"},
      {"x + .", "translation error: Invalid number '.'"},
      {"99" + std::string(400, '9'),
       "translation error: number out of the range of a double: 99" + std::string(400, '9')},
      {"2 1e309 x", "translation error: number out of the range of a double: 1e309"},
      // a nonzero number that underflows to 0 is refused as one that overflows; a subnormal is
      // a number
      {"." + std::string(400, '0') + "1",
       "translation error: number out of the range of a double: ." + std::string(400, '0') + "1"},
      {"1e-400 x", "translation error: number out of the range of a double: 1e-400"},
      {"1e-310 x", "0." + std::string(309, '0') + "1 x"},
      {"0e-400 x", "0 x"},
      // outside a bracket group a term is a sign, a number and a name: two of them side by side
      // are refused, never multiplied
      {"- 2 x + 2.5e3 y - + z", "- 2 x + 2500 y - + z"},
      {"2 3 x", kMissing + "'2' and '3'" + kJoined + "2 3 x"},
      {"x y", kMissing + "'x' and 'y'" + kJoined + "x y"},
      {"x 2", kMissing + "'x' and '2'" + kJoined + "x 2"},
      {"3 (x y)", kMissing + "'x' and 'y'" + kJoined + "3 (x y)"},
      {"x ^ 2 3", kMissing + "'2' and '3'" + kJoined + "x ^ 2 3"},
      {"a + x[1] y", kMissing + "'x[1]' and 'y'" + kJoined + "a + x[1] y"},
      {"a + x\n y + z",
       kMissing + "'x' at the end of a line and 'y' at the start of the next" + kJoined + "y + z"},
      {"[ 2 x y ] + [ x 2 ] / 2 + (a) (b) + 2 (c)",
       "( 2 x y ) + ( 0.5 * ( x 2 ) ) + ( a ) ( b ) + 2 ( c )"},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(tokens_or_error(text), want) << text;
  // A long line is quoted around the place.
  const std::string wide = std::string(300, 'a') + " b " + std::string(300, 'c');
  EXPECT_EQ(tokens_or_error(wide), kMissing + "'" + std::string(60, 'a') + "...' and 'b'" +
                                       kJoined + "..." + std::string(79, 'a') + " b " +
                                       std::string(78, 'c') + "...");
}

TEST(LpTokenizer, DeepBracketsAndParenthesesNeedNoStack) {
  // Refused at the second bracket.
  for (const char open : {'[', '('}) {
    EXPECT_THAT(error_text([&] { (void)lp::tokenize(std::string(200000, open)); }),
                testing::HasSubstr(" in line: " + std::string(80, open)));
  }
  // Names holding a "[" without its "]", alone and inside a group, each scanned once.
  std::string names;
  for (int k = 0; k < 100000; ++k) names += "x[ + ";
  EXPECT_EQ(lp::tokenize(names).size(), 200000u);
  EXPECT_EQ(lp::tokenize("[ " + names + "]").size(), 200002u);
}

// ---------------------------------------------------------------- reader

TEST(LpReader, ReadsTheWorkedExample) {
  const lp::LpProblem p = parse_checked(kExampleText);
  EXPECT_EQ(p.name, std::optional<std::string>("example"));
  EXPECT_FALSE(p.maximize);
  EXPECT_EQ(show(p.objective, &p.variables),
            "( 0.5 * ( 4 x * y ) ) + 3 x - 2 y + 0 b + 0 z + 0 i + 0 w + 5");
  ASSERT_EQ(p.constraints.size(), 3u);
  EXPECT_EQ(name_of(p, p.constraints[0]), std::optional<std::string>("c1"));
  EXPECT_EQ(show(p, p.constraints[0]), "1 x + 1 y + 1 b");
  EXPECT_EQ(p.constraints[0].comparator, Comparator::Le);
  EXPECT_EQ(p.constraints[0].rhs, 10.0);
  EXPECT_EQ(p.constraints[1].comparator, Comparator::Ge);
  EXPECT_EQ(p.constraints[1].rhs, -3.0);
  EXPECT_EQ(show(p, p.constraints[2]), "( 1 x * x ) + 1 w");
  EXPECT_EQ(p.constraints[2].comparator, Comparator::Eq);
  const auto side = [&](const std::string& n) {
    const lp::LpBound& b = bound_at(p, n);
    const auto s = [](std::optional<double> v) { return v ? util::number_text(*v) : "-"; };
    return s(b.lower) + "," + s(b.upper) + (b.free ? ",free" : "");
  };
  EXPECT_EQ(side("x"), "0,-");
  EXPECT_EQ(side("y"), "-5,5");
  EXPECT_EQ(side("z"), "-inf,10");
  EXPECT_EQ(side("w"), "-,-,free");
  EXPECT_EQ(side("i"), "0,10");
  EXPECT_EQ(bound_count(p), 5u);
  EXPECT_EQ(listed(p, &lp::LpDeclaration::binary), (std::unordered_set<std::string>{"b"}));
  EXPECT_EQ(listed(p, &lp::LpDeclaration::general), (std::unordered_set<std::string>{"i"}));
  // Each name once, in the order the text first names it.
  EXPECT_EQ(std::vector<std::string>(p.variables.begin(), p.variables.end()),
            (std::vector<std::string>{"x", "y", "b", "z", "i", "w"}));
  EXPECT_EQ(p.variables.find("z"), std::optional<std::uint32_t>(3));
  EXPECT_EQ(p.variables.find("q"), std::nullopt);
}

TEST(LpReader, SectionsAndLines) {
  // Keywords in any case, comments, CR LF, lines after End.
  lp::LpProblem p = parse_checked(
      "\\ problem NAME: first\r\n"
      "\\ Problem name: second : ignored\n"
      "\\ PROBLEM NAME without a colon names nothing\n"
      "maximum\n"
      "  obj: 2 x \\ trailing comment\r\n"
      "   + 3 y\n"
      "\xEF\xAC\x86\n"  // the ligature "st" upper-cases to the keyword ST

      " c: x +\n"
      "    y <= 4\n"
      " x - y > 1\n"
      " d: 2 x == 3\n"
      " e: 2 x = 3\n"
      " f: x < +Inf\n"
      "ST\n"
      " g: y >= -1e2\n"
      "bound\n"
      " x >= 1\n"
      " x <= 4\n"
      " y == 2\n"
      " freeway <= 3\n"
      " y2 FREE\n"
      "GEN\n"
      " k\n"
      " m n\n"
      "BIN\n"
      " p\n"
      "general\n"
      " q\n"
      "SOS\n"
      "end\n"
      "Garbage after $$$ End");
  EXPECT_EQ(p.name, std::optional<std::string>("second"));
  EXPECT_TRUE(p.maximize);
  EXPECT_EQ(show(p.objective, &p.variables), "2 x + 3 y");
  ASSERT_EQ(p.constraints.size(), 6u);
  EXPECT_EQ(show(p, p.constraints[0]), "1 x + 1 y");
  EXPECT_EQ(p.constraints[0].rhs, 4.0);
  EXPECT_EQ(name_of(p, p.constraints[1]), std::nullopt);
  EXPECT_EQ(p.constraints[1].comparator, Comparator::Ge);
  for (int k : {2, 3}) {
    EXPECT_EQ(p.constraints[k].comparator, Comparator::Eq);
    EXPECT_EQ(p.constraints[k].rhs, 3.0);
  }
  EXPECT_EQ(p.constraints[4].comparator, Comparator::Le);
  EXPECT_EQ(p.constraints[4].rhs, std::numeric_limits<double>::infinity());
  EXPECT_EQ(name_of(p, p.constraints[5]), std::optional<std::string>("g"));
  EXPECT_EQ(p.constraints[5].rhs, -100.0);
  EXPECT_EQ(bound_at(p, "x").lower, 1.0);
  EXPECT_EQ(bound_at(p, "x").upper, 4.0);
  EXPECT_EQ(bound_at(p, "y").lower, 2.0);
  EXPECT_EQ(bound_at(p, "y").upper, 2.0);
  EXPECT_EQ(bound_at(p, "freeway").upper, 3.0);  // the letters of free in a name declare nothing
  EXPECT_FALSE(bound_at(p, "freeway").free);
  EXPECT_TRUE(bound_at(p, "y2").free);
  EXPECT_EQ(listed(p, &lp::LpDeclaration::general),
            (std::unordered_set<std::string>{"k", "m", "n", "q"}));
  EXPECT_EQ(listed(p, &lp::LpDeclaration::binary), (std::unordered_set<std::string>{"p"}));

  // Bound lines: later lines change the entry; the value may come first, its sign apart.
  p = parse_checked(
      "Bounds\n x >= 1\n x <= 4\n x free\n -5 <= b\n 3 >= b\n 1 <= c <= 2\n c <= 3\n"
      " d >= - 3\n d <= + 4\n 0 <= e\n 7 = f\n g =< 2\n g => -1\n- 1 <= h <= + inf\nEnd");
  EXPECT_FALSE(bound_at(p, "x").lower || bound_at(p, "x").upper);
  EXPECT_TRUE(bound_at(p, "x").free);
  EXPECT_FALSE(bound_at(p, "c").free);
  const auto sides = [&](std::string_view n) {
    const lp::LpBound& b = bound_at(p, n);
    return std::make_pair(b.lower, b.upper);
  };
  using Sides = std::pair<std::optional<double>, std::optional<double>>;
  EXPECT_EQ(sides("b"), (Sides{-5.0, 3.0}));
  EXPECT_EQ(sides("c"), (Sides{1.0, 3.0}));
  EXPECT_EQ(sides("d"), (Sides{-3.0, 4.0}));
  EXPECT_EQ(sides("e"), (Sides{0.0, std::nullopt}));
  EXPECT_EQ(sides("f"), (Sides{7.0, 7.0}));
  EXPECT_EQ(sides("g"), (Sides{-1.0, 2.0}));
  EXPECT_EQ(sides("h"), (Sides{-1.0, std::numeric_limits<double>::infinity()}));
  EXPECT_EQ(p.variables.find("-5"), std::nullopt);

  // The short road's lines and those it leaves to the general reading give the same entries.
  p = parse_checked(
      "Bounds\n -1 <= a <= +2\n b<=3\n c >= -0\n inf <= 4\n 1e3 <= d <= 2e3\n .5 <= e <=\t1.\nEnd");
  EXPECT_EQ(sides("a"), (Sides{-1.0, 2.0}));
  EXPECT_EQ(sides("b"), (Sides{std::nullopt, 3.0}));
  EXPECT_TRUE(std::signbit(*bound_at(p, "c").lower));
  EXPECT_EQ(sides("inf"), (Sides{std::nullopt, 4.0}));
  EXPECT_EQ(sides("d"), (Sides{1e3, 2e3}));
  EXPECT_EQ(sides("e"), (Sides{0.5, 1.0}));

  // A right-hand side may stand on the line after its comparator, in any constraint.
  p = parse_checked("Subject To\n a: x + y >=\n 1\n b: x\n <=\n 2\n c: y >= 3\nEnd");
  ASSERT_EQ(p.constraints.size(), 3u);
  EXPECT_EQ(show(p, p.constraints[0]), "1 x + 1 y");
  EXPECT_EQ(p.constraints[0].rhs, 1.0);
  EXPECT_EQ(p.constraints[1].comparator, Comparator::Le);
  EXPECT_EQ(p.constraints[1].rhs, 2.0);
  EXPECT_EQ(name_of(p, p.constraints[2]), std::optional<std::string>("c"));

  // A row is read as its text ends; a tail at the section's end reads the last row again with
  // it, which may then stand ("- 3"), and a refused row's refusal stays once a later row is
  // complete.
  p = parse_checked("Subject To\n a: x + y >= 1\n b: 2 x\n + 3 y >= -\n 3\nBounds\n x <= 9\nEnd");
  ASSERT_EQ(p.constraints.size(), 2u);
  EXPECT_EQ(show(p, p.constraints[1]), "2 x + 3 y");
  EXPECT_EQ(p.constraints[1].rhs, -3.0);
  EXPECT_EQ(name_of(p, p.constraints[1]), std::optional<std::string>("b"));
  EXPECT_EQ(read_error("Subject To\n b: x >= -\n 3\n c: y <= 1\nEnd"),
            "translation error: Invalid RHS value ' -' for constraint 'b: x >= -'");

  // Empty sections and a last empty section without End.
  p = parse_checked("Maximize\nSubject To\nBounds\nEnd");
  EXPECT_TRUE(p.maximize);  // the keyword alone gives the sense
  EXPECT_FALSE(parse_checked("Minimize\n x\nMaximize\nEnd").maximize);
  EXPECT_TRUE(p.objective.tokens.empty() && p.objective.terms.empty() && p.constraints.empty());
  // Keyword lines must match as a whole.
  EXPECT_EQ(read_error("Subject To:\n"),
            "translation error: no section keyword found in LP text: Subject To:");
  // A run of blanks or tabs inside a keyword is one blank.
  p = parse_checked("Minimize\n x\nSUBJECT  TO\n y <= 1\nsuch \t that\n z >= 2\nEnd");
  ASSERT_EQ(p.constraints.size(), 2u);
  EXPECT_EQ(show(p, p.constraints[1]), "1 z");
}

// Comparators at every place of lines up to fifty bytes long, after names that hold "?", a byte
// the search for comparators stops at and passes over; the words of list lines between blanks
// of every kind.
TEST(LpReader, FindsComparatorsAndWordsAnywhereInALine) {
  const std::pair<std::string_view, Comparator> comparators[] = {
      {"<=", Comparator::Le}, {">=", Comparator::Ge}, {"=", Comparator::Eq},
      {"=<", Comparator::Le}, {">", Comparator::Ge},  {"==", Comparator::Eq}};
  for (std::size_t pad = 0; pad < 40; ++pad) {
    const std::string name = "x" + std::string(pad, '?');
    for (const auto& [text, comparator] : comparators) {
      SCOPED_TRACE(name + " " + std::string(text));
      const lp::LpProblem p =
          parse_checked("Subject To\n c: " + name + " " + std::string(text) +
                        " 5\nBounds\n -1 <= " + name + " <= 2\n" + name + " >= -3\nEnd");
      ASSERT_EQ(p.constraints.size(), 1u);
      EXPECT_EQ(show(p, p.constraints[0]), "1 " + name);
      EXPECT_EQ(p.constraints[0].comparator, comparator);
      EXPECT_EQ(p.constraints[0].rhs, 5.0);
      EXPECT_EQ(bound_at(p, name).lower, -3.0);
      EXPECT_EQ(bound_at(p, name).upper, 2.0);
    }
  }
  const lp::LpProblem p = parse_checked(
      "Generals\n a\tb \v c\n d\n \xC3\xA9\xE2\x80\x83"
      "e\nBinaries\n f\nEnd");
  std::vector<std::string> names;
  for (std::uint32_t id = 0; id < p.variables.size(); ++id) {
    names.emplace_back(p.variables.name(id));
    EXPECT_EQ(p.declarations[id].general, names.back() != "f") << names.back();
  }
  // U+2003, an em space, parts a line's words as a blank does.
  EXPECT_EQ(names, (std::vector<std::string>{"a", "b", "c", "d", "\xC3\xA9", "e", "f"}));
}

TEST(LpReader, ConstraintComparatorsOverLinesAndInNames) {
  // The comparator as the constraint's lines give it, one line or many, with "<", "=" and ">"
  // in its name or more than one comparator: what the row reads as, or the refusal. A name's
  // "=" counts as the comparator that completes a line.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"c: x + y =< 3", "c Le 3: 1 x + 1 y"},
      {"c: x + y\n => 3", "c Ge 3: 1 x + 1 y"},
      {"c: x\n + y ==\n 3", "c Eq 3: 1 x + 1 y"},
      {"c: x + y <=\n\n -2", "c Le -2: 1 x + 1 y"},
      {"c:\n x\n + y\n >\n 4", "c Ge 4: 1 x + 1 y"},
      {"c<1>: x <= 1", "c<1> Le 1: 1 x"},
      {"c=: x\n >= 2",
       "refused: translation error: No comparison operator found in constraint: c=: x"},
      {"d: y <= 1\n c: x\n = 5", "d Le 1: 1 y | c Eq 5: 1 x"},
      {"a<=b: x 1",
       "refused: translation error: No comparison operator found in constraint: a<=b: x 1"},
      {"c: x = y < 1",
       "refused: translation error: Invalid RHS value ' y < 1' for constraint 'c: x = y < 1'"},
      {"c: x <> 3",
       "refused: translation error: Invalid RHS value '> 3' for constraint 'c: x <> 3'"},
      {"c: x\n >< 3", "refused: translation error: Unexpected character: >"},
      {"c: x <= 1\n + y",
       "refused: translation error: Invalid RHS value ' 1  + y' for constraint 'c: x <= 1  + y'"},
  };
  for (const auto& [rows, want] : cases) {
    SCOPED_TRACE(rows);
    std::string got;
    try {
      const lp::LpProblem p = parse_checked("Subject To\n " + rows + "\nEnd");
      for (const lp::LpConstraint& c : p.constraints) {
        const char* kind[] = {"Le", "Ge", "Eq"};
        std::ostringstream rhs;
        rhs << c.rhs;
        got += (got.empty() ? "" : " | ") + name_of(p, c).value_or("-") + " " +
               kind[c.comparator == Comparator::Le   ? 0
                    : c.comparator == Comparator::Ge ? 1
                                                     : 2] +
               " " + rhs.str() + ": " + show(p, c);
      }
    } catch (const Error& e) {
      got = "refused: " + e.display();
    }
    EXPECT_EQ(got, want);
  }
}

TEST(LpReader, Rejects) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      // other writers' sections and constructs, named with their line
      {"SOS\n s1: x:1\nEnd",
       "SOS constraints are not supported (the section 'SOS'), in line: s1: x:1"},
      {"Minimize\n x\nsos2\n s0: S2 :: x:1 y:2\nEnd",
       "SOS constraints are not supported (the section 'sos2'), in line: s0: S2 :: x:1 y:2"},
      {"Minimize\n x\nPWLObj\n x: (0, 0) (1, 1)\nEnd",
       "piecewise-linear objectives are not supported (the section 'PWLObj'), in line: x: (0, 0) "
       "(1, 1)"},
      {"Minimize\n x\nGeneral Constraints\n g: y = MAX ( x , 2 )\nEnd",
       "general constraints are not supported (the section 'General Constraints'), in line: g: y "
       "= MAX ( x , 2 )"},
      {"Minimize\n x\nSubject To\n c: b = 1 -> x + y <= 2\nEnd",
       "indicator constraints (->) are not supported, in constraint: c: b = 1 -> x + y <= 2"},
      {"Minimize\n x\nSubject To\n c1: x + y <= 3\n c2: b = 0 -> x + y =< 2\nEnd",
       "indicator constraints (->) are not supported, in constraint: c1: x + y <= 3  c2: b = 0 -> "
       "x "
       "+ y =< 2"},
      {"Minimize\n x\nSubject To\n s0: S1 :: x:1 y:2 <= 2\nEnd",
       "SOS constraints (::) are not supported, in constraint: s0: S1 :: x:1 y:2 <= 2"},
      {"Minimize\n x\nSubject To\n g: y = max(x, z)\nEnd",
       "general constraints (MAX) are not supported, in constraint: g: y = max(x, z)"},
      {"Minimize\r x\rSubject To\r c: x >= 1\rEnd\r",
       "LP text ends its lines with a carriage return alone, without a line feed; its first line: "
       "Minimize"},
      {"Minimize\n a: x\n b: y\nEnd",
       "Multiple objectives found in LP file. Only a single objective is supported."},
      {"Minimize\n x\nMaximize\n y\nEnd",
       "Multiple objectives found in LP file. Only a single objective is supported."},
      {"Subject To\n x + y\nEnd", "No comparison operator found in constraint: x + y"},
      {"Subject To\n c: x <= abc\nEnd", "Invalid RHS value ' abc' for constraint 'c: x <= abc'"},
      {"Subject To\n r: -5 <= x <= 5\n d: y <= 1\nEnd",
       "Invalid RHS value ' x <= 5 d: y <= 1' for constraint 'r: -5 <= x <= 5 d: y <= 1'"},
      {"Bounds\n 1 < x < 2 < 3\nEnd",
       "invalid bounds with '4' parts, expected '2' or '3': 1 < x < 2 < 3"},
      {"Bounds\n x > 1 > 2\nEnd", "invalid bounds with '3' parts, expected '2': x > 1 > 2"},
      {"Bounds\n 1 < x > 2\nEnd", "unexpected bounds entry: 1 < x > 2"},
      {"Bounds\n x\nEnd", "unexpected bounds entry: x"},
      {"Bounds\n 1 <= x <= 2 <= 3\nEnd",
       "invalid bounds with '4' parts, expected '2' or '3': 1 <= x <= 2 <= 3"},
      {"Bounds\n x <=\nEnd", "invalid bounds with '1' parts, expected '2' or '3': x <="},
      {"Bounds\n x >= 1 >= 2\nEnd", "invalid bounds with '3' parts, expected '2': x >= 1 >= 2"},
      {"Bounds\n = 2\nEnd", "invalid bounds with '1' parts, expected '2': = 2"},
      {"Minimize\n x $ y\nEnd", "Unexpected character: $"},
      {"Subject To\n c: x & y <= 1\nEnd", "Unexpected character: &"},
      // a text cut short, within a section or right after its keyword
      {"Subject To\n c: x <= 1\n", "LP text ends before its End line; its last line: c: x <= 1"},
      {"Minimize\n x", "LP text ends before its End line; its last line: x"},
      {"Generals\n x", "LP text ends before its End line; its last line: x"},
      {"Subject To\n c: x + y", "LP text ends before its End line; its last line: c: x + y"},
      {"Subject To\n a: x <= 1\n c: x +\n y", "LP text ends before its End line; its last line: y"},
      {"Minimize\n x\nBinary", "LP text ends before its End line; its last line: Binary"},
      {"Minimize\n x\nBounds\n\n", "LP text ends before its End line; its last line: Bounds"},
      {"Minimize\r\n", "LP text ends before its End line; its last line: Minimize"},
      // no LP text at all
      {"model.lp", "no section keyword found in LP text: model.lp"},
      {"\\ a comment\n\n x + y <= 1\n z", "no section keyword found in LP text: x + y <= 1"},
      {"", "no section keyword found in LP text: the text is empty or holds only comments"},
      {" \n\t\n\\ only a comment\n",
       "no section keyword found in LP text: the text is empty or holds only comments"},
      // a forgotten "+" between two terms, on one line or at a line break
      {"Minimize\n obj: 24 x0 + 26 x1 + 38 x2\n 13 x8 + 16 x9\nEnd",
       "missing operator between 'x2' at the end of a line and '13' at the start of the next"
       " (terms are joined by + or -, and products stand inside [ ]) in line: 13 x8 + 16 x9"},
      {"Minimize\n obj: 24 x0 +  \n\t 26 x1 + 38 x2 5 \t\n + 16 x9\nEnd",
       "missing operator between 'x2' and '5'"
       " (terms are joined by + or -, and products stand inside [ ]) in line: 26 x1 + 38 x2 5"},
      {"Subject To\n c1: x + y\n z >= 2\nEnd",
       "missing operator between 'y' at the end of a line and 'z' at the start of the next"
       " (terms are joined by + or -, and products stand inside [ ]) in line: z >= 2"},
      {"Subject To\n c1: x y >= 2\nEnd",
       "missing operator between 'x' and 'y'"
       " (terms are joined by + or -, and products stand inside [ ]) in line: c1: x y >= 2"},
      // an infinity on the side it never reaches
      {"Bounds\n x >= 1e30\nEnd",
       "lower bound of +infinity (1e20 or more), which no value reaches, in bounds line: "
       "x >= 1e30"},
      {"Bounds\n 1e20 <= x <= 1e21\nEnd",
       "lower bound of +infinity (1e20 or more), which no value reaches, in bounds line: "
       "1e20 <= x <= 1e21"},
      {"Bounds\n x <= -inf\nEnd",
       "upper bound of -infinity (-1e20 or less), which no value reaches, in bounds line: "
       "x <= -inf"},
      {"Bounds\n -1e30 >= x\nEnd",
       "upper bound of -infinity (-1e20 or less), which no value reaches, in bounds line: "
       "-1e30 >= x"},
      {"Bounds\n x = -1e25\nEnd",
       "upper bound of -infinity (-1e20 or less), which no value reaches, in bounds line: "
       "x = -1e25"},
      {"Subject To\n c: x\n >= 1e30\nEnd",
       ">= constraint's right-hand side of +infinity (1e20 or more), which no value reaches, in "
       "constraint: c: x >= 1e30"},
      {"Subject To\n c: x < -1e20\nEnd",
       "<= constraint's right-hand side of -infinity (-1e20 or less), which no value reaches, in "
       "constraint: c: x < -1e20"},
      // a line before the first section: a misspelt sense word, a form not read
      {"\\ c\nMaximse\n obj: x\nSubject To\n c: x <= 1\nEnd",
       "Unexpected content before first section: Maximse"},
      {"Maximize multi-objectives\n OBJ0: Priority=2\n x\nEnd",
       "Unexpected content before first section: Maximize multi-objectives"},
      {"Minimize\n x\nsemi-continuous\n x\nEnd", "semi-continuous variables are not supported: x"},
      {"Semis\n y z\nEnd", "semi-continuous variables are not supported: y z"},
      {"Bounds\n x free y\nEnd", "unexpected bounds entry: x free y"},
      // a bound side that is no number
      {"Bounds\n x >= abc\nEnd", "invalid bound value 'abc' in bounds line: x >= abc"},
      {"Bounds\n y <= 3 4\nEnd", "invalid bound value '3 4' in bounds line: y <= 3 4"},
      {"Bounds\n y <= - -1\nEnd", "invalid bound value '- -1' in bounds line: y <= - -1"},
      {"Bounds\n a <= b <= 1\nEnd", "invalid bound value 'a' in bounds line: a <= b <= 1"},
      {"Subject To\n c: x <= - -1\nEnd", "Invalid RHS value ' - -1' for constraint 'c: x <= - -1'"},
      // numbers beyond a double, in a coefficient, a right-hand side and a bound
      {"Minimize\n 1e400 x\nEnd", "number out of the range of a double: 1e400"},
      {"Minimize\n 1e-400 x + y\nEnd", "number out of the range of a double: 1e-400"},
      {"Subject To\n c1: x >= 1e-400\nEnd", "number out of the range of a double: 1e-400"},
      {"Bounds\n x <= - 1e-400\nEnd", "number out of the range of a double: - 1e-400"},
      {"Subject To\n c1: x >= 1e400\nEnd", "number out of the range of a double: 1e400"},
      {"Subject To\n c1: x >= - 1e400\nEnd", "number out of the range of a double: 1e400"},
      {"Bounds\n x <= -2e308\nEnd", "number out of the range of a double: -2e308"},
      {std::string("Minimize\n x\n + y") + '\0' + "\nEnd", "LP text holds a NUL byte on line 3"},
      // what a section's lines get wrong is reported when the section closes: a missing End
      // line first, then the first wrong line of the section, before any later section's
      {"Subject To\n c: x <= abc\n d: y <= 1",
       "LP text ends before its End line; its last line: d: y <= 1"},
      {"Bounds\n x < 3\n y <= 1", "LP text ends before its End line; its last line: y <= 1"},
      {"Subject To\n c: x <= abc\n d: y $ z <= 1\nEnd",
       "Invalid RHS value ' abc' for constraint 'c: x <= abc'"},
      {"Subject To\n c: x <= 1\n d: x $ y <= 2\n e: y <= q\nEnd", "Unexpected character: $"},
      {"Subject To\n c: x <= abc\nSOS\n s1: x:1\nEnd",
       "Invalid RHS value ' abc' for constraint 'c: x <= abc'"},
      {"Subject To\n c: x <= abc\nMinimize\n a: x\n b: y\nEnd",
       "Invalid RHS value ' abc' for constraint 'c: x <= abc'"},
      {"Bounds\n x <= 1\n y < 2\n w\n z >= abc\nEnd", "unexpected bounds entry: w"},
      {"Bounds\n x\nSemis\n y\nEnd", "unexpected bounds entry: x"},
      // the lines of an unfinished constraint at the section's end join the last complete one
      {"Subject To\n c1: x + y <= 3\n + z\nEnd",
       "Invalid RHS value ' 3  + z' for constraint 'c1: x + y <= 3  + z'"},
      {"Subject To\n c1: x +\n y <= 3\n z\nEnd",
       "Invalid RHS value ' 3  z' for constraint 'c1: x + y <= 3  z'"},
      {"Subject To\n c: x <= 1\n d: x + y\n\\ note\n + w\nEnd",
       "Invalid RHS value ' 1  d: x + y + w' for constraint 'c: x <= 1  d: x + y + w'"},
      {"Subject To\n + z\nEnd", "No comparison operator found in constraint: + z"},
  };
  for (const auto& [text, want] : cases) {
    EXPECT_EQ(error_text([&] { (void)parse_checked(text); }), "translation error: " + want) << text;
    expect_reference_agrees(text);
  }
}

TEST(LpReader, ARightHandSideIsReachableOnceTheLeftSidesConstantHasMovedOver) {
  // The model keeps "x + 1e60 <= 3" as "x <= -1e60", which reads as "x <= -inf".
  const std::string le =
      "<= constraint's right-hand side less its left side's constant of "
      "-infinity (-1e20 or less), which no value reaches, in ";
  const std::string ge =
      ">= constraint's right-hand side less its left side's constant of "
      "+infinity (1e20 or more), which no value reaches, in ";
  const std::pair<std::string, std::string> refused[] = {
      {"Subject To\n c: x + 1e60 <= 3\nEnd", le + "constraint 'c'"},
      {"Subject To\n c: 1e60 <= 3\nEnd", le + "constraint 'c'"},
      {"Subject To\n d: x <= 1\n [ x * x ] - 5e19 - 6e19 >= 0\nEnd",
       ge + "the unnamed constraint 2"},
  };
  for (const auto& [text, want] : refused) {
    EXPECT_EQ(read_error(text), "translation error: " + want) << text;
  }
  // The other sides, and an equation, read; and so does the text written of them.
  for (const char* row : {"x - 1e60 <= 3", "x + 1e60 >= 3", "x + 1e60 = 3", "x - 5e19 <= 6e19"}) {
    const Model m = read_checked(std::string("Subject To\n c: ") + row + "\nEnd");
    EXPECT_NO_THROW((void)lp::read_model(lp::write_model(m))) << row;
  }
}

TEST(LpReader, ARowReadAgainWithUnfinishedLinesKeepsNoneOfItsFirstNames) {
  // The last complete row is read again with the unfinished lines after it: "y1 + x=8" before
  // "<:<2" is then all part of a row name, so its names are no variables (nor refused as such),
  // whether few or more than the names queued for the table at a time.
  std::string many;
  for (int k = 1; k <= 40; ++k) many += (k == 1 ? "a" : " + a") + std::to_string(k);
  for (const std::string& row : {std::string("y1 + x"), many}) {
    const Model m =
        read_checked("Minimize\n obj: z\nSubject To\n c: w >= 1\n" + row + "=8\n<:<2\nEnd");
    std::vector<std::string> names;
    for (const VariableEntry& v : m.environment->entries()) names.push_back(v.name);
    EXPECT_EQ(names, (std::vector<std::string>{"w", "z"})) << row;
    EXPECT_TRUE(m.constraints.contains(row + "=8  <")) << row;
  }
  EXPECT_EQ(read_error("Subject To\n~1=8\n<:<2\nEnd"),
            "constraint name invalid: constraint names must start with an alphabetical "
            "character, is ~");
}

TEST(LpReader, BoundsReadLessAndGreaterAsInARow) {
  const lp::LpProblem p =
      parse_checked("Bounds\n x > 2\n y < 4\n 1 < z < 4\n 3 > w\n -1 < v\n 0 <= u < 1\nEnd");
  using Sides = std::pair<std::optional<double>, std::optional<double>>;
  const auto sides = [&](std::string_view name) {
    const lp::LpBound& b = bound_at(p, name);
    return Sides{b.lower, b.upper};
  };
  EXPECT_EQ(sides("x"), (Sides{2.0, std::nullopt}));
  EXPECT_EQ(sides("y"), (Sides{std::nullopt, 4.0}));
  EXPECT_EQ(sides("z"), (Sides{1.0, 4.0}));
  EXPECT_EQ(sides("w"), (Sides{std::nullopt, 3.0}));
  EXPECT_EQ(sides("v"), (Sides{-1.0, std::nullopt}));
  EXPECT_EQ(sides("u"), (Sides{0.0, 1.0}));
}

TEST(LpReader, PlainSumsReadAsTheirTokensConvert) {
  // Sums of signs, numbers and names at random, now and then with a piece that is no plain
  // sum or no sum at all: read as an objective, each gives what its tokens give through the
  // general conversion, the same biases bit for bit or the same refusal.
  const std::vector<std::string> pieces = {
      "+",    "-",   "0",     "2.5",   ".5",         "1.",   "3e2",         "1E-2",
      "7",    "x",   "y1",    "xb",    "z_",         "e5",   "2ex",         "0 x",
      "- 0",  "x2",  "4 y1",  "-",     "+ -",        "x(1)", "fa(2,(1),3)", "1e400",
      "*",    "(x)", "[ x ]", "x ^ 2", "\xC3\xA9t",  "~r",   "$",           "..",
      "x[1]", "x)",  "x(1",   "x(1))", "x(\xC3\xA9)"};
  const std::vector<std::string> blanks = {" ", " ", "  ", "\t", "\n", ""};
  std::mt19937 rng(43);
  const auto bits = [](double v) { return std::bit_cast<std::uint64_t>(v); };
  const auto outcome = [&](const std::function<Model()>& read) {
    try {
      const Model m = read();
      std::string out = std::to_string(bits(m.objective.offset));
      for (const OneVarTerm& t : m.objective.linear.biases()) {
        out += " " + VarRef(m.environment, t.idx).name() + ":" + std::to_string(bits(t.bias));
      }
      return out;
    } catch (const Error& e) {
      return "refused: " + e.display();
    }
  };
  int plain = 0;
  for (int round = 0; round < 3000; ++round) {
    std::string text;
    const std::size_t count = 1 + rng() % 8;
    for (std::size_t k = 0; k < count; ++k) {
      // Mostly the pieces of plain sums: the others end the list.
      const std::size_t n = rng() % 4 == 0 ? pieces.size() : 23;
      text += pieces[rng() % n] + blanks[rng() % blanks.size()];
    }
    const std::string read = outcome([&] { return read_checked("Minimize\n " + text + "\nEnd"); });
    const std::string converted = outcome([&] {
      lp::LpProblem p;
      p.objective.tokens = lp::tokenize(text, p.variables);
      return lp::build_model(std::move(p));
    });
    EXPECT_EQ(read, converted) << text;
    lp::NameTable names;
    util::SharedVector<lp::LpTerm> terms;
    lp::PlainSumNames<util::SharedVector<lp::LpTerm>> queue(names, terms);
    plain += lp::read_plain_sum(text, queue) ? 1 : 0;
  }
  // Both paths were taken.
  EXPECT_GT(plain, 500);
  EXPECT_LT(plain, 2500);
}

TEST(LpReader, PlainSumNamesEndWhereTheTokenizerEndsThem) {
  // Every byte inside an indexed name, at every place of the name's blocks of 16 and of the
  // text's last block: a plain sum that reads has the tokenizer's names, and a byte that goes
  // on with a name keeps the sum plain.
  const auto token_names = [](const std::string& text) {
    std::vector<std::string> names;
    for (const lp::Token& t : lp::tokenize(text)) {
      if (t.kind == lp::Token::Kind::Name) names.emplace_back(t.name);
    }
    return names;
  };
  int plain = 0;
  for (int b = 1; b < 256; ++b) {
    const char byte = static_cast<char>(b);
    const bool goes_on = b < 0x80 && lp::is_name_text(std::string("a") + byte + "c");
    for (std::size_t k = 0; k < 40; ++k) {
      const std::string name = "a" + std::string(k, 'b') + byte + "c(1,(2),3)";
      for (const std::string& text :
           {"+ " + name + " + y", "- 2 " + name, "x + " + name + " ", "3 " + name + "\n- z"}) {
        SCOPED_TRACE(testing::Message() << "byte " << b << ": " << text);
        lp::NameTable table;
        util::SharedVector<lp::LpTerm> terms;
        lp::PlainSumNames<util::SharedVector<lp::LpTerm>> queue(table, terms);
        const bool read = lp::read_plain_sum(text, queue);
        if (goes_on) {
          EXPECT_TRUE(read);
        }
        if (!read) continue;
        ++plain;
        queue.flush();
        std::vector<std::string> names;
        for (const lp::LpTerm& t : terms) {
          if (t.id != lp::Token::kNoId) names.emplace_back(table.name(t.id));
        }
        EXPECT_EQ(names, token_names(text));
      }
    }
  }
  EXPECT_GT(plain, 1000);
}
TEST(LpReader, RowNamesGoInInTheOrderMetInSmallAndLargeTables) {
  // Rows after an objective of few or many names (a table too big for the caches queues the
  // names of the rows; a long objective's first part foresees the table's room): the same terms,
  // and the names in the order met, around a row that is no plain sum, a row over two lines and a
  // row of more names than the queue holds.
  const std::string rows =
      "Subject To\n"
      " a: x1 + 2 x2 - x3 <= 1\n"
      " b: x4 + x2 + x5 >= 2\n"
      " c: x6 + [ x7 * x8 ] + x9 = 3\n"
      " d: 3 x10\n + x1 <= 4\n"
      " e: x11 + x12 + x13 + x14 + x15 + x16 + x17\n + x18 + x19 + x20 + x11 <= 5\n"
      "End";
  std::vector<std::string> want_names;
  for (int j = 1; j <= 20; ++j) want_names.push_back("x" + std::to_string(j));
  const std::vector<std::string> want_rows = {
      "1 x1 + 2 x2 + -1 x3", "1 x4 + 1 x2 + 1 x5", "x6 + ( x7 * x8 ) + x9", "3 x10 + 1 x1",
      "1 x11 + 1 x12 + 1 x13 + 1 x14 + 1 x15 + 1 x16 + 1 x17 + 1 x18 + 1 x19 + 1 x20 + 1 x11"};
  for (const std::uint32_t objective : {1u, 6000u, 30000u, 40000u}) {
    SCOPED_TRACE(objective);
    std::string text = "Minimize\n obj:";
    for (std::uint32_t j = 0; j < objective; ++j) {
      // One line, or lines of sixteen terms.
      text += (objective > 35000 && j % 16 == 15 ? "\n + " : " + ") + std::to_string(j % 3 + 1) +
              " o" + std::to_string(j);
    }
    const lp::LpProblem p = parse_checked(text + "\n" + rows);
    ASSERT_TRUE(p.objective.linear);
    ASSERT_EQ(p.objective.terms.size(), objective);
    for (std::uint32_t j = 0; j < objective; ++j) {
      ASSERT_EQ(p.objective.terms[j].id, j);
      ASSERT_EQ(p.objective.terms[j].k, j % 3 + 1);
    }
    std::vector<std::string> names;
    for (std::uint32_t id = objective; id < p.variables.size(); ++id) {
      names.emplace_back(p.variables.name(id));
    }
    EXPECT_EQ(names, want_names);
    std::vector<std::string> got_rows;
    for (const lp::LpConstraint& c : p.constraints) got_rows.push_back(show(p, c));
    EXPECT_EQ(got_rows, want_rows);
  }
}

TEST(LpReader, LongRowsSectionsReadAsTheReference) {
  // Rows sections long enough that the lists and the name table get their room foreseen: many
  // rows that meet new names, over one and two lines, and one row of many new names over
  // lines; bounds of the same names after them, and rows that leave the plain road.
  std::string many_rows = "Minimize\n obj: y\nSubject To\n";
  for (int i = 0; i < 6000; ++i) {
    const std::string k = std::to_string(i);
    many_rows += " r" + k + ": 2 a" + k + " - b" + k + (i % 3 == 0 ? "\n" : "") + " + y" +
                 (i % 500 == 7 ? " + [ a" + k + " * y ]" : "") + (i % 2 ? " <= " : " >= ") + k +
                 "\n";
  }
  many_rows += "Bounds\n";
  for (int i = 0; i < 6000; i += 3) many_rows += " 0 <= a" + std::to_string(i) + " <= 9\n";
  std::string one_row = "Minimize\n obj: x0\nSubject To\n all:";
  for (int j = 0; j < 70000; ++j) {
    one_row +=
        (j % 10 == 0 ? "\n + " : " + ") + std::to_string(1 + j % 7) + " x" + std::to_string(j);
  }
  one_row += "\n <= 1000\nBounds\n";
  for (int j = 0; j < 70000; ++j) one_row += " -1 <= x" + std::to_string(j) + " <= 5\n";
  for (const std::string& text : {many_rows + "End\n", one_row + "End\n"}) {
    const Model m = read_checked(text);
    EXPECT_GT(m.environment.variables().size(), 12000u);
  }
}

TEST(LpReader, ShortDecimalsReadAsTheNumberReaderReadsThem) {
  // Runs of digits with a point or none, of every length up to a few past the short form's:
  // read inline they are the number reader's doubles bit for bit, or left to it.
  std::mt19937_64 rng(17);
  int inline_read = 0;
  for (int round = 0; round < 200000; ++round) {
    const std::size_t length = 1 + rng() % 19;
    std::string text;
    for (std::size_t i = 0; i < length; ++i) text += static_cast<char>('0' + rng() % 10);
    if (rng() % 4 != 0) text.insert(rng() % (text.size() + 1), ".");
    if (rng() % 16 == 0) text.insert(rng() % (text.size() + 1), ".");
    double value = 0.0;
    if (!util::read_short_decimal(text, value)) continue;
    ++inline_read;
    const std::optional<double> want = util::parse_decimal(text);
    ASSERT_TRUE(want.has_value()) << text;
    EXPECT_EQ(std::bit_cast<std::uint64_t>(value), std::bit_cast<std::uint64_t>(*want)) << text;
  }
  EXPECT_GT(inline_read, 50000);
  double value = 0.0;
  for (const char* other :
       {"", ".", "1.2.3", "1e5", "12345678901234567", "9007199254740993", "-1", " 1"}) {
    EXPECT_FALSE(util::read_short_decimal(other, value)) << other;
  }
}

TEST(LpReader, LongDecimalsRoundAsTheNumberReaderRoundsThem) {
  // Full-precision runs (up to 19 significant digits, 27 after the point, leading zeros of
  // every count), and the halfway cases, where a quotient's remainder decides: each is the
  // number reader's double bit for bit, or left to it.
  std::mt19937_64 rng(23);
  int read = 0;
  const auto check = [&](const std::string& text) {
    double value = 0.0;
    if (!lp::read_long_decimal(text, value)) return false;
    ++read;
    const std::optional<double> want = util::parse_decimal(text);
    EXPECT_TRUE(want.has_value()) << text;
    if (want) {
      EXPECT_EQ(std::bit_cast<std::uint64_t>(value), std::bit_cast<std::uint64_t>(*want)) << text;
    }
    return true;
  };
  for (int round = 0; round < 300000; ++round) {
    std::string text(rng() % 4 == 0 ? rng() % 12 : 0, '0');
    const std::size_t length = 1 + rng() % 21;
    for (std::size_t i = 0; i < length; ++i) text += static_cast<char>('0' + rng() % 10);
    if (rng() % 8 != 0) text.insert(rng() % (text.size() + 1), ".");
    check(text);
  }
  EXPECT_GT(read, 150000);
  // 2^53 + 1 and 2^64 - 1 with their neighbours, ties to even between two doubles, and the
  // halves that a nonzero remainder takes up.
  for (const char* tie :
       {"9007199254740993", "9007199254740995", "18014398509481986", "1844674407370955161",
        "9223372036854775808", "900719925474099.3", "9007199254740993.0000", "0.9007199254740993",
        "57.29382384738291", "1.0000000000000000555", "1.000000000000000111",
        "0.000000000000000000000000001", "9999999999999999999"}) {
    check(tie);
  }
  double value = 0.0;
  for (const char* other : {"", ".", "1.2.3", "1e5", "-1", " 1", "12345678901234567890",
                            "0.0000000000000000000000000001", "1.5x"}) {
    EXPECT_FALSE(lp::read_long_decimal(other, value)) << other;
  }
  // In rows, right-hand sides and bound lines, as the reference's number reader reads them,
  // and a refusal after them.
  const std::string text =
      "Minimize\n obj: 57.29382384738291 x + 0.10000000000000000555 y\nSubject To\n"
      " c: 1.0000000000000001110 x - 9007199254740993 y >= -659.28144312109293\nBounds\n"
      " -16.191638241658119 <= x <= 1000.0000000000000001\n y >= 0.12345678901234567\n"
      " z <= 1234567890123456789\n";
  read_checked(text + "End");
  expect_reference_agrees(text + " -7.5424586962250961 <= w <= 1.2.3\nEnd");
}

TEST(LpReader, PlainDecimalsEndWhereTheRunOfDigitsAndPointsEnds) {
  // The one-pass reading of a sum's numbers, eight digits at a time: a run of every length
  // and point place, then what may follow it. Read, it is the number reader's double of the
  // whole run of digits and points, and stops after it; a run that goes on with a point or an
  // exponent, or holds too many digits, is left as it was.
  std::mt19937_64 rng(29);
  int read = 0;
  for (int round = 0; round < 200000; ++round) {
    std::string run(1 + rng() % 24, '0');
    for (char& c : run) c = static_cast<char>('0' + rng() % 10);
    if (rng() % 4 != 0) run.insert(rng() % (run.size() + 1), ".");
    if (rng() % 32 == 0) run.insert(rng() % (run.size() + 1), ".");
    const std::string after = std::string(" x+e.E-:\n").substr(rng() % 10, rng() % 3);
    const std::string text = run + after;
    std::size_t pos = 0;
    double value = 0.0;
    if (!lp::read_plain_decimal(text.data(), pos, text.size(), value)) {
      EXPECT_EQ(pos, 0u) << text;
      continue;
    }
    ++read;
    const std::size_t end = text.find_first_not_of("0123456789.");
    ASSERT_EQ(pos, std::min(end, text.size())) << text;
    ASSERT_TRUE(pos == text.size() || (text[pos] != 'e' && text[pos] != 'E')) << text;
    const std::optional<double> want = util::parse_decimal(text.substr(0, pos));
    ASSERT_TRUE(want.has_value()) << text;
    EXPECT_EQ(std::bit_cast<std::uint64_t>(value), std::bit_cast<std::uint64_t>(*want)) << text;
  }
  EXPECT_GT(read, 80000);
}

TEST(LpReader, ReadsWhatOtherWritersMean) {
  struct Case {
    std::string text;
    std::string objective;
    std::string variables;  // in byte order
  };
  const std::vector<Case> cases = {
      // a byte order mark before the first keyword
      {"\xEF\xBB\xBFMaximize\n x\nEnd", "1 x", "x"},
      // an empty semi-continuous section, as one writer puts after its generals
      {"Minimize\n x\nGenerals\n x\nsemi\nEnd", "1 x", "x"},
      {"Minimize\n 1e-08 x + 2.5E+3 y\nEnd", "0.00000001 x + 2500 y", "x y"},
      // an unsupported section without data lines
      {"Lazy Constraints\nEnd", "", ""},
      // names as other writers make them: one name each, not products
      {"Maximize\n obj: x(A) + 2 x(B) + 3 x_(1,_2)\nEnd", "1 x(A) + 2 x(B) + 3 x_(1,_2)",
       "x(A) x(B) x_(1,_2)"},
      // tabs between tokens and inside keywords
      {"Minimize\n\tobj:\t2\tx\t+\ty\nSubject\tTo\n c:\tx\t>=\t1\nEnd", "2 x + 1 y", "x y"},
      {"Minimize\n x - -2 y + - - z\nEnd", "1 x + 2 y + 1 z", "x y z"},
      // the British spellings of the sense words
      {"Maximise\n x\nEnd", "1 x", "x"},
      {"minimise\n obj: y\nEnd", "1 y", "y"},
  };
  for (const Case& c : cases) {
    const Model m = read_checked(c.text);
    EXPECT_EQ(expr_text(m.objective), c.objective) << c.text;
    std::string names;
    for (const VarRef& v : m.environment.variables())
      names += (names.empty() ? "" : " ") + v.name();
    EXPECT_EQ(names, c.variables) << c.text;
  }
  EXPECT_EQ(read_checked("\xEF\xBB\xBFMaximize\n x\nEnd").sense, Sense::Max);
  EXPECT_EQ(read_checked("MAXIMISE\n x\nEnd").sense, Sense::Max);
  EXPECT_EQ(read_checked("Minimize\n x\nGenerals\n x\nSEMI-CONTINUOUS\nEnd")
                .environment.get_variable("x")
                .vtype(),
            Vtype::Integer);
}

TEST(LpReader, DialectsReadAsTheirWritersMeanThem) {
  // Integer sections in any case, also after a binaries section; comparators written "=<" and
  // "=>"; bounds with the value first.
  const Model m = read_checked(
      "Minimize\n a + b + c + d\nSubject To\n r1: a + b =< 4\n r2: c => 1\nBounds\n"
      " -5 <= a\n 3 >= a\n 0 <= c\nBinary\n b\nInteger\n a\nintegers\n c\nEnd");
  const auto var = [&](const char* n) { return m.environment.get_variable(n); };
  EXPECT_EQ(var("a").vtype(), Vtype::Integer);
  EXPECT_EQ(var("a").bounds(), (Bounds{Bound::of(-5), Bound::of(3)}));
  EXPECT_EQ(var("b").vtype(), Vtype::Binary);
  EXPECT_EQ(var("c").vtype(), Vtype::Integer);
  EXPECT_EQ(var("c").bounds(), (Bounds{Bound::of(0), Bound::unbounded()}));
  EXPECT_EQ(var("d").vtype(), Vtype::Real);
  ASSERT_EQ(m.constraints.size(), 2u);
  EXPECT_EQ(m.constraints.entries()[0].constraint.comparator, Comparator::Le);
  EXPECT_EQ(m.constraints.entries()[0].constraint.rhs, 4.0);
  EXPECT_EQ(m.constraints.entries()[1].constraint.comparator, Comparator::Ge);
}

TEST(LpReader, LongInputsStayLinear) {
  // A ranged constraint that never completes gathers every later line; many short lines and
  // one long line each read in one pass (a quadratic reader would not finish here).
  std::string text = "Subject To\n r: 0 <= x <= 1\n";
  for (int k = 0; k < 100000; ++k) text += " y <= 2\n";
  text += "End";
  EXPECT_EQ(catch_error([&] { (void)lp::parse_problem(text); }).kind(), ErrorKind::Translation);
  std::string wide = "Minimize\n";
  for (int k = 0; k < 100000; ++k) wide += " + 1 x" + std::to_string(k % 100);
  wide += "\nEnd";
  EXPECT_EQ(lp::read_model(wide).objective.linear.size(), 100u);
}

// ---------------------------------------------------------------- builder

TEST(LpBuilder, ReadsTheWorkedExampleBack) {
  Model m = read_checked(kExampleText);
  EXPECT_EQ(m.name, "example");
  EXPECT_EQ(m.sense, Sense::Min);
  std::vector<std::string> names;
  for (const VarRef& v : m.environment.variables()) names.push_back(v.name());
  EXPECT_EQ(names, (std::vector<std::string>{"b", "i", "w", "x", "y", "z"}));
  const auto var = [&](const char* n) { return m.environment.get_variable(n); };
  EXPECT_EQ(var("b").vtype(), Vtype::Binary);
  EXPECT_EQ(var("i").vtype(), Vtype::Integer);
  EXPECT_EQ(var("i").bounds(), (Bounds{Bound::of(0), Bound::of(10)}));
  EXPECT_EQ(var("w").bounds(), (Bounds{Bound::unbounded(), Bound::unbounded()}));
  EXPECT_EQ(var("x").bounds(), (Bounds{Bound::of(0), Bound::unbounded()}));
  EXPECT_EQ(var("y").bounds(), (Bounds{Bound::of(-5), Bound::of(5)}));
  EXPECT_EQ(var("z").bounds(), (Bounds{Bound::unbounded(), Bound::of(10)}));
  EXPECT_EQ(var("z").vtype(), Vtype::Real);
  EXPECT_EQ(expr_text(m.objective), "[ 2 x * y ] + 3 x - 2 y + 5");
  ASSERT_EQ(m.constraints.size(), 3u);
  const std::vector<std::string> want = {"c1: 1 b + 1 x + 1 y <= 10", "c2: 1 i - 1 z >= -3",
                                         "c3: [ 1 x * x ] + 1 w = 4"};
  for (std::size_t k = 0; k < 3; ++k) {
    const ConstraintEntry& e = m.constraints.entries()[k];
    const std::string cmp = e.constraint.comparator == Comparator::Eq   ? "="
                            : e.constraint.comparator == Comparator::Le ? "<="
                                                                        : ">=";
    EXPECT_EQ(e.key + ": " + expr_text(e.constraint.lhs) + " " + cmp + " " +
                  util::number_text(e.constraint.rhs),
              want[k]);
    EXPECT_EQ(e.constraint.name, e.key);
  }
}

TEST(LpBuilder, Terms) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"[ 2 x y ]", "[ 2 x * y ]"},
      // a run of signs multiplies
      {"x - + y", "1 x - 1 y"},
      {"- - y", "1 y"},
      {"x - -2 y + - - c", "1 c + 1 x + 2 y"},
      {"x - (- y) - - 2 (a - - b)", "2 a + 2 b + 1 x + 1 y"},
      {"2 ^ 3 x", "8 x"},
      {"x ^ 2", "[ 1 x * x ]"},
      {"[ b ^ 2 + b b ]", "2 b"},  // a Binary variable squared is itself
      {"(x + y) ^ 2", "2 x + 2 y"},
      {"2 (a + (b + c) + d)",
       "translation error: '(' inside a group ( ... ) (groups do not nest) in line: 2 (a + (b + c) "
       "+ "
       "d)"},
      {"3 (x + 1", "translation error: '(' is never closed in line: 3 (x + 1"},
      {"[ 4 x * y ] / 2 + 0 b", "[ 2 x * y ]"},
      {"4 * 0.5 - 3", "- 1"},
      {"x - x", ""},
      {") ^ * x", "translation error: ')' closes no '(' in line: ) ^ * x"},
      {"x ^ 3",
       "translation error: LP files do not support powering a variable with a power != 2.0, is "
       "'3' a number after the caret (^) symbol"},
      {"x ^ 2.5",
       "translation error: LP files do not support powering a variable with a power != 2.0, is "
       "'2.5' a number after the caret (^) symbol"},
      {"0 x + y", "1 y"},
      {"[ x 0 ] + y", "1 y"},
      {"[ x 3 ] - 2 x", "1 x"},
      {"- [ x 2 y ]", "[ - 2 x * y ]"},
      {"2 (x + 1) - 3", "2 x - 1"},
      {"(x) (y)", "[ 1 x * y ]"},
      {"[ x ^ 2 3 ]", "[ 3 x * x ]"},
      {"3 x (2)", "6 x"},
      {"+ 1.5 x - 0.5 x + y - y", "1 x"},
      {"z", "variable does not exist: z"},
      {"x ^ y", "translation error: expected a number after the caret (^) symbol"},
      {"2 ^", "translation error: expected a number after the caret (^) symbol"},
      {"(x ^) y", "translation error: expected a number after the caret (^) symbol"},
      // a product or power that overflows is refused; an underflow to 0 is a number
      {"2 ^ 99999999999999999999 x",
       "translation error: coefficient out of the range of a double (a product, power or sum that "
       "overflows) in the objective"},
      {"1e200 * 1e200 * x",
       "translation error: coefficient out of the range of a double (a product, power or sum that "
       "overflows) in the objective"},
      {"(1e200 x) (1e200 y)",
       "translation error: coefficient out of the range of a double (a product, power or sum that "
       "overflows) in the objective"},
      {"1e308 x + 1e308 x + [ x * y ]",
       "translation error: coefficient out of the range of a double (a product, power or sum that "
       "overflows) in the objective"},
      {"2 ^ -1 x", "translation error: expected a number after the caret (^) symbol"},
  };
  for (const auto& [text, want] : cases) {
    const std::string got = [&]() -> std::string {
      try {
        lp::LpProblem p;
        p.objective.tokens = lp::tokenize(text);
        for (const char* n : {"a", "b", "c", "d", "x", "y"}) p.variables.insert(n);
        p.declare("b").binary = true;
        return expr_text(lp::build_model(std::move(p)).objective);
      } catch (const Error& e) {
        return e.display();
      }
    }();
    EXPECT_EQ(got, want) << text;
  }
  // A non-finite factor after a variable reaches the offset as the expression operations
  // form it (infinity times the term's offset 0), one before it does not.
  // (The tokenizer refuses such numbers; a caller's tokens may still hold them.)
  const auto with_infinity = [](bool after) {
    const lp::Token inf = lp::Token::of_number(std::numeric_limits<double>::infinity());
    const lp::Token x = lp::Token::of_name("x");
    lp::LpProblem p;
    p.objective.tokens = {after ? x : inf, after ? inf : x, lp::Token::of(lp::Token::Kind::Plus),
                          lp::Token::of_number(1)};
    p.variables.insert("x");
    return lp::build_model(std::move(p)).objective.offset;
  };
  EXPECT_TRUE(std::isnan(with_infinity(true)));
  EXPECT_EQ(with_infinity(false), 1.0);
  // Deep groups of a caller's tokens convert without recursion.
  lp::LpProblem deep;
  deep.objective.tokens.assign(100000, lp::Token::of(lp::Token::Kind::LParen));
  deep.objective.tokens.push_back(lp::Token::of_number(2));
  deep.objective.tokens.push_back(lp::Token::of_name("x"));
  deep.variables.insert("x");
  EXPECT_EQ(expr_text(lp::build_model(std::move(deep)).objective), "2 x");
}

TEST(LpBuilder, CreatesVariablesInByteOrder) {
  // Names alike in their first eight bytes, and "_", which sorts between the upper and the lower
  // case letters.
  const Model m =
      read_checked("Minimize\n x_ + xbcdefgh2 + xbcdefgh10 + xa + xbcdefgh1 + xZ + xbcdefgh\nEnd");
  std::string names;
  for (const VarRef& v : m.environment.variables()) names += (names.empty() ? "" : " ") + v.name();
  EXPECT_EQ(names, "xZ x_ xa xbcdefgh xbcdefgh1 xbcdefgh10 xbcdefgh2");
}

TEST(LpBuilder, VariablesTypesAndBounds) {
  Model m = read_checked(
      "Maximize\n B + a\nSubject To\n A1 + x10 + x2 >= 1\nBounds\n b <= 1\n 0 <= c <= 1\n"
      " i <= 4\n -3 <= j <= -1\n r <= 2.5\n f free\nGenerals\n i j both\nBinaries\n b c both u\n"
      "End");
  EXPECT_EQ(m.sense, Sense::Max);
  EXPECT_EQ(m.name, "unnamed");
  std::vector<std::string> names;
  for (const VarRef& v : m.environment.variables()) names.push_back(v.name());
  EXPECT_EQ(names, (std::vector<std::string>{"A1", "B", "a", "b", "both", "c", "f", "i", "j", "r",
                                             "u", "x10", "x2"}));
  const auto var = [&](const char* n) { return m.environment.get_variable(n); };
  for (const char* n : {"b", "c", "both", "u"}) EXPECT_EQ(var(n).vtype(), Vtype::Binary) << n;
  EXPECT_EQ(var("c").bounds(), (Bounds{Bound::of(0), Bound::of(1)}));
  EXPECT_EQ(var("i").vtype(), Vtype::Integer);
  EXPECT_EQ(var("i").bounds(), (Bounds{Bound::of(0), Bound::of(4)}));
  EXPECT_EQ(var("j").bounds(), (Bounds{Bound::of(-3), Bound::of(-1)}));
  EXPECT_EQ(var("r").vtype(), Vtype::Real);
  EXPECT_EQ(var("r").bounds(), (Bounds{Bound::of(0), Bound::of(2.5)}));
  EXPECT_EQ(var("f").bounds(), (Bounds{Bound::unbounded(), Bound::unbounded()}));
  // A later side keeps the free lower side; a whole entry replaces it.
  const Model later = read_checked(
      "Bounds\n f free\n f <= 3\n g free\n g >= -2\n h free\n 1 <= h <= 2\n b free\n"
      "Binaries\n b\nEnd");
  EXPECT_EQ(later.environment.get_variable("f").bounds(),
            (Bounds{Bound::unbounded(), Bound::of(3)}));
  EXPECT_EQ(later.environment.get_variable("g").bounds(),
            (Bounds{Bound::of(-2), Bound::unbounded()}));
  EXPECT_EQ(later.environment.get_variable("h").bounds(), (Bounds{Bound::of(1), Bound::of(2)}));
  EXPECT_EQ(later.environment.get_variable("b").vtype(), Vtype::Binary);
  // Infinite sides are no bounds; the writer's line for a variable unbounded below.
  const Model infinite =
      read_checked("Bounds\n -inf <= d <= 4\n -Infinity <= e <= +inf\n k >= -inf\nEnd");
  EXPECT_EQ(infinite.environment.get_variable("d").bounds(),
            (Bounds{Bound::unbounded(), Bound::of(4)}));
  EXPECT_EQ(infinite.environment.get_variable("e").bounds(),
            (Bounds{Bound::unbounded(), Bound::unbounded()}));
  EXPECT_EQ(infinite.environment.get_variable("k").bounds(),
            (Bounds{Bound::unbounded(), Bound::unbounded()}));
  // Bounds and right-hand sides of 1e20 and more are infinite, as other writers mean them;
  // coefficients stay.
  const Model big = read_checked(
      "Minimize\n 1e30 x\nSubject To\n c: x + y <= 1e30\n d: x >= -1E+20\n e: y <= 9.9e19\n"
      "Bounds\n x <= 1e30\n -1e20 <= y <= 10e20\n i >= -10E20\n j <= 1e19\nGenerals\n i\nEnd");
  const auto sides = [&](const char* n) { return big.environment.get_variable(n).bounds(); };
  EXPECT_EQ(sides("x"), (Bounds{Bound::of(0), Bound::unbounded()}));
  EXPECT_EQ(sides("y"), (Bounds{Bound::unbounded(), Bound::unbounded()}));
  EXPECT_EQ(sides("i"), (Bounds{Bound::unbounded(), Bound::unbounded()}));
  EXPECT_EQ(big.environment.get_variable("i").vtype(), Vtype::Integer);
  EXPECT_EQ(sides("j"), (Bounds{Bound::of(0), Bound::of(1e19)}));
  constexpr double kInf = std::numeric_limits<double>::infinity();
  EXPECT_EQ(big.constraints.find("c")->rhs, kInf);
  EXPECT_EQ(big.constraints.find("d")->rhs, -kInf);
  EXPECT_EQ(big.constraints.find("e")->rhs, 9.9e19);
  EXPECT_EQ(big.objective.linear.biases()[0].bias, 1e30);
  EXPECT_EQ(m.constraints.entries()[0].key, "c0");

  // The smallest model.
  Model empty = read_checked("End");
  EXPECT_EQ(empty.name, "unnamed");
  EXPECT_EQ(empty.sense, Sense::Min);
  EXPECT_EQ(empty.environment.num_variables(), 0u);
  EXPECT_TRUE(empty.constraints.empty() && empty.objective.is_constant());
}

TEST(LpBuilder, Rejects) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Bounds\n b <= 2\nBinaries\n b\nEnd",
       "translation error: Invalid upper bound for binary variable 'b'. Is 2, expected 1"},
      {"Bounds\n b >= -1\nBinaries\n b\nEnd",
       "translation error: Invalid lower bound for binary variable 'b'. Is -1, expected 0"},
      {"Bounds\n b = 0.5\nBinaries\n b\nEnd",
       "translation error: Invalid lower bound for binary variable 'b'. Is 0.5, expected 0"},
      {"Bounds\n i <= 2.5\nGenerals\n i\nEnd",
       "translation error: Invalid bound for variable 'i'. Is 2.5, expected integer"},
      {"Bounds\n 0.5 <= i <= 2.5\nGenerals\n i\nEnd",
       "translation error: Invalid bound for variable 'i'. Is 0.5, expected integer"},
      {"Bounds\n i >= -1.5\nGenerals\n i\nEnd",
       "translation error: Invalid bound for variable 'i'. Is -1.5, expected integer"},
      // Near a whole value is not whole: the environment would refuse the bound without a name.
      {"Bounds\n i >= 1e-20\nGenerals\n i\nEnd",
       "translation error: Invalid bound for variable 'i'. Is 0.00000000000000000001, expected "
       "integer"},
      {"Bounds\n i <= -1e-17\nGenerals\n i\nEnd",
       "translation error: Invalid bound for variable 'i'. Is -0.00000000000000001, expected "
       "integer"},
      {"Bounds\n i >= nan\nGenerals\n i\nEnd",
       "translation error: Invalid bound for variable 'i'. Is NaN, expected integer"},
      {"Subject To\n c1: x <= 1\n c1: x >= 0\nEnd", "duplicate constraint name: c1"},
      {"Subject To\n c: 1e308 x + 1e308 x >= 1\nEnd",
       "translation error: coefficient out of the range of a double (a product, power or sum that "
       "overflows) in constraint 'c'"},
      {"Subject To\n c: x >= 1\n 1e308 + 1e308 + x >= 1\nEnd",
       "translation error: coefficient out of the range of a double (a product, power or sum that "
       "overflows) in the unnamed constraint 2"},
      // Indexed names as modelling tools write them, and other writers' helper names, are
      // refused by name wherever they stand, never read as products.
      {"Minimize\n obj: x[1] + x[2]\nEnd",
       "variable name 'x[1]' invalid: must only contain alphanumeric characters, '_' or ','"},
      {"Subject To\n c1: y + 2 x[3] >= 1\nEnd",
       "variable name 'x[3]' invalid: must only contain alphanumeric characters, '_' or ','"},
      {"Minimize\n obj: [ z[0] * y ] / 2\nEnd",
       "variable name 'z[0]' invalid: must only contain alphanumeric characters, '_' or ','"},
      {"Minimize\n y\nBounds\n x[0] <= 4\nEnd",
       "variable name 'x[0]' invalid: must only contain alphanumeric characters, '_' or ','"},
      {"Minimize\n y\nGenerals\n x[0]\nEnd",
       "variable name 'x[0]' invalid: must only contain alphanumeric characters, '_' or ','"},
      {"Subject To\n r_1: x - ~r_1 = 0\nBounds\n -1 <= ~r_1 <= 1\nEnd",
       "variable name '~r_1' invalid: must start with an alphabetic character."},
      {"Minimize\n obj: 0 __dummy\nSubject To\n c: x >= 1\nEnd",
       "variable name '__dummy' invalid: must start with an alphabetic character."},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(read_error(text), want) << text;
  // The modelling core's own refusals pass through with their kinds.
  const std::vector<std::pair<std::string, ErrorKind>> kinds = {
      {"Bounds\n x.y >= 1\nEnd", ErrorKind::VariableNameInvalid},
      {"Minimize\n 2 a!b\nEnd", ErrorKind::VariableNameInvalid},
      {"Minimize\n \xC3\xA9t\xC3\xA9\nEnd", ErrorKind::VariableNameInvalid},
      {"Subject To\n : x <= 1\nEnd", ErrorKind::ConstraintNameInvalid},
      {"Subject To\n inf1: x <= 1\nEnd", ErrorKind::ConstraintNameInvalid},
  };
  for (const auto& [text, kind] : kinds) {
    EXPECT_EQ(catch_error([&] { (void)read_checked(text); }).kind(), kind) << text;
  }
}

TEST(LpBuilder, GeneratedRowNamesPassOverTheGivenOnes) {
  // An unnamed row's "c{row}", or the next free "c{n}" above it when the text names a row so,
  // before or after it ("c01" is no such name).
  const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
      {" x >= 0\n y >= 0", {"c0", "c1"}},
      {" x >= 1\n c0: x <= 4", {"c1", "c0"}},
      {" c1: x <= 1\n x >= 0", {"c1", "c2"}},
      {" x >= 0\n y >= 0\n c1: x <= 3\n z >= 1\n c01: z <= 2", {"c0", "c2", "c1", "c3", "c01"}},
  };
  for (const auto& [rows, want] : cases) {
    const Model m = read_checked("Subject To\n" + rows + "\nEnd");
    std::vector<std::string> keys;
    for (const ConstraintEntry& e : m.constraints.entries()) keys.push_back(e.key);
    EXPECT_EQ(keys, want) << rows;
  }
}

TEST(LpBuilder, ProductsMultiplyOutWithinALimit) {
  // Every group of two distinct terms doubles the product: 30 of them in under 400 bytes would
  // ask for 2^30 terms, refused before they are formed.
  const auto groups = [](int n) {
    std::string text = "Minimize\n obj:";
    for (int k = 0; k < n; ++k) {
      text += " (a" + std::to_string(k) + " + b" + std::to_string(k) + ")";
    }
    return text + "\nEnd";
  };
  EXPECT_EQ(read_error(groups(30)),
            "translation error: a product is too large to multiply out: more than 1048576 variable "
            "mentions");
  EXPECT_EQ(catch_error([&] { (void)read_checked(groups(30)); }).kind(), ErrorKind::Translation);
  // The limit holds for all of a text's products together: a product of 2^15 terms and one of
  // 2^12 fit one by one, but not together, here in two expressions.
  const auto product_of = [&](int n) {
    const std::string text = groups(n).substr(std::string("Minimize\n obj:").size());
    return text.substr(0, text.size() - 4);  // without "\nEnd"
  };
  EXPECT_EQ(read_error(groups(15)), "ok");
  EXPECT_EQ(read_error(groups(12)), "ok");
  const std::string refused =
      "translation error: a product is too large to multiply out: more than 1048576 variable "
      "mentions";
  EXPECT_EQ(read_error("Minimize\n obj:" + product_of(15) + "\nSubject To\n c1:" + product_of(12) +
                       " >= 0\nEnd"),
            refused);
  // Smaller products still multiply out, and so does one long monomial.
  const Model m = read_checked(groups(10));
  ASSERT_TRUE(m.objective.higher_order.has_value());
  EXPECT_EQ(m.objective.higher_order->size(), 1024u);
  const auto monomial = [](std::string head, int n) {
    for (int k = 0; k < n; ++k) head += " x" + std::to_string(k);
    return "Minimize\n obj: [ " + head + " ]\nEnd";
  };
  const Model wide = read_checked(monomial("2", 1000));
  ASSERT_TRUE(wide.objective.higher_order.has_value());
  EXPECT_EQ(wide.objective.higher_order->max_key_length(), 1000u);
  // A monomial formed a variable at a time costs the square of its length, also after a group:
  // a longer one is refused before it is formed.
  EXPECT_EQ(read_error(monomial("2", 1500)), refused);
  std::string after_group = "Minimize\n obj: (a + b)";
  for (int k = 0; k < 1500; ++k) after_group += " * x" + std::to_string(k);
  EXPECT_EQ(read_error(after_group + "\nEnd"), refused);
  // A group without terms makes the product 0, wherever it stands, without multiplying the
  // others out (22 groups and "()": 4 million products before).
  const std::string binomials = groups(22).substr(0, groups(22).size() - 4);
  for (const std::string& text :
       {binomials + " ()\nEnd", binomials + " (0) + 3\nEnd",
        "Minimize\n obj: x + ()" + binomials.substr(std::string("Minimize\n obj:").size()) +
            "\nEnd"}) {
    const Model zero = read_checked(text);
    EXPECT_EQ(zero.objective.higher_order, std::nullopt) << text;
    EXPECT_FALSE(zero.objective.quadratic.has_value() && zero.objective.quadratic->num_entries());
    EXPECT_EQ(zero.environment.num_variables(), text.find('x') != std::string::npos ? 45u : 44u);
  }
  EXPECT_EQ(expr_text(read_checked(binomials + " (0) + 3\nEnd").objective), "+ 3");
}

// ---------------------------------------------------------------- round trips

TEST(LpRoundTrip, RandomModelsReadBackAsWritten) {
  std::mt19937_64 rng(20261215);
  for (int round = 0; round < 300; ++round) {
    Model m = random_model(rng);
    add_unused_variables(m, rng);
    const std::string text = lp::write_model(m);
    const Model back = read_checked(text);
    EXPECT_THAT(back, EqualsModel(m)) << text;
    // Terms that cancelled to 0 stay stored and can move a name in the type lists, so the
    // exact text is compared from the first read on: writing and reading is then a fixed point.
    const std::string again = lp::write_model(back);
    EXPECT_EQ(lp::write_model(read_checked(again)), again);
  }
}

}  // namespace
}  // namespace vk
