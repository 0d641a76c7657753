#pragma once

// The road in halves, on top of the writers in turn: for a big model without InvertedBinary
// variables whose indices are dense, chosen before any plan. The environment is planned and
// written on a thread of its own beside the objective and constraints, and, where a third core
// is there, the objective's owners and the environment's variables in two halves at once. The
// road in turn (direct/model.h) is the reference it is tested against.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "codec/direct/environment.h"
#include "codec/direct/expression.h"
#include "codec/direct/expression_plan.h"
#include "codec/direct/job.h"
#include "codec/direct/marks.h"
#include "codec/direct/model.h"
#include "codec/direct/out.h"
#include "codec/tags.h"
#include "error/fault.h"
#include "util/workers.h"

namespace vk::codec::direct {

/// A term source whose owners can be taken in ranges offers partners_of(k) (the size of the
/// k-th owner's neighbourhood), each_owner_in(begin, end, f) and num_linear().
template <class T>
concept OwnerRanges = requires(const T& t) {
  t.partners_of(std::size_t{0});
  t.num_linear();
};

// Whether a source keeps partners ascending, which a slice of it passes on.
template <class T>
struct SortedBase {};
template <class T>
requires requires { T::kSortedPartners; }
struct SortedBase<T> {
  static constexpr bool kSortedPartners = T::kSortedPartners;
};

/// The owners [begin, end) of a source; the first slice also has its linear and higher-order
/// terms.
template <OwnerRanges T>
struct OwnerSlice : SortedBase<T> {
  const T& t;
  std::size_t begin, end;
  bool first;
  double offset() const { return t.offset(); }
  template <class F>
  void each_linear(F&& f) const {
    if (first) t.each_linear(f);
  }
  bool has_quadratic() const { return t.has_quadratic(); }
  std::size_t num_owners() const noexcept { return end - begin; }
  template <class F>
  void each_owner(F&& f) const {
    t.each_owner_in(begin, end, f);
  }
  template <class P>
  static std::uint32_t pidx(const P& q) {
    return T::pidx(q);
  }
  template <class P>
  static double pbias(const P& q) {
    return T::pbias(q);
  }
  bool has_higher() const { return first && t.has_higher(); }
  std::size_t num_higher() const { return t.num_higher(); }
  template <class F>
  void each_higher(F&& f) const {
    t.each_higher(f);
  }
};

/// Where a big expression's owners are cut in two so that the halves, the first with the
/// linear and higher-order terms, take about as long: from a sample of the neighbourhoods.
template <OwnerRanges T>
std::size_t owner_split(const T& t) {
  const std::size_t n = t.num_owners();
  const std::size_t step = std::max<std::size_t>(n / 4096, 1);
  // An owner costs about as much as one partner more.
  std::size_t sampled = 0;
  for (std::size_t k = 0; k < n; k += step) sampled += 1 + t.partners_of(k);
  const double scale = static_cast<double>(step);
  const double half =
      (static_cast<double>(t.num_linear()) + scale * static_cast<double>(sampled)) / 2;
  double before = static_cast<double>(t.num_linear());
  for (std::size_t k = 0; k < n; k += step) {
    if (before >= half) return k;
    before += scale * static_cast<double>(1 + t.partners_of(k));
  }
  return n;
}

/// A plan in two halves of the owners, for a write of the halves at once.
struct OwnerSplit {
  std::size_t mid = 0;  // the second half's first owner
  ExprPlan first;       // the sizes of the first half
  Marks marks;          // what the second half marked, merged into the whole's after its plan
  PairFields pairs;     // the second half's pair fields, if kept
};

/// Plans an expression whose every index counts (`vtype_of.all_listed()`) as two halves of
/// its owners at once. Where some index is missing, the plan in one pass, which asks index by
/// index, reports the first one met.
template <Target target, OwnerRanges T, class VtypeOfT>
void plan_in_halves(const T& t, const VtypeOfT& vtype_of, Marks& marks, PairFields* kept,
                    OwnerSplit& split, ExprPlan& p) {
  constexpr bool image = target == Target::Image;
  PairFields* const kept_b = kept != nullptr ? &split.pairs : nullptr;
  if (kept != nullptr) {
    kept->clear();
    kept_b->clear();
  }
  split.mid = owner_split(t);
  const std::size_t n = t.num_owners();
  auto pass = [&](const OwnerSlice<T>& slice, Marks& to, PairFields* keep) {
    return plan_terms<target, true>(slice, vtype_of, to, keep);
  };
  ExprPlan a, b;
  util::run_both(
      true,
      [&] {
        a = pass(OwnerSlice<T>{{}, t, 0, split.mid, true}, marks, kept);
      },
      [&] {
        b = pass(OwnerSlice<T>{{}, t, split.mid, n, false}, split.marks, kept_b);
      });
  marks.merge(split.marks);
  split.marks.clear();
  p = a;
  p.active_len = marks.top();
  p.owners += b.owners;
  p.owner_bytes += b.owner_bytes;
  p.partners += b.partners;
  p.partner_bytes += b.partner_bytes;
  p.len_bytes += b.len_bytes;
  p.zero_partners = a.zero_partners || b.zero_partners;
  p.quad_size = image ? (p.owners != 0 ? static_cast<std::uint32_t>(p.active_len) : 0)
                      : static_cast<std::uint32_t>(n);
  if (!vtype_of.marked_exist(marks.data(), marks.top(), p.num_variables)) {
    marks.clear();
    (void)plan_expression<target>(t, vtype_of, marks, kept);
    fault("a missing index went unreported by the plan in one pass");
  }
  size_plan<target>(t, p);
  split.first = a;
}

/// Writes an expression planned in halves: into a buffer, the halves' pair fields at once;
/// into a HashOut hashing on a thread of its own, the first half's values on a helper, into
/// memory the output keeps, while the fields before them are hashed, so that the hash does
/// not wait on them (the values are the longest field and the only one read from the store
/// again). The marks and the kept fields stay as they are until the output is done with.
template <Target target, class Out, OwnerRanges T>
void write_expression_in_halves(Out& out, const T& t, const ExprPlan& p, const Marks& marks,
                                const PairFields* pairs, const OwnerSplit& split) {
  if (p.owners == 0) return write_expression<target>(out, t, p, marks, pairs, true);
  const PartnerFilter<target, T> keep(p);
  const std::size_t n = t.num_owners();
  if constexpr (kBuffer<Out>) {
    // The second half's contents start where the first half's sizes end.
    const PairPlaces f = open_pairs(out, p, t.offset());
    const ExprPlan& a = split.first;
    char* const owners_b = f.owners + a.owner_bytes;
    char* const indices_b = f.indices + a.partner_bytes;
    char* const values_b = f.values + 8 * a.partners;
    char* const lens_b = f.lens + a.len_bytes;
    util::run_both(
        true,
        [&] {
          char *o = f.owners, *i = f.indices, *v = f.values, *l = f.lens;
          write_head_before_pairs<target>(out, t, p, marks, true);
          t.each_owner_in(0, split.mid, fill_pairs<T>(keep, o, i, v, l));
          expect_ends(o, i, v, l, owners_b, indices_b, values_b, lens_b);
        },
        [&] {
          char *o = owners_b, *i = indices_b, *v = values_b, *l = lens_b;
          t.each_owner_in(split.mid, n, fill_pairs<T>(keep, o, i, v, l));
          expect_ends(o, i, v, l, f.owners_end, f.indices_end, f.values_end, f.lens_end);
        });
    out = f.lens_end;
  } else {
    const PairFields* const later = pairs != nullptr ? &split.pairs : nullptr;
    auto before_values = [&] {
      write_head<target>(out, t, p, marks, true);
      hash_owners_and_indices(out, t, p, keep, pairs, later, true);
    };
    char* const first = out.piped() ? out.keep(8 * split.first.partners) : nullptr;
    if (first == nullptr) {
      before_values();
      hash_field(out, t, tag::expr::kQuadNeighborhoodsValues, 8 * p.partners, nullptr, nullptr,
                 true, hash_values<T>(out, keep));
    } else {
      char* first_end = first;
      util::run_both(true, before_values, [&] {
        t.each_owner_in(0, split.mid, [&](std::uint32_t, const auto& partners) {
          for (const auto& q : partners) {
            if (keep.kept(q)) put_double(first_end, T::pbias(q));
          }
        });
      });
      out_head(out, tag::expr::kQuadNeighborhoodsValues, 8 * p.partners);
      const std::size_t start = out.size();
      if (first_end != first + 8 * split.first.partners) wire::fail_length();
      append_kept(out, first, 8 * split.first.partners);
      t.each_owner_in(split.mid, n, hash_values<T>(out, keep));
      if (out.size() - start != 8 * p.partners) wire::fail_length();
    }
    hash_lens(out, t, p, keep, pairs, later, true);
  }
  write_higher<target>(out, t, p);
}

/// The environment's plan, its variables in two halves at once when there are enough of them.
template <Target target, class V>
EnvPlan plan_environment_in_halves(const V& source) {
  const V v = source;
  const std::size_t n = v.size();
  // A thread pays off once each half takes a millisecond or so.
  constexpr std::size_t kHalvesFrom = std::size_t{1} << 16;
  if (n < kHalvesFrom) return plan_environment<target>(v);
  EnvPlan p;
  p.rest = std::make_unique<EnvPlan>();
  std::uint32_t first = 0, later = 0;
  util::run_both(
      true, [&] { first = plan_variables<target>(v, 0, n / 2, p); },
      [&] { later = plan_variables<target>(v, n / 2, n, *p.rest); });
  for (int s = 0; s < 5; ++s) p.count[s] += p.rest->count[s];
  size_environment<target>(v, p, std::max(first, later));
  return p;
}

struct HalvesPlan : ModelPlan {
  OwnerSplit objective_split;  // the objective's halves, if it was planned in halves
  bool split = false;
};

/// The model's plan with the environment's beside the objective's; `split`: a third core is
/// there for the halves of the objective's owners and of the environment's variables.
template <Target target, class M, class VtypeOfT>
HalvesPlan plan_model_in_halves(const M& m, const VtypeOfT& vtype_of, Marks& marks, bool for_hash,
                                bool split) {
  static_assert(OwnerRanges<decltype(m.objective())> && Listing<VtypeOfT>::kHasExists,
                "the road in halves takes an objective in owner ranges and a lookup of existence");
  HalvesPlan p;
  const auto objective = m.objective();
  p.pairs_kept = for_hash && PairFields::worth(objective);
  PairFields* const kept = p.pairs_kept ? &p.objective_pairs : nullptr;
  // The road is taken only where no variable is InvertedBinary.
  const Listing<VtypeOfT> listing{vtype_of, false};
  p.split = split && objective.has_quadratic();
  // Unsplit, a hash takes the objective's values and linear coefficients from the plan too,
  // which the hashing thread then reads where they lie.
  p.objective_pairs.with_values = p.pairs_kept && !p.split;
  p.objective_pairs.with_linear = p.pairs_kept && !p.split;
  util::run_both(
      true,
      [&] {
        if (p.split) {
          plan_in_halves<target>(objective, listing, p.objective_marks, kept, p.objective_split,
                                 p.objective_plan);
        } else {
          p.objective_plan = plan_expression<target>(objective, listing, p.objective_marks, kept);
        }
      },
      [&] {
        p.environment = split ? plan_environment_in_halves<target>(m.environment())
                              : plan_environment<target>(m.environment());
      });
  if (p.any_inverted())
    fault("the road in halves was taken by a model with InvertedBinary variables");
  plan_constraints_and_size<target>(m, vtype_of, marks, p);
  return p;
}

/// Into a buffer, the environment's field is written beside the fields before it, at the
/// place their sizes give it.
template <Target target, class Out, class M, class VtypeOfT>
void write_model_in_halves(Out& out, const M& m, const VtypeOfT& vtype_of, const HalvesPlan& p,
                           Marks& marks) {
  auto front = [&](Out& to) {
    if (p.objective != 0) {
      out_head(to, tag::model::kObjective, p.objective);
      const auto objective = m.objective();
      const PairFields* const pairs = p.pairs_kept ? &p.objective_pairs : nullptr;
      if (p.split) {
        write_expression_in_halves<target>(to, objective, p.objective_plan, p.objective_marks,
                                           pairs, p.objective_split);
      } else {
        write_expression<target>(to, objective, p.objective_plan, p.objective_marks, pairs, true);
      }
    }
    write_constraints_field<target>(to, m, vtype_of, p, marks);
  };
  if constexpr (kBuffer<Out>) {
    char* const env_start = out + packed_size(tag::model::kObjective, p.objective) +
                            packed_size(tag::model::kConstraints, p.constraints.size);
    char* const env_end = env_start + packed_size(tag::model::kEnvironment, p.environment.size);
    util::run_both(
        true,
        [&] {
          front(out);
          if (out != env_start) wire::fail_length();
        },
        [&] {
          char* at = env_start;
          write_environment_field<target>(at, m, p);
          if (at != env_end) wire::fail_length();
        });
    out = env_end;
  } else {
    front(out);
    write_environment_field<target>(out, m, p);
  }
  write_name_and_sense(out, m);
}

}  // namespace vk::codec::direct
