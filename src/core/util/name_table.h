#pragma once

// Names numbered in first-seen order, for the text readers: a name is found by a slot that
// holds its first bytes, and the names sort by a key of those bytes.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/mix.h"
#include "util/shared_heap.h"

namespace vk::util {

// The words of a name that its slot and hash are made of.
namespace name_words {

template <class T>
inline std::uint64_t load(const char* p) noexcept {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// The n < 8 bytes at p as the low bytes of a word in memory order, in whole loads (two that
// overlap, or three bytes): a word assembled byte by byte in memory would stall its load.
inline std::uint64_t short_word(const char* p, std::size_t n) noexcept {
  if constexpr (std::endian::native != std::endian::little) {
    std::uint64_t w = 0;
    std::memcpy(&w, p, n);
    return w;
  } else {
    const auto byte = [&](std::size_t i) {
      return std::uint64_t{static_cast<unsigned char>(p[i])};
    };
    if (n >= 4) return load<std::uint32_t>(p) | load<std::uint32_t>(p + n - 4) << (8 * (n - 4));
    if (n == 0) return 0;
    return byte(0) | byte(n / 2) << (8 * (n / 2)) | byte(n - 1) << (8 * (n - 1));
  }
}

// Up to eight bytes at p, zero-padded, in memory order.
inline std::uint64_t word_at(const char* p, std::size_t n) noexcept {
  return n >= 8 ? load<std::uint64_t>(p) : short_word(p, n);
}

// The first eight bytes of a name, zero-padded: with the length they are a short name.
inline std::uint64_t name_prefix(std::string_view name) noexcept {
  return word_at(name.data(), name.size());
}

// The 1 to 8 bytes that end at end, as word_at(end - n, n) gives them: one load of the eight
// bytes that end there, which must be readable (those of the name before them).
inline std::uint64_t tail_word(const char* end, std::size_t n) noexcept {
  if constexpr (std::endian::native == std::endian::little) {
    return load<std::uint64_t>(end - 8) >> (8 * (8 - n));
  } else {
    return word_at(end - n, n);
  }
}

// The bytes after a name's first eight, up to eight, zero-padded: 0 for a name of up to eight.
inline std::uint64_t second_word(std::string_view name) noexcept {
  const std::size_t n = name.size();
  if (n <= 8) return 0;
  return n >= 16 ? load<std::uint64_t>(name.data() + 8) : tail_word(name.data() + n, n - 8);
}

// The hash of a name from its first two words.
inline std::uint64_t name_hash(std::string_view name, std::uint64_t prefix,
                               std::uint64_t second) noexcept {
  const std::size_t n = name.size();
  std::uint64_t h = mix64(prefix ^ (n * 0x9E3779B97F4A7C15ull));
  if (n <= 8) return h;
  h = mix64(h ^ second);
  for (std::size_t at = 16; at < n; at += 8) {
    const std::size_t left = n - at;
    h = mix64(
        h ^ (left >= 8 ? load<std::uint64_t>(name.data() + at) : tail_word(name.data() + n, left)));
  }
  return h;
}

inline std::uint64_t name_hash(std::string_view name, std::uint64_t prefix) noexcept {
  return name_hash(name, prefix, second_word(name));
}

}  // namespace name_words

/// Names in first-seen order, each once; a name's id is its place in that order. A name's text
/// stays where it is while the table lives, so views of it outlive later inserts.
class NameTable {
 public:
  NameTable() = default;
  NameTable(const NameTable&) = default;
  NameTable& operator=(const NameTable&) = default;
  /// The other table is left empty.
  NameTable(NameTable&& other)
      : names_(std::move(other.names_)),
        hashes_(std::move(other.hashes_)),
        slots_(std::move(other.slots_)),
        mask_(std::exchange(other.mask_, 0)) {
    other.clear_lists();
  }
  NameTable& operator=(NameTable&& other) {
    if (this != &other) {
      names_ = std::move(other.names_);
      hashes_ = std::move(other.hashes_);
      slots_ = std::move(other.slots_);
      mask_ = std::exchange(other.mask_, 0);
      other.clear_lists();
    }
    return *this;
  }
  ~NameTable() = default;

