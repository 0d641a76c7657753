#pragma once

// Names in insertion order with O(1) lookup by std::string_view: solution columns, flag tables,
// analysis values, constraint collections and the names a reader numbers all list, compare and
// tie-break in that order, never in hash order.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "util/mix.h"
#include "util/name_words.h"
#include "util/shared_heap.h"

namespace vk::util {

/// The hash an ordered map files a name under: a word at a time (a byte loop costs several
/// times as much on the long names readers file). Only probe lengths depend on it, no order.
inline std::size_t ordered_name_hash(std::string_view name) noexcept {
  const char* p = name.data();
  std::size_t n = name.size();
  std::uint64_t h = n * 0x9E3779B97F4A7C15ull;
  if (n > 8) {
    // Each step is a bijection of the state for a given word; the last word is the eight
    // bytes that end the name, overlapping the one before.
    do {
      h = (h ^ name_words::load<std::uint64_t>(p)) * 0xff51afd7ed558ccdull;
      h ^= h >> 29;
      p += 8;
      n -= 8;
    } while (n > 8);
    h ^= name_words::load<std::uint64_t>(p + n - 8);
  } else {
    h ^= name_words::word_at(p, n);
  }
  return static_cast<std::size_t>(mix64(h));
}

/// The positions of an ordered map's entries by hash: linear probing over a power-of-two table
/// kept at most half full, with each entry's hash kept beside it. Only live entries are in the
/// table. Throws std::bad_alloc, std::length_error past 2^32 - 2 entries.
class OrderedIndex {
 public:
  static constexpr std::uint32_t kEmpty = static_cast<std::uint32_t>(-1);

  OrderedIndex() = default;
  // A copy shares the table until either side changes it: a result made with a solution's
  // names (its columns, its bound flags) holds no table of its own.
  OrderedIndex(const OrderedIndex&) = default;
  OrderedIndex& operator=(const OrderedIndex&) = default;
  // A moved-from index is empty, its count too, so that the map stays usable.
  OrderedIndex(OrderedIndex&& other) noexcept
      : table_(std::move(other.table_)), live_(std::exchange(other.live_, 0)) {}
  OrderedIndex& operator=(OrderedIndex&& other) noexcept {
    table_ = std::move(other.table_);
    live_ = std::exchange(other.live_, 0);
    return *this;
  }

  /// The slot where probing for hash starts; the table must not be empty.
  std::size_t home(std::size_t hash) const noexcept { return hash & (table_->slots.size() - 1); }
  std::size_t next(std::size_t slot) const noexcept {
    return (slot + 1) & (table_->slots.size() - 1);
  }
  /// The entry position in a slot, or kEmpty (also for a slot past the table).
  std::uint32_t at(std::size_t slot) const noexcept {
    return table_ != nullptr && slot < table_->slots.size() ? table_->slots[slot] : kEmpty;
  }
  /// The hash of the entry at a position.
  std::size_t hash_of(std::uint32_t position) const noexcept { return table_->hashes[position]; }
  // A request for the line at p. GCC 12 drops a __builtin_prefetch of these addresses once the
  // calls are inlined into a loop, so on x86 the instruction is written out.
  static void fetch(const void* p) noexcept {
#if defined(__x86_64__) && !defined(VK_PORTABLE)
    __asm__ volatile("prefetcht0 %0" : : "m"(*static_cast<const char*>(p)));
#else
    __builtin_prefetch(p);
#endif
  }
  /// Asks for the home slot of a hash from memory.
  void prefetch_slot(std::size_t hash) const noexcept {
    if (table_ == nullptr) return;
    const auto& slots = table_->slots;
    if (!slots.empty()) fetch(slots.data() + (hash & (slots.size() - 1)));
  }
  /// Asks for the hash of the entry in the home slot of a hash, once the slot itself is in the
  /// caches (prefetch_slot some names before).
  void prefetch_entry(std::size_t hash) const noexcept {
    if (table_ == nullptr) return;
    const auto& slots = table_->slots;
    if (slots.empty()) return;
    const std::uint32_t p = slots[hash & (slots.size() - 1)];
    if (p != kEmpty) fetch(table_->hashes.data() + p);
  }
  bool no_slots() const noexcept { return table_ == nullptr || table_->slots.empty(); }

  /// A table of its own, copied from the one it shares (before a change that cannot throw).
  void unshare();
  /// Files the next position (the number of positions so far) under hash in the empty slot
  /// that probing reached (any slot when the table grows). Unchanged when it throws.
  void add(std::size_t slot, std::size_t hash);
  /// Drops the last position, which add() filed in this slot.
  void undo_add(std::size_t hash) noexcept;
  /// Clears a slot, moving later slots of the probe run back so that lookups need no markers.
  /// The table is its own (unshare()).
  void erase(std::size_t slot) noexcept;
  /// Renumbers after the entries at the removed positions were dropped and the others closed up
  /// in order: new_position[old] is kEmpty for a removed position. O(positions + slots).
  void renumber(const std::vector<std::uint32_t>& new_position);
  /// Room for n entries without growing.
  void reserve(std::size_t n);
  void clear() noexcept;

