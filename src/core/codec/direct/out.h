#pragma once

// Where the direct writers' bytes go, and the primitives they write with. An output is a
// buffer of the planned size (`char*&`, which also takes writes at several places at once)
// or a HashOut, which hashes the bytes as they come so that an image is never laid out whole
// in memory. Both offer reserve (room for up to HashOut::kRoom bytes at the cursor), cursor,
// append, append_kept and zeros.

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "codec/wire.h"
#include "error/interrupt.h"
#include "util/siphash.h"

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
  /// Where the next byte goes, and how many fit there before it grows.
  char* end() noexcept { return data_.get() + used_; }
  std::size_t spare() const noexcept { return cap_ - used_; }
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

/// Where a pass writes into a Scratch: a cursor and the end of its room, held by the pass in
/// a local that its byte writes cannot reach, so that a loop keeps them in registers rather
/// than reading the field again after every byte; the field takes the bytes at commit().
struct ScratchCursor {
  Scratch* field = nullptr;
  char* at = nullptr;
  char* end = nullptr;
  ScratchCursor() noexcept = default;
  explicit ScratchCursor(Scratch& f) noexcept : field(&f), at(f.end()), end(at + f.spare()) {}
  /// Room for `k` bytes, as Scratch::room gives it.
  [[gnu::always_inline]] char*& room(std::size_t k, std::size_t done, std::size_t total) {
    if (static_cast<std::size_t>(end - at) < k) [[unlikely]] {
      field->commit(at);
      at = field->room(k, done, total);
      end = at + field->spare();
    }
    return at;
  }
  void commit() noexcept {
    if (field != nullptr) field->commit(at);
  }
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
    if (p + n > room_end()) flush();
  }
  /// The end of the room at the cursor: bytes may be written up to it before a room() call.
  char* room_end() const noexcept { return limit_ + kRoom; }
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

/// Runs a plan and a write into a string of exactly the planned size.
template <class Plan, class Write>
std::string written(const Plan& plan, Write&& write) {
  // Zeroed a stretch at a time, each counted for the job: gigabytes take most of a second.
  constexpr std::size_t kStretch = std::size_t{1} << 20;
  std::string out;
  out.reserve(plan.size);
  while (out.size() < plan.size) {
    out.resize(std::min(plan.size, out.size() + kStretch));
    job_work(kStretch);
  }
  char* p = out.data();
  write(p);
  if (p != out.data() + out.size()) wire::fail_length();
  return out;
}

/// What a direct writer makes: the message, or the image the model hash is taken over.
enum class Target : std::uint8_t { Message, Image };

}  // namespace vk::codec::direct
