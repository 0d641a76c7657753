#pragma once

// Writers of the expression, environment and collection messages (and their hash images)
// straight from where the terms and variables are kept: a size pass, then one write pass
// into a buffer of exactly that size, with no copy of the contents in between. Internal to
// the codec; the sources are small adaptors over the codec's content structs and over the
// core's stores, so both roads write the same bytes by construction.
//
// A term source T offers:
//   double offset() const;
//   template <class F> void each_linear(F) const;    f(index, bias), ascending
//   bool has_quadratic() const; std::size_t num_owners() const;
//   template <class F> void each_owner(F) const;     f(owner, partners) in store order
//   static std::uint32_t pidx(const P&); static double pbias(const P&);  for a partner P
//   bool has_higher() const; std::size_t num_higher() const;
//   template <class F> void each_higher(F) const;    f(std::span<const uint32_t> key, bias)
// A variable source V offers size(), index(k), name(k), vtype(k) and bounds(k), and
// kDistinctIndices where no index can repeat.
//
// The writers write through `char*&` into a buffer of the planned size, or into a HashOut,
// which hashes the bytes as they come so that an image is never laid out whole in memory.

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <span>
#include <string_view>
#include <type_traits>
#include <vector>

#include "codec/environment_message.h"
#include "codec/expression_message.h"
#include "codec/model_message.h"
#include "codec/tags.h"
#include "codec/wire.h"
#include "model/types.h"
#include "util/siphash.h"
#include "util/workers.h"

namespace vk::codec::direct {

using wire::put_bytes;
using wire::put_delimited_head;
using wire::put_double;
using wire::put_key;
using wire::put_varint;

/// Writes the head of a field of `len` bytes, moves `p` past the field and returns where
/// its content starts, so that several fields can be filled in one pass over a source.
inline char* open_field(char*& p, std::uint32_t tag, std::size_t len) noexcept {
  put_delimited_head(p, tag, len);
  char* content = p;
  p += len;
  return content;
}

/// Bytes written ahead of their place: a field's content, grown as a pass appends to it.
class Scratch {
 public:
  /// Room for `k` more bytes in a pass that has written `done` of its `total` items; write
  /// there and hand the end to commit(). A growth makes room for the whole pass at the rate
  /// so far, so a long pass copies its bytes about once.
  char* room(std::size_t k, std::size_t done, std::size_t total) {
    if (cap_ - used_ < k) grow_for(k, done, total);
    return data_.get() + used_;
  }
  void commit(const char* end) noexcept { used_ = static_cast<std::size_t>(end - data_.get()); }
  std::size_t size() const noexcept { return used_; }
  const char* data() const noexcept { return data_.get(); }
  /// Empties it, keeping the room.
  void clear() noexcept { used_ = 0; }

 private:
  // By realloc, which moves the pages of a big buffer rather than copying its bytes.
  [[gnu::noinline]] void grow_for(std::size_t k, std::size_t done, std::size_t total) {
    // An eighth to spare, for passes whose items are not all alike.
    const double rate = done == 0 ? 0.0 : static_cast<double>(used_) / static_cast<double>(done);
    const double rest = rate * static_cast<double>(total - std::min(done, total)) * 1.125;
    grow(k + static_cast<std::size_t>(std::min(rest, 1e15)));
  }
  [[gnu::noinline]] void grow(std::size_t k) {
    const std::size_t cap = std::max({2 * cap_, used_ + k, std::size_t{256}});
    void* data = std::realloc(data_.get(), cap);
    if (data == nullptr) throw std::bad_alloc();
    (void)data_.release();
    data_.reset(static_cast<char*>(data));
    cap_ = cap;
  }
  struct Free {
    void operator()(char* p) const noexcept { std::free(p); }
  };
  std::unique_ptr<char, Free> data_;
  std::size_t used_ = 0, cap_ = 0;
};

// ---- where the bytes go ----
// Both kinds of output offer reserve (room for up to HashOut::kRoom bytes at the cursor),
// cursor, append and zeros; a buffer also takes writes at several places at once.

inline void reserve(char*&, std::size_t) noexcept {}
inline char*& cursor(char*& out) noexcept { return out; }
inline void append(char*& out, const void* data, std::size_t n) noexcept {
  if (n != 0) std::memcpy(out, data, n);
  out += n;
}
inline void zeros(char*& out, std::size_t n) noexcept {
  if (n != 0) std::memset(out, 0, n);
  out += n;
}

/// SipHash-1-3 of the bytes written to it, gathered in a small buffer that stays in cache;
/// for a long image, in pieces hashed on a thread of their own while the next ones are written.
class HashOut {
 public:
  /// The most bytes one reserve() may ask for.
  static constexpr std::size_t kRoom = 64;
  /// The most bytes one room() may ask for. Also how much is gathered before it is hashed in
  /// this thread: a small piece lets the processor run the hash of one piece beside the writes
  /// of the next.
  static constexpr std::size_t kMaxRoom = 256;
  /// Hashes in this thread.
  HashOut(std::uint64_t k0, std::uint64_t k1);
  /// Hashes on a thread of its own when `expected` bytes are worth one and it starts.
  HashOut(std::uint64_t k0, std::uint64_t k1, std::size_t expected);
  HashOut(const HashOut&) = delete;
  HashOut& operator=(const HashOut&) = delete;
  ~HashOut();
  /// The cursor: room for kRoom bytes after a reserve().
  char* p;
  void reserve() noexcept {
    if (p >= limit_) flush();
  }
  /// Room for n <= kMaxRoom bytes at the cursor, so a run of writes needs one check.
  void room(std::size_t n) noexcept {
    if (p + n > limit_ + kRoom) flush();
  }
  void append(const void* data, std::size_t n) noexcept {
    if (n == 0) return;
    if (n <= kRoom) {
      reserve();
      std::memcpy(p, data, n);
      p += n;
      return;
    }
    if (pipe_ == nullptr) {
      flush();
      handed_ += n;
      sip_.update(data, n);
      return;
    }
    const char* from = static_cast<const char*>(data);
    while (n != 0) {
      reserve();
      const std::size_t k = std::min(n, static_cast<std::size_t>(limit_ + kRoom - p));
      std::memcpy(p, from, k);
      p += k;
      from += k;
      n -= k;
    }
  }
  /// As append(), for bytes that stay as they are until finish() or the output's end: on the
  /// hashing thread a long run is hashed where it lies rather than copied.
  void append_kept(const void* data, std::size_t n) noexcept {
    if (pipe_ == nullptr || n < kLend) return append(data, n);
    lend(data, n);
  }
  void zeros(std::size_t n) noexcept {
    while (n != 0) {
      reserve();
      const std::size_t k = std::min(n, static_cast<std::size_t>(limit_ + kRoom - p));
      std::memset(p, 0, k);
      p += k;
      n -= k;
    }
  }
  /// Bytes written so far.
  std::size_t size() const noexcept { return handed_ + static_cast<std::size_t>(p - base_); }
  /// Whether the bytes are hashed on a thread of their own.
  bool piped() const noexcept { return pipe_ != nullptr; }
  /// Room for n bytes that stays until the output's end, for contents written ahead of their
  /// turn and then lent; null when there is no memory for it.
  char* keep(std::size_t n) noexcept;
  /// The hash of every byte written; nothing is to be written after it.
  std::uint64_t finish() noexcept;

