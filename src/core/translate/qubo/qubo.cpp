#include "translate/qubo/qubo.h"

#include <algorithm>
#include <limits>
#include <new>
#include <string>
#include <utility>

#include "error/error.h"
#include "error/fault.h"
#include "error/interrupt.h"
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

namespace {

// The one type of the matrix's variables, and whether the objective holds an inverted
// variable, which stands for 1 - its binary partner and so counts as Binary. Throws the form
// errors in their order.
struct MatrixForm {
  Vtype vtype = Vtype::Binary;
  bool uses_inverted = false;
};

// Whether an entry of the objective, a zero one too, holds an inverted variable that has a
// partner; never when the environment has no inverted variable.
bool mentions_inverted(const Expression& objective, const Environment& env) {
  if (env.num_inverted() == 0) return false;
  auto inverted = [&env](std::uint32_t index) {
    const VariableEntry& e = env.variable_entry(index);
    return e.vtype == Vtype::InvertedBinary && e.inverse;
  };
  JobTick poll;
  for (const OneVarTerm& t : objective.linear.biases()) {
    poll.tick();
    if (inverted(t.idx)) return true;
  }
  if (objective.quadratic) {
    for (const TwoVarTerm& o : objective.quadratic->adj()) {
      poll.tick(1 + o.neighborhood.terms.size());
      for (const OneVarTerm& p : o.neighborhood.terms) {
        if (inverted(o.idx) || inverted(p.idx)) return true;
      }
    }
  }
  if (objective.higher_order) {
    for (const HigherOrderEntry& h : objective.higher_order->entries()) {
      poll.tick(h.key.size());
      for (std::uint32_t i : h.key) {
        if (inverted(i)) return true;
      }
    }
  }
  return false;
}

MatrixForm matrix_form(const Model& model) {
  if (model.objective.has_higher_order()) throw err::model_not_quadratic();
  if (!model.constraints.empty()) throw err::model_not_unconstrained();
  if (model.sense == Sense::Max) throw err::model_sense_not_minimize();
  const Environment& env = model.environment.get();
  std::vector<Vtype> types = model.unique_vtypes();
  MatrixForm form;
  form.uses_inverted = mentions_inverted(model.objective, env);
  if (form.uses_inverted && std::find(types.begin(), types.end(), Vtype::Binary) == types.end()) {
    types.push_back(Vtype::Binary);
  }
  if (types.size() > 1) {
    throw err::vtype("model's variables must be a single vtype");
  }
  if (types.size() == 1) {
    form.vtype = types[0];
    if (form.vtype != Vtype::Binary && form.vtype != Vtype::Spin) throw vtype_error();
  }
  return form;
}

// The cells of the matrix and the row of each variable index, in a dense table: a lookup per
// term of millions of terms.
class Cells {
 public:
  Cells(const Environment& env, QuboValue& out)
      : n_(out.size), q_(out.matrix.data()), entries_(env.entries()) {
    position_.assign(env.next_idx(), kAbsent);
    const auto indices = env.indices();
    for (std::size_t k = 0; k < n_; ++k) position_.at(indices[k]) = k;
  }

  std::size_t at(std::uint32_t index) const {
    const std::size_t p = index < position_.size() ? position_[index] : kAbsent;
    // Every variable of the objective is one of the environment's.
    if (p == kAbsent) fault("objective variable missing from its environment");
    return p;
  }
  double& cell(std::size_t row, std::size_t column) { return q_[row * n_ + column]; }
  // Every cell starts at zero and is reached once by an ordinary model, so adding sets it.
  void add_linear(std::size_t p, double c) { q_[p * n_ + p] += c; }
  bool is_spin(std::size_t p) const { return entries_[p].vtype == Vtype::Spin; }
  std::size_t size() const { return n_; }