  /// A name with its first bytes and hash worked out ahead of its insert.
  struct Key {
    std::string_view name;
    std::uint64_t prefix = 0;
    std::uint64_t hash = 0;
    /// The bytes after the first eight, up to eight of them, zero-padded.
    std::uint64_t second = 0;
  };
  /// The key of a name. Starts fetching the name's slot, so that work done between this and
  /// the insert hides the wait for memory.
  Key key(std::string_view name) const noexcept {
    const std::uint64_t prefix = name_words::name_prefix(name);
    const std::uint64_t second = name_words::second_word(name);
    const std::uint64_t hash = name_words::name_hash(name, prefix, second);
    if (mask_ != 0) __builtin_prefetch(&slots_[hash & mask_]);
    return Key{name, prefix, hash, second};
  }
  /// The id of the name, added when new. Amortised O(length of the name).
  std::uint32_t insert(std::string_view name) { return insert(key(name)); }
  /// insert(key.name).
  std::uint32_t insert(const Key& key) {
    // A name met before, as most are, is found inline; a new one goes in out of line.
    if (2 * (hashes_.size() + 1) <= mask_ + 1) {
      const std::size_t slot = slot_of(key);
      if (slots_[slot].id != 0) return slots_[slot].id - 1;
      return add(key, slot);
    }
    return insert_growing(key);
  }
  /// The id of the name, if it is in the table.
  std::optional<std::uint32_t> find(std::string_view name) const;
  /// The text of a name by id.
  std::string_view name(std::uint32_t id) const { return names_[id]; }
  /// The hash of a name by id: the low half is Environment::name_hash of its text.
  std::uint64_t hash(std::uint32_t id) const { return hashes_[id]; }
  /// The names by id.
  const std::deque<std::string>& names() const { return names_; }
  /// The number of names.
  std::size_t size() const { return names_.size(); }
  /// Whether the table is empty.
  bool empty() const { return names_.empty(); }
  /// The names by id.
  auto begin() const { return names_.begin(); }
  auto end() const { return names_.end(); }
  /// Every id, in byte order of the names (unsigned bytes, as std::string compares).
  std::vector<std::uint32_t> byte_order() const;

 private:
  // A slot holds a name's first sixteen bytes and its length, so that a name of up to sixteen
  // bytes, as indexed names mostly are, is found without reading its text.
  struct Slot {
    std::uint64_t prefix = 0;
    std::uint64_t second = 0;
    std::uint32_t id = 0;   // id + 1, or 0 for an empty slot
    std::uint32_t tag = 0;  // the length, capped, and the hash's high bits
  };
  // The slot tag: the length up to a cap (a short name is its prefix and length) and the hash's
  // high bits.
  static std::uint32_t slot_tag(std::size_t size, std::uint64_t hash) noexcept {
    return static_cast<std::uint32_t>(size < 0xFFFF ? size : 0xFFFF) |
           (static_cast<std::uint32_t>(hash >> 48) << 16);
  }
  // The slot holding the name, or the empty one where it would go (linear probing).
  std::size_t slot_of(const Key& key) const {
    const std::size_t mask = mask_;
    const std::uint32_t tag = slot_tag(key.name.size(), key.hash);
    for (std::size_t slot = static_cast<std::size_t>(key.hash) & mask;; slot = (slot + 1) & mask) {
      const Slot& entry = slots_[slot];
      if (entry.id == 0) return slot;
      if (entry.tag == tag && entry.prefix == key.prefix && entry.second == key.second &&
          (key.name.size() <= 16 || names_[entry.id - 1] == key.name)) {
        return slot;
      }
    }
  }
  // A moved-from table's lists, emptied so that they agree with its mask.
  void clear_lists() noexcept {
    names_.clear();
    hashes_.clear();
    slots_.clear();
  }
  // The name added in its empty slot.
  std::uint32_t add(const Key& key, std::size_t slot);
  // insert, the table grown first.
  std::uint32_t insert_growing(const Key& key);
  void grow();

  std::deque<std::string> names_;
  // Big tables are big blocks of the shared heap, kept for the next read once this one ends.
  SharedVector<std::uint64_t> hashes_;  // by id
  SharedVector<Slot> slots_;
  // slots_.size() - 1, or 0 while there are none: a slot is 24 bytes, so the size is a division.
  std::size_t mask_ = 0;
};

/// Inserts names into a table a few names after their keys are made, in the order they are
/// queued: the key asks for the name's slot from memory, and a big table's slots are rarely in
/// the caches, so the work done in between hides the wait. Each name comes with an item of the
/// caller's, handed back with the name's id when the name goes in.
template <class Item, std::size_t Depth = 8>
class DeferredInserts {
 public:
  explicit DeferredInserts(NameTable& names) noexcept : names_(names) {}
  /// Queues the name with its item; when the queue is full, the oldest goes in first and
  /// done(id, item) is called for it. The name's bytes must stay until it goes in.
  template <class Done>
  void add(std::string_view name, const Item& item, Done&& done) {
    if (count_ == Depth) insert_oldest(done);
    ring_[(first_ + count_) % Depth] = Pending{names_.key(name), item};
    ++count_;
  }
  /// Every queued name in the table, oldest first, each with its done call.
  template <class Done>
  void flush(Done&& done) {
    while (count_ != 0) insert_oldest(done);
  }
  /// Whether no name waits.
  bool empty() const noexcept { return count_ == 0; }

 private:
  struct Pending {
    NameTable::Key key;
    Item item{};
  };
  template <class Done>
  void insert_oldest(Done& done) {
    const Pending& p = ring_[first_];
    const std::uint32_t id = names_.insert(p.key);
    first_ = (first_ + 1) % Depth;
    --count_;
    done(id, p.item);
  }
  NameTable& names_;
  Pending ring_[Depth];
  std::size_t first_ = 0;
  std::size_t count_ = 0;
};

}  // namespace vk::util