 private:
  struct Pipe;
  void start(char* base, std::size_t limit) noexcept {
    base_ = base;
    limit_ = base + limit;
    p = base;
  }
  // Hands the gathered bytes on, to the hash here or to the hashing thread.
  void flush() noexcept {
    if (pipe_ != nullptr) return hand_piece();
    handed_ += static_cast<std::size_t>(p - base_);
    sip_.update(base_, static_cast<std::size_t>(p - base_));
    p = base_;
  }
  [[gnu::noinline]] void hand_piece() noexcept;
  // Shorter kept runs are copied: handing one on costs about as much.
  static constexpr std::size_t kLend = 4096;
  [[gnu::noinline]] void lend(const void* data, std::size_t n) noexcept;
  char* base_;
  char* limit_;
  std::size_t handed_ = 0;
  util::SipHash13 sip_;
  std::unique_ptr<Pipe> pipe_;
  std::vector<std::unique_ptr<char[]>> kept_;
  char buf_[kMaxRoom + kRoom];
};

inline void reserve(HashOut& out, std::size_t) noexcept { out.reserve(); }
inline char*& cursor(HashOut& out) noexcept { return out.p; }
inline void append(HashOut& out, const void* data, std::size_t n) noexcept { out.append(data, n); }
inline void zeros(HashOut& out, std::size_t n) noexcept { out.zeros(n); }
/// Appends bytes that stay as they are until the output is done with.
inline void append_kept(char*& out, const void* data, std::size_t n) noexcept {
  append(out, data, n);
}
inline void append_kept(HashOut& out, const void* data, std::size_t n) noexcept {
  out.append_kept(data, n);
}

/// Whether writes may go to several places of the output at once.
template <class Out>
inline constexpr bool kBuffer = std::is_same_v<Out, char*>;

template <class Out>
[[gnu::always_inline]] inline void out_uint(Out& out, std::uint32_t tag, std::uint64_t v) {
  reserve(out, 16);
  put_key(cursor(out), tag, wire::WireType::Varint);
  put_varint(cursor(out), v);
}

template <class Out>
[[gnu::always_inline]] inline void out_head(Out& out, std::uint32_t tag, std::size_t len) {
  reserve(out, 16);
  put_delimited_head(cursor(out), tag, len);
}

template <class Out>
[[gnu::always_inline]] inline void out_double(Out& out, double v) {
  reserve(out, 8);
  put_double(cursor(out), v);
}

template <class Out>
[[gnu::always_inline]] inline void out_bytes(Out& out, std::uint32_t tag, std::string_view v) {
  if constexpr (kBuffer<Out>) {
    put_bytes(out, tag, v);
  } else {
    out_head(out, tag, v.size());
    append(out, v.data(), v.size());
  }
}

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

/// Bytes of a length-delimited field with `len` bytes of content; 0 when `len` is 0 and
/// the field is left out as a default.
constexpr std::size_t packed_size(std::uint32_t tag, std::size_t len) noexcept {
  return len == 0 ? 0 : wire::key_size(tag) + wire::varint_size(len) + len;
}

/// Bytes of a length-delimited field written whatever its length.
constexpr std::size_t delimited_size(std::uint32_t tag, std::size_t len) noexcept {
  return wire::key_size(tag) + wire::varint_size(len) + len;
}

constexpr std::size_t uint_size(std::uint32_t tag, std::uint64_t v) noexcept {
  return v == 0 ? 0 : wire::key_size(tag) + wire::varint_size(v);
}

/// Message or hash image.
enum class Form : std::uint8_t { Message, Image };

/// The marks of the variables one expression mentions, kept between expressions so that a
/// collection of many left-hand sides allocates once.
class Marks {
  // Not a character type, so that a store of a mark cannot alias anything else and the
  // pass keeps its sums and the table's bounds in registers.
  enum class Flag : std::uint8_t { Off = 0, On = 1 };

