#pragma once

// Random models for the codec tests.

#include <random>
#include <string>
#include <vector>

#include "model/model.h"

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

}  // namespace vk::test_support
