#pragma once

// The expression writer: the fields an expression's plan sized, in one pass over the terms
// into a buffer, or field after field into a HashOut. The pieces here also serve the writer
// of the owner halves (direct/halves.h).

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "codec/direct/expression_plan.h"
#include "codec/direct/marks.h"
#include "codec/direct/out.h"
#include "codec/tags.h"
#include "error/checked_sort.h"
#include "error/interrupt.h"

namespace vk::codec::direct {

/// Appends bytes; `lasting`: they stay as they are until the output is done with.
template <class Out>
void append_block(Out& to, const void* data, std::size_t n, bool lasting) {
  if (lasting) {
    append_kept(to, data, n);
  } else {
    append(to, data, n);
  }
}

/// The fields before the pair fields: the variable count, the marks, the offset, the linear
/// coefficients (into a HashOut, from `dense` where the plan kept them) and the quadratic size.
template <Target target, class Out, class T>
void write_head(Out& to, const T& t, const ExprPlan& p, const Marks& marks, bool lasting,
                const Scratch* dense = nullptr) {
  constexpr bool image = target == Target::Image;
  const double offset = t.offset();
  if (p.num_variables != 0) out_uint(to, tag::expr::kNumVariables, p.num_variables);
  if (p.active_len != 0) {
    out_head(to, tag::expr::kActive, p.active_len);
    append_block(to, marks.data(), p.active_len, lasting);
  }
  if (offset != 0.0) {
    reserve(to, 9);
    put_key(cursor(to), tag::expr::kOffset, wire::WireType::SixtyFourBit);
    put_double(cursor(to), offset);
  }
  if (p.linear_len != 0) {
    out_head(to, tag::expr::kLinear, 8 * p.linear_len);
    if constexpr (kBuffer<Out>) {
      char* start = to;
      std::size_t next = 0;
      t.each_linear([&](std::uint32_t i, double b) {
        if (image && b == 0.0) return;
        if (i > next) std::memset(to, 0, 8 * (i - next));
        to = start + 8 * std::size_t{i};
        put_double(to, b);
        next = std::size_t{i} + 1;
      });
      if (p.linear_len > next) std::memset(to, 0, 8 * (p.linear_len - next));
      to = start + 8 * p.linear_len;
    } else if (dense != nullptr) {
      if (dense->size() > 8 * p.linear_len) wire::fail_length();
      append_block(to, dense->data(), dense->size(), lasting);
      zeros(to, 8 * p.linear_len - dense->size());
    } else {
      // Ascending, so the gaps are filled in order. The cursor and the end of its room in
      // locals, which the byte writes cannot reach.
      std::size_t next = 0;
      char* at = to.p;
      char* end = to.room_end();
      t.each_linear([&](std::uint32_t i, double b) {
        if (image && b == 0.0) return;
        if (i < next) wire::fail_length();
        if (i != next || at + 8 > end) [[unlikely]] {
          to.p = at;
          zeros(to, 8 * (i - next));
          to.room(8);
          at = to.p;
          end = to.room_end();
        }
        put_double(at, b);
        next = std::size_t{i} + 1;
      });
      to.p = at;
      if (p.linear_len < next) wire::fail_length();
      zeros(to, 8 * (p.linear_len - next));
    }
  }
  if (p.quad_size != 0) out_uint(to, tag::expr::kQuadSize, p.quad_size);
}

/// Which partners the pair fields hold: every one, but in an image with zero partners, which
/// leaves those out.
template <Target target, class T>
struct PartnerFilter {
  bool filter;
  explicit PartnerFilter(const ExprPlan& p) noexcept
      : filter(target == Target::Image && p.zero_partners) {}
  template <class Q>
  bool kept(const Q& q) const {
    return !filter || T::pbias(q) != 0.0;
  }
  template <class List>
  std::size_t count(const List& partners) const {
    if (!filter) return static_cast<std::size_t>(partners.size());
    std::size_t n = 0;
    for (const auto& q : partners) n += kept(q) ? 1 : 0;
    return n;
  }
};

// ---- into a buffer: the four pair fields side by side ----

/// Where the contents of the four pair fields start and end in a buffer, which follows from
/// the sizes before them.
struct PairPlaces {
  char *owners, *indices, *values, *lens;
  char *owners_end, *indices_end, *values_end, *lens_end;
};

/// Writes the heads of the pair fields of the expression starting at `start`.
inline PairPlaces open_pairs(char* start, const ExprPlan& p, double offset) noexcept {
  char* at = start + head_size(p, offset);
  PairPlaces f;
  f.owners = open_field(at, tag::expr::kQuadNeighborhoodIndices, p.owner_bytes);
  f.owners_end = at;
  f.indices = open_field(at, tag::expr::kQuadNeighborhoods, p.partner_bytes);
  f.indices_end = at;
  f.values = open_field(at, tag::expr::kQuadNeighborhoodsValues, 8 * p.partners);
  f.values_end = at;
  f.lens = open_field(at, tag::expr::kQuadNeighborhoodsLen, p.len_bytes);
  f.lens_end = at;
  return f;
}

/// Fills the pair fields of each owner it is given through the four cursors, which end past
/// what it wrote.
template <class T, class Filter>
auto fill_pairs(const Filter& keep, char*& owners, char*& indices, char*& values, char*& lens) {
  return [&keep, &owners, &indices, &values, &lens](std::uint32_t owner, const auto& partners) {
    const std::size_t n = keep.count(partners);
    if (n == 0) return;
    put_varint(owners, owner);
    put_varint(lens, n);
    for (const auto& q : partners) {
      if (!keep.kept(q)) continue;
      put_varint(indices, T::pidx(q));
      put_double(values, T::pbias(q));
    }
  };
}

/// Whether the cursors stand where the fields' contents end; else a length fault.
inline void expect_ends(const char* owners, const char* indices, const char* values,
                        const char* lens, const char* owners_end, const char* indices_end,
                        const char* values_end, const char* lens_end) {
  if (owners != owners_end || indices != indices_end || values != values_end || lens != lens_end) {
    wire::fail_length();
  }
}

/// The head, checked to end where the pair fields start.
template <Target target, class T>
void write_head_before_pairs(char*& out, const T& t, const ExprPlan& p, const Marks& marks,
                             bool lasting) {
  char* const end = out + head_size(p, t.offset());
  write_head<target>(out, t, p, marks, lasting);
  if (out != end) wire::fail_length();
}

// ---- into a HashOut: one field after the other ----

/// A pair field's content as a plan kept it (the first half's and the second's, if planned
/// in halves), or else from a pass over the owners of its own.
template <class T, class Fill>
void hash_field(HashOut& out, const T& t, std::uint32_t tag, std::size_t len, const Scratch* kept,
                const Scratch* kept_later, bool lasting, Fill&& fill) {
  out_head(out, tag, len);
  const std::size_t start = out.size();
  if (kept != nullptr) {
    append_block(out, kept->data(), kept->size(), lasting);
    if (kept_later != nullptr) append_block(out, kept_later->data(), kept_later->size(), lasting);
  } else {
    t.each_owner(fill);
  }
  if (out.size() - start != len) wire::fail_length();
}

/// The pair fields a HashOut takes before the values: the owners and the partner indices.
/// `pairs` (and `later`, the second half's) are what the plan kept, if it kept them.
template <class T, class Filter>
void hash_owners_and_indices(HashOut& out, const T& t, const ExprPlan& p, const Filter& keep,
                             const PairFields* pairs, const PairFields* later, bool lasting) {
  auto kept = [&](Scratch PairFields::*field) -> const Scratch* {
    return pairs != nullptr ? &(pairs->*field) : nullptr;
  };
  auto kept_later = [&](Scratch PairFields::*field) -> const Scratch* {
    return later != nullptr ? &(later->*field) : nullptr;
  };
  hash_field(out, t, tag::expr::kQuadNeighborhoodIndices, p.owner_bytes, kept(&PairFields::owners),
             kept_later(&PairFields::owners), lasting,
             [&](std::uint32_t owner, const auto& partners) {
               if (keep.count(partners) == 0) return;
               reserve(out, 5);
               put_varint(cursor(out), owner);
             });
  hash_field(out, t, tag::expr::kQuadNeighborhoods, p.partner_bytes, kept(&PairFields::indices),
             kept_later(&PairFields::indices), lasting, [&](std::uint32_t, const auto& partners) {
               for (const auto& q : partners) {
                 if (!keep.kept(q)) continue;
                 reserve(out, 5);
                 put_varint(cursor(out), T::pidx(q));
               }
             });
}

/// Writes the values of each owner it is given.
template <class T, class Filter>
auto hash_values(HashOut& out, const Filter& keep) {
  return [&out, &keep](std::uint32_t, const auto& partners) {
    if (!keep.filter && 8 * partners.size() <= HashOut::kMaxRoom) {
      // One check for the neighbourhood rather than one a value.
      out.room(8 * partners.size());
      char* at = out.p;
      for (const auto& q : partners) put_double(at, T::pbias(q));
      out.p = at;
      return;
    }
    for (const auto& q : partners) {
      if (keep.kept(q)) out_double(out, T::pbias(q));
    }
  };
}

/// The lengths field, the last of the pair fields.
template <class T, class Filter>
void hash_lens(HashOut& out, const T& t, const ExprPlan& p, const Filter& keep,
               const PairFields* pairs, const PairFields* later, bool lasting) {
  hash_field(out, t, tag::expr::kQuadNeighborhoodsLen, p.len_bytes,
             pairs != nullptr ? &pairs->lens : nullptr, later != nullptr ? &later->lens : nullptr,
             lasting, [&](std::uint32_t, const auto& partners) {
               const std::size_t n = keep.count(partners);
               if (n == 0) return;
               reserve(out, 10);
               put_varint(cursor(out), n);
             });
}

/// The higher-order fields; the image's in a fixed order, so that equal models hash equal
/// whatever order their terms came in.
template <Target target, class Out, class T>
void write_higher(Out& out, const T& t, const ExprPlan& p) {
  constexpr bool image = target == Target::Image;
  if (p.ho_size != 0) out_uint(out, tag::expr::kHoSize, p.ho_size);
  if (p.ho_terms == 0) return;
  struct Term {
    std::span<const std::uint32_t> key;
    double bias;
  };
  std::vector<Term> terms;
  terms.reserve(p.ho_terms);
  t.each_higher([&](std::span<const std::uint32_t> key, double b) {
    if (!image || b != 0.0) terms.push_back({key, b});
  });
  if (image) {
    // Each key once, so the order is the one any sort by key gives.
    JobTick tick;
    checked_stable_sort(
        terms,
        [](const Term& a, const Term& b) {
          return std::lexicographical_compare(a.key.begin(), a.key.end(), b.key.begin(),
                                              b.key.end());
        },
        tick);
  }
  out_head(out, tag::expr::kHoValues, 8 * terms.size());
  for (const Term& term : terms) out_double(out, term.bias);
  out_head(out, tag::expr::kHoIndices, p.ho_index_bytes);
  for (const Term& term : terms) {
    for (std::uint32_t i : term.key) {
      reserve(out, 5);
      put_varint(cursor(out), i);
    }
  }
  out_head(out, tag::expr::kHoLens, p.ho_len_bytes);
  for (const Term& term : terms) {
    reserve(out, 10);
    put_varint(cursor(out), term.key.size());
  }
}

/// Writes the expression the plan sized; the marks are those the plan left, `pairs` the pair
/// fields it kept, if it kept them. `lasting`: the marks and the kept fields stay as they are
/// until the output is done with (not so a collection's, which reuses them).
template <Target target, class Out, class T>
void write_expression(Out& out, const T& t, const ExprPlan& p, const Marks& marks,
                      const PairFields* pairs = nullptr, bool lasting = false) {
  if (p.owners == 0) {
    write_head<target>(out, t, p, marks, lasting);
  } else if constexpr (kBuffer<Out>) {
    // The four fields filled side by side in one pass over the owners.
    const PartnerFilter<target, T> keep(p);
    const PairPlaces f = open_pairs(out, p, t.offset());
    char *owners = f.owners, *indices = f.indices, *values = f.values, *lens = f.lens;
    write_head_before_pairs<target>(out, t, p, marks, lasting);
    t.each_owner(fill_pairs<T>(keep, owners, indices, values, lens));
    expect_ends(owners, indices, values, lens, f.owners_end, f.indices_end, f.values_end,
                f.lens_end);
    out = f.lens_end;
  } else {
    // Each field as the plan kept it, or else from a pass of its own.
    const PartnerFilter<target, T> keep(p);
    write_head<target>(out, t, p, marks, lasting,
                       pairs != nullptr && pairs->linear_kept ? &pairs->linear : nullptr);
    hash_owners_and_indices(out, t, p, keep, pairs, nullptr, lasting);
    const Scratch* const values = pairs != nullptr && pairs->values_kept ? &pairs->values : nullptr;
    hash_field(out, t, tag::expr::kQuadNeighborhoodsValues, 8 * p.partners, values, nullptr,
               lasting, hash_values<T>(out, keep));
    hash_lens(out, t, p, keep, pairs, nullptr, lasting);
  }
  write_higher<target>(out, t, p);
}

}  // namespace vk::codec::direct
