#pragma once

// The environment writer: one pass over the variables writes the contents of every field
// into scratch buffers and sizes it; the write then appends them in field order.
//
// A variable source V offers size(), index(k), name(k), vtype(k) and bounds(k), and
// kDistinctIndices where no index can repeat.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

#include "codec/direct/job.h"
#include "codec/direct/out.h"
#include "codec/tags.h"
#include "model/types.h"

namespace vk::codec::direct {

/// The fields of an environment message (or its image, tags 2 to 18 with registry positions
/// for indices and InvertedBinary variables unlisted), their contents written in the one
/// pass over the variables that sizes them.
struct EnvPlan {
  // By type: Binary, Spin, Integer, Real, InvertedBinary.
  std::size_t count[5] = {};
  Scratch indices[5];  // packed indices (the fields of kIndexTags)
  Scratch names[5];    // whole name fields (of kNameTags)
  // Integer, Real: the flags and the values of each side (of kBoundTags).
  Scratch has_lower[2], has_upper[2], lower[2], upper[2];
  std::uint32_t varcount = 0;
  std::uint64_t variables_len = 0;
  std::vector<std::uint64_t> held;  // bit per index up to the largest
  std::size_t ghosts = 0, ghost_bytes = 0;
  std::size_t size = 0;
  // The contents of the later variables, for a big environment planned in two halves at once;
  // each field is this plan's contents, then the rest's.
  std::unique_ptr<EnvPlan> rest;
  /// Bytes of a field's contents (the `s`-th of an array of them) over both halves.
  template <std::size_t N>
  std::size_t both(Scratch (EnvPlan::*field)[N], int s) const noexcept {
    return (this->*field)[s].size() + (rest != nullptr ? ((*rest).*field)[s].size() : 0);
  }
};

// The fields of each type slot: Binary, Spin, Integer, Real, InvertedBinary.
inline constexpr std::uint32_t kIndexTags[5] = {tag::env::kBinary, tag::env::kSpin,
                                                tag::env::kInteger, tag::env::kReal,
                                                tag::env::kInvertedBinary};
inline constexpr std::uint32_t kNameTags[5] = {tag::env::kBinaryNames, tag::env::kSpinNames,
                                               tag::env::kIntegerNames, tag::env::kRealNames,
                                               tag::env::kInvertedBinaryNames};
// The bound fields of Integer and Real variables.
struct BoundTags {
  std::uint32_t has_lower, has_upper, lower, upper;
};
inline constexpr BoundTags kBoundTags[2] = {
    {tag::env::kIntegerBoundsHasLower, tag::env::kIntegerBoundsHasUpper,
     tag::env::kIntegerBoundsLower, tag::env::kIntegerBoundsUpper},
    {tag::env::kRealBoundsHasLower, tag::env::kRealBoundsHasUpper, tag::env::kRealBoundsLower,
     tag::env::kRealBoundsUpper}};

inline int type_slot(Vtype v) noexcept {
  switch (v) {
    case Vtype::Binary:
      return 0;
    case Vtype::Spin:
      return 1;
    case Vtype::Integer:
      return 2;
    case Vtype::Real:
      return 3;
    case Vtype::InvertedBinary:
      break;
  }
  return 4;
}

// Passes over the variables wait on memory more than on anything else: a source whose
// entries are big asks for the ones a few steps ahead.
template <class V>
[[gnu::always_inline]] inline void ahead(const V& v, std::size_t k) noexcept {
  if constexpr (requires { v.prefetch(k); }) v.prefetch(k + 16);
}

// The contents of the variables [from, to) into p's fields; their type counts added to p's
// and the largest index returned.
template <Target target, class V>
std::uint32_t plan_variables(const V& source, std::size_t from, std::size_t to, EnvPlan& p) {
  constexpr bool image = target == Target::Image;
  // A copy and local tallies, which the byte stores below cannot touch, so the loop keeps
  // them in registers; so too the cursors into the fields, which take new room from their
  // field only when they run short.
  const V v = source;
  const std::size_t n = to - from;
  std::uint32_t largest = 0;
  std::size_t count[5] = {};
  // The work counted in a plain local rather than a JobTick, whose destructor would keep the
  // loop's cursors in memory across every call that may throw.
  std::size_t work = 0;
  using Cursor = ScratchCursor;
  Cursor indices[5], names[5], has_lower[2], has_upper[2], lower[2], upper[2];
  for (int s = 0; s < 5; ++s) {
    indices[s] = Cursor(p.indices[s]);
    names[s] = Cursor(p.names[s]);
  }
  for (int s = 0; s < 2; ++s) {
    has_lower[s] = Cursor(p.has_lower[s]);
    has_upper[s] = Cursor(p.has_upper[s]);
    lower[s] = Cursor(p.lower[s]);
    upper[s] = Cursor(p.upper[s]);
  }
  auto room = [n](Cursor& c, std::size_t k, std::size_t done) -> char*& {
    return c.room(k, done, n);
  };
  // The fields of one variable, for a type slot known at compile time, so that every cursor
  // is a variable of its own rather than an entry of an array read at a computed place.
  auto one = [&]<int slot>(std::size_t k, std::size_t done) __attribute__((always_inline)) {
    ++count[slot];
    if constexpr (image && slot == 4) return;
    put_varint(room(indices[slot], 10, done), image ? static_cast<std::uint32_t>(k) : v.index(k));
    const std::string_view name = v.name(k);
    constexpr std::uint32_t tag = kNameTags[slot];
    if constexpr (requires { V::kNamesPadded; }) {
      // Sixteen bytes at once for a short name: they are there to read, and the room past
      // the name is written over by what comes next.
      char*& at = room(names[slot], 2 + 10 + std::max<std::size_t>(name.size(), 16), done);
      if (name.size() <= 16) {
        put_delimited_head(at, tag, name.size());
        std::memcpy(at, name.data(), 16);
        at += name.size();
      } else {
        put_bytes(at, tag, name);
      }
    } else {
      put_bytes(room(names[slot], 2 + 10 + name.size(), done), tag, name);
    }
    if constexpr (slot == 2 || slot == 3) {
      constexpr int s = slot - 2;
      const Bounds b = v.bounds(k);
      auto side = [&room, done](Cursor& flags, Cursor& values, Bound bound) {
        *room(flags, 1, done)++ = bound.is_unbounded() ? 0 : 1;
        if (bound.is_unbounded()) return;
        put_double(room(values, 8, done), bound.value);
      };
      side(has_lower[s], lower[s], b.lower);
      side(has_upper[s], upper[s], b.upper);
    }
  };
  for (std::size_t k = from; k < to; ++k) {
    ahead(v, k);
    const std::size_t done = k - from;
    if (++work == JobTick::kTickBatch) [[unlikely]] {
      job_work(work);
      work = 0;
    }
    largest = std::max(largest, v.index(k));
    switch (type_slot(v.vtype(k))) {
      case 0:
        one.template operator()<0>(k, done);
        break;
      case 1:
        one.template operator()<1>(k, done);
        break;
      case 2:
        one.template operator()<2>(k, done);
        break;
      case 3:
        one.template operator()<3>(k, done);
        break;
      default:
        one.template operator()<4>(k, done);
        break;
    }
  }
  for (int s = 0; s < 5; ++s) {
    indices[s].commit();
    names[s].commit();
  }
  for (int s = 0; s < 2; ++s) {
    for (Cursor* c : {&has_lower[s], &has_upper[s], &lower[s], &upper[s]}) c->commit();
  }
  {
    JobTick rest;
    rest.tick(work);
  }
  for (int s = 0; s < 5; ++s) p.count[s] += count[s];
  return largest;
}

/// Sizes the fields of an environment whose variables `plan_variables` took, the largest
/// index among them `largest`.
template <Target target, class V>
void size_environment(const V& v, EnvPlan& p, std::uint32_t largest) {
  constexpr bool image = target == Target::Image;
  const std::size_t n = v.size();
  p.varcount = static_cast<std::uint32_t>(n);
  std::size_t size = uint_size(tag::env::kVarcount, p.varcount);
  for (int s = 0; s < 4; ++s) {
    size += packed_size(kIndexTags[s], p.both(&EnvPlan::indices, s));
    size += p.both(&EnvPlan::names, s);
  }
  for (int s = 0; s < 2; ++s) {
    const BoundTags& t = kBoundTags[s];
    size += packed_size(t.has_lower, p.both(&EnvPlan::has_lower, s)) +
            packed_size(t.has_upper, p.both(&EnvPlan::has_upper, s)) +
            packed_size(t.lower, p.both(&EnvPlan::lower, s)) +
            packed_size(t.upper, p.both(&EnvPlan::upper, s));
  }
  if (!image) {
    p.variables_len = n == 0 ? 1 : std::uint64_t{largest} + 1;
    // A registry's indices are distinct: as many as 0 to the largest leave none out.
    bool all_held = false;
    if constexpr (requires { V::kDistinctIndices; }) all_held = n == p.variables_len;
    if (n != 0 && !all_held) {
      p.held.assign(std::size_t{largest} / 64 + 1, 0);
      for (std::size_t k = 0; k < n; ++k) {
        const std::uint32_t i = v.index(k);
        p.held[i >> 6] |= std::uint64_t{1} << (i & 63);
      }
      // Word by word: environments the core builds hold every index.
      for (std::uint32_t i = 1; i < largest;) {
        const std::uint64_t word = p.held[i >> 6] >> (i & 63);
        const std::uint32_t span = std::min<std::uint32_t>(64 - (i & 63), largest - i);
        const std::uint64_t mask = span == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << span) - 1;
        if ((word & mask) != mask) {
          for (std::uint32_t j = 0; j < span; ++j) {
            if (((word >> j) & 1u) == 0) {
              ++p.ghosts;
              p.ghost_bytes += wire::varint_size(i + j);
            }
          }
        }
        i += span;
      }
    }
    size += uint_size(tag::env::kVariablesLen, p.variables_len) +
            packed_size(tag::env::kGhosts, p.ghost_bytes) +
            packed_size(tag::env::kInvertedBinary, p.both(&EnvPlan::indices, 4)) +
            p.both(&EnvPlan::names, 4);
  }
  p.size = size;
}

