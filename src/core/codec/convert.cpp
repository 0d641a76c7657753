#include "codec/convert.h"

#include <cstring>
#include <exception>
#include <memory>
#include <type_traits>

#include "codec/direct/halves.h"
#include "codec/direct/model.h"
#include "codec/direct/out.h"
#include "codec/direct/store.h"
#include "codec/hashing.h"
#include "codec/out_of_memory.h"
#include "codec/tags.h"
#include "error/error.h"
#include "error/fault.h"
#include "util/siphash.h"
#include "util/workers.h"

namespace vk::codec {

ExprContent to_content(const Expression& e) {
  ExprContent c;
  c.offset = e.offset;
  const auto& linear = e.linear.biases();
  c.linear.reserve(linear.size());
  for (const auto& t : linear) c.linear.emplace_back(t.idx, t.bias);
  if (e.quadratic) {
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

Expression to_expression(const ExprContent& c, ArcEnv environment) {
  Expression e(std::move(environment));
  e.offset = c.offset;
  std::vector<OneVarTerm> linear;
  linear.reserve(c.linear.size());
  for (const auto& [i, b] : c.linear) {
    // The store relies on strictly ascending indices.
    if (!linear.empty() && i <= linear.back().idx) {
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
    for (const auto& n : *c.quadratic) {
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
    env.insert_name(env.find(v.index)->name, v.index);
  }
  return env;
}

void check_links(const Environment& env, const EnvContent& content) {
  // A link must name a registered variable, or inversion would hand out a dangling index.
  for (const auto& v : content.variables) {
    if (v.inverse && !env.find(*v.inverse)) {
      throw err::decoding("variable " + std::to_string(v.index) + " is linked to unknown index " +
                          std::to_string(*v.inverse));
    }
  }
}

}  // namespace

Environment to_environment(const EnvContent& content) {
  Environment env = registered(content);
  check_links(env, content);
  env.set_next_idx(content.next_idx);
  return env;
}

std::vector<ConstraintContent> to_content(const ConstraintCollection& collection) {
  std::vector<ConstraintContent> out;
  out.reserve(collection.size());
  for (const auto& entry : collection.entries()) {
    const Constraint& c = entry.constraint;
    out.push_back({to_content(c.lhs), c.comparator, c.rhs, c.name,
                   entry.key != c.name ? entry.key : std::string()});
  }
  return out;
}

ConstraintCollection to_collection(const std::vector<ConstraintContent>& content,
                                   const ArcEnv& environment) {
  ConstraintCollection out;
  out.reserve(content.size());
  for (const auto& c : content) {
    Constraint constraint =
        Constraint::make(to_expression(c.lhs, environment), c.comparator, c.rhs, c.name);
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
  ArcEnv env = ArcEnv::from_environment(to_environment(content.environment));
  Model m = Model::make(content.name, content.sense, env);
  m.objective = to_expression(content.objective, env);
  m.constraints = to_collection(content.constraints, env);
  return m;
}

VtypeOf vtype_lookup(const ArcEnv& environment) {
  return [&environment](std::uint32_t index) {
    const VariableEntry* entry = environment->find(index);
    if (entry == nullptr) throw err::variable_not_existing(std::to_string(index));
    return entry->vtype;
  };
}

HasIndex index_check(const ArcEnv& environment) {
  return [&environment](std::uint32_t index) { return environment->find(index) != nullptr; };
}

std::string encode(const Expression& expression, EncodeOptions options) {
  return encode_expression_object(to_content(expression), vtype_lookup(expression.env), options);
}

std::string encode(const Environment& environment, EncodeOptions options) {
  return encode_environment_object(to_content(environment), options);
}

std::string encode(const ConstraintCollection& collection, const ArcEnv& environment,
                   EncodeOptions options) {
  return encode_constraints_object(to_content(collection), vtype_lookup(environment), options);
}

namespace {

using direct::ModelVtypes;
using direct::StoreModel;

// Whether a third core is there for the halves of the objective's owners.
bool owner_halves_pay() { return util::thread_limit() >= 3; }

// The road of a model's encoding and hash, chosen before anything is planned.
struct Road {
  bool halves;  // the environment beside the rest, at once
  bool split;   // and the objective's owners in two halves at once too
};

// In halves only where a thread pays off, no variable is InvertedBinary (so that the
// objective's plan need not wait for the environment's to count its variables) and the
// environment holds every index below the next one. The halves read disjoint parts of the
// model (the environment is only read by both) and write disjoint parts of the output; the
// caller holds the interpreter lock throughout.
Road road_of(const Model& model) {
  // A thread pays off once each half takes a millisecond or so. Reading the sizes folds the
  // objective's buffered changes here, before another thread reads it.
  constexpr std::size_t kFrom = std::size_t{1} << 16;
  const Expression& e = model.objective;
  const Environment& env = model.environment.get();
  const std::size_t terms = e.linear.size() + (e.quadratic ? e.quadratic->adj().size() : 0);
  const bool halves = env.size() >= kFrom && terms >= kFrom && env.num_inverted() == 0 &&
                      env.size() == env.next_idx() && util::thread_limit() >= 2;
  return {halves, halves && owner_halves_pay()};
}

// Plans the model by its road and hands the plan and its write to `use`.
template <direct::Form form, class Use>
void by_road(const Model& model, bool for_hash, Use&& use) {
  const StoreModel source{model};
  const ModelVtypes vtype_of{model.environment.get()};
  direct::Marks marks;
  const Road road = road_of(model);
  if (road.halves) {
    const direct::HalvesPlan plan =
        direct::plan_model_in_halves<form>(source, vtype_of, marks, for_hash, road.split);
    use(plan, [&](auto& out) {
      direct::write_model_in_halves<form>(out, source, vtype_of, plan, marks);
    });
  } else {
    const direct::ModelPlan plan = direct::plan_model<form>(source, vtype_of, marks, for_hash);
    use(plan, [&](auto& out) { direct::write_model<form>(out, source, vtype_of, plan, marks); });
  }
}

}  // namespace

void encode_into(const Model& model, EncodeOptions options,
                 const std::function<char*(std::size_t)>& allocate) {
  by_road<direct::Form::Message>(model, false, [&](const auto& plan, auto&& write) {
    const std::size_t total = plain_envelopes_size(plan.size, 0);
    try {
      if (options.compress) {
        const std::string payload = direct::written(plan, write);
        const std::string bytes = encode_envelopes(payload, 0, true, options.level);
        char* out = allocate(bytes.size());
        if (!bytes.empty()) std::memcpy(out, bytes.data(), bytes.size());
        return;
      }
      char* const start = allocate(total);
      char* out = write_plain_envelope_heads(start, plan.size, 0);
      write(out);
      if (out != start + total) wire::fail_length();
    } catch (const std::bad_alloc&) {
      fail_model_memory(model, total);
    }
  });
}

std::string encode(const Model& model, EncodeOptions options) {
  std::string out;
  encode_into(model, options, [&out](std::size_t n) {
    out.resize(n);
    return out.data();
  });
  return out;
}

Expression expression_from_bytes(std::string_view input, const ArcEnv& environment) {
  return to_expression(decode_expression_object(input, index_check(environment)), environment);
}

ArcEnv environment_from_bytes(std::string_view input) {
  return ArcEnv::from_environment(to_environment(decode_environment_object(input)));
}

ConstraintCollection collection_from_bytes(std::string_view input, const ArcEnv& environment) {
  return to_collection(decode_constraints_object(input, index_check(environment)), environment);
}

namespace {

// The terms of an expression message laid out as the stores keep them.
struct StoreReady {
  double offset = 0.0;
  std::vector<OneVarTerm> linear;
  std::optional<std::vector<TwoVarTerm>> quadratic;
};

// The objective as our writer gives it (version 0, pairs in store order, every index held, no
// higher-order terms) goes from its views straight into store layout, which is what
// expression_content builds from the same views; anything else gets nothing here and
// expression_content builds it, wording every fault. `registry` tells by contains(index)
// which indices are held.
template <class Held>
std::optional<StoreReady> read_for_stores(const ExprView& m, Held& registry) {
  if (m.version != 0 || m.ho_size != 0) return std::nullopt;
  StoreReady r;
  r.offset = m.offset;
  bool ok = true;
  {
    const std::size_t n = std::min(m.active.count(), m.linear.count());
    wire::RunCursor active(m.active);
    wire::DoubleCursor biases(m.linear);
    r.linear.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
      const bool on = active.next() != 0;
      const double bias = biases.next();
      if (!on || bias == 0.0) continue;
      const auto index = static_cast<std::uint32_t>(i);
      ok = ok && registry.contains(index);
      r.linear.push_back({index, bias});
    }
  }
  if (!ok) return std::nullopt;
  if (m.quad_size == 0) return r;

  const std::size_t n = std::min(m.owners.count(), m.lens.count());
  const std::size_t listed = std::min(m.partners.count(), m.values.count());
  wire::RunCursor owners(m.owners), lens(m.lens), partners(m.partners);
  wire::DoubleCursor biases(m.values);
  std::vector<TwoVarTerm> adj;
  adj.reserve(n);
  // Every partner list is a slice of one block: one allocation for the store, not one per
  // owner. Zero biases are left out, so the block may keep some room unused.
  PartnerLayout layout(listed);
  std::size_t p = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const auto owner = static_cast<std::uint32_t>(owners.next());
    const auto len = static_cast<std::uint32_t>(lens.next());
    // Lists a length overruns are expression_content's to report.
    if (len > listed - p) return std::nullopt;
    bool opened = false;
    const bool owner_held = registry.contains(owner);
    for (std::size_t k = 0; k < len; ++k) {
      const auto partner = static_cast<std::uint32_t>(partners.next());
      const double bias = biases.next();
      if (bias == 0.0) continue;
      // Held, and in store order: partners ascending from their owner, owners ascending.
      ok = owner_held && registry.contains(partner) && partner >= owner &&
           (opened ? partner > layout.back().idx : adj.empty() || owner > adj.back().idx);
      if (!ok) return std::nullopt;
      opened = true;
      layout.push_back({partner, bias});
    }
    if (opened) adj.push_back(TwoVarTerm{owner, Neighborhood{layout.close()}});
    p += len;
  }
  r.quadratic = std::move(adj);
  return r;
}

// Takes every index as held and keeps the largest, for a read of the objective beside the
// registry's: its result stands where the registry holds every index up to that one.
struct AnyIndex {
  std::uint32_t largest = 0;
  bool contains(std::uint32_t index) noexcept {
    largest = std::max(largest, index);
    return true;
  }
};

Expression to_expression(StoreReady r, ArcEnv environment) {
  Expression e(std::move(environment));
  e.offset = r.offset;
  e.linear.assign_sorted(std::move(r.linear));
  if (r.quadratic) {
    Quadratic q;
    q.adj_mut() = std::move(*r.quadratic);
    e.quadratic = std::move(q);
  }
  return e;
}

}  // namespace

Model model_from_bytes(std::string_view input) {
  // The steps of the content road, in its order and with its faults, without copying the
  // message or passing the terms through content structs where that can be helped. Each
  // message is read once into views; the environment's and the objective's go straight into a
  // registry and store layout where they are as our writer gives them, and into content
  // otherwise, which words every fault.
  const PayloadView opened = open_envelopes_view(input);
  const SerModelView m = SerModelView::parse(opened.payload());
  const Sense sense = parse_sense(m.sense);
  // A big model's objective is read and built beside its registry, taking every index as held;
  // the build stands if the registry turns out to hold every index up to the largest it met,
  // and is made again from the same views against the registry otherwise. A fault in reading
  // the objective waits for the environment's faults.
  constexpr std::size_t kApartFrom = std::size_t{1} << 20;
  const bool apart = opened.payload().size() >= kApartFrom;
  std::optional<EnvView> environment_view;
  std::optional<Environment> registry;
  std::optional<ExprView> objective;
  std::exception_ptr objective_fault;
  std::optional<StoreReady> guess;
  // The early build turned the objective down: a build against the registry, which holds
  // fewer indices, would too.
  bool declined = false;
  AnyIndex mentioned;
  util::run_both(
      apart,
      [&] {
        environment_view.emplace(EnvView::read(m.environment, 0));
        registry = read_registry(*environment_view);
      },
      [&] {
        try {
          objective.emplace(ExprView::read(m.objective, 0));
        } catch (...) {
          objective_fault = std::current_exception();
          return;
        }
        if (!apart) return;
        try {
          guess = read_for_stores(*objective, mentioned);
          declined = !guess.has_value();
        } catch (...) {
          guess.reset();
        }
      });
  EnvContent environment;
  const bool direct = registry.has_value();
  if (!direct) {
    // Repeated names are found by the registry's own name index; only then is the content
    // built again from the views, to word the fault as it always was.
    environment = environment_content(*environment_view, false);
    registry.emplace(registered(environment));
    if (registry->num_names() != registry->size()) {
      (void)environment_content(*environment_view);
      fault("repeated variable name left unreported");
    }
  }
  if (objective_fault) std::rethrow_exception(objective_fault);
  // The registry holds exactly the decoded indices.
  const Environment& held = *registry;
  const HasIndex has_index = [&held](std::uint32_t i) { return held.contains(i); };
  // A registry read straight from the message holds its indices ascending with the next
  // index one above the largest: as many as the next index means all of them.
  std::optional<StoreReady> ready;
  if (guess && direct && held.next_idx() == held.size() && mentioned.largest < held.size()) {
    ready = std::move(guess);
  } else if (!declined) {
    guess.reset();
    ready = read_for_stores(*objective, held);
  }
  ExprContent objective_content;
  if (!ready) objective_content = expression_content(*objective, has_index);
  const std::vector<ConstraintContent> constraints = decode_constraints(m.constraints, has_index);
  if (!direct) {
    check_links(*registry, environment);
    registry->set_next_idx(environment.next_idx);
  }
  ArcEnv env = ArcEnv::from_environment(std::move(*registry));
  Model model = Model::make(std::string(m.name), sense, env);
  model.objective =
      ready ? to_expression(std::move(*ready), env) : to_expression(objective_content, env);
  model.constraints = to_collection(constraints, env);
  return model;
}

std::uint64_t model_hash(const Model& model) {
  std::uint64_t hash = 0;
  by_road<direct::Form::Image>(model, true, [&](const auto& plan, auto&& write) {
    // The hashed message: the image's length in 8 little-endian bytes, then the image.
    char length[8];
    for (int i = 0; i < 8; ++i) {
      length[i] = static_cast<char>(std::uint64_t{plan.size} >> (8 * i));
    }
    constexpr std::size_t kSmall = 2048;
    if (plan.size <= kSmall) {
      // Laid out whole, which costs less than pieces for a model this small.
      char message[8 + kSmall];
      std::memcpy(message, length, 8);
      char* out = message + 8;
      write(out);
      if (out != message + 8 + plan.size) wire::fail_length();
      hash = util::siphash13(0, 0, message, 8 + plan.size);
      return;
    }
    // Hashed as it is written.
    direct::HashOut out(0, 0, 8 + plan.size);
    out.append(length, 8);
    write(out);
    if (out.size() != 8 + plan.size) wire::fail_length();
    hash = out.finish();
  });
  return hash;
}

}  // namespace vk::codec
