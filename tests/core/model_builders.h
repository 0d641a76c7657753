#pragma once
// Expressions and models for the core tests: small builders that say what a test's model holds,
// and one seeded random model for the round trips of the text formats.

#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "model/model.h"

namespace vk::test_support {

/// Bounds by sides; an absent side is unbounded.
inline BoundSpec bounds(std::optional<double> lo, std::optional<double> up) {
  const auto side = [](std::optional<double> v) {
    return v ? BoundSideSpec::of(*v) : BoundSideSpec::unbounded();
  };
  return BoundSpec::of(side(lo), side(up));
}

/// v as an expression.
inline Expression var(const VarRef& v) { return Expression::from_variable(v); }

/// c·v.
inline Expression term(const VarRef& v, double c = 1.0) { return ops::var_mul_scalar(v, c); }

/// c·a·b: a·b multiplied out first (so a Binary a·a is a), then scaled.
inline Expression quad(const VarRef& a, const VarRef& b, double c) {
  Expression e = ops::var_mul_var(a, b);
  e.mul_assign_scalar(c);
  return e;
}

/// The product of the variables, multiplied in order onto the first.
inline Expression prod(std::initializer_list<VarRef> vs) {
  Expression e = var(*vs.begin());
  for (auto it = vs.begin() + 1; it != vs.end(); ++it) e.mul_assign_var(*it);
  return e;
}

/// The parts added in order onto a copy of the first, then a non-zero offset.
inline Expression sum(std::vector<Expression> parts, double offset = 0.0) {
  Expression out = parts.at(0);
  for (std::size_t i = 1; i < parts.size(); ++i) out.add_assign(parts[i]);
  if (offset != 0.0) out.add_assign_scalar(offset);
  return out;
}

/// A term by variable names: its coefficient and the variables multiplied into it.
struct NamedTerm {
  double c;
  std::vector<std::string> names;
};

/// The terms on the model's environment, each the constant c times its variables in order,
/// added in order onto the constant. Throws VariableNotExisting for an unknown name.
inline Expression expr(const Model& m, const std::vector<NamedTerm>& terms, double constant = 0.0) {
  Expression e = Expression::constant(m.environment, constant);
  for (const NamedTerm& t : terms) {
    Expression product = Expression::constant(m.environment, t.c);
    for (const std::string& n : t.names) product.mul_assign_var(m.get_variable(n));
    e.add_assign(product);
  }
  return e;
}

/// A term by variable indices, for the stores as it stands: none is the constant, one linear,
/// two quadratic, more higher-order.
struct StoredTerm {
  std::vector<std::uint32_t> vars;
  double c;
};

/// The terms put straight into the stores, without the algebra (a Binary x·x stays a
/// quadratic entry, a 0.0 bias is filed as the store files it).
inline Expression stored(const ArcEnv& env, const std::vector<StoredTerm>& terms) {
  Expression e(env);
  for (const StoredTerm& t : terms) {
    if (t.vars.empty()) {
      e.offset += t.c;
    } else if (t.vars.size() == 1) {
      e.linear.add(t.vars[0], t.c);
    } else if (t.vars.size() == 2) {
      if (!e.quadratic) e.quadratic.emplace();
      e.quadratic->add_entry(t.vars[0], t.vars[1], t.c);
    } else {
      if (!e.higher_order) e.higher_order.emplace();
      e.higher_order->add(t.vars, t.c);
    }
  }
  return e;
}

/// What random_model may draw beyond its common ground.
struct RandomModelOptions {
  /// Coefficients of constraint terms and of the objective's extra products may be 0.
  bool zero_coefficients = false;
  /// A constraint may have no terms at all.
  bool empty_constraints = false;
  /// Names in creation order are in byte order ("v00", "v01", ...); otherwise a letter of
  /// "xXyZ", a number and the position ("Z17_0", "x3_1", ...), so that a reader that orders
  /// variables by name reorders them.
  bool names_in_byte_order = true;
};

/// A random model the LP and MPS texts carry whole: Binary, Integer and Real variables with names
/// without blanks; whole Integer bounds, never
/// exactly [0, 1]; every variable in an objective term, linear or (one in four) a product only;
/// linear and quadratic terms; every constraint named. Coefficients mix small integers, dyadic
/// fractions, wide and tiny decimals.
inline Model random_model(std::mt19937_64& rng, const RandomModelOptions& options = {}) {
  const auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  const auto any_number = [&] {
    switch (pick(6)) {
      case 0:
        return static_cast<double>(pick(21) - 10);
      case 1:
        return std::ldexp(static_cast<double>(pick(1 << 20) - (1 << 19)), -pick(30));
      case 2:
        return std::ldexp(static_cast<double>(pick(2001) - 1000), -pick(12));
      case 3:
        return std::uniform_real_distribution<double>(-1e6, 1e6)(rng);
      case 4:
        return std::uniform_real_distribution<double>(-1e3, 1e3)(rng);
      default:
        return std::uniform_real_distribution<double>(-1e-3, 1e-3)(rng);
    }
  };
  const auto nonzero = [&] {
    const double c = any_number();
    return c == 0.0 ? 1.0 : c;
  };
  const auto coefficient = [&] { return options.zero_coefficients ? any_number() : nonzero(); };

  Model m =
      Model::make("m" + std::to_string(pick(1000)), pick(2) ? Sense::Max : Sense::Min, ArcEnv());
  const int n = 1 + pick(12);
  std::vector<VarRef> vars;
  for (int k = 0; k < n; ++k) {
    const std::string name =
        options.names_in_byte_order
            ? "v" + std::string(k < 10 ? "0" : "") + std::to_string(k)
            : std::string(1, "xXyZ"[pick(4)]) + std::to_string(pick(100)) + "_" + std::to_string(k);
    switch (pick(3)) {
      case 0:
        vars.push_back(m.add_variable(name, Vtype::Binary, BoundSpec::absent()));
        break;
      case 1: {
        if (pick(5) == 0) {
          vars.push_back(m.add_variable(name, Vtype::Integer, BoundSpec::absent()));
          break;
        }
        std::optional<double> lo, up;
        if (pick(4)) lo = pick(7) - 3;
        if (pick(2)) up = (lo ? *lo : 0.0) + pick(5);
        if (lo == 0.0 && up == 1.0) up = 2.0;  // would read back as Binary
        vars.push_back(m.add_variable(name, Vtype::Integer, bounds(lo, up)));
        break;
      }
      default: {
        switch (pick(6)) {
          case 0:
            vars.push_back(m.add_variable(name, Vtype::Real, BoundSpec::absent()));
            break;
          case 1:
            vars.push_back(m.add_variable(name, Vtype::Real, bounds(std::nullopt, nonzero())));
            break;
          case 2:
            vars.push_back(m.add_variable(name, Vtype::Real, bounds(std::nullopt, std::nullopt)));
            break;
          default: {
            const double lo = pick(3) ? nonzero() : 0.0;
            std::optional<double> up;
            if (pick(2)) up = lo + std::fabs(nonzero());
            vars.push_back(m.add_variable(name, Vtype::Real, bounds(lo, up)));
          }
        }
      }
    }
  }
  const auto any_var = [&]() -> const VarRef& { return vars[static_cast<std::size_t>(pick(n))]; };

  Expression objective(m.environment);
  for (const VarRef& v : vars) {
    if (pick(4) == 0) {
      objective.add_assign(quad(v, any_var(), nonzero()));
    } else {
      objective.add_assign(term(v, nonzero()));
    }
  }
  for (int k = pick(6); k > 0; --k) objective.add_assign(quad(any_var(), any_var(), coefficient()));
  if (pick(2)) objective.add_assign_scalar(nonzero());
  m.set_objective_expression(std::move(objective), std::nullopt);

  for (int k = 0, rows = pick(6); k < rows; ++k) {
    Expression lhs(m.environment);
    const int linear = options.empty_constraints ? pick(5) : 1 + pick(5);
    for (int t = 0; t < linear; ++t) lhs.add_assign(term(any_var(), coefficient()));
    for (int t = pick(3); t > 0; --t) lhs.add_assign(quad(any_var(), any_var(), coefficient()));
    if (pick(2)) lhs.add_assign_scalar(nonzero());
    const Comparator cmp = static_cast<Comparator>(pick(3));
    m.add_constraint(Constraint::make(std::move(lhs), cmp, coefficient()),
                     std::string(pick(2) ? "r" : "c") + std::to_string(k));
  }
  return m;
}

}  // namespace vk::test_support
