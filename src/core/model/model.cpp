// Models: making and copying them, their objective and constraints, the queries over their
// variables and specs, and the comparison of two models' contents.

#include "model/model.h"

#include <algorithm>
#include <unordered_set>

#include "error/error.h"
#include "error/interrupt.h"

namespace vk {

namespace {

// Indices given already: a bit table when the environment's indices are dense enough for the
// number of mentions, a set for the rest.
class Seen {
 public:
  Seen(std::uint32_t next_idx, std::size_t mentions) {
    if (next_idx <= 4 * mentions + 65536) bits_.assign(next_idx, 0);
  }
  bool insert(std::uint32_t i) {
    if (i < bits_.size()) {
      if (bits_[i] != 0) return false;
      bits_[i] = 1;
      ++filled_;
      return true;
    }
    return far_.insert(i).second;
  }
  // Every index below the environment's next one is given: a later mention can give no new
  // one, since the environment hands out no index at or above it.
  bool full() const noexcept { return !bits_.empty() && filled_ == bits_.size(); }

 private:
  // A byte per index: a test per term of millions of terms costs less than on packed bits.
  std::vector<std::uint8_t> bits_;
  std::size_t filled_ = 0;
  std::unordered_set<std::uint32_t> far_;
};

// Calls f(expression, index) for every distinct index of the objective and the left sides, in
// first-occurrence order. Asks for a stop as it goes (millions of variables take a second):
// on the host's thread only, as every caller is.
template <typename F>
void for_each_model_index(const Model& m, F&& f) {
  JobTick poll;
  std::size_t mentions = 0;
  auto count = [&](const Expression& e) {
    poll.tick();
    mentions += e.linear.size();
    if (e.quadratic) mentions += 2 * e.quadratic->num_entries();
    if (e.higher_order) mentions += 3 * e.higher_order->size();
  };
  count(m.objective);
  for (const ConstraintEntry& c : m.constraints.entries()) count(c.constraint.lhs);
  Seen seen(m.environment->next_idx(), mentions);
  // One table for the whole model: the expression's own variable list would clear a table per
  // left side. Once every index is given, the rest of the walk could give no new one.
  auto walk = [&](const Expression& e) {
    for (const OneVarTerm& t : e.linear.biases()) {
      poll.tick();
      if (seen.insert(t.idx)) f(e, t.idx);
    }
    if (seen.full()) return;
    if (e.quadratic) {
      // An owner counts before its first partner, and not at all without partners.
      for (const TwoVarTerm& o : e.quadratic->adj()) {
        if (o.neighborhood.terms.empty()) continue;
        poll.tick(1 + o.neighborhood.terms.size());
        if (seen.insert(o.idx)) f(e, o.idx);
        for (const OneVarTerm& p : o.neighborhood.terms) {
          if (seen.insert(p.idx)) f(e, p.idx);
        }
        if (seen.full()) return;
      }
    }
    if (e.higher_order) {
      for (const HigherOrderEntry& h : e.higher_order->entries()) {
        poll.tick(h.key.size());
        for (std::uint32_t i : h.key) {
          if (seen.insert(i)) f(e, i);
        }
        if (seen.full()) return;
      }
    }
  };
  walk(m.objective);
  for (const ConstraintEntry& c : m.constraints.entries()) {
    if (seen.full()) return;
    walk(c.constraint.lhs);
  }
}

// Every variable of a is registered in b under its name with the same type and bounds.
bool contained_in(const Environment& a, const Environment& b) {
  JobTick poll;
  for (const VariableEntry& e : a.entries()) {
    poll.tick();
    std::optional<std::uint32_t> i = b.index_of(e.name);
    if (!i) return false;
    const VariableEntry* other = b.find(*i);
    if (other == nullptr || other->vtype != e.vtype || !(other->bounds == e.bounds)) return false;
  }
  return true;
}

}  // namespace

Model::Model(std::string model_name, Expression model_objective,
             ConstraintCollection model_constraints, ArcEnv model_environment, Sense model_sense)
    : name(std::move(model_name)),
      objective(std::move(model_objective)),
      constraints(std::move(model_constraints)),
      environment(std::move(model_environment)),
      sense(model_sense) {}
Model::Model(const Model& other) = default;
Model::Model(Model&& other) noexcept = default;
Model& Model::operator=(const Model& other) = default;
Model& Model::operator=(Model&& other) noexcept = default;
Model::~Model() = default;

Model Model::make(std::optional<std::string> name, Sense sense, ArcEnv environment) {
  Expression objective(environment);
  return Model{name ? std::move(*name) : std::string("unnamed"), std::move(objective),
               ConstraintCollection(), std::move(environment), sense};
}

Model Model::new_with_new_environment(std::optional<std::string> name, Sense sense) {
  return make(std::move(name), sense, ArcEnv());
}

Model Model::deep_clone() const { return clone_into_environment(environment.deep_clone()); }

Model Model::clone_into_environment(const ArcEnv& env) const {
  Expression obj = objective;
  obj.env = env;
  return Model{name, std::move(obj), constraints.clone_into_environment(env), env, sense};
}

void Model::set_objective_expression(Expression expression, std::optional<Sense> new_sense) {
  // Another environment's objective would index variables this model does not have.
  expression.check_same_env(environment);
  if (new_sense) sense = *new_sense;
  objective = std::move(expression);
}

void Model::add_to_objective(const Expression& expression) {
  objective.check_same_env(expression.env);
  objective.add_assign(expression);
}

void Model::set_constraints(ConstraintCollection collection) {
  for (const ConstraintEntry& e : collection.entries())
    e.constraint.lhs.check_same_env(environment);
  constraints = std::move(collection);
}

void Model::add_constraint(Constraint constraint, std::optional<std::string> key) {
  constraint.lhs.check_same_env(environment);
  constraints.add_constraint(std::move(constraint), std::move(key));
}

void Model::substitute(const VarRef& target, const Expression& replacement) {
  // The replacement may be this model's own objective: decide before anything is stored.
  const bool keeps_target = replacement.contains_variable(target.index());
  Expression new_objective = objective.substitute(target, replacement);
  std::vector<Expression> new_lhs;
  new_lhs.reserve(constraints.size());
  for (const ConstraintEntry& e : constraints.entries()) {
    new_lhs.push_back(e.constraint.lhs.substitute(target, replacement));
  }
  objective = std::move(new_objective);
  ConstraintList& entries = constraints.mutable_entries();
  for (std::size_t i = 0; i < entries.size(); ++i)
    entries[i].constraint.lhs = std::move(new_lhs[i]);
  if (!keeps_target) {
    try {
      environment->remove_variable(target.index());
    } catch (const Error&) {
      // Gone already: nothing left to remove.
    }
  }
}

VarRef Model::add_variable(std::string_view var_name, Vtype vtype, const BoundSpec& spec) const {
  return environment.add_variable(var_name, vtype, spec);
}

VarRef Model::get_variable(std::string_view var_name) const {
  return environment.get_variable(var_name);
}

std::vector<VarRef> Model::variables_iter() const {
  std::vector<VarRef> out;
  for_each_model_index(*this, [&](const Expression& e, std::uint32_t i) {
    if (e.env->variable_entry(i).vtype != Vtype::InvertedBinary) out.emplace_back(e.env, i);
  });
  return out;
}

std::vector<std::uint32_t> Model::variable_indices() const {
  std::vector<std::uint32_t> out;
  for_each_model_index(*this, [&](const Expression& e, std::uint32_t i) {
    if (e.env->variable_entry(i).vtype != Vtype::InvertedBinary) out.push_back(i);
  });
  return out;
}

std::vector<VarRef> Model::variables_iter_in(const ArcEnv& env) const {
  std::vector<VarRef> out;
  for_each_model_index(*this, [&](const Expression&, std::uint32_t i) {
    if (env->variable_entry(i).vtype != Vtype::InvertedBinary) out.emplace_back(env, i);
  });
  return out;
}

std::vector<Vtype> Model::vtypes_iter() const {
  std::vector<Vtype> out;
  for_each_model_index(*this, [&](const Expression& e, std::uint32_t i) {
    Vtype t = e.env->variable_entry(i).vtype;
    if (t != Vtype::InvertedBinary) out.push_back(t);
  });
  return out;
}

std::vector<Vtype> Model::unique_vtypes() const {
  std::vector<Vtype> out;
  VtypeSet given;
  for_each_model_index(*this, [&](const Expression& e, std::uint32_t i) {
    const Vtype t = e.env->variable_entry(i).vtype;
    if (t != Vtype::InvertedBinary && !given.contains(t)) {
      given.insert(t);
      out.push_back(t);
    }
  });
  return out;
}

std::uint64_t Model::num_variables() const {
  std::uint64_t n = 0;
  for_each_model_index(*this, [&](const Expression& e, std::uint32_t i) {
    if (e.env->variable_entry(i).vtype != Vtype::InvertedBinary) ++n;
  });
  return n;
}

Specs Model::get_specs() const {
  Specs s;
  s.sense = sense;
  VtypeSet types;
  std::uint64_t count = 0;
  for_each_model_index(*this, [&](const Expression& e, std::uint32_t i) {
    Vtype t = e.env->variable_entry(i).vtype;
    types.insert(t);
    if (t != Vtype::InvertedBinary) ++count;
  });
  s.vtypes = types;
  CtypeSet kinds;
  std::uint64_t lhs_degree = 0;
  for (const ConstraintEntry& e : constraints.entries()) {
    switch (e.constraint.comparator) {
      case Comparator::Eq:
        kinds.insert(Ctype::Equality);
        break;
      case Comparator::Le:
        kinds.insert(Ctype::LessEqual);
        break;
      case Comparator::Ge:
        kinds.insert(Ctype::GreaterEqual);
        break;
    }
    lhs_degree = std::max(lhs_degree, e.constraint.lhs.degree());
  }
  s.constraints = kinds;
  s.max_degree = objective.degree();
  s.max_constraint_degree = lhs_degree;
  s.max_num_variables = count;
  return s;
}

bool Model::satisfies(const Specs& required) const { return get_specs().satisfies(required); }

bool Model::equal_contents(const Model& a, const Model& b) {
  const bool names = a.name == b.name;
  const bool envs = contained_in(a.environment.get(), b.environment.get());
  const bool objectives = Expression::equal_by_names(a.objective, b.objective);
  const bool collections = ConstraintCollection::equal_contents(a.constraints, b.constraints);
  return names && envs && objectives && collections && a.sense == b.sense;
}

}  // namespace vk
