/*
 * Builds models for codec tests in two ways. random_model goes through the model API, so its
 * variables, expressions and constraints share one env and carry the leftovers of earlier edits,
 * such as cancelled terms. big_model fills a ModelContent directly by formula, so the same n gives
 * the same model.
 */
#pragma once

// Random models for the codec tests.

#include <algorithm>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "codec/convert.h"
#include "codec/model_message.h"
#include "codec_test_util.h"
#include "model/model.h"
#include "test_support.h"

namespace vk::test_support {

// A model of every kind of term and variable, with the entries that decoding drops (zero
// biases, partner-less owners), an inverted pair, a removed variable and a constraint filed
// under another key.
inline Model random_model(std::mt19937& rng) {
  ArcEnv env;
  std::vector<VarRef> vars;
  const Vtype types[] = {Vtype::Binary, Vtype::Spin, Vtype::Integer, Vtype::Real};
  const int n = 3 + static_cast<int>(rng() % 12);
  for (int i = 0; i < n; ++i) {
    const Vtype t = types[rng() % 4];
    BoundSpec spec =
        t == Vtype::Integer || t == Vtype::Real
            ? BoundSpec::of(BoundSideSpec::of(-static_cast<double>(rng() % 3)),
                            rng() % 2 ? BoundSideSpec::unbounded() : BoundSideSpec::of(5.0))
            : BoundSpec::absent();
    vars.push_back(env.add_variable("v" + std::to_string(i), t, spec));
  }
  // The handle leaves vars before pick first runs, so no expression uses the removed variable. At
  // least two remain, so vars[0] below exists.
  if (rng() % 3 == 0) {
    env->remove_variable(vars.back().index());
    vars.pop_back();
  }
  if (vars[0].vtype() == Vtype::Binary) vars.emplace_back(env, env->invert(vars[0].index()));
  auto pick = [&] { return vars[rng() % vars.size()]; };
  auto expression = [&] {
    Expression e = Expression::constant(env, static_cast<double>(rng() % 3));
    const int terms = static_cast<int>(rng() % 8);
    for (int k = 0; k < terms; ++k) {
      // A term has one to four factors. pick may repeat a variable, and the scalar runs from -2 to
      // 2, so about one term in five gets a zero bias.
      Expression t = Expression::from_variable(pick());
      const int degree = static_cast<int>(rng() % 4);
      for (int d = 0; d < degree; ++d) t.mul_assign_var(pick());
      t.mul_assign_scalar(static_cast<double>(rng() % 5) - 2.0);
      e.add_assign(t);
      if (rng() % 4 == 0) e.subtract_assign(t);
    }
    return e;
  };
  Model m = Model::make("r" + std::to_string(rng() % 3), rng() % 2 ? Sense::Min : Sense::Max, env);
  m.objective = expression();
  // The condition draws afresh before each pass, so there are at most three constraints, and two
  // or more come up with chance 3/4 * 1/2 = 3/8.
  for (int c = 0; c < static_cast<int>(rng() % 4); ++c) {
    m.add_constraint(Constraint::make(expression(), Comparator::Le, 1.0));
  }
  if (m.constraints.size() >= 2) {
    const std::string first = m.constraints.entries()[0].key;
    const std::string second = m.constraints.entries()[1].key;
    m.constraints.replace(second, m.constraints.get_checked(first));
  }
  return m;
}

// Infinite sides are unbounded.
inline Bounds bounds(double lower, double upper) {
  return {lower == -kInf ? Bound::unbounded() : Bound::of(lower),
          upper == kInf ? Bound::unbounded() : Bound::of(upper)};
}

// A model big enough to be planned and written in halves and hashed on a thread of its own:
// every type, dense indices, a long objective of linear and quadratic terms.
inline codec::ModelContent big_model(std::uint32_t n) {
  codec::ModelContent m;
  m.name = "big";
  const Vtype types[] = {Vtype::Binary, Vtype::Spin, Vtype::Integer, Vtype::Real};
  for (std::uint32_t i = 0; i < n; ++i) {
    // Multiples of seven are Integer when even and Real when odd (0, 7, 14 give Integer, Real,
    // Integer); the others alternate Binary and Spin.
    const Vtype t = types[i % 7 == 0 ? 2 + i % 2 : i % 2];
    codec::EnvVariable v = codec::var(i, "v" + std::to_string(i), t);
    if (t == Vtype::Integer) v.bounds = bounds(-static_cast<double>(i % 5), 100.0);
    m.environment.variables.push_back(std::move(v));
  }
  m.environment.next_idx = n;
  // Visits 0, 1, 3, 4, 6, 7 and so on. The bias is zero where i % 11 is 4, as at index 4.
  for (std::uint32_t i = 0; i < n; i += 1 + i % 3) {
    m.objective.linear.emplace_back(i, 0.25 * static_cast<double>(i % 11) - 1.0);
  }
  std::vector<codec::ExprContent::Neighborhood> q;
  // Written as i + 8 < n because n - 8 would wrap for small n. The partner offsets come as 3, 2,
  // 5, 4, 7, so they stay below 8 but need the sort below.
  for (std::uint32_t i = 0; i + 8 < n; i += 2) {
    codec::ExprContent::Neighborhood nb{i, {}};
    for (std::uint32_t k = 1; k <= 1 + i % 5; ++k) {
      nb.partners.emplace_back(i + k + (k % 2) * 2, 1.0 + static_cast<double>((i + k) % 13));
    }
    std::sort(nb.partners.begin(), nb.partners.end());
    nb.partners.erase(std::unique(nb.partners.begin(), nb.partners.end(),
                                  [](auto& a, auto& b) { return a.first == b.first; }),
                      nb.partners.end());
    q.push_back(std::move(nb));
  }
  m.objective.quadratic = std::move(q);
  m.objective.offset = 4.5;
  codec::ConstraintContent c;
  // Needs n of at least 3: at n = 2 both terms would fall on index 1, and at n = 0 the second
  // index wraps.
  c.lhs.linear = {{1, 2.0}, {n - 1, -1.0}};
  c.comparator = Comparator::Ge;
  c.rhs = 1.0;
  c.name = "last";
  m.constraints.push_back(c);
  return m;
}

}  // namespace vk::test_support