 private:
  static constexpr std::size_t kAbsent = static_cast<std::size_t>(-1);
  std::size_t n_;
  double* q_;
  std::span<const VariableEntry> entries_;
  std::vector<std::size_t> position_;
};

// Each term reaches its own cells: a diagonal one, or a pair of mirrored ones. The linear
// terms and pairs of one variable come first, in term order, as they share the diagonal and
// the offset; then the mirrored cells go in row by row through a transposed list, not one
// column step at a time.
void fill_plain(const Expression& objective, Cells& cells, double& offset) {
  JobTick poll;
  for (const OneVarTerm& t : objective.linear.biases()) {
    poll.tick();
    if (t.bias != 0.0) cells.add_linear(cells.at(t.idx), t.bias);
  }
  if (!objective.quadratic) return;
  const std::size_t n = cells.size();
  const std::vector<TwoVarTerm>& adj = objective.quadratic->adj();
  std::vector<std::size_t> starts(n + 1, 0);
  for (const TwoVarTerm& o : adj) {
    poll.tick(1 + o.neighborhood.terms.size());
    const std::size_t p = cells.at(o.idx);
    for (const OneVarTerm& t : o.neighborhood.terms) {
      if (t.bias == 0.0) continue;
      if (t.idx == o.idx) {
        if (cells.is_spin(p)) {
          offset += t.bias;  // s*s is 1
        } else {
          cells.add_linear(p, t.bias);  // x*x is x
        }
        continue;
      }
      const std::size_t r = cells.at(t.idx);
      cells.cell(p, r) += t.bias / 2.0;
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
    poll.tick(1 + o.neighborhood.terms.size());
    const std::size_t p = cells.at(o.idx);
    for (const OneVarTerm& t : o.neighborhood.terms) {
      if (t.bias == 0.0 || t.idx == o.idx) continue;
      mirrored[fill[cells.at(t.idx)]++] = Cell{p, t.bias / 2.0};
    }
  }
  for (std::size_t r = 0; r < n; ++r) {
    poll.tick(1 + starts[r + 1] - starts[r]);
    double* row = &cells.cell(r, 0);
    for (std::size_t k = starts[r]; k < starts[r + 1]; ++k)
      row[mirrored[k].column] += mirrored[k].value;
  }
}

// An objective with inverted variables, term by term: a factor of a term is k + s*y, a
// variable 0 + 1*y, an inverted one 1 - 1*partner.
void fill_with_inverted(const Expression& objective, const Environment& env, Cells& cells,
                        double& offset) {
  struct Factor {
    double k;
    double s;
    std::size_t p;
  };
  auto factor = [&](std::uint32_t index) {
    const VariableEntry& e = env.variable_entry(index);
    if (e.vtype == Vtype::InvertedBinary && e.inverse) {
      return Factor{1.0, -1.0, cells.at(*e.inverse)};
    }
    return Factor{0.0, 1.0, cells.at(index)};
  };
  auto add_pair = [&](std::size_t p, std::size_t r, double c) {
    if (p != r) {
      cells.cell(p, r) += c / 2.0;
      cells.cell(r, p) += c / 2.0;
    } else if (cells.is_spin(p)) {
      offset += c;  // s*s is 1
    } else {
      cells.add_linear(p, c);  // x*x is x
    }
  };
  JobTick poll;
  objective.for_each_term([&](std::span<const std::uint32_t> vars, double c) {
    poll.tick();
    if (vars.size() == 1) {
      const Factor f = factor(vars[0]);
      if (f.k != 0.0) offset += c * f.k;
      cells.add_linear(f.p, c * f.s);
    } else if (vars.size() == 2) {
      const Factor f = factor(vars[0]);
      const Factor g = factor(vars[1]);
      if (f.k != 0.0 && g.k != 0.0) offset += c * f.k * g.k;
      if (f.k != 0.0) cells.add_linear(g.p, c * f.k * g.s);
      if (g.k != 0.0) cells.add_linear(f.p, c * f.s * g.k);
      add_pair(f.p, g.p, c * f.s * g.s);
    }
  });
}

}  // namespace

QuboValue model_to_matrix(const Model& model) {
  const MatrixForm form = matrix_form(model);
  const Environment& env = model.environment.get();
  QuboValue out;
  out.name = model.name;
  out.vtype = form.vtype;
  out.offset = model.objective.offset;
  const std::size_t n = env.size();
  out.size = n;
  if (n != 0 && n > std::numeric_limits<std::size_t>::max() / n) throw std::bad_alloc();
  out.matrix = util::ZeroedArray(n * n);
  out.variable_names.reserve(n);
  for (const VariableEntry& e : env.entries()) out.variable_names.push_back(e.name);
  Cells cells(env, out);
  if (form.uses_inverted) {
    fill_with_inverted(model.objective, env, cells, out.offset);
  } else {
    fill_plain(model.objective, cells, out.offset);
  }
  return out;
}

}  // namespace vk::qubo
