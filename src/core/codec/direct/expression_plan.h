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

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <type_traits>
#include <utility>

#include "codec/direct/job.h"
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
  /// An image's dense linear coefficients too, up to the last linear index (`with_linear`),
  /// where they are ascending and take at most kValuesUpTo bytes.
  Scratch linear;
  bool with_linear = false;
  bool linear_kept = false;
  void clear() noexcept {
    owners.clear();
    indices.clear();
    lens.clear();
    values.clear();
    linear.clear();
    values_kept = false;
    linear_kept = false;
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

// What a pass over the owners tallies.
struct PairTally {
  std::size_t owners = 0, partners = 0;
  bool zero_partners = false;
};

/// The pass over the owners that keeps the pair fields (and the values while they fit), for a
/// hash that takes them field by field; marks are only set. A loop of its own, with one run of
/// marks and every cursor and tally in locals: it is the longest part of a big model's hash,
/// and its cost is the instructions it runs, not the memory it waits on.
template <bool kImage, class T>
PairTally keep_pairs(const T& t, Marks& marks, PairFields& kept) {
  constexpr bool kSorted = requires { T::kSortedPartners; };
  const std::size_t total = t.num_owners();
  ScratchCursor indices(kept.indices), owner_list(kept.owners), lens(kept.lens),
      values(kept.values);
  bool keep_values = kept.with_values;
  std::size_t owners = 0, partners = 0, visited = 0;
  bool zero = false;
  {
    Marks::Run run(marks);
    t.each_owner([&](std::uint32_t owner, const auto& list) __attribute__((always_inline)) {
      const std::size_t size = list.size();
      const std::size_t done = visited++;
      char* at = indices.room(5 * size, done, total);
      std::size_t n = size;
      std::uint32_t top = owner;
      // With the values or without: a loop each, so that neither tests for them.
      auto pass = [&](auto with_values, char* value) __attribute__((always_inline)) {
        for (const auto& q : list) {
          // The bias's bits in an integer register: a zero test and a store need no more.
          const auto bits = std::bit_cast<std::uint64_t>(T::pbias(q));
          if (kImage && (bits << 1) == 0) [[unlikely]] {
            zero = true;
            --n;
            continue;
          }
          const std::uint32_t j = T::pidx(q);
          run.put(j);
          // Ascending partners: the last is the largest.
          top = kSorted ? j : std::max(top, j);
          put_varint(at, j);
          if constexpr (decltype(with_values)::value) {
            put_double(value, std::bit_cast<double>(bits));
          }
        }
        return value;
      };
      if (keep_values) {
        values.at = pass(std::true_type{}, values.room(8 * size, done, total));
        keep_values = 8 * (partners + n) <= PairFields::kValuesUpTo;
      } else {
        pass(std::false_type{}, nullptr);
      }
      indices.at = at;
      if (n == 0) return;
      run.put(owner);
      run.raise(std::max(top, owner));
      ++owners;
      partners += n;
      put_varint(owner_list.room(5, visited, total), owner);
      put_varint(lens.room(10, visited, total), n);
    });
  }
  indices.commit();
  owner_list.commit();
  lens.commit();
  values.commit();
  kept.values_kept = keep_values;
  return {owners, partners, zero};
}

// A cursor into a Scratch in two plain locals of the loop that writes through it. Its room
// grows out of line, by a function that takes and gives the cursor by value, so that the
// cursor's address never escapes and the loop keeps it in registers.
struct Room {
  char* at;
  char* end;
  explicit Room(Scratch& s) noexcept : at(s.end()), end(s.end() + s.spare()) {}
  Room(char* a, char* e) noexcept : at(a), end(e) {}
  bool has(std::size_t k) const noexcept { return static_cast<std::size_t>(end - at) >= k; }
  void grow(Scratch& s, std::size_t k, std::size_t done, std::size_t total) {
    *this = grown(s, at, k, done, total);
  }
  [[gnu::noinline]] static Room grown(Scratch& s, char* at, std::size_t k, std::size_t done,
                                      std::size_t total) {
    s.commit(at);
    char* const a = s.room(k, done, total);
    return {a, a + s.spare()};
  }
};

/// keep_pairs over a core store, walked in a loop of its own rather than through a callback,
/// so that its cursors and tallies stay in registers.
template <bool kImage, class T>
[[gnu::noinline]] PairTally keep_store_pairs(const T& t, Marks& marks, PairFields& kept) {
  const auto adj = t.owner_terms();
  const std::size_t total = adj.size();
  Room indices(kept.indices), owner_list(kept.owners), lens(kept.lens), values(kept.values);
  bool keep_values = kept.with_values;
  std::size_t owners = 0, partners = 0, work = 0, top = 0;
  bool zero = false;
  Marks::Flag* flags = marks.table();
  std::size_t room = marks.table_size();
  auto mark = [&](std::uint32_t i) __attribute__((always_inline)) {
    if (i >= room) [[unlikely]] {
      flags = marks.table_for(i);
      room = marks.table_size();
    }
    flags[i] = Marks::Flag::On;
  };
  // Each neighbourhood is an allocation of its own: the ones a few owners ahead are asked for
  // while this one is read, and the owner list well ahead of them.
  constexpr std::size_t kAhead = 32;
  for (std::size_t k = 0; k < total; ++k) {
    if (k % 2 == 0) __builtin_prefetch(adj.data() + k + 128);
    {
      // The first and the last byte of the list ahead (near the end, of the last list);
      // without a branch, as a prefetch of no memory is harmless.
      const auto& ahead = adj[std::min(k + kAhead, total - 1)].neighborhood.terms;
      const auto from = reinterpret_cast<std::uintptr_t>(ahead.data());
      __builtin_prefetch(reinterpret_cast<const void*>(from));
      __builtin_prefetch(
          reinterpret_cast<const void*>(from + sizeof(*ahead.data()) * ahead.size() - 1));
    }
    const std::uint32_t owner = adj[k].idx;
    const auto& list = adj[k].neighborhood.terms;
    const auto* q = list.data();
    const std::size_t size = list.size();
    work += 1 + size;
    if (work >= JobTick::kTickBatch) [[unlikely]] {
      job_work(work);
      work = 0;
    }
    if (!indices.has(5 * size)) indices.grow(kept.indices, 5 * size, k, total);
    char* at = indices.at;
    std::size_t n = size;
    std::uint32_t last = owner;
    // With the values or without: a loop each, so that neither tests for them.
    auto pass = [&](auto with_values, char* value) __attribute__((always_inline)) {
      for (const auto* const q_end = q + size; q != q_end; ++q) {
        const auto bits = std::bit_cast<std::uint64_t>(T::pbias(*q));
        if (kImage && (bits << 1) == 0) [[unlikely]] {
          zero = true;
          --n;
          continue;
        }
        const std::uint32_t j = T::pidx(*q);
        mark(j);
        last = j;  // ascending: the last is the largest
        put_varint(at, j);
        if constexpr (decltype(with_values)::value) {
          put_double(value, std::bit_cast<double>(bits));
        }
      }
      return value;
    };
    if (keep_values) {
      if (!values.has(8 * size)) values.grow(kept.values, 8 * size, k, total);
      values.at = pass(std::true_type{}, values.at);
      keep_values = 8 * (partners + n) <= PairFields::kValuesUpTo;
    } else {
      pass(std::false_type{}, nullptr);
    }
    indices.at = at;
    if (n == 0) continue;
    mark(owner);
    top = std::max(top, std::size_t{last} + 1);  // partners are not below their owner
    ++owners;
    partners += n;
    if (!owner_list.has(5)) owner_list.grow(kept.owners, 5, k + 1, total);
    put_varint(owner_list.at, owner);
    if (!lens.has(10)) lens.grow(kept.lens, 10, k + 1, total);
    if (n < 0x80) [[likely]] {
      *lens.at++ = static_cast<char>(n);
    } else {
      put_varint(lens.at, n);
    }
  }
  {
    JobTick rest;
    rest.tick(work);
  }
  marks.raise(top);
  kept.indices.commit(indices.at);
  kept.owners.commit(owner_list.at);
  kept.lens.commit(lens.at);
  kept.values.commit(values.at);
  kept.values_kept = keep_values;
  return {owners, partners, zero};
}

/// The linear pass of a deferred image plan over a core store, keeping the dense coefficients
/// (PairFields::with_linear): every nonzero term marked, each bias at its index with zeros
/// between. Returns the last linear index and whether there was one.
template <class T>
[[gnu::noinline]] std::pair<std::uint32_t, bool> keep_store_linear(const T& t, Marks& marks,
                                                                   PairFields& kept) {
  const auto terms = t.linear_terms();
  const std::size_t total = terms.size();
  Room dense(kept.linear);
  std::size_t next = 0, top = 0, work = 0;
  std::uint32_t last = 0;
  bool any = false, kept_all = true;
  Marks::Flag* flags = marks.table();
  std::size_t room = marks.table_size();
  for (std::size_t k = 0; k < total; ++k) {
    // Long lists wait on memory: the lines 2 KB ahead are asked for.
    if (k % 4 == 0) __builtin_prefetch(terms.data() + k + 128);
    if (++work == JobTick::kTickBatch) [[unlikely]] {
      job_work(work);
      work = 0;
    }
    const std::uint32_t i = terms[k].idx;
    const auto bits = std::bit_cast<std::uint64_t>(terms[k].bias);
    if ((bits << 1) == 0) continue;
    if (i >= room) [[unlikely]] {
      flags = marks.table_for(i);
      room = marks.table_size();
    }
    flags[i] = Marks::Flag::On;
    top = std::max(top, std::size_t{i} + 1);
    last = i;
    any = true;
    if (i == next && dense.has(8)) [[likely]] {
      put_double(dense.at, std::bit_cast<double>(bits));
      ++next;
      continue;
    }
    if (!kept_all) continue;
    if (i < next || 8 * (std::size_t{i} + 1) > PairFields::kValuesUpTo) [[unlikely]] {
      kept_all = false;
      continue;
    }
    const std::size_t gap = 8 * (std::size_t{i} - next);
    if (!dense.has(gap + 8)) dense.grow(kept.linear, gap + 8, k, total);
    if (gap != 0) std::memset(dense.at, 0, gap);
    dense.at += gap;
    put_double(dense.at, terms[k].bias);
    next = std::size_t{i} + 1;
  }
  {
    JobTick rest;
    rest.tick(work);
  }
  marks.raise(top);
  kept.linear.commit(dense.at);
  kept.linear_kept = kept_all;
  return {last, any};
}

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
    bool planned_linear = false;
    if constexpr (image && kDeferred && requires { t.linear_terms(); }) {
      if (keep && kept->with_linear) {
        const auto [last, any] = keep_store_linear(t, marks, *kept);
        last_linear = last;
        any_linear = any;
        planned_linear = true;
      }
    }
    if (!planned_linear && image && keep && kept->with_linear) {
      // The coefficients as the image lists them, each at its index with zeros between; the
      // writer adds the zeros after the last one.
      Marks::Run run(marks);
      ScratchCursor dense(kept->linear);
      std::size_t total = 0;
      if constexpr (requires { t.num_linear(); }) total = t.num_linear();
      std::size_t next = 0, done = 0;
      bool kept_all = true;
      t.each_linear([&](std::uint32_t i, double b) {
        if (b == 0.0) return;
        see(run, i);
        last_linear = i;
        any_linear = true;
        if (!kept_all) return;
        if (i < next || 8 * (std::size_t{i} + 1) > PairFields::kValuesUpTo) [[unlikely]] {
          kept_all = false;
          return;
        }
        const std::size_t gap = 8 * (std::size_t{i} - next);
        char*& at = dense.room(gap + 8, done++, total);
        if (gap != 0) {
          std::memset(at, 0, gap);
          at += gap;
        }
        put_double(at, b);
        next = std::size_t{i} + 1;
      });
      dense.commit();
      kept->linear_kept = kept_all;
    } else if (!planned_linear) {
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
      ScratchCursor kept_indices, kept_owners, kept_lens;
      if (kDeferred && keep) {
        PairTally tally;
        if constexpr (requires { t.owner_terms(); }) {
          tally = keep_store_pairs<image>(t, marks, *kept);
        } else {
          tally = keep_pairs<image>(t, marks, *kept);
        }
        owners = tally.owners;
        partners = tally.partners;
        zero_partners = tally.zero_partners;
      } else {
        if (keep) {
          kept_indices = ScratchCursor(kept->indices);
          kept_owners = ScratchCursor(kept->owners);
          kept_lens = ScratchCursor(kept->lens);
        }
        // Inline in the loop over the owners, so that the tallies and cursors stay in
        // registers from one owner to the next.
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
          kept->values_kept = false;
        }
      }
      if (keep) {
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
