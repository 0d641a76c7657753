#include "translate/qubo/qubo.h"

#include <algorithm>
#include <limits>
#include <new>
#include <string>
#include <utility>

#include "error/error.h"
#include "error/fault.h"
#include "model/model.h"

namespace vk::qubo {

Error vtype_error() { return err::vtype("model's vtype must be binary or spin"); }

Model model_from_matrix(std::span<const double> matrix, std::size_t n, std::optional<Vtype> vtype,
                        std::optional<double> offset,
                        std::optional<std::vector<std::string>> variable_names,
                        std::optional<std::string> name) {
  Model model = Model::new_with_new_environment(std::move(name), Sense::Min);
  if (variable_names && variable_names->size() != n) {
    throw err::variable_names("number of variable names does not match number of variables: is " +
                              std::to_string(variable_names->size()) + ", expected " +
                              std::to_string(n));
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
  if (model.objective.has_higher_order()) throw err::model_not_quadratic();
  if (!model.constraints.empty()) throw err::model_not_unconstrained();
  if (model.sense == Sense::Max) throw err::model_sense_not_minimize();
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
    throw err::vtype("model's variables must be a single vtype");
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
  if (n != 0 && n > std::numeric_limits<std::size_t>::max() / n) throw std::bad_alloc();
  out.matrix = util::ZeroedArray(n * n);
  out.variable_names.reserve(n);
  // Rows by variable index in a dense table: a lookup per term of millions of terms.
  constexpr std::size_t kAbsent = static_cast<std::size_t>(-1);
  std::vector<std::size_t> position(env.next_idx(), kAbsent);
  auto indices = env.indices();
  auto entries = env.entries();
  for (std::size_t k = 0; k < n; ++k) {
    out.variable_names.push_back(entries[k].name);
    position.at(indices[k]) = k;
  }
  auto at = [&](std::uint32_t index) {
    const std::size_t p = index < position.size() ? position[index] : kAbsent;
    // Every variable of the objective has been looked up above.
    if (p == kAbsent) fault("objective variable missing from its environment");
    return p;
  };
  double* const q = out.matrix.data();
  // Every cell starts at zero and is reached once by an ordinary model, so adding sets it.
  auto add_linear = [&](std::size_t p, double c) { q[p * n + p] += c; };
  if (!uses_inverted) {
    // Each term reaches its own cells: a diagonal one, or a pair of mirrored ones. The
    // linear terms and pairs of one variable come first, in term order, as they share the
    // diagonal and the offset; then the mirrored cells go in row by row through a
    // transposed list, not one column step at a time.
    for (const OneVarTerm& t : model.objective.linear.biases()) {
      if (t.bias != 0.0) add_linear(at(t.idx), t.bias);
    }
    if (!model.objective.quadratic) return out;
    const std::vector<TwoVarTerm>& adj = model.objective.quadratic->adj();
    std::vector<std::size_t> starts(n + 1, 0);
    for (const TwoVarTerm& o : adj) {
      const std::size_t p = at(o.idx);
      for (const OneVarTerm& t : o.neighborhood.terms) {
        if (t.bias == 0.0) continue;
        if (t.idx == o.idx) {
          if (entries[p].vtype == Vtype::Spin) {
            out.offset += t.bias;  // s*s is 1
          } else {
            add_linear(p, t.bias);  // x*x is x
          }
          continue;
        }
        const std::size_t r = at(t.idx);
        q[p * n + r] += t.bias / 2.0;
        ++starts[r + 1];
      }
    }
    for (std::size_t r = 0; r < n; ++r) starts[r + 1] += starts[r];
    struct Cell {
      std::size_t column;
      double value;
    };
    std::vector<Cell> mirrored(starts[n]);
    std::vector<std::size_t> fill(starts.begin(), starts.end() - 1);
    for (const TwoVarTerm& o : adj) {
      const std::size_t p = at(o.idx);
      for (const OneVarTerm& t : o.neighborhood.terms) {
        if (t.bias == 0.0 || t.idx == o.idx) continue;
        mirrored[fill[at(t.idx)]++] = Cell{p, t.bias / 2.0};
      }
    }
    for (std::size_t r = 0; r < n; ++r) {
      double* row = q + r * n;
      for (std::size_t k = starts[r]; k < starts[r + 1]; ++k)
        row[mirrored[k].column] += mirrored[k].value;
    }
    return out;
  }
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
  auto add_pair = [&](std::size_t p, std::size_t r, double c) {
    if (p != r) {
      q[p * n + r] += c / 2.0;
      q[r * n + p] += c / 2.0;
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
