#pragma once

// A map from names to values that keeps insertion order: solution columns and flag tables
// list, compare and tie-break in that order, never in hash order.

#include <algorithm>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace vk {

template <class V>
class NamedMap {
 public:
  using Entry = std::pair<std::string, V>;

  /// Number of entries.
  std::size_t size() const noexcept { return entries_.size() - removed_.size(); }
  bool empty() const noexcept { return size() == 0; }

  /// Entries in insertion order. O(size) after removals, else O(1).
  auto begin() const {
    compact();
    return entries_.cbegin();
  }
  auto end() const {
    compact();
    return entries_.cend();
  }
  auto begin() {
    compact();
    return entries_.begin();
  }
  auto end() {
    compact();
    return entries_.end();
  }
  const Entry& entry(std::size_t position) const {
    compact();
    return entries_.at(position);
  }
  Entry& entry(std::size_t position) {
    compact();
    return entries_.at(position);
  }

  /// The position of a name, or nothing. O(1), O(size) after removals.
  std::optional<std::size_t> position(std::string_view name) const {
    compact();
    return slot(name);
  }
  /// The value of a name, or null. O(1).
  const V* find(std::string_view name) const {
    auto p = slot(name);
    return p ? &entries_[*p].second : nullptr;
  }
  V* find(std::string_view name) {
    auto p = slot(name);
    return p ? &entries_[*p].second : nullptr;
  }
  bool contains(std::string_view name) const { return index_.find(name) != index_.end(); }

  /// Stores the value under the name: in place for a known name, last for a new one.
  V& insert_or_assign(std::string name, V value) {
    if (auto p = slot(name)) {
      entries_[*p].second = std::move(value);
      return entries_[*p].second;
    }
    index_.emplace(name, entries_.size());
    entries_.emplace_back(std::move(name), std::move(value));
    return entries_.back().second;
  }

  /// Removes the name's entry, keeping the order of the others; O(1) amortised (the
  /// entries close up on the next ordered access).
  std::optional<V> remove(std::string_view name) {
    auto it = index_.find(name);
    if (it == index_.end()) return std::nullopt;
    const std::size_t p = it->second;
    std::optional<V> out(std::move(entries_[p].second));
    index_.erase(it);
    removed_.push_back(p);
    // Past half the store a pass over it costs no more than the removals so far.
    if (removed_.size() * 2 > entries_.size()) compact();
    return out;
  }

  void clear() noexcept {
    entries_.clear();
    index_.clear();
    removed_.clear();
  }

 private:
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const noexcept {
      return std::hash<std::string_view>{}(s);
    }
  };
  std::optional<std::size_t> slot(std::string_view name) const {
    auto it = index_.find(name);
    if (it == index_.end()) return std::nullopt;
    return it->second;
  }

  // Drops the removed entries and renumbers the rest.
  void compact() const {
    if (removed_.empty()) return;
    std::sort(removed_.begin(), removed_.end());
    std::size_t kept = 0;
    std::size_t next = 0;  // into removed_
    for (std::size_t i = 0; i < entries_.size(); ++i) {
      if (next < removed_.size() && removed_[next] == i) {
        ++next;
        continue;
      }
      if (kept != i) {
        entries_[kept] = std::move(entries_[i]);
        index_.find(entries_[kept].first)->second = kept;
      }
      ++kept;
    }
    entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(kept), entries_.end());
    removed_.clear();
  }

  // Removed entries stay in place (moved from) until compact(), so that a loop of removals is
  // linear; index_ holds positions in entries_ and only live names. Every call holds the GIL,
  // so the lazy compaction behind a const access is safe.
  mutable std::vector<Entry> entries_;
  mutable std::unordered_map<std::string, std::size_t, Hash, std::equal_to<>> index_;
  mutable std::vector<std::size_t> removed_;
};

}  // namespace vk
