#include "translate/qubo/qubo.h"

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
  const std::vector<Vtype> types = model.unique_vtypes();
  if (types.size() > 1) {
    throw Error(ErrorKind::Vtype, "model's variables must be a single vtype");
  }
  Vtype vtype = Vtype::Binary;
  if (types.size() == 1) {
    vtype = types[0];
    if (vtype != Vtype::Binary && vtype != Vtype::Spin) throw vtype_error();
  }

  const Environment& env = model.environment.get();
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
    // The type check above has looked up every variable of the objective.
    if (it == position.end()) fault("objective variable missing from its environment");
    return it->second;
  };
  model.objective.for_each_term([&](std::span<const std::uint32_t> vars, double c) {
    if (vars.size() == 1) {
      const std::size_t p = at(vars[0]);
      out.matrix[p * n + p] = c;
    } else if (vars.size() == 2) {
      const std::size_t p = at(vars[0]);
      const std::size_t q = at(vars[1]);
      if (p == q) {
        // A square term: x*x is x for a binary variable, 1 for a spin, so it adds to the
        // diagonal or to the offset rather than overwriting the linear coefficient.
        if (env.variable_entry(vars[0]).vtype == Vtype::Spin) {
          out.offset += c;
        } else {
          out.matrix[p * n + p] += c;
        }
        return;
      }
      out.matrix[p * n + q] = c / 2.0;
      out.matrix[q * n + p] = c / 2.0;
    }
  });
  return out;
}

}  // namespace vk::qubo
