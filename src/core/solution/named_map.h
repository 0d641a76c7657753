#pragma once

// A map from names to values that keeps insertion order: solution columns and flag tables
// list, compare and tie-break in that order, never in hash order.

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
  std::size_t size() const noexcept { return entries_.size(); }
  bool empty() const noexcept { return entries_.empty(); }

  /// Entries in insertion order.
  auto begin() const noexcept { return entries_.cbegin(); }
  auto end() const noexcept { return entries_.cend(); }
  auto begin() noexcept { return entries_.begin(); }
  auto end() noexcept { return entries_.end(); }
  const Entry& entry(std::size_t position) const { return entries_.at(position); }
  Entry& entry(std::size_t position) { return entries_.at(position); }

  /// The position of a name, or nothing. O(1).
  std::optional<std::size_t> position(std::string_view name) const {
    auto it = index_.find(name);
    if (it == index_.end()) return std::nullopt;
    return it->second;
  }
  /// The value of a name, or null. O(1).
  const V* find(std::string_view name) const {
    auto p = position(name);
    return p ? &entries_[*p].second : nullptr;
  }
  V* find(std::string_view name) {
    auto p = position(name);
    return p ? &entries_[*p].second : nullptr;
  }
  bool contains(std::string_view name) const { return index_.find(name) != index_.end(); }

  /// Stores the value under the name: in place for a known name, last for a new one.
  V& insert_or_assign(std::string name, V value) {
    if (auto p = position(name)) {
      entries_[*p].second = std::move(value);
      return entries_[*p].second;
    }
    index_.emplace(name, entries_.size());
    entries_.emplace_back(std::move(name), std::move(value));
    return entries_.back().second;
  }

  /// Removes the name's entry, keeping the order of the others; O(size).
  std::optional<V> remove(std::string_view name) {
    auto p = position(name);
    if (!p) return std::nullopt;
    std::optional<V> out(std::move(entries_[*p].second));
    entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(*p));
    index_.erase(index_.find(name));
    for (std::size_t i = *p; i < entries_.size(); ++i) index_[entries_[i].first] = i;
    return out;
  }

  void clear() noexcept {
    entries_.clear();
    index_.clear();
  }

 private:
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const noexcept {
      return std::hash<std::string_view>{}(s);
    }
  };
  std::vector<Entry> entries_;
  std::unordered_map<std::string, std::size_t, Hash, std::equal_to<>> index_;
};

}  // namespace vk
