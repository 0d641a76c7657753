#pragma once

// The plan of an expression: one pass over its terms marks the variables it mentions and sizes
// every field, so that the write that follows fills a buffer of exactly that size.
//
// A term source T offers:
//   double offset() const;
//   template <class F> void each_linear(F) const;    f(index, bias), ascending
//   bool has_quadratic() const; std::size_t num_owners() const;
//   template <class F> void each_owner(F) const;     f(owner, partners) in store order
//   static std::uint32_t pidx(const P&); static double pbias(const P&);  for a partner P
//   bool has_higher() const; std::size_t num_higher() const;
//   template <class F> void each_higher(F) const;    f(std::span<const uint32_t> key, bias)

#include <cstddef>
#include <cstdint>
#include <span>
#include <type_traits>

#include "codec/direct/marks.h"
#include "codec/direct/out.h"
#include "codec/tags.h"
#include "model/types.h"

namespace vk::codec::direct {

/// Whether the index counts among the expression's listed variables (InvertedBinary ones do
/// not). A lookup that can tell it without reading the variable offers listed(index).
template <class VtypeOfT>
bool listed(const VtypeOfT& vtype_of, std::uint32_t i) {
  if constexpr (requires { vtype_of.listed(i); }) {
    return vtype_of.listed(i);
  } else {
    return vtype_of(i) != Vtype::InvertedBinary;
  }
}

/// The sizes of one expression's fields, from one pass over its terms.
struct ExprPlan {
  std::uint32_t num_variables = 0;
  std::size_t active_len = 0;
  std::size_t linear_len = 0;
  std::uint32_t quad_size = 0;
  std::size_t owners = 0, owner_bytes = 0, partners = 0, partner_bytes = 0, len_bytes = 0;
  std::uint32_t ho_size = 0;
  std::size_t ho_terms = 0, ho_index_bytes = 0, ho_len_bytes = 0;
  bool zero_partners = false;  // some partner's bias is 0 (the image leaves it out)
  std::size_t size = 0;
};

/// The contents of the owner, partner index and length fields, kept by a plan for a writer
/// that fills one field at a time.
struct PairFields {
  /// Kept for terms of at least this many owners; fewer are read again at less cost.
  static constexpr std::size_t kFrom = 256;
  template <class T>
  static bool worth(const T& t) {
    return t.has_quadratic() && t.num_owners() >= kFrom;
  }
  /// The values too are kept up to this many bytes, for a writer that asks for them
  /// (`with_values`): then the store is read once rather than twice.
  static constexpr std::size_t kValuesUpTo = std::size_t{64} << 20;
  Scratch owners, indices, lens, values;
  bool with_values = false;
  bool values_kept = false;  // `values` holds the whole values field
  void clear() noexcept {
    owners.clear();
    indices.clear();
    lens.clear();
    values.clear();
    values_kept = false;
  }
};

/// A model's lookup that skips reading the variable when its environment holds no
/// InvertedBinary variable: then existence (`holds`, where the lookup offers it) is all that
/// counts, and it is checked once over the marks after the terms.
template <class VtypeOfT>
struct Listing {
  static constexpr bool kHasExists = requires(const VtypeOfT& v, std::uint32_t i) { v.holds(i); };
  const VtypeOfT& vtype_of;
  bool any_inverted;
  bool listed(std::uint32_t i) const {
    if constexpr (kHasExists) {
      if (!any_inverted && vtype_of.holds(i)) return true;
    }
    // Also where the index is missing, so that the lookup words the fault itself, the same
    // fault a plan without this shortcut reports.
    return vtype_of(i) != Vtype::InvertedBinary;
  }
  /// Every mentioned index counts, so marks can be counted and checked after the terms.
  bool all_listed() const noexcept { return kHasExists && !any_inverted; }
  /// Whether every marked index exists; the count of marks when it does.
  bool marked_exist(const std::uint8_t* flags, std::size_t top, std::uint32_t& count) const {
    if constexpr (requires { vtype_of.holds_all_below(top); }) {
      if (vtype_of.holds_all_below(top)) {
        count = count_marks(flags, top);
        return true;
      }
    }
    std::uint32_t n = 0;
    bool all = true;
    for (std::size_t i = 0; i < top; ++i) {
      if (flags[i] == 0) continue;
      ++n;
      if constexpr (kHasExists) all = all && vtype_of.holds(static_cast<std::uint32_t>(i));
    }
    count = n;
    return all;
  }
};

// The marks and sizes of one pass over the terms. Deferred: every index is marked and
// neither counted nor checked here (the caller does both over the marks). With `kept` given,
// the contents of the pair fields are written there, and sized by what they take: a value
// rather than a parameter of the template, as it changes only a few steps per owner.
template <Target target, bool kDeferred, class T, class VtypeOfT>
ExprPlan plan_terms(const T& t, const VtypeOfT& vtype_of, Marks& marks, PairFields* kept) {
  constexpr bool image = target == Target::Image;
  const bool keep = kept != nullptr;
  ExprPlan p;
  // Tallies in locals rather than in `p`, which a call out of the loop could read, so that
  // the loops keep them in registers.
  std::uint32_t num_variables = 0;
  std::size_t last_linear = 0;
  bool any_linear = false;
  bool any_pair = false;
  {
    // A run for each stretch of terms, and one for each owner: a run the loop's byte writes
    // cannot reach keeps the table and the largest mark in registers.
    auto see = [&](Marks::Run& run, std::uint32_t i) {
      if constexpr (kDeferred) {
        run.set(i);
      } else {
        if (run.mark(i) && listed(vtype_of, i)) ++num_variables;
      }
    };
    {
      Marks::Run run(marks);
      t.each_linear([&](std::uint32_t i, double b) {
        if (image && b == 0.0) return;
        see(run, i);
        last_linear = i;
        any_linear = true;
      });
    }
    if (t.has_quadratic()) {
      std::size_t owners = 0, owner_bytes = 0, partners = 0, partner_bytes = 0, len_bytes = 0;
      bool zero_partners = false;
      const std::size_t total = keep ? t.num_owners() : 0;
      std::size_t visited = 0;
      ScratchCursor kept_indices, kept_owners, kept_lens, kept_values;
      bool keep_values = kDeferred && keep && kept->with_values;
      if (keep) {
        kept_indices = ScratchCursor(kept->indices);
        kept_owners = ScratchCursor(kept->owners);
        kept_lens = ScratchCursor(kept->lens);
        kept_values = ScratchCursor(kept->values);
      }
      // Inline in the loop over the owners, so that the tallies and cursors stay in registers
      // from one owner to the next.
      t.each_owner([&](std::uint32_t owner, const auto& list) __attribute__((always_inline)) {
        Marks::Run run(marks);
        if constexpr (!image && kDeferred && requires { T::kSortedPartners; }) {
          if (!keep) {
            // Ascending partners: the index bytes from the two ends when they take as many
            // bytes each.
            const std::size_t n = list.size();
            if (n == 0) return;
            run.set(owner);
            for (const auto& q : list) run.set(T::pidx(q));
            const std::size_t low = wire::varint_size(T::pidx(list[0]));
            const std::size_t high = wire::varint_size(T::pidx(list[n - 1]));
            if (low == high) {
              partner_bytes += n * high;
            } else {
              for (const auto& q : list) partner_bytes += wire::varint_size(T::pidx(q));
            }
            ++owners;
            owner_bytes += wire::varint_size(owner);
            partners += n;
            len_bytes += wire::varint_size(n);
            return;
          }
        }
        if constexpr (kDeferred) {
          if (keep) {
            // A loop of its own, its state in locals that the byte writes cannot reach; marks
            // are only set here, so the owner's may come after its partners'.
            const std::size_t done = visited++;
            char* at = kept_indices.room(5 * list.size(), done, total);
            std::size_t n = 0;
            // With the values or without: a loop each, so that neither tests for them.
            auto pass = [&](auto with_values, char* value) __attribute__((always_inline)) {
              for (const auto& q : list) {
                if (image && T::pbias(q) == 0.0) {
                  zero_partners = true;
                  continue;
                }
                const std::uint32_t j = T::pidx(q);
                run.set(j);
                put_varint(at, j);
                if constexpr (with_values) put_double(value, T::pbias(q));
                ++n;
              }
              return value;
            };
            if (keep_values) {
              kept_values.at =
                  pass(std::true_type{}, kept_values.room(8 * list.size(), done, total));
              keep_values = 8 * (partners + n) <= PairFields::kValuesUpTo;
            } else {
              pass(std::false_type{}, nullptr);
            }
            kept_indices.at = at;
            if (n == 0) return;
            run.set(owner);
            ++owners;
            partners += n;
            put_varint(kept_owners.room(5, visited, total), owner);
            put_varint(kept_lens.room(10, visited, total), n);
            return;
          }
        }
        std::size_t n = 0;
        char* at = nullptr;
        if (keep) at = kept_indices.room(5 * list.size(), visited++, total);
        for (const auto& q : list) {
          if (image && T::pbias(q) == 0.0) {
            zero_partners = true;
            continue;
          }
          if (n++ == 0) see(run, owner);
          const std::uint32_t j = T::pidx(q);
          see(run, j);
          if (keep) {
            put_varint(at, j);
          } else {
            partner_bytes += wire::varint_size(j);
          }
        }
        if (keep) kept_indices.at = at;
        if (n == 0) return;
        ++owners;
        partners += n;
        if (keep) {
          put_varint(kept_owners.room(5, visited, total), owner);
          put_varint(kept_lens.room(10, visited, total), n);
        } else {
          owner_bytes += wire::varint_size(owner);
          len_bytes += wire::varint_size(n);
        }
      });
      if (keep) {
        kept_indices.commit();
        kept_owners.commit();
        kept_lens.commit();
        kept_values.commit();
        kept->values_kept = keep_values;
        partner_bytes = kept->indices.size();
        owner_bytes = kept->owners.size();
        len_bytes = kept->lens.size();
      }
      p.owners = owners;
      p.owner_bytes = owner_bytes;
      p.partners = partners;
      p.partner_bytes = partner_bytes;
      p.len_bytes = len_bytes;
      p.zero_partners = zero_partners;
      any_pair = owners != 0;
    }
    if (t.has_higher()) {
      Marks::Run run(marks);
      t.each_higher([&](std::span<const std::uint32_t> key, double b) {
        if (image && b == 0.0) return;
        ++p.ho_terms;
        for (std::uint32_t i : key) {
          see(run, i);
          p.ho_index_bytes += wire::varint_size(i);
        }
        p.ho_len_bytes += wire::varint_size(key.size());
      });
    }
  }
  p.num_variables = num_variables;
  p.active_len = marks.top();
  if (image) {
    p.linear_len = 0;  // set by the caller, from the count
    p.quad_size = any_pair ? static_cast<std::uint32_t>(p.active_len) : 0;
    p.ho_size = static_cast<std::uint32_t>(p.ho_terms);
  } else {
    p.linear_len = any_linear ? last_linear + 1 : 0;
    p.quad_size = t.has_quadratic() ? static_cast<std::uint32_t>(t.num_owners()) : 0;
    p.ho_size = t.has_higher() ? static_cast<std::uint32_t>(t.num_higher()) : 0;
  }
  return p;
}

/// The bytes of the fields before the pair fields.
inline std::size_t head_size(const ExprPlan& p, double offset) noexcept {
  return uint_size(tag::expr::kNumVariables, p.num_variables) +
         packed_size(tag::expr::kActive, p.active_len) +
         (offset != 0.0 ? wire::key_size(tag::expr::kOffset) + 8 : 0) +
         packed_size(tag::expr::kLinear, 8 * p.linear_len) +
         uint_size(tag::expr::kQuadSize, p.quad_size);
}

/// The sizes that follow from a pass's counts.
template <Target target, class T>
void size_plan(const T& t, ExprPlan& p) {
  // The image lists coefficients densely over every mentioned index, when one counts.
  if (target == Target::Image) p.linear_len = p.num_variables == 0 ? 0 : p.active_len;
  p.size =
      head_size(p, t.offset()) + packed_size(tag::expr::kQuadNeighborhoodIndices, p.owner_bytes) +
      packed_size(tag::expr::kQuadNeighborhoods, p.partner_bytes) +
      packed_size(tag::expr::kQuadNeighborhoodsValues, 8 * p.partners) +
      packed_size(tag::expr::kQuadNeighborhoodsLen, p.len_bytes) +
      uint_size(tag::expr::kHoSize, p.ho_size) + packed_size(tag::expr::kHoValues, 8 * p.ho_terms) +
      packed_size(tag::expr::kHoIndices, p.ho_index_bytes) +
      packed_size(tag::expr::kHoLens, p.ho_len_bytes);
}

/// Marks the variables (in first-met order: linear, each owner with partners and its
/// partners, higher-order keys; `vtype_of` asked once each, in that order, so the missing
/// index reported is the first one met in that order) and sizes every field. In the image, entries
/// whose bias is 0 count for nothing. Given `kept` (emptied first), the pair fields' contents are
/// kept there for a writer that fills one field at a time.
template <Target target, class T, class VtypeOfT>
ExprPlan plan_expression(const T& t, const VtypeOfT& vtype_of, Marks& marks,
                         PairFields* kept = nullptr) {
  ExprPlan p;
  bool planned = false;
  if (kept != nullptr) kept->clear();
  auto pass = [&]<bool kDeferred>() {
    return plan_terms<target, kDeferred>(t, vtype_of, marks, kept);
  };
  if constexpr (requires { vtype_of.all_listed(); }) {
    if (vtype_of.all_listed()) {
      p = pass.template operator()<true>();
      planned = vtype_of.marked_exist(marks.data(), marks.top(), p.num_variables);
      // Some index is missing: plan again asking index by index, which stops at the first
      // one met.
      if (!planned) {
        marks.clear();
        if (kept != nullptr) kept->clear();
      }
    }
  }
  if (!planned) p = pass.template operator()<false>();
  size_plan<target>(t, p);
  return p;
}

}  // namespace vk::codec::direct
