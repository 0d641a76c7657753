#pragma once

// The writers of the constraint collection and of the model, in turn: the environment's plan,
// then the objective's, which then knows whether any variable is InvertedBinary, then the
// constraints'. The model's fields are written in tag order. The road in halves
// (direct/halves.h) builds on these pieces.
//
// A constraint source C offers size(), lhs(k) (a term source), rhs(k), comparator(k),
// name(k) and key(k) (the key it is filed under). A model source M offers objective() (a term
// source), constraints() (a constraint source), environment() (a variable source), name()
// and sense().

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "codec/direct/environment.h"
#include "codec/direct/expression.h"
#include "codec/direct/expression_plan.h"
#include "codec/direct/job.h"
#include "codec/direct/marks.h"
#include "codec/direct/out.h"
#include "codec/tags.h"
#include "model/types.h"

namespace vk::codec::direct {

struct CollectionPlan {
  std::vector<std::size_t> lhs;  // expression sizes
  std::size_t names = 0, keys = 0;
  bool keyed = false;
  std::size_t size = 0;
};

/// The wire code of a comparator: Le 0, Eq 1, Ge 2.
inline std::uint32_t comparator_wire_code(Comparator comparator) noexcept {
  switch (comparator) {
    case Comparator::Le:
      return 0;
    case Comparator::Eq:
      return 1;
    case Comparator::Ge:
      return 2;
  }
  return 1;
}

template <Target target, class C, class VtypeOfT>
CollectionPlan plan_collection(const C& c, const VtypeOfT& vtype_of, Marks& marks) {
  constexpr bool image = target == Target::Image;
  CollectionPlan p;
  const std::size_t n = c.size();
  p.lhs.reserve(n);
  std::size_t size = 0;
  JobTick work;
  for (std::size_t k = 0; k < n; ++k) {
    const std::size_t lhs = plan_expression<target>(c.lhs(k), vtype_of, marks).size;
    marks.clear();
    p.lhs.push_back(lhs);
    work.tick(1 + lhs / 8);
    size += delimited_size(tag::collection::kLhsides, lhs);
    const std::string_view key = c.key(k);
    // The image holds the key, which contents compare; the message the name, and the keys
    // too when some differ.
    p.names += delimited_size(tag::collection::kNames, image ? key.size() : c.name(k).size());
    p.keys += delimited_size(tag::collection::kKeys, key.size());
    p.keyed = p.keyed || key != c.name(k);
  }
  if (image) p.keyed = false;
  size += packed_size(tag::collection::kRhsides, 8 * n) +
          packed_size(tag::collection::kComparators, n) + p.names + (p.keyed ? p.keys : 0);
  p.size = size;
  return p;
}

template <Target target, class Out, class C, class VtypeOfT>
void write_collection(Out& out, const C& c, const VtypeOfT& vtype_of, const CollectionPlan& p,
                      Marks& marks) {
  constexpr bool image = target == Target::Image;
  const std::size_t n = c.size();
  // A hash takes the pair fields of a big left-hand side from its plan.
  PairFields kept;
  JobTick work;
  for (std::size_t k = 0; k < n; ++k) {
    work.tick(1 + p.lhs[k] / 8);
    out_head(out, tag::collection::kLhsides, p.lhs[k]);
    const auto lhs = c.lhs(k);
    PairFields* const pairs = !kBuffer<Out> && PairFields::worth(lhs) ? &kept : nullptr;
    const ExprPlan plan = plan_expression<target>(lhs, vtype_of, marks, pairs);
    write_expression<target>(out, lhs, plan, marks, pairs);
    marks.clear();
  }
  if (n == 0) return;
  out_head(out, tag::collection::kRhsides, 8 * n);
  for (std::size_t k = 0; k < n; ++k) out_double(out, c.rhs(k));
  out_head(out, tag::collection::kComparators, n);
  for (std::size_t k = 0; k < n; ++k) {
    reserve(out, 1);
    *cursor(out)++ = static_cast<char>(comparator_wire_code(c.comparator(k)));
  }
  for (std::size_t k = 0; k < n; ++k)
    out_bytes(out, tag::collection::kNames, image ? c.key(k) : c.name(k));
  if (p.keyed) {
    for (std::size_t k = 0; k < n; ++k) out_bytes(out, tag::collection::kKeys, c.key(k));
  }
}

struct ModelPlan {
  ExprPlan objective_plan;
  Marks objective_marks;       // what the objective's plan marked, for its write
  PairFields objective_pairs;  // its pair fields, for a HashOut
  bool pairs_kept = false;
  std::size_t objective = 0;
  CollectionPlan constraints;
  EnvPlan environment;
  std::size_t size = 0;
  bool any_inverted() const noexcept { return environment.count[4] != 0; }
};

inline std::string_view model_sense_text(Sense sense) noexcept {
  return sense == Sense::Min ? "Minimize" : "Maximize";
}

/// Plans the objective with the lookup given; for a HashOut (`for_hash`) its pair fields
/// are kept, the values too.
template <Target target, class M, class VtypeOfT>
void plan_objective(const M& m, const VtypeOfT& vtype_of, ModelPlan& p, bool for_hash) {
  const auto objective = m.objective();
  p.pairs_kept = for_hash && PairFields::worth(objective);
  p.objective_pairs.with_values = p.pairs_kept;
  p.objective_pairs.with_linear = p.pairs_kept;
  p.objective_plan = plan_expression<target>(objective, vtype_of, p.objective_marks,
                                             p.pairs_kept ? &p.objective_pairs : nullptr);
}

/// The constraints' plan and the model's size, once the objective and the environment are
/// planned.
template <Target target, class M, class VtypeOfT>
void plan_constraints_and_size(const M& m, const VtypeOfT& vtype_of, Marks& marks, ModelPlan& p) {
  p.objective = p.objective_plan.size;
  p.constraints = plan_collection<target>(m.constraints(),
                                          Listing<VtypeOfT>{vtype_of, p.any_inverted()}, marks);
  p.size = packed_size(tag::model::kObjective, p.objective) +
           packed_size(tag::model::kConstraints, p.constraints.size) +
           packed_size(tag::model::kEnvironment, p.environment.size) +
           packed_size(tag::model::kName, m.name().size()) +
           packed_size(tag::model::kSense, model_sense_text(m.sense()).size());
}

/// `for_hash`: the plan is for a HashOut, which takes the objective's pair fields kept.
template <Target target, class M, class VtypeOfT>
ModelPlan plan_model(const M& m, const VtypeOfT& vtype_of, Marks& marks, bool for_hash = false) {
  ModelPlan p;
  p.environment = plan_environment<target>(m.environment());
  plan_objective<target>(m, Listing<VtypeOfT>{vtype_of, p.any_inverted()}, p, for_hash);
  plan_constraints_and_size<target>(m, vtype_of, marks, p);
  return p;
}

template <Target target, class Out, class M, class VtypeOfT>
void write_constraints_field(Out& out, const M& m, const VtypeOfT& vtype_of, const ModelPlan& p,
                             Marks& marks) {
  if (p.constraints.size == 0) return;
  out_head(out, tag::model::kConstraints, p.constraints.size);
  write_collection<target>(out, m.constraints(), Listing<VtypeOfT>{vtype_of, p.any_inverted()},
                           p.constraints, marks);
}

template <Target target, class Out, class M>
void write_environment_field(Out& out, const M& m, const ModelPlan& p) {
  if (p.environment.size == 0) return;
  out_head(out, tag::model::kEnvironment, p.environment.size);
  write_environment<target>(out, m.environment(), p.environment);
}

template <class Out, class M>
void write_name_and_sense(Out& out, const M& m) {
  if (!m.name().empty()) out_bytes(out, tag::model::kName, m.name());
  out_bytes(out, tag::model::kSense, model_sense_text(m.sense()));
}

template <Target target, class Out, class M, class VtypeOfT>
void write_model(Out& out, const M& m, const VtypeOfT& vtype_of, const ModelPlan& p, Marks& marks) {
  if (p.objective != 0) {
    out_head(out, tag::model::kObjective, p.objective);
    write_expression<target>(out, m.objective(), p.objective_plan, p.objective_marks,
                             p.pairs_kept ? &p.objective_pairs : nullptr, true);
  }
  write_constraints_field<target>(out, m, vtype_of, p, marks);
  write_environment_field<target>(out, m, p);
  write_name_and_sense(out, m);
}

}  // namespace vk::codec::direct