 private:
  // In the heap every thread shares, as the big maps' entries (see SharedMap).
  struct Table {
    SharedVector<std::size_t> hashes;
    SharedVector<std::uint32_t> slots;
  };
  Table& own();
  void place(Table& t, std::uint32_t position) noexcept;
  void rehash(Table& t, std::size_t slot_count);

  std::shared_ptr<Table> table_;  // none while empty
  std::size_t live_ = 0;
};

/// The key and the value of an entry: its first and second member (std::pair or a two-member
/// aggregate).
template <class Entry>
const auto& entry_key(const Entry& e) noexcept {
  const auto& [key, value] = e;
  return key;
}
template <class Entry>
auto& entry_value(Entry& e) noexcept {
  auto& [key, value] = e;
  return value;
}

/// A map from names to values in insertion order. A new name goes last, a stored value is
/// replaced in place, a removal keeps the order of the others. Entry is std::pair<Key, V> or a
/// two-member aggregate {Key, V}; Key is std::string, or std::string_view for names that live in
/// a text being read. Lookups take a std::string_view and build no string. Alloc is the
/// entries' allocator.
template <class V, class Entry = std::pair<std::string, V>, class Alloc = std::allocator<Entry>>
class OrderedMap {
 public:
  using List = std::vector<Entry, Alloc>;
  using Key = std::remove_cvref_t<decltype(entry_key(std::declval<const Entry&>()))>;
  static_assert(
      std::is_same_v<std::remove_cvref_t<decltype(entry_value(std::declval<Entry&>()))>, V>,
      "an entry's second member holds the value");

  /// Number of entries.
  std::size_t size() const noexcept { return entries_.size() - removed_.size(); }
  bool empty() const noexcept { return size() == 0; }

  /// The entries in insertion order. O(size) after removals, else O(1).
  const List& entries() const {
    compact();
    return entries_;
  }
  /// Mutable entries, for rewrites that keep every key and the number of entries.
  List& mutable_entries() {
    compact();
    return entries_;
  }
  auto begin() const { return entries().cbegin(); }
  auto end() const { return entries().cend(); }
  auto begin() { return mutable_entries().begin(); }
  auto end() { return mutable_entries().end(); }
  /// The entry at an ordered position. Throws std::out_of_range.
  const Entry& entry(std::size_t position) const { return entries().at(position); }
  Entry& entry(std::size_t position) { return mutable_entries().at(position); }
  /// The names in order.
  std::vector<Key> keys() const {
    std::vector<Key> out;
    out.reserve(size());
    for (const Entry& e : entries()) out.push_back(entry_key(e));
    return out;
  }

  /// The ordered position of a name, or nothing. O(1), O(size) after removals.
  std::optional<std::size_t> position(std::string_view name) const {
    compact();
    const std::uint32_t p = index_.at(probe(name, hash(name)));
    if (p == OrderedIndex::kEmpty) return std::nullopt;
    return p;
  }
  /// The value of a name, or null. O(1); references stay valid until the next insertion or
  /// removal.
  const V* find(std::string_view name) const {
    const std::uint32_t p = index_.at(probe(name, hash(name)));
    return p == OrderedIndex::kEmpty ? nullptr : &entry_value(entries_[p]);
  }
  V* find(std::string_view name) {
    const std::uint32_t p = index_.at(probe(name, hash(name)));
    return p == OrderedIndex::kEmpty ? nullptr : &entry_value(entries_[p]);
  }
  bool contains(std::string_view name) const { return find(name) != nullptr; }

  /// Adds the entry last unless the name is present; the stored value and whether it was added.
  /// O(1) amortised.
  std::pair<V&, bool> insert(Key name, V value = V()) {
    const std::size_t h = hash(name);
    const std::size_t slot = probe(name, h);
    if (const std::uint32_t p = index_.at(slot); p != OrderedIndex::kEmpty) {
      return {entry_value(entries_[p]), false};
    }
    return {append(slot, h, std::move(name), std::move(value)), true};
  }
  /// Adds an entry last for a name not present, its value the one make() returns, made in
  /// its place; make is not called for a present name. The stored value and whether it was
  /// added. O(1) amortised.
  template <class Make>
  std::pair<V&, bool> insert_made(std::string_view name, Make&& make) {
    const std::size_t h = hash(name);
    const std::size_t slot = probe(name, h);
    if (const std::uint32_t p = index_.at(slot); p != OrderedIndex::kEmpty) {
      return {entry_value(entries_[p]), false};
    }
    index_.add(slot, h);
    try {
      // The entry's value is initialised from make()'s result itself: nothing is moved.
      entries_.emplace_back(Key(name), Made<Make>{make});
    } catch (...) {
      index_.undo_add(h);
      throw;
    }
    return {entry_value(entries_.back()), true};
  }
  /// Stores the value under the name: in place for a known name, last for a new one.
  V& insert_or_assign(Key name, V value) {
    const std::size_t h = hash(name);
    const std::size_t slot = probe(name, h);
    if (const std::uint32_t p = index_.at(slot); p != OrderedIndex::kEmpty) {
      return entry_value(entries_[p]) = std::move(value);
    }
    return append(slot, h, std::move(name), std::move(value));
  }

