#include "translate/qubo/qubo.h"

#include <algorithm>
#include <new>
#include <string>
#include <unordered_map>
#include <utility>

#include "error/error.h"
#include "error/fault.h"
#include "model/model.h"

namespace vk::qubo {

Error vtype_error() { return Error(ErrorKind::Vtype, "model's vtype must be binary or spin"); }

Model model_from_matrix(std::span<const double> matrix, std::size_t n, std::optional<Vtype> vtype,
                        std::optional<double> offset,
                        std::optional<std::vector<std::string>> variable_names,
                        std::optional<std::string> name) {
  Model model = Model::new_with_new_environment(std::move(name), Sense::Min);
  if (variable_names && variable_names->size() != n) {
    throw Error(ErrorKind::VariableNames,
                "number of variable names does not match number of variables: is " +
                    std::to_string(variable_names->size()) + ", expected " + std::to_string(n));
  }
  // The objective first: it checks the matrix size before n variables are made for it.
  Expression objective = Expression::from_matrix(matrix, n, offset, model.environment);
  const Vtype type = vtype.value_or(Vtype::Binary);
  Environment& env = model.environment.get();
  for (std::size_t i = 0; i < n; ++i) {
    if (variable_names) {
      env.add_variable((*variable_names)[i], type, BoundSpec::absent());
    } else {
      env.add_variable("x_" + std::to_string(i), type, BoundSpec::absent());
    }
  }
  model.objective = std::move(objective);
  return model;
}

QuboValue model_to_matrix(const Model& model) {
  if (model.objective.has_higher_order()) throw Error(ErrorKind::ModelNotQuadratic);
  if (!model.constraints.empty()) throw Error(ErrorKind::ModelNotUnconstrained);
  if (model.sense == Sense::Max) throw Error(ErrorKind::ModelSenseNotMinimize);
  const Environment& env = model.environment.get();
  std::vector<Vtype> types = model.unique_vtypes();
  // An inverted variable stands for 1 - its binary partner, so it counts as Binary.
  bool uses_inverted = false;
  for (std::uint32_t index : model.objective.variables()) {
    const VariableEntry& e = env.variable_entry(index);
    if (e.vtype == Vtype::InvertedBinary && e.inverse) uses_inverted = true;
  }
  if (uses_inverted && std::find(types.begin(), types.end(), Vtype::Binary) == types.end()) {
    types.push_back(Vtype::Binary);
  }
  if (types.size() > 1) {
    throw Error(ErrorKind::Vtype, "model's variables must be a single vtype");
  }
  Vtype vtype = Vtype::Binary;
  if (types.size() == 1) {
    vtype = types[0];
    if (vtype != Vtype::Binary && vtype != Vtype::Spin) throw vtype_error();
  }

  QuboValue out;
  out.name = model.name;
  out.vtype = vtype;
  out.offset = model.objective.offset;
  const std::size_t n = env.size();
  out.size = n;
  if (n != 0 && n > out.matrix.max_size() / n) throw std::bad_alloc();
  out.matrix.assign(n * n, 0.0);
  out.variable_names.reserve(n);
  std::unordered_map<std::uint32_t, std::size_t> position;
  position.reserve(n);
  auto indices = env.indices();
  auto entries = env.entries();
  for (std::size_t k = 0; k < n; ++k) {
    out.variable_names.push_back(entries[k].name);
    position.emplace(indices[k], k);
  }
  auto at = [&](std::uint32_t index) {
    auto it = position.find(index);
    // Every variable of the objective has been looked up above.
    if (it == position.end()) fault("objective variable missing from its environment");
    return it->second;
  };
  // A factor of a term as k + s*y: a variable is 0 + 1*y, an inverted one 1 - 1*partner.
  struct Factor {
    double k;
    double s;
    std::size_t p;
  };
  auto factor = [&](std::uint32_t index) {
    const VariableEntry& e = env.variable_entry(index);
    if (e.vtype == Vtype::InvertedBinary && e.inverse) return Factor{1.0, -1.0, at(*e.inverse)};
    return Factor{0.0, 1.0, at(index)};
  };
  // Every cell starts at zero and is reached once by an ordinary model, so adding sets it.
  auto add_linear = [&](std::size_t p, double c) { out.matrix[p * n + p] += c; };
  auto add_pair = [&](std::size_t p, std::size_t q, double c) {
    if (p != q) {
      out.matrix[p * n + q] += c / 2.0;
      out.matrix[q * n + p] += c / 2.0;
    } else if (entries[p].vtype == Vtype::Spin) {
      out.offset += c;  // s*s is 1
    } else {
      add_linear(p, c);  // x*x is x
    }
  };
  model.objective.for_each_term([&](std::span<const std::uint32_t> vars, double c) {
    if (vars.size() == 1) {
      const Factor f = factor(vars[0]);
      if (f.k != 0.0) out.offset += c * f.k;
      add_linear(f.p, c * f.s);
    } else if (vars.size() == 2) {
      const Factor f = factor(vars[0]);
      const Factor g = factor(vars[1]);
      if (f.k != 0.0 && g.k != 0.0) out.offset += c * f.k * g.k;
      if (f.k != 0.0) add_linear(g.p, c * f.k * g.s);
      if (g.k != 0.0) add_linear(f.p, c * f.s * g.k);
      add_pair(f.p, g.p, c * f.s * g.s);
    }
  });
  return out;
}

}  // namespace vk::qubo