 public:
  /// Marks the index; true when it was not marked yet.
  [[gnu::always_inline]] bool mark(std::uint32_t i) {
    if (i >= flags_.size())
      flags_.resize(std::max<std::size_t>(std::size_t{i} + 1, 2 * flags_.size()), Flag::Off);
    if (flags_[i] != Flag::Off) return false;
    flags_[i] = Flag::On;
    top_ = std::max(top_, std::size_t{i} + 1);
    return true;
  }
  /// Marks the index without telling whether it was marked.
  [[gnu::always_inline]] void set(std::uint32_t i) {
    if (i >= flags_.size())
      flags_.resize(std::max<std::size_t>(std::size_t{i} + 1, 2 * flags_.size()), Flag::Off);
    flags_[i] = Flag::On;
    top_ = std::max(top_, std::size_t{i} + 1);
  }
  /// One more than the largest marked index.
  std::size_t top() const noexcept { return top_; }
  /// Marks every index the other marked too.
  void merge(const Marks& other) {
    if (other.top_ > flags_.size()) flags_.resize(other.top_, Flag::Off);
    // Eight marks at a time: this runs on a big model's critical path.
    auto* const f = reinterpret_cast<unsigned char*>(flags_.data());
    const auto* const o = reinterpret_cast<const unsigned char*>(other.flags_.data());
    std::size_t i = 0;
    for (; i + 8 <= other.top_; i += 8) {
      std::uint64_t a, b;
      std::memcpy(&a, f + i, 8);
      std::memcpy(&b, o + i, 8);
      a |= b;
      std::memcpy(f + i, &a, 8);
    }
    for (; i < other.top_; ++i) f[i] |= o[i];
    top_ = std::max(top_, other.top_);
  }
  /// The marks as bytes, 1 for a marked index.
  const std::uint8_t* data() const noexcept {
    return reinterpret_cast<const std::uint8_t*>(flags_.data());
  }
  void clear() noexcept {
    std::fill(flags_.begin(), flags_.begin() + static_cast<std::ptrdiff_t>(top_), Flag::Off);
    top_ = 0;
  }

  /// One pass's marking, with the table and the largest mark where a loop keeps them in
  /// registers; the marks are up to date once it is gone.
  class Run {
   public:
    explicit Run(Marks& m) noexcept
        : m_(m), f_(m.flags_.data()), n_(m.flags_.size()), top_(m.top_) {}
    Run(const Run&) = delete;
    Run& operator=(const Run&) = delete;
    ~Run() { m_.top_ = top_; }
    [[gnu::always_inline]] bool mark(std::uint32_t i) {
      if (i >= n_) [[unlikely]]
        grow(i);
      if (f_[i] != Flag::Off) return false;
      f_[i] = Flag::On;
      top_ = std::max(top_, std::size_t{i} + 1);
      return true;
    }
    [[gnu::always_inline]] void set(std::uint32_t i) {
      if (i >= n_) [[unlikely]]
        grow(i);
      f_[i] = Flag::On;
      top_ = std::max(top_, std::size_t{i} + 1);
    }

   private:
    void grow(std::uint32_t i) {
      f_ = m_.grow(i);
      n_ = m_.flags_.size();
    }
    Marks& m_;
    Flag* f_;
    std::size_t n_, top_;
  };

 private:
  [[gnu::noinline]] Flag* grow(std::uint32_t i) {
    flags_.resize(std::max<std::size_t>(std::size_t{i} + 1, 2 * flags_.size()), Flag::Off);
    return flags_.data();
  }
  std::vector<Flag> flags_;
  std::size_t top_ = 0;
};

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
  Scratch owners, indices, lens;
  void clear() noexcept {
    owners.clear();
    indices.clear();
    lens.clear();
  }
};

