#include "codec/convert.h"

#include <cstring>
#include <memory>
#include <thread>
#include <type_traits>

#include "codec/direct_writer.h"
#include "codec/hashing.h"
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

// The sources of the direct writer over the core's stores.
struct StoreTerms {
  const Expression& e;
  double offset() const noexcept { return e.offset; }
  template <class F>
  void each_linear(F&& f) const {
    // Long lists wait on memory: the lines 2 KB ahead are asked for.
    const std::vector<OneVarTerm>& terms = e.linear.biases();
    const std::size_t n = terms.size();
    for (std::size_t k = 0; k < n; ++k) {
      if (k % 4 == 0) __builtin_prefetch(terms.data() + k + 128);
      f(terms[k].idx, terms[k].bias);
    }
  }
  std::size_t num_linear() const { return e.linear.size(); }
  bool has_quadratic() const noexcept { return e.quadratic.has_value(); }
  std::size_t num_owners() const { return e.quadratic->adj().size(); }
  std::size_t partners_of(std::size_t k) const {
    return e.quadratic->adj()[k].neighborhood.terms.size();
  }
  template <class F>
  void each_owner(F&& f) const {
    each_owner_in(0, num_owners(), f);
  }
  template <class F>
  void each_owner_in(std::size_t begin, std::size_t end, F&& f) const {
    // Each neighbourhood is an allocation of its own: the ones a few owners ahead are asked
    // for from memory while this one is read.
    // The list's bounds in locals and each neighbourhood as a span, which the byte writes
    // cannot alias, so that they are not read again after every byte.
    const TwoVarTerm* const adj = e.quadratic->adj().data();
    const std::size_t n = end;
    constexpr std::size_t kAhead = 32;
    for (std::size_t k = begin; k < n; ++k) {
      // The owner list too, so that the neighbourhood pointers below are at hand.
      if (k % 2 == 0) __builtin_prefetch(adj + k + 128);
      if (k + kAhead < n) {
        const PartnerList& ahead = adj[k + kAhead].neighborhood.terms;
        __builtin_prefetch(ahead.data());
        __builtin_prefetch(ahead.data() + (ahead.empty() ? 0 : ahead.size() - 1));
      }
      f(adj[k].idx, std::span<const OneVarTerm>(adj[k].neighborhood.terms));
    }
  }
  // A store keeps each owner's partners strictly ascending.
  static constexpr bool kSortedPartners = true;
  static std::uint32_t pidx(const OneVarTerm& q) noexcept { return q.idx; }
  static double pbias(const OneVarTerm& q) noexcept { return q.bias; }
  bool has_higher() const noexcept { return e.higher_order.has_value(); }
  std::size_t num_higher() const noexcept { return e.higher_order->size(); }
  template <class F>
  void each_higher(F&& f) const {
    for (const HigherOrderEntry& h : e.higher_order->entries()) {
      f(std::span<const std::uint32_t>(h.key), h.bias);
    }
  }
};

struct StoreVariables {
  static constexpr bool kDistinctIndices = true;
#if defined(__GLIBCXX__) && _GLIBCXX_USE_CXX11_ABI
  // Names are libstdc++ strings, whose buffers hold at least 16 bytes (not so its old
  // copy-on-write strings, whose short buffers are their length and one byte more). Other
  // libraries lay out their strings, and mark their unused bytes for sanitizers, their own way.
  static constexpr bool kNamesPadded = true;
#endif
  std::span<const std::uint32_t> indices;
  std::span<const VariableEntry> entries;
  std::size_t size() const noexcept { return entries.size(); }
  std::uint32_t index(std::size_t k) const noexcept { return indices[k]; }
  std::string_view name(std::size_t k) const noexcept { return entries[k].name; }
  Vtype vtype(std::size_t k) const noexcept { return entries[k].vtype; }
  Bounds bounds(std::size_t k) const noexcept { return entries[k].bounds; }
  void prefetch(std::size_t k) const noexcept {
    // An entry spans two lines; the type sits at its end.
    if (k < entries.size()) {
      __builtin_prefetch(&entries[k]);
      __builtin_prefetch(&entries[k].vtype);
    }
  }
};

