/*
 * Converts core objects to content and back; the encode and decode entries at the end join these
 * conversions to the codec's object functions. Rebuilding a model starts with its environment,
 * since the objective and every constraint's left-hand side are created on it. The outward
 * direction copies the stores as they are, while the way back throws on unordered linear terms and
 * dangling links.
 */
#include "codec/convert.h"

#include <type_traits>

#include "codec/direct/job.h"
#include "error/error.h"
#include "error/interrupt.h"

namespace vk::codec {

ExprContent to_content(const Expression& e) {
  ExprContent c;
  c.offset = e.offset;
  const auto& linear = e.linear.biases();
  c.linear.reserve(linear.size());
  for (const auto& t : linear) c.linear.emplace_back(t.idx, t.bias);
  if (e.quadratic) {
    // An engaged but empty list stays distinct from an absent one, and `to_expression` recreates
    // the store on the same test.
    c.quadratic.emplace();
    const std::vector<TwoVarTerm>& adj = e.quadratic->adj();
    c.quadratic->reserve(adj.size());
    for (const auto& owner : adj) {
      ExprContent::Neighborhood n{owner.idx, {}};
      n.partners.reserve(owner.neighborhood.terms.size());
      for (const auto& p : owner.neighborhood.terms) n.partners.emplace_back(p.idx, p.bias);
      c.quadratic->push_back(std::move(n));
    }
  }
  if (e.higher_order) {
    c.higher_order.emplace();
    c.higher_order->reserve(e.higher_order->size());
    for (const auto& entry : e.higher_order->entries()) {
      c.higher_order->push_back({entry.key, entry.bias});
    }
  }
  return c;
}

// Indices are not looked up in the environment here; the decode entries hand `index_check` to the
// decoder for that.
Expression to_expression(const ExprContent& c, ArcEnv environment) {
  Expression e(std::move(environment));
  e.offset = c.offset;
  std::vector<OneVarTerm> linear;
  linear.reserve(c.linear.size());
  for (const auto& [i, b] : c.linear) {
    // The store relies on strictly ascending indices.
    if (!linear.empty() && i <= linear.back().idx) {
      // Equal indices are refused as well, not merged: 2, 5, 5 throws at the second 5.
      throw err::decoding("linear terms out of order at index " + std::to_string(i));
    }
    linear.push_back({i, b});
  }
  e.linear.assign_sorted(std::move(linear));
  if (c.quadratic) {
    // Through the store's own changes, so that any order of owners and partners in the
    // input still gives sorted neighbourhoods in O(n log n) (ascending input is appended).
    Quadratic q;
    q.adj_mut().reserve(c.quadratic->size());
    JobTick work;
    for (const auto& n : *c.quadratic) {
      // One unit for the owner itself, so owners with empty partner lists still count as work.
      work.tick(1 + n.partners.size());
      // Added before its partners so that an owner with none is kept; the inner loop alone would
      // drop it.
      q.add_owner(n.owner);
      for (const auto& [j, b] : n.partners) q.set_entry(n.owner, j, b);
    }
    e.quadratic = std::move(q);
  }
  if (c.higher_order) {
    HigherOrder h = HigherOrder::with_capacity(c.higher_order->size());
    for (const auto& t : *c.higher_order) h.entry(t.key) = t.bias;
    e.higher_order = std::move(h);
  }
  return e;
}

EnvContent to_content(const Environment& environment) {
  EnvContent c;
  auto indices = environment.indices();
  auto entries = environment.entries();
  c.variables.reserve(entries.size());
  // The two lists run in parallel: position k in both belongs to the same variable.
  for (std::size_t k = 0; k < entries.size(); ++k) {
    const VariableEntry& v = entries[k];
    c.variables.push_back({indices[k], v.name, v.vtype, v.bounds, v.inverse});
  }
  c.next_idx = environment.next_idx();
  return c;
}

namespace {

// The registry of the variables; from a content the caller gives up, the names move.
template <class Content>
Environment registered(Content&& content) {
  // The reference has to be stripped first, because `is_const` is false for any reference type and
  // a const content would then count as one to take from.
  constexpr bool take = !std::is_const_v<std::remove_reference_t<Content>>;
  Environment env;
  env.reserve(content.variables.size());
  for (auto& v : content.variables) {
    std::string name;
    if constexpr (take) {
      name = std::move(v.name);
    } else {
      name = v.name;
    }
    env.insert_entry(v.index, VariableEntry{v.bounds, std::move(name), v.inverse, v.vtype});
    // The name is read back from the stored entry because the local string has just been moved
    // from; the lookup finds the entry inserted on the line above.
    env.insert_name(env.find(v.index)->name, v.index);
  }
  return env;
}

}  // namespace

// Afterwards the names in the content must not be relied on, but indices and links are untouched,
// so `check_links` can still run on the same content.
Environment take_registry(EnvContent& content) { return registered(content); }

// Needs the complete registry, since links may point forward: if variable 0 is linked to 1, index
// 1 is not yet registered when 0 is inserted.
void check_links(const Environment& env, const EnvContent& content) {
  // A link must name a registered variable, or inversion would hand out a dangling index.
  for (const auto& v : content.variables) {
    if (v.inverse && !env.find(*v.inverse)) {
      throw err::decoding("variable " + std::to_string(v.index) + " is linked to unknown index " +
                          std::to_string(*v.inverse));
    }
  }
}

Environment to_environment(const EnvContent& content) {
  Environment env = registered(content);
  check_links(env, content);
  // Taken from the content rather than derived from the largest index, so a gap at the end
  // survives: variables 0 and 1 with a next index of 5 continue at 5.
  env.set_next_idx(content.next_idx);
  return env;
}

std::vector<ConstraintContent> to_content(const ConstraintCollection& collection) {
  std::vector<ConstraintContent> out;
  out.reserve(collection.size());
  for (const auto& entry : collection.entries()) {
    const Constraint& c = entry.constraint;
    // The key is left empty when it equals the name, which is how `to_collection` tells an
    // ordinary entry from a replaced one.
    out.push_back({to_content(c.lhs), c.comparator, c.rhs, c.name,
                   entry.key != c.name ? entry.key : std::string()});
  }
  return out;
}

ConstraintCollection to_collection(const std::vector<ConstraintContent>& content,
                                   const ArcEnv& environment) {
  ConstraintCollection out;
  out.reserve(content.size());
  JobTick work;
  for (const auto& c : content) {
    work.tick(1 + c.lhs.linear.size() + (c.lhs.quadratic ? c.lhs.quadratic->size() : 0));
    Constraint constraint =
        Constraint::make(to_expression(c.lhs, environment), c.comparator, c.rhs, c.name);
    // For key "c1" and name "cap" the entry is filed under "c1" and then gets "cap" back as its
    // name. That step takes the last entry, so it must directly follow this call.
    out.add_constraint(std::move(constraint), c.key_or_name());
    // Filed under a key not its name, as replacing an entry leaves it.
    if (!c.key.empty()) out.mutable_entries().back().constraint.name = c.name;
  }
  return out;
}

ModelContent to_content(const Model& model) {
  ModelContent c;
  c.name = model.name;
  c.sense = model.sense;
  c.environment = to_content(model.environment.get());
  c.objective = to_content(model.objective);
  c.constraints = to_content(model.constraints);
  return c;
}

Model to_model(const ModelContent& content) {
  // One shared handle serves the model, its objective and all constraints; converting the
  // environment again for each would give them different environments.
  ArcEnv env = ArcEnv::from_environment(to_environment(content.environment));
  Model m = Model::make(content.name, content.sense, env);
  m.objective = to_expression(content.objective, env);
  m.constraints = to_collection(content.constraints, env);
  return m;
}

// The returned function holds a reference to the handle, not a copy, so it must not outlive the
// caller's `ArcEnv`.
VtypeOf vtype_lookup(const ArcEnv& environment) {
  return [&environment](std::uint32_t index) {
    const VariableEntry* entry = environment->find(index);
    if (entry == nullptr) throw err::variable_not_existing(std::to_string(index));
    return entry->vtype;
  };
}

// Bound to the handle's lifetime like `vtype_lookup`, but answers false for a missing index
// instead of throwing, which leaves the response to the decoder.
HasIndex index_check(const ArcEnv& environment) {
  return [&environment](std::uint32_t index) { return environment->find(index) != nullptr; };
}

std::string encode(const Expression& expression, EncodeOptions options) {
  return encode_expression_object(to_content(expression), vtype_lookup(expression.env), options);
}

// Needs no type lookup, as the content carries each variable's type.
std::string encode(const Environment& environment, EncodeOptions options) {
  return encode_environment_object(to_content(environment), options);
}

std::string encode(const ConstraintCollection& collection, const ArcEnv& environment,
                   EncodeOptions options) {
  return encode_constraints_object(to_content(collection), vtype_lookup(environment), options);
}

Expression expression_from_bytes(std::string_view input, const ArcEnv& environment) {
  return to_expression(decode_expression_object(input, index_check(environment)), environment);
}

// Takes no index check because the result is an environment of its own; links are checked against
// its own variables in `to_environment`.
ArcEnv environment_from_bytes(std::string_view input) {
  return ArcEnv::from_environment(to_environment(decode_environment_object(input)));
}

ConstraintCollection collection_from_bytes(std::string_view input, const ArcEnv& environment) {
  return to_collection(decode_constraints_object(input, index_check(environment)), environment);
}

}  // namespace vk::codec