/// How many of the marks are set, eight at a time (each is 0 or 1).
inline std::uint32_t count_marks(const std::uint8_t* flags, std::size_t top) noexcept {
  std::uint64_t n = 0;
  std::size_t i = 0;
  for (; i + 8 <= top; i += 8) {
    std::uint64_t w;
    std::memcpy(&w, flags + i, 8);
    n += (w * 0x0101010101010101u) >> 56;
  }
  for (; i < top; ++i) n += flags[i];
  return static_cast<std::uint32_t>(n);
}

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
    // Also where the index is missing, so that the lookup reports it as it always did.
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
// neither counted nor checked here (the caller does both over the marks). Keep: the
// contents of the pair fields are written to `kept` (not null), and sized by what they take.
template <Form form, bool kDeferred, bool kKeep, class T, class VtypeOfT>
ExprPlan plan_terms(const T& t, const VtypeOfT& vtype_of, Marks& marks, PairFields* kept) {
  constexpr bool image = form == Form::Image;
  ExprPlan p;
  // Tallies in locals rather than in `p`, which a call out of the loop could read, so that
  // the loops keep them in registers.
  std::uint32_t num_variables = 0;
  std::size_t last_linear = 0;
  bool any_linear = false;
  bool any_pair = false;
  {
    Marks::Run run(marks);
    auto see = [&](std::uint32_t i) {
      if constexpr (kDeferred) {
        run.set(i);
      } else {
        if (run.mark(i) && listed(vtype_of, i)) ++num_variables;
      }
    };
    t.each_linear([&](std::uint32_t i, double b) {
      if (image && b == 0.0) return;
      see(i);
      last_linear = i;
      any_linear = true;
    });
    if (t.has_quadratic()) {
      std::size_t owners = 0, owner_bytes = 0, partners = 0, partner_bytes = 0, len_bytes = 0;
      bool zero_partners = false;
      [[maybe_unused]] const std::size_t total = kKeep ? t.num_owners() : 0;
      [[maybe_unused]] std::size_t visited = 0;
      t.each_owner([&](std::uint32_t owner, const auto& list) {
        if constexpr (!image && kDeferred && !kKeep && requires { T::kSortedPartners; }) {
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
        std::size_t n = 0;
        char* at = nullptr;
        if constexpr (kKeep) at = kept->indices.room(5 * list.size(), visited++, total);
        for (const auto& q : list) {
          if (image && T::pbias(q) == 0.0) {
            zero_partners = true;
            continue;
          }
          if (n++ == 0) see(owner);
          const std::uint32_t j = T::pidx(q);
          see(j);
          if constexpr (kKeep) {
            put_varint(at, j);
          } else {
            partner_bytes += wire::varint_size(j);
          }
        }
        if (n == 0) return;
        ++owners;
        partners += n;
        if constexpr (kKeep) {
          kept->indices.commit(at);
          at = kept->owners.room(5, visited, total);
          put_varint(at, owner);
          kept->owners.commit(at);
          at = kept->lens.room(10, visited, total);
          put_varint(at, n);
          kept->lens.commit(at);
        } else {
          owner_bytes += wire::varint_size(owner);
          len_bytes += wire::varint_size(n);
        }
      });
      if constexpr (kKeep) {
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
      t.each_higher([&](std::span<const std::uint32_t> key, double b) {
        if (image && b == 0.0) return;
        ++p.ho_terms;
        for (std::uint32_t i : key) {
          see(i);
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
template <Form form, class T>
void size_plan(const T& t, ExprPlan& p) {
  // The image lists coefficients densely over every mentioned index, when one counts.
  if (form == Form::Image) p.linear_len = p.num_variables == 0 ? 0 : p.active_len;
  p.size =
      head_size(p, t.offset()) + packed_size(tag::expr::kQuadNeighborhoodIndices, p.owner_bytes) +
      packed_size(tag::expr::kQuadNeighborhoods, p.partner_bytes) +
      packed_size(tag::expr::kQuadNeighborhoodsValues, 8 * p.partners) +
      packed_size(tag::expr::kQuadNeighborhoodsLen, p.len_bytes) +
      uint_size(tag::expr::kHoSize, p.ho_size) + packed_size(tag::expr::kHoValues, 8 * p.ho_terms) +
      packed_size(tag::expr::kHoIndices, p.ho_index_bytes) +
      packed_size(tag::expr::kHoLens, p.ho_len_bytes);
}

/// One pass over the terms, with the pair fields kept where `kept` is given.
template <Form form, bool kDeferred, class T, class VtypeOfT>
ExprPlan plan_pass(const T& t, const VtypeOfT& vtype_of, Marks& marks, PairFields* kept) {
  return kept != nullptr ? plan_terms<form, kDeferred, true>(t, vtype_of, marks, kept)
                         : plan_terms<form, kDeferred, false>(t, vtype_of, marks, kept);
}

/// Marks the variables (in first-met order: linear, each owner with partners and its
/// partners, higher-order keys; `vtype_of` asked once each, in that order, so a missing
/// index fails where it always did) and sizes every field. In the image, entries whose bias
/// is 0 count for nothing. Given `kept` (emptied first), the pair fields' contents are kept
/// there for a writer that fills one field at a time.
template <Form form, class T, class VtypeOfT>
ExprPlan plan_expression(const T& t, const VtypeOfT& vtype_of, Marks& marks,
                         PairFields* kept = nullptr) {
  ExprPlan p;
  bool planned = false;
  if (kept != nullptr) kept->clear();
  auto pass = [&]<bool kDeferred>() {
    return plan_pass<form, kDeferred>(t, vtype_of, marks, kept);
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
  size_plan<form>(t, p);
  return p;
}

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
/// its owners, run by `both`; false, with nothing planned, where some index is missing, so
/// that the caller plans again in one pass and the report is the one that pass gives.
template <Form form, OwnerRanges T, class VtypeOfT, class Both>
bool plan_in_halves(const T& t, const VtypeOfT& vtype_of, Marks& marks, PairFields* kept,
                    OwnerSplit& split, ExprPlan& p, const Both& both) {
  constexpr bool image = form == Form::Image;
  PairFields* const kept_b = kept != nullptr ? &split.pairs : nullptr;
  if (kept != nullptr) {
    kept->clear();
    kept_b->clear();
  }
  split.mid = owner_split(t);
  const std::size_t n = t.num_owners();
  auto pass = [&](const OwnerSlice<T>& slice, Marks& to, PairFields* keep) {
    return plan_pass<form, true>(slice, vtype_of, to, keep);
  };
  ExprPlan a, b;
  both(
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
    if (kept != nullptr) {
      kept->clear();
      kept_b->clear();
    }
    return false;
  }
  size_plan<form>(t, p);
  split.first = a;
  return true;
}

/// Runs two tasks in turn; a caller may hand the model's plan and write a runner of its own
/// that runs them at once (as util::run_both does), with apart() telling whether it will and
/// inner() the runner for a task's own halves.
struct InTurn {
  bool apart() const noexcept { return false; }
  InTurn inner() const noexcept { return {}; }
  template <class A, class B>
  void operator()(A&& a, B&& b) const {
    a();
    b();
  }
};

/// Writes the expression the plan sized; the marks are those the plan left, `pairs` the pair
/// fields it kept, if it kept them. `lasting`: the marks and the kept fields stay as they are
/// until the output is done with (not so a collection's, which reuses them). Planned in halves
/// (`split`), a buffer takes the halves' pair fields at once, by `both`.
template <Form form, class Out, class T, class Both = InTurn>
void write_expression(Out& out, const T& t, const ExprPlan& p, const Marks& marks,
                      const PairFields* pairs = nullptr, bool lasting = false,
                      const OwnerSplit* split = nullptr, const Both& both = {}) {
  constexpr bool image = form == Form::Image;
  using wire::WireType;
  auto block = [lasting](Out& to, const void* data, std::size_t n) {
    if (lasting) {
      append_kept(to, data, n);
    } else {
      append(to, data, n);
    }
  };
  const double offset = t.offset();
  // The fields before the pair fields.
  auto head = [&](Out& to) {
    if (p.num_variables != 0) out_uint(to, tag::expr::kNumVariables, p.num_variables);
    if (p.active_len != 0) {
      out_head(to, tag::expr::kActive, p.active_len);
      block(to, marks.data(), p.active_len);
    }
    if (offset != 0.0) {
      reserve(to, 9);
      put_key(cursor(to), tag::expr::kOffset, WireType::SixtyFourBit);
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
      } else {
        // Ascending, so the gaps are filled in order.
        std::size_t next = 0;
        t.each_linear([&](std::uint32_t i, double b) {
          if (image && b == 0.0) return;
          if (i < next) wire::fail_length();
          zeros(to, 8 * (i - next));
          out_double(to, b);
          next = std::size_t{i} + 1;
        });
        if (p.linear_len < next) wire::fail_length();
        zeros(to, 8 * (p.linear_len - next));
      }
    }
    if (p.quad_size != 0) out_uint(to, tag::expr::kQuadSize, p.quad_size);
  };
  if (p.owners == 0) {
    head(out);
  } else {
    // Only an image with zero partners leaves some out; every other write takes them all.
    const bool filter = image && p.zero_partners;
    auto kept = [filter](const auto& q) { return !filter || T::pbias(q) != 0.0; };
    auto count = [&](const auto& partners) {
      if (!filter) return static_cast<std::size_t>(partners.size());
      std::size_t n = 0;
      for (const auto& q : partners) n += kept(q) ? 1 : 0;
      return n;
    };
    if constexpr (kBuffer<Out>) {
      // Fills the fields through the four cursors, which end past what it wrote.
      auto fill = [&](char*& to_owners, char*& to_indices, char*& to_values, char*& to_lens) {
        return [&](std::uint32_t owner, const auto& partners) {
          const std::size_t n = count(partners);
          if (n == 0) return;
          put_varint(to_owners, owner);
          put_varint(to_lens, n);
          for (const auto& q : partners) {
            if (!kept(q)) continue;
            put_varint(to_indices, T::pidx(q));
            put_double(to_values, T::pbias(q));
          }
        };
      };
      // The four fields filled side by side in one pass over the owners, or in two passes
      // over the halves at once. The fields' place follows from the sizes before them.
      char* const start = out;
      char* at = start + head_size(p, offset);
      char* owners = open_field(at, tag::expr::kQuadNeighborhoodIndices, p.owner_bytes);
      char* const owners_end = at;
      char* indices_at = open_field(at, tag::expr::kQuadNeighborhoods, p.partner_bytes);
      char* const indices_end = at;
      char* values = open_field(at, tag::expr::kQuadNeighborhoodsValues, 8 * p.partners);
      char* const values_end = at;
      char* lens = open_field(at, tag::expr::kQuadNeighborhoodsLen, p.len_bytes);
      char* const lens_end = at;
      auto write_head = [&] {
        head(out);
        if (out != start + head_size(p, offset)) wire::fail_length();
      };
      bool whole = true;
      if constexpr (OwnerRanges<T>) {
        if (split != nullptr) {
          // The second half's contents start where the first half's sizes end; it is
          // written beside everything before it.
          const ExprPlan& a = split->first;
          char* const owners_b = owners + a.owner_bytes;
          char* const indices_b = indices_at + a.partner_bytes;
          char* const values_b = values + 8 * a.partners;
          char* const lens_b = lens + a.len_bytes;
          both(
              [&] {
                write_head();
                t.each_owner_in(0, split->mid, fill(owners, indices_at, values, lens));
                if (owners != owners_b || indices_at != indices_b || values != values_b ||
                    lens != lens_b) {
                  wire::fail_length();
                }
              },
              [&] {
                char *o = owners_b, *i = indices_b, *v = values_b, *l = lens_b;
                t.each_owner_in(split->mid, t.num_owners(), fill(o, i, v, l));
                if (o != owners_end || i != indices_end || v != values_end || l != lens_end) {
                  wire::fail_length();
                }
              });
          whole = false;
        }
      }
      if (whole) {
        write_head();
        t.each_owner(fill(owners, indices_at, values, lens));
        if (owners != owners_end || indices_at != indices_end || values != values_end ||
            lens != lens_end) {
          wire::fail_length();
        }
      }
      out = lens_end;
    } else {
      // One field after the other, as the hash takes them: all but the values as the plan
      // kept them (in halves, if it was planned in halves), or else each from a pass over the
      // owners of its own.
      const PairFields* const pairs_b =
          split != nullptr && pairs != nullptr ? &split->pairs : nullptr;
      // The field's content kept by the whole's plan or its first half's, and by the second.
      using Kept = const Scratch PairFields::*;
      auto field = [&](std::uint32_t tag, std::size_t len, Kept content, auto&& fill) {
        out_head(out, tag, len);
        const std::size_t start = out.size();
        if (pairs != nullptr && content != nullptr) {
          block(out, (pairs->*content).data(), (pairs->*content).size());
          if (pairs_b != nullptr)
            block(out, (pairs_b->*content).data(), (pairs_b->*content).size());
        } else {
          t.each_owner(fill);
        }
        if (out.size() - start != len) wire::fail_length();
      };
      auto before_values = [&] {
        head(out);
        field(tag::expr::kQuadNeighborhoodIndices, p.owner_bytes, &PairFields::owners,
              [&](std::uint32_t owner, const auto& partners) {
                if (count(partners) == 0) return;
                reserve(out, 5);
                put_varint(cursor(out), owner);
              });
        field(tag::expr::kQuadNeighborhoods, p.partner_bytes, &PairFields::indices,
              [&](std::uint32_t, const auto& partners) {
                for (const auto& q : partners) {
                  if (!kept(q)) continue;
                  reserve(out, 5);
                  put_varint(cursor(out), T::pidx(q));
                }
              });
      };
      auto values = [&](std::uint32_t, const auto& partners) {
        if (!filter && 8 * partners.size() <= HashOut::kMaxRoom) {
          // One check for the neighbourhood rather than one a value.
          out.room(8 * partners.size());
          char* at = out.p;
          for (const auto& q : partners) put_double(at, T::pbias(q));
          out.p = at;
          return;
        }
        for (const auto& q : partners) {
          if (kept(q)) out_double(out, T::pbias(q));
        }
      };
      // The values are the longest field and the only one read from the store again: planned
      // in halves for a hashing thread, the first half's are written on a helper, into memory
      // the output keeps, while the fields before them are hashed, so that the hash does not
      // wait on them; the second half's follow here while the first is hashed.
      char* first_values = nullptr;
      if constexpr (OwnerRanges<T>) {
        if (split != nullptr && out.piped()) first_values = out.keep(8 * split->first.partners);
      }
      if (first_values == nullptr) {
        before_values();
        field(tag::expr::kQuadNeighborhoodsValues, 8 * p.partners, nullptr, values);
      } else if constexpr (OwnerRanges<T>) {
        char* first_end = first_values;
        util::run_both(true, before_values, [&] {
          t.each_owner_in(0, split->mid, [&](std::uint32_t, const auto& partners) {
            for (const auto& q : partners) {
              if (kept(q)) put_double(first_end, T::pbias(q));
            }
          });
        });
        out_head(out, tag::expr::kQuadNeighborhoodsValues, 8 * p.partners);
        const std::size_t start = out.size();
        if (first_end != first_values + 8 * split->first.partners) wire::fail_length();
        append_kept(out, first_values, 8 * split->first.partners);
        t.each_owner_in(split->mid, t.num_owners(), values);
        if (out.size() - start != 8 * p.partners) wire::fail_length();
      }
      field(tag::expr::kQuadNeighborhoodsLen, p.len_bytes, &PairFields::lens,
            [&](std::uint32_t, const auto& partners) {
              const std::size_t n = count(partners);
              if (n == 0) return;
              reserve(out, 10);
              put_varint(cursor(out), n);
            });
    }
  }
  if (p.ho_size != 0) out_uint(out, tag::expr::kHoSize, p.ho_size);
  if (p.ho_terms != 0) {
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
      // A fixed order, so that equal models hash equal whatever order their terms came in.
      std::sort(terms.begin(), terms.end(), [](const Term& a, const Term& b) {
        return std::lexicographical_compare(a.key.begin(), a.key.end(), b.key.begin(), b.key.end());
      });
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
}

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
template <Form form, class V>
std::uint32_t plan_variables(const V& source, std::size_t from, std::size_t to, EnvPlan& p) {
  constexpr bool image = form == Form::Image;
  // A copy and local tallies, which the byte stores below cannot touch, so the loop keeps
  // them in registers.
  const V v = source;
  const std::size_t n = to - from;
  std::uint32_t largest = 0;
  std::size_t count[5] = {};
  for (std::size_t k = from; k < to; ++k) {
    ahead(v, k);
    const std::size_t done = k - from;
    const int slot = type_slot(v.vtype(k));
    largest = std::max(largest, v.index(k));
    ++count[slot];
    if (image && slot == 4) continue;
    char* at = p.indices[slot].room(10, done, n);
    put_varint(at, image ? static_cast<std::uint32_t>(k) : v.index(k));
    p.indices[slot].commit(at);
    const std::string_view name = v.name(k);
    const std::uint32_t tag = kNameTags[slot];
    if constexpr (requires { V::kNamesPadded; }) {
      // Sixteen bytes at once for a short name: they are there to read, and the room past
      // the name is written over by what comes next.
      at = p.names[slot].room(2 + 10 + std::max<std::size_t>(name.size(), 16), done, n);
      if (name.size() <= 16) {
        put_delimited_head(at, tag, name.size());
        std::memcpy(at, name.data(), 16);
        at += name.size();
      } else {
        put_bytes(at, tag, name);
      }
    } else {
      at = p.names[slot].room(2 + 10 + name.size(), done, n);
      put_bytes(at, tag, name);
    }
    p.names[slot].commit(at);
    if (slot == 2 || slot == 3) {
      const int s = slot - 2;
      const Bounds b = v.bounds(k);
      auto side = [done, n](Scratch& flags, Scratch& values, const Bound& bound) {
        char* f = flags.room(1, done, n);
        *f++ = bound.is_unbounded() ? 0 : 1;
        flags.commit(f);
        if (bound.is_unbounded()) return;
        char* d = values.room(8, done, n);
        put_double(d, bound.value);
        values.commit(d);
      };
      side(p.has_lower[s], p.lower[s], b.lower);
      side(p.has_upper[s], p.upper[s], b.upper);
    }
  }
  for (int s = 0; s < 5; ++s) p.count[s] += count[s];
  return largest;
}

/// `apart`: a big environment is planned in two halves at once.
template <Form form, class V>
EnvPlan plan_environment(const V& source, bool apart = false) {
  constexpr bool image = form == Form::Image;
  const V v = source;
  EnvPlan p;
  const std::size_t n = v.size();
  std::uint32_t largest = 0;
  // A thread pays off once each half takes a millisecond or so.
  constexpr std::size_t kHalvesFrom = std::size_t{1} << 16;
  if (apart && n >= kHalvesFrom) {
    p.rest = std::make_unique<EnvPlan>();
    std::uint32_t later = 0;
    util::run_both(
        true, [&] { largest = plan_variables<form>(v, 0, n / 2, p); },
        [&] { later = plan_variables<form>(v, n / 2, n, *p.rest); });
    largest = std::max(largest, later);
    for (int s = 0; s < 5; ++s) p.count[s] += p.rest->count[s];
  } else {
    largest = plan_variables<form>(v, 0, n, p);
  }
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
  return p;
}

/// Writes the environment the plan sized, from the contents its pass wrote.
template <Form form, class Out, class V>
void write_environment(Out& out, const V&, const EnvPlan& p) {
  constexpr bool image = form == Form::Image;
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

/// A constraint source C offers size(), lhs(k) (a term source), rhs(k), comparator(k),
/// name(k) and key(k) (the key it is filed under).
struct CollectionPlan {
  std::vector<std::size_t> lhs;  // expression sizes
  std::size_t names = 0, keys = 0;
  bool keyed = false;
  std::size_t size = 0;
};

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

template <Form form, class C, class VtypeOfT>
CollectionPlan plan_collection(const C& c, const VtypeOfT& vtype_of, Marks& marks) {
  constexpr bool image = form == Form::Image;
  CollectionPlan p;
  const std::size_t n = c.size();
  p.lhs.reserve(n);
  std::size_t size = 0;
  for (std::size_t k = 0; k < n; ++k) {
    const std::size_t lhs = plan_expression<form>(c.lhs(k), vtype_of, marks).size;
    marks.clear();
    p.lhs.push_back(lhs);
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

template <Form form, class Out, class C, class VtypeOfT>
void write_collection(Out& out, const C& c, const VtypeOfT& vtype_of, const CollectionPlan& p,
                      Marks& marks) {
  constexpr bool image = form == Form::Image;
  const std::size_t n = c.size();
  // A hash takes the pair fields of a big left-hand side from its plan.
  PairFields kept;
  for (std::size_t k = 0; k < n; ++k) {
    out_head(out, tag::collection::kLhsides, p.lhs[k]);
    const auto lhs = c.lhs(k);
    PairFields* const pairs = !kBuffer<Out> && PairFields::worth(lhs) ? &kept : nullptr;
    const ExprPlan plan = plan_expression<form>(lhs, vtype_of, marks, pairs);
    write_expression<form>(out, lhs, plan, marks, pairs);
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

/// A model source M offers objective() (a term source), constraints() (a constraint
/// source), environment() (a variable source), name() and sense().
struct ModelPlan {
  ExprPlan objective_plan;
  Marks objective_marks;       // what the objective's plan marked, for its write
  PairFields objective_pairs;  // its pair fields, for a HashOut
  bool pairs_kept = false;
  OwnerSplit objective_split;  // its halves, if it was planned in halves
  bool split = false;
  std::size_t objective = 0;
  CollectionPlan constraints;
  EnvPlan environment;
  std::size_t size = 0;
};

inline std::string_view model_sense_text(Sense sense) noexcept {
  return sense == Sense::Min ? "Minimize" : "Maximize";
}

/// `for_hash`: the plan is for a HashOut, which takes the objective's pair fields kept.
/// `both` runs the environment's and the objective's plans, and `both.inner()` the halves of
/// the objective's owners, when it runs them at once and the objective offers owner ranges.
template <Form form, class M, class VtypeOfT, class Both = InTurn>
ModelPlan plan_model(const M& m, const VtypeOfT& vtype_of, Marks& marks, bool for_hash = false,
                     const Both& both = {}) {
  ModelPlan p;
  const auto objective = m.objective();
  p.pairs_kept = for_hash && PairFields::worth(objective);
  PairFields* const kept = p.pairs_kept ? &p.objective_pairs : nullptr;
  // Halved too where the objective is.
  auto environment = [&] {
    p.environment = plan_environment<form>(m.environment(), both.inner().apart());
  };
  bool planned = false;
  if constexpr (OwnerRanges<decltype(objective)> && Listing<VtypeOfT>::kHasExists) {
    if (both.inner().apart() && objective.has_quadratic()) {
      // The environment on a thread of its own, the objective's halves here and on another.
      // The halves stand where every index they mention exists and no variable is
      // InvertedBinary; else the objective is planned again in one pass, which words the
      // report of a missing index as it always did.
      both(
          [&] {
            p.split = plan_in_halves<form>(objective, Listing<VtypeOfT>{vtype_of, false},
                                           p.objective_marks, kept, p.objective_split,
                                           p.objective_plan, both.inner());
          },
          environment);
      const bool inverted = p.environment.count[4] != 0;
      if (p.split && inverted) {
        p.split = false;
        p.objective_marks.clear();
      }
      if (!p.split) {
        p.objective_plan = plan_expression<form>(objective, Listing<VtypeOfT>{vtype_of, inverted},
                                                 p.objective_marks, kept);
      }
      planned = true;
    }
  }
  if (!planned) {
    // Run at once, the objective is planned as if this held no InvertedBinary variable (the
    // environment's count is not known yet) and planned again in the rare case it does.
    // Either plan fails on the same missing index, with the same report.
    const bool apart = both.apart();
    both(environment, [&] {
      const bool inverted = !apart && p.environment.count[4] != 0;
      p.objective_plan = plan_expression<form>(objective, Listing<VtypeOfT>{vtype_of, inverted},
                                               p.objective_marks, kept);
    });
    if (apart && p.environment.count[4] != 0) {
      p.objective_marks.clear();
      p.objective_plan = plan_expression<form>(objective, Listing<VtypeOfT>{vtype_of, true},
                                               p.objective_marks, kept);
    }
  }
  const Listing<VtypeOfT> listing{vtype_of, p.environment.count[4] != 0};
  p.objective = p.objective_plan.size;
  p.constraints = plan_collection<form>(m.constraints(), listing, marks);
  p.size = packed_size(tag::model::kObjective, p.objective) +
           packed_size(tag::model::kConstraints, p.constraints.size) +
           packed_size(tag::model::kEnvironment, p.environment.size) +
           packed_size(tag::model::kName, m.name().size()) +
           packed_size(tag::model::kSense, model_sense_text(m.sense()).size());
  return p;
}

/// `both` runs the writes of the environment and of the rest, at once only into a buffer.
template <Form form, class Out, class M, class VtypeOfT, class Both = InTurn>
void write_model(Out& out, const M& m, const VtypeOfT& vtype_of, const ModelPlan& p, Marks& marks,
                 const Both& both = {}) {
  const Listing<VtypeOfT> listing{vtype_of, p.environment.count[4] != 0};
  // The objective and the constraints; the environment; the name and the sense.
  auto front = [&](Out& to) {
    if (p.objective != 0) {
      out_head(to, tag::model::kObjective, p.objective);
      write_expression<form>(to, m.objective(), p.objective_plan, p.objective_marks,
                             p.pairs_kept ? &p.objective_pairs : nullptr, true,
                             p.split ? &p.objective_split : nullptr, both.inner());
    }
    if (p.constraints.size != 0) {
      out_head(to, tag::model::kConstraints, p.constraints.size);
      write_collection<form>(to, m.constraints(), listing, p.constraints, marks);
    }
  };
  auto environment = [&](Out& to) {
    if (p.environment.size != 0) {
      out_head(to, tag::model::kEnvironment, p.environment.size);
      write_environment<form>(to, m.environment(), p.environment);
    }
  };
  if constexpr (kBuffer<Out>) {
    if (both.apart()) {
      // The environment's field has its place once the sizes before it are known.
      char* const env_start = out + packed_size(tag::model::kObjective, p.objective) +
                              packed_size(tag::model::kConstraints, p.constraints.size);
      char* const env_end = env_start + packed_size(tag::model::kEnvironment, p.environment.size);
      both(
          [&] {
            front(out);
            if (out != env_start) wire::fail_length();
          },
          [&] {
            char* at = env_start;
            environment(at);
            if (at != env_end) wire::fail_length();
          });
      out = env_end;
    } else {
      front(out);
      environment(out);
    }
  } else {
    front(out);
    environment(out);
  }
  if (!m.name().empty()) out_bytes(out, tag::model::kName, m.name());
  out_bytes(out, tag::model::kSense, model_sense_text(m.sense()));
}

/// Runs a plan and a write into a string of exactly the planned size.
template <class Plan, class Write>
std::string written(const Plan& plan, Write&& write) {
  std::string out(plan.size, '\0');
  char* p = out.data();
  write(p);
  if (p != out.data() + out.size()) wire::fail_length();
  return out;
}

// ---- sources over the codec's content structs ----

struct ContentTerms {
  const ExprContent& c;
  using Partner = std::pair<std::uint32_t, double>;
  double offset() const noexcept { return c.offset; }
  template <class F>
  void each_linear(F&& f) const {
    for (const auto& [i, b] : c.linear) f(i, b);
  }
  bool has_quadratic() const noexcept { return c.quadratic.has_value(); }
  std::size_t num_owners() const noexcept { return c.quadratic->size(); }
  template <class F>
  void each_owner(F&& f) const {
    for (const auto& n : *c.quadratic) f(n.owner, n.partners);
  }
  static std::uint32_t pidx(const Partner& q) noexcept { return q.first; }
  static double pbias(const Partner& q) noexcept { return q.second; }
  bool has_higher() const noexcept { return c.higher_order.has_value(); }
  std::size_t num_higher() const noexcept { return c.higher_order->size(); }
  template <class F>
  void each_higher(F&& f) const {
    for (const auto& t : *c.higher_order) f(std::span<const std::uint32_t>(t.key), t.bias);
  }
};

struct ContentVariables {
  const std::vector<EnvVariable>& v;
  std::size_t size() const noexcept { return v.size(); }
  std::uint32_t index(std::size_t k) const noexcept { return v[k].index; }
  std::string_view name(std::size_t k) const noexcept { return v[k].name; }
  Vtype vtype(std::size_t k) const noexcept { return v[k].vtype; }
  Bounds bounds(std::size_t k) const noexcept { return v[k].bounds; }
};

struct ContentConstraints {
  std::span<const ConstraintContent> c;
  std::size_t size() const noexcept { return c.size(); }
  ContentTerms lhs(std::size_t k) const noexcept { return {c[k].lhs}; }
  double rhs(std::size_t k) const noexcept { return c[k].rhs; }
  Comparator comparator(std::size_t k) const noexcept { return c[k].comparator; }
  std::string_view name(std::size_t k) const noexcept { return c[k].name; }
  std::string_view key(std::size_t k) const noexcept { return c[k].key_or_name(); }
};

struct ContentModel {
  const ModelContent& m;
  ContentTerms objective() const noexcept { return {m.objective}; }
  ContentConstraints constraints() const noexcept { return {m.constraints}; }
  ContentVariables environment() const noexcept { return {m.environment.variables}; }
  std::string_view name() const noexcept { return m.name; }
  Sense sense() const noexcept { return m.sense; }
};

}  // namespace vk::codec::direct