struct StoreConstraints {
  const std::vector<ConstraintEntry>& entries;
  std::size_t size() const noexcept { return entries.size(); }
  StoreTerms lhs(std::size_t k) const noexcept { return {entries[k].constraint.lhs}; }
  double rhs(std::size_t k) const noexcept { return entries[k].constraint.rhs; }
  Comparator comparator(std::size_t k) const noexcept { return entries[k].constraint.comparator; }
  std::string_view name(std::size_t k) const noexcept { return entries[k].constraint.name; }
  std::string_view key(std::size_t k) const noexcept { return entries[k].key; }
};

struct StoreModel {
  const Model& m;
  StoreTerms objective() const noexcept { return {m.objective}; }
  StoreConstraints constraints() const { return {m.constraints.entries()}; }
  StoreVariables environment() const noexcept {
    return {m.environment->indices(), m.environment->entries()};
  }
  std::string_view name() const noexcept { return m.name; }
  Sense sense() const noexcept { return m.sense; }
};

// A model's terms must name variables of its own environment; anything else is a broken
// invariant, reported as the content road always did.
struct ModelVtypes {
  const Environment& env;
  Vtype operator()(std::uint32_t index) const {
    const VariableEntry* entry = env.find(index);
    if (entry == nullptr) fault("variable " + std::to_string(index) + " not in environment");
    return entry->vtype;
  }
  // A bit test, where the type itself is not needed.
  bool holds(std::uint32_t index) const noexcept { return env.contains(index); }
  // Distinct indices below the next one, as many as it: every index below it is held.
  bool holds_all_below(std::size_t top) const noexcept {
    return env.size() == env.next_idx() && top <= env.size();
  }
};

// Runs the environment's half and the objective's half of a big model's encoding at once.
// The halves read disjoint parts of the model (the environment is only read by both) and
// write disjoint parts of the output; the caller holds the interpreter lock throughout.
// Where three cores or more are there, the objective's owners are taken in two halves at once
// too (`split`).
struct Halves {
  bool on;
  bool split = false;
  bool apart() const noexcept { return on; }
  Halves inner() const noexcept { return {split}; }
  template <class A, class B>
  void operator()(A&& a, B&& b) const {
    util::run_both(on, a, b);
  }
};

Halves halves_of(const Model& model) {
  // A thread pays off once each half takes a millisecond or so. Reading the sizes folds the
  // objective's buffered changes here, before another thread reads it.
  constexpr std::size_t kFrom = std::size_t{1} << 16;
  const Expression& e = model.objective;
  const std::size_t terms = e.linear.size() + (e.quadratic ? e.quadratic->adj().size() : 0);
  const bool on = model.environment->size() >= kFrom && terms >= kFrom && util::thread_limit() >= 2;
  return {on, on && util::thread_limit() >= 3};
}

}  // namespace