template <Target target, class V>
EnvPlan plan_environment(const V& source) {
  const V v = source;
  EnvPlan p;
  size_environment<target>(v, p, plan_variables<target>(v, 0, v.size(), p));
  return p;
}

/// Writes the environment the plan sized, from the contents its pass wrote.
template <Target target, class Out, class V>
void write_environment(Out& out, const V&, const EnvPlan& p) {
  constexpr bool image = target == Target::Image;
  if (p.varcount != 0) out_uint(out, tag::env::kVarcount, p.varcount);
  // A field's contents in this plan, then in the rest.
  auto contents = [&out, &p](auto member, int s) {
    const Scratch& first = (p.*member)[s];
    append_kept(out, first.data(), first.size());
    if (p.rest != nullptr) {
      const Scratch& later = ((*p.rest).*member)[s];
      append_kept(out, later.data(), later.size());
    }
  };
  auto field = [&](std::uint32_t tag, auto member, int s) {
    const std::size_t len = p.both(member, s);
    if (len == 0) return;
    out_head(out, tag, len);
    contents(member, s);
  };
  for (int s = 0; s < 4; ++s) {
    field(kIndexTags[s], &EnvPlan::indices, s);
  }
  for (int s = 0; s < 4; ++s) contents(&EnvPlan::names, s);
  for (int s = 0; s < 2; ++s) {
    const BoundTags& t = kBoundTags[s];
    field(t.has_lower, &EnvPlan::has_lower, s);
    field(t.has_upper, &EnvPlan::has_upper, s);
    field(t.lower, &EnvPlan::lower, s);
    field(t.upper, &EnvPlan::upper, s);
  }
  if constexpr (image) return;
  if (p.variables_len != 0) out_uint(out, tag::env::kVariablesLen, p.variables_len);
  if (p.ghosts != 0) {
    out_head(out, tag::env::kGhosts, p.ghost_bytes);
    const std::size_t largest = p.variables_len - 1;
    for (std::size_t i = 1; i < largest; ++i) {
      if (((p.held[i >> 6] >> (i & 63)) & 1u) == 0) {
        reserve(out, 5);
        put_varint(cursor(out), i);
      }
    }
  }
  field(tag::env::kInvertedBinary, &EnvPlan::indices, 4);
  contents(&EnvPlan::names, 4);
}

}  // namespace vk::codec::direct