  /// Removes the name's entry and gives its value, keeping the order of the others; nothing
  /// for an unknown name. O(1) amortised: the entries close up on the next ordered access.
  std::optional<V> remove(std::string_view name) {
    const std::size_t slot = probe(name, hash(name));
    const std::uint32_t p = index_.at(slot);
    if (p == OrderedIndex::kEmpty) return std::nullopt;
    index_.unshare();
    std::optional<V> out(std::move(entry_value(entries_[p])));
    index_.erase(slot);
    removed_.push_back(p);
    // Past half the store a pass over it costs no more than the removals so far.
    if (removed_.size() * 2 > entries_.size()) compact();
    return out;
  }

  /// A map of the other map's names in its order, each holding a copy of value. The other's
  /// index serves as it is, so no name is hashed or looked up again. O(size).
  template <class W, class E, class A>
  static OrderedMap with_names_of(const OrderedMap<W, E, A>& other, const V& value) {
    other.compact();
    OrderedMap out;
    out.entries_.reserve(other.entries_.size());
    for (const auto& e : other.entries_) out.entries_.push_back(Entry{Key(entry_key(e)), value});
    out.index_ = other.index_;
    return out;
  }

  /// Asks for the index places a lookup of the name reads: its home slot, or with `entry` (some
  /// names later) the entry that slot holds. For loops that add many names at random places.
  void prefetch(std::string_view name, bool entry) const noexcept {
    if (entry) {
      index_.prefetch_entry(hash(name));
    } else {
      index_.prefetch_slot(hash(name));
    }
  }
  /// Room for n entries without reallocation.
  void reserve(std::size_t n) {
    compact();
    entries_.reserve(n);
    index_.reserve(n);
  }
  void clear() noexcept {
    entries_.clear();
    index_.clear();
    removed_.clear();
  }

 private:
  static std::size_t hash(std::string_view name) noexcept { return ordered_name_hash(name); }
  // The slot holding the name, else the empty slot that ends its probe run (past the table when
  // there is none). Inlined always: the filing of a reader's rows lost 25 instructions a row to
  // the call when GCC did not.
  [[gnu::always_inline]] std::size_t probe(std::string_view name, std::size_t h) const {
    if (index_.no_slots()) return kNoTable;
    for (std::size_t s = index_.home(h);; s = index_.next(s)) {
      const std::uint32_t p = index_.at(s);
      if (p == OrderedIndex::kEmpty) return s;
      if (index_.hash_of(p) == h && std::string_view(entry_key(entries_[p])) == name) return s;
    }
  }
  static constexpr std::size_t kNoTable = static_cast<std::size_t>(-1);

  // Converts to the value by calling make, so that an entry initialised from it holds the
  // result itself.
  template <class Make>
  struct Made {
    Make& make;
    operator V() const { return make(); }
  };

  V& append(std::size_t slot, std::size_t h, Key&& name, V&& value) {
    index_.add(slot, h);
    try {
      entries_.push_back(Entry{std::move(name), std::move(value)});
    } catch (...) {
      index_.undo_add(h);
      throw;
    }
    return entry_value(entries_.back());
  }

  // Drops the removed entries and renumbers the rest, keeping their order.
  void compact() const {
    if (removed_.empty()) return;
    std::vector<std::uint32_t> new_position(entries_.size(), 0);
    for (std::uint32_t p : removed_) new_position[p] = OrderedIndex::kEmpty;
    std::uint32_t kept = 0;
    for (std::size_t i = 0; i < entries_.size(); ++i) {
      if (new_position[i] == OrderedIndex::kEmpty) continue;
      if (kept != i) entries_[kept] = std::move(entries_[i]);
      new_position[i] = kept++;
    }
    entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(kept), entries_.end());
    index_.renumber(new_position);
    removed_.clear();
  }

  template <class, class, class>
  friend class OrderedMap;

  // Removed entries stay in place (their values moved out) until compact(), so that a loop of
  // removals is linear; the index holds only live positions. Every call holds the GIL, so the
  // lazy compaction behind a const access is safe.
  mutable List entries_;
  mutable OrderedIndex index_;
  mutable std::vector<std::uint32_t> removed_;
};

/// Names in insertion order without repeats.
template <class Key = std::string>
using OrderedSet = OrderedMap<std::monostate, std::pair<Key, std::monostate>>;

/// A map whose entries live in the heap every thread shares: for the maps of a name per column
/// of results, which the threads' own heaps would each keep after the results are freed.
template <class V>
using SharedMap =
    OrderedMap<V, std::pair<std::string, V>, SharedAllocator<std::pair<std::string, V>>>;

}  // namespace vk::util