void encode_into(const Model& model, EncodeOptions options,
                 const std::function<char*(std::size_t)>& allocate) {
  const StoreModel source{model};
  const ModelVtypes vtype_of{model.environment.get()};
  direct::Marks marks;
  const Halves halves = halves_of(model);
  const direct::ModelPlan plan =
      direct::plan_model<direct::Form::Message>(source, vtype_of, marks, false, halves);
  if (options.compress) {
    const std::string payload = direct::written(plan, [&](char*& out) {
      direct::write_model<direct::Form::Message>(out, source, vtype_of, plan, marks, halves);
    });
    const std::string bytes = encode_envelopes(payload, 0, true, options.level);
    char* out = allocate(bytes.size());
    if (!bytes.empty()) std::memcpy(out, bytes.data(), bytes.size());
    return;
  }
  const std::size_t total = plain_envelopes_size(plan.size, 0);
  char* const start = allocate(total);
  char* out = write_plain_envelope_heads(start, plan.size, 0);
  direct::write_model<direct::Form::Message>(out, source, vtype_of, plan, marks, halves);
  if (out != start + total) wire::fail_length();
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

double double_at(std::string_view packed, std::size_t k) noexcept {
  double v;
  std::memcpy(&v, packed.data() + 8 * k, 8);
  return v;
}

// The expression message as our writer gives it (each list once and packed, pairs in store
// order, every index held, no higher-order terms) goes straight from its bytes into store
// layout, which is what the general road would build from it; anything else gets nothing
// here and takes the general road, which also words every error.
// `registry` tells by contains(index) which indices are held.
template <class Held>
std::optional<StoreReady> read_for_stores(std::string_view bytes, Held& registry) {
  using wire::WireType;
  wire::FieldOnce active, linear, owners, partners, values, lens;
  StoreReady r;
  std::uint32_t quad_size = 0;
  try {
    wire::Reader reader(bytes, 0);
    while (reader.remaining() > 0) {
      const auto [tag, type] = reader.key();
      const bool delimited = type == WireType::LengthDelimited;
      bool taken = true;
      switch (tag) {
        case 1:
          (void)reader.read_uint32(type);
          break;
        case 2:
          // Flags of one byte each, as writers give them.
          taken =
              delimited && active.take(reader.delimited()) && wire::all_below_0x80(active.bytes);
          break;
        case 3:
          r.offset = reader.read_double(type);
          break;
        case 4:
          taken = delimited && linear.take(reader.delimited()) && linear.bytes.size() % 8 == 0;
          break;
        case 5:
          quad_size = reader.read_uint32(type);
          break;
        case 6:
          taken = delimited && owners.take(reader.delimited());
          break;
        case 7:
          taken = delimited && partners.take(reader.delimited());
          break;
        case 8:
          taken = delimited && values.take(reader.delimited()) && values.bytes.size() % 8 == 0;
          break;
        case 9:
          taken = delimited && lens.take(reader.delimited());
          break;
        case 10:
          taken = reader.read_uint32(type) == 0;
          break;
        case 11:
        case 12:
        case 13:
          taken = false;
          break;
        default:
          reader.skip(tag, type);
          break;
      }
      if (!taken) return std::nullopt;
    }

    const std::size_t n = std::min(active.bytes.size(), linear.bytes.size() / 8);
    auto term = [&](std::size_t i) {
      return active.bytes[i] != 0 && double_at(linear.bytes, i) != 0.0;
    };
    std::size_t count = 0;
    for (std::size_t i = 0; i < n; ++i) count += term(i) ? 1 : 0;
    r.linear.reserve(count);
    for (std::size_t i = 0; i < n; ++i) {
      if (!term(i)) continue;
      const auto index = static_cast<std::uint32_t>(i);
      if (!registry.contains(index)) return std::nullopt;
      r.linear.push_back({index, double_at(linear.bytes, i)});
    }
    if (quad_size == 0) {
      // The lists would still be read and checked there.
      if (owners.seen || partners.seen || values.seen || lens.seen) return std::nullopt;
      return r;
    }
    // Every element of the lists is read here, so a bad varint anywhere in them, or lists
    // that disagree in length, leave the message to the general road.
    wire::Reader owner_list(owners.bytes, 0), len_list(lens.bytes, 0),
        partner_list(partners.bytes, 0);
    const std::size_t listed = values.bytes.size() / 8;
    std::vector<TwoVarTerm> adj;
    adj.reserve(wire::packed_varint_count(owners.bytes));
    // Every partner list is a slice of one block: one allocation for the store, not one per
    // owner. Zero biases are left out, so the block may keep some room unused.
    PartnerLayout layout(listed);
    std::size_t p = 0;
    while (owner_list.remaining() != 0) {
      if (len_list.remaining() == 0) return std::nullopt;
      const auto owner = static_cast<std::uint32_t>(owner_list.varint());
      const auto len = static_cast<std::uint32_t>(len_list.varint());
      if (len > listed - p) return std::nullopt;
      bool opened = false;
      const bool owner_held = registry.contains(owner);
      for (std::size_t k = p; k < p + len; ++k) {
        if (partner_list.remaining() == 0) return std::nullopt;
        const auto partner = static_cast<std::uint32_t>(partner_list.varint());
        const double bias = double_at(values.bytes, k);
        if (bias == 0.0) continue;
        if (!owner_held || !registry.contains(partner) || partner < owner) {
          return std::nullopt;
        }
        if (!opened) {
          if (!adj.empty() && owner <= adj.back().idx) return std::nullopt;
          opened = true;
        } else if (partner <= layout.back().idx) {
          return std::nullopt;
        }
        layout.push_back({partner, bias});
      }
      if (opened) adj.push_back(TwoVarTerm{owner, Neighborhood{layout.close()}});
      p += len;
    }
    if (len_list.remaining() != 0 || partner_list.remaining() != 0 || p != listed) {
      return std::nullopt;
    }
    r.quadratic = std::move(adj);
  } catch (const wire::DecodeFailure&) {
    return std::nullopt;
  }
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
  // The steps of the content road, in its order and with its errors, without copying the
  // message or passing the terms through content structs where that can be helped.
  const PayloadView opened = open_envelopes_view(input);
  const SerModelView m = SerModelView::parse(opened.payload());
  const Sense sense = parse_sense(m.sense);
  // The message as our writer gives it goes straight into a registry; any other takes the
  // content road, which also words every error.
  // A big model's objective is read beside its registry, taking every index as held; the
  // read stands if the registry turns out to hold every index up to the largest it met, and
  // is made again against the registry otherwise. Its failures count for nothing here.
  constexpr std::size_t kApartFrom = std::size_t{1} << 20;
  const bool apart = opened.payload().size() >= kApartFrom;
  std::optional<Environment> registry;
  std::optional<StoreReady> guess;
  // The early read turned the objective down: a read against the registry, which takes fewer
  // indices, would too.
  bool declined = false;
  AnyIndex mentioned;
  if (apart) {
    util::run_both(
        true, [&] { registry = read_registry(m.environment); },
        [&] {
          try {
            guess = read_for_stores(m.objective, mentioned);
            declined = !guess.has_value();
          } catch (...) {
            guess.reset();
          }
        });
  } else {
    registry = read_registry(m.environment);
  }
  EnvContent environment;
  const bool direct = registry.has_value();
  if (!direct) {
    // Repeated names are found by the registry's own name index; only then does the
    // reader's check run, to word the error as it always did.
    try {
      environment = decode_environment(m.environment, 0, false);
    } catch (const Error&) {
      environment = decode_environment(m.environment, 0);
      throw;
    }
    registry.emplace(registered(environment));
    if (registry->num_names() != registry->size()) {
      (void)decode_environment(m.environment, 0);
      fault("repeated variable name left unreported");
    }
  }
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
    ready = read_for_stores(m.objective, held);
  }
  ExprContent objective_content;
  if (!ready) objective_content = decode_expression(m.objective, 0, has_index);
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
  const StoreModel source{model};
  const ModelVtypes vtype_of{model.environment.get()};
  direct::Marks marks;
  const direct::ModelPlan plan =
      direct::plan_model<direct::Form::Image>(source, vtype_of, marks, true, halves_of(model));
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
    direct::write_model<direct::Form::Image>(out, source, vtype_of, plan, marks);
    if (out != message + 8 + plan.size) wire::fail_length();
    return util::siphash13(0, 0, message, 8 + plan.size);
  }
  // Hashed as it is written.
  direct::HashOut out(0, 0, 8 + plan.size);
  out.append(length, 8);
  direct::write_model<direct::Form::Image>(out, source, vtype_of, plan, marks);
  if (out.size() != 8 + plan.size) wire::fail_length();
  return out.finish();
}

}  // namespace vk::codec
