#pragma once

// Names numbered in first-seen order, for the text readers: a name is found by a slot that
// holds its first bytes, and the names sort by a key of those bytes.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/name_words.h"
#include "util/shared_heap.h"

namespace vk::util {

/// Names in first-seen order, each once; a name's id is its place in that order. A name's text
/// stays where it is while the table lives, so views of it outlive later inserts.
class NameTable {
 public:
  NameTable() = default;
  NameTable(const NameTable& other);
  NameTable& operator=(const NameTable& other);
  /// The other table is left empty.
  NameTable(NameTable&& other) noexcept { take(other); }
  NameTable& operator=(NameTable&& other) noexcept {
    if (this != &other) {
      release();
      take(other);
    }
    return *this;
  }
  ~NameTable() { release(); }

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
  /// Room for n names in all, so that inserts up to that many do not grow the table: a reader
  /// that can tell how many names are to come spares the growth steps and their fresh memory.
  /// Fewer than the table holds leave it as it is.
  void reserve(std::size_t n);
  /// Forgets the names from id n on, the newest ones (their text bytes stay in the blocks
  /// until the table ends): a reader that takes back what it read of a text. O(the names
  /// forgotten).
  void truncate(std::size_t n) noexcept;
  /// The id of the name, if it is in the table.
  std::optional<std::uint32_t> find(std::string_view name) const;
  /// The text of a name by id.
  std::string_view name(std::uint32_t id) const { return texts_[id]; }
  /// The hash of a name by id: the low half is Environment::name_hash of its text.
  std::uint64_t hash(std::uint32_t id) const { return hashes_[id]; }
  /// The number of names.
  std::size_t size() const { return texts_.size(); }
  /// Whether the table is empty.
  bool empty() const { return texts_.empty(); }
  /// The names by id.
  auto begin() const { return texts_.cbegin(); }
  auto end() const { return texts_.cend(); }

  /// A name of the table with its id and the low half of its hash.
  struct Named {
    std::string_view text;
    std::uint32_t id;
    std::uint32_t hash;
  };
  /// Every name, in byte order (unsigned bytes, as std::string compares): a build that adds
  /// them in that order reads them one after the other.
  SharedVector<Named> byte_order() const;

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
          (key.name.size() <= 16 || texts_[entry.id - 1] == key.name)) {
        return slot;
      }
    }
  }
  // Whether the ids are in byte order already.
  bool in_byte_order() const noexcept;
  // The name added in its empty slot.
  std::uint32_t add(const Key& key, std::size_t slot);
  // insert, the table grown first.
  std::uint32_t insert_growing(const Key& key);
  void grow();
  // The slots rebuilt at the given count, a power of two above twice the names.
  void rehash(std::size_t count);
  // A new block of texts with room for at least n bytes (n > 0), the last one from now on.
  char* new_block(std::size_t n);
  // The other table's contents, leaving it empty; this one's must be released.
  void take(NameTable& other) noexcept;
  // Every block back to the shared heap, and the table empty.
  void release() noexcept;

  // A block of texts: names stay where they were written until the table ends.
  struct Block {
    char* data;
    std::size_t size;
  };
  // The texts by id, views into blocks_.
  SharedVector<std::string_view> texts_;
  // Big tables are big blocks of the shared heap, kept for the next read once this one ends.
  SharedVector<std::uint64_t> hashes_;  // by id
  SharedVector<Slot> slots_;
  SharedVector<Block> blocks_;
  char* free_ = nullptr;  // the last block's unused bytes
  std::size_t room_ = 0;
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
  [[gnu::always_inline]] void add(std::string_view name, const Item& item, Done&& done) {
    if (end_ - begin_ == Depth) insert_oldest(done);
    ring_[end_ % Depth] = Pending{names_.key(name), item};
    ++end_;
  }
  /// Every queued name in the table, oldest first, each with its done call.
  template <class Done>
  void flush(Done&& done) {
    while (begin_ != end_) insert_oldest(done);
  }
  /// Whether no name waits.
  bool empty() const noexcept { return begin_ == end_; }
  /// Forgets the newest queued names while drop(item) holds for the newest one's item.
  template <class Drop>
  void drop_newest_while(Drop&& drop) noexcept {
    while (begin_ != end_ && drop(ring_[(end_ - 1) % Depth].item)) --end_;
  }

 private:
  struct Pending {
    NameTable::Key key;
    Item item{};
  };
  template <class Done>
  void insert_oldest(Done& done) {
    const Pending& p = ring_[begin_ % Depth];
    const std::uint32_t id = names_.insert(p.key);
    ++begin_;
    done(id, p.item);
  }
  static_assert(std::has_single_bit(Depth), "the ring's places are counts modulo its depth");
  NameTable& names_;
  Pending ring_[Depth];
  // The queued names are those counted from begin_ up to end_, each at its count modulo Depth.
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
};

}  // namespace vk::util
