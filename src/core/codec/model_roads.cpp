#include "codec/model_roads.h"

#include <cstring>
#include <exception>
#include <optional>
#include <vector>

#include "codec/convert.h"
#include "codec/direct/job.h"
#include "codec/direct/store_roads.h"
#include "codec/out_of_memory.h"
#include "error/fault.h"
#include "error/interrupt.h"
#include "util/siphash.h"
#include "util/workers.h"

namespace vk::codec {

// ---- the encode road ----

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
// The work of every road counts for one job: Ctrl-C ends it on every thread.
template <direct::Target target, class Use>
void by_road(const Model& model, bool for_hash, Use&& use) {
  JobInterrupt stop;
  const JobScope scope(stop);
  const StoreModel source{model};
  const ModelVtypes vtype_of{model.environment.get()};
  direct::Marks marks;
  const Road road = road_of(model);
  if (road.halves) {
    const direct::HalvesPlan plan =
        direct::plan_model_in_halves<target>(source, vtype_of, marks, for_hash, road.split);
    use(plan, [&](auto& out) {
      direct::write_model_in_halves<target>(out, source, vtype_of, plan, marks);
    });
  } else {
    const direct::ModelPlan plan = direct::plan_model<target>(source, vtype_of, marks, for_hash);
    use(plan, [&](auto& out) { direct::write_model<target>(out, source, vtype_of, plan, marks); });
  }
}

}  // namespace

void encode_into(const Model& model, EncodeOptions options,
                 const std::function<char*(std::size_t)>& allocate) {
  by_road<direct::Target::Message>(model, false, [&](const auto& plan, auto&& write) {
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

std::uint64_t model_hash(const Model& model) {
  std::uint64_t hash = 0;
  by_road<direct::Target::Image>(model, true, [&](const auto& plan, auto&& write) {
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

// ---- the decode road ----
//
// The steps of the content road (decode_model_object, then to_model), in its order and with
// its faults, without copying the message or passing the terms through content structs where
// that can be helped. Each message is read once into views; the environment's and the
// objective's go straight into a registry and store layout where they are as our writer gives
// them, and into content otherwise, which words every fault.

namespace {

// The road of a model's decoding, chosen from the payload's size before anything is read.
struct DecodeRoad {
  // The objective read and built beside the registry, on a thread of its own, taking every
  // index as held: the build stands if the registry turns out to hold every index up to the
  // largest it met, and is made again from the same views against the registry otherwise.
  bool apart;
};

DecodeRoad decode_road_of(std::string_view payload) {
  constexpr std::size_t kApartFrom = std::size_t{1} << 20;
  return {payload.size() >= kApartFrom};
}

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
    JobTick work;
    for (std::size_t i = 0; i < n; ++i) {
      work.tick(1);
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
  JobTick work;
  for (std::size_t i = 0; i < n; ++i) {
    const auto owner = static_cast<std::uint32_t>(owners.next());
    const auto len = static_cast<std::uint32_t>(lens.next());
    // Lists a length overruns are expression_content's to report.
    if (len > listed - p) return std::nullopt;
    work.tick(1 + std::size_t{len});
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

// The environment message read: straight into a registry, or else into content, which words
// its faults, and a registry from that.
struct EnvironmentRead {
  std::optional<EnvView> view;
  std::optional<Environment> registry;
  // The content road's build, when the message was not as our writer gives it; its links and
  // next index wait until the objective and constraints have been checked, as on that road.
  std::optional<EnvBuild> built;

  // Straight into a registry where it can; into content otherwise.
  void read(std::string_view bytes) {
    view.emplace(EnvView::read(bytes, 0));
    registry = read_registry(*view);
  }
  // The registry of the content road, built from the content; a repeated name is found by the
  // registry's own name index and worded from the same build.
  void hold() {
    if (registry) return;
    built.emplace(environment_build(*view));
    registry.emplace(take_registry(built->content));
    if (registry->num_names() != registry->size()) built->fail_repeated_name(*registry);
  }
  void finish() {
    if (!built) return;
    check_links(*registry, built->content);
    registry->set_next_idx(built->content.next_idx);
  }
};

// The objective message read: into views, and on the road apart also into store layout taking
// every index as held. A fault in reading it waits for the environment's faults.
struct ObjectiveRead {
  std::optional<ExprView> view;
  std::exception_ptr fault;
  std::optional<StoreReady> guess;
  // The early build turned the objective down: a build against the registry, which holds
  // fewer indices, would too.
  bool declined = false;
  AnyIndex mentioned;

  void read(std::string_view bytes, bool apart) {
    try {
      view.emplace(ExprView::read(bytes, 0));
    } catch (...) {
      fault = std::current_exception();
      return;
    }
    if (!apart) return;
    try {
      guess = read_for_stores(*view, mentioned);
      declined = !guess.has_value();
    } catch (const Interrupted&) {
      throw;
    } catch (...) {
      guess.reset();
    }
  }
  // The objective in store layout where it is as our writer gives it, against the registry;
  // nothing otherwise (the content road then builds and words it).
  std::optional<StoreReady> ready(const Environment& held, bool registry_read_straight) {
    // A registry read straight from the message holds its indices ascending with the next
    // index one above the largest: as many as the next index means all of them.
    if (guess && registry_read_straight && held.next_idx() == held.size() &&
        mentioned.largest < held.size()) {
      return std::move(guess);
    }
    guess.reset();
    if (declined) return std::nullopt;
    return read_for_stores(*view, held);
  }
};

}  // namespace

Model model_from_bytes(std::string_view input) {
  JobInterrupt stop;
  const JobScope scope(stop);
  const PayloadView opened = open_envelopes_view(input);
  const SerModelView m = SerModelView::read(opened.payload());
  const Sense sense = parse_sense(m.sense);
  const DecodeRoad road = decode_road_of(opened.payload());
  EnvironmentRead environment;
  ObjectiveRead objective;
  util::run_both(
      road.apart, [&] { environment.read(m.environment); },
      [&] { objective.read(m.objective, road.apart); });
  const bool straight = environment.registry.has_value();
  environment.hold();
  if (objective.fault) std::rethrow_exception(objective.fault);
  // The registry holds exactly the decoded indices.
  const Environment& held = *environment.registry;
  const HasIndex has_index = [&held](std::uint32_t i) { return held.contains(i); };
  std::optional<StoreReady> ready = objective.ready(held, straight);
  ExprContent objective_content;
  if (!ready) objective_content = expression_content(*objective.view, has_index);
  const std::vector<ConstraintContent> constraints = decode_constraints(m.constraints, has_index);
  environment.finish();
  ArcEnv env = ArcEnv::from_environment(std::move(*environment.registry));
  Model model = Model::make(std::string(m.name), sense, env);
  model.objective =
      ready ? to_expression(std::move(*ready), env) : to_expression(objective_content, env);
  model.constraints = to_collection(constraints, env);
  return model;
}

}  // namespace vk::codec
