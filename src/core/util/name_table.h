#pragma once

// Names numbered in first-seen order, for the text readers: a name is found by a slot that
// holds its first bytes, and the names sort by a key of those bytes.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vk::util {

/// Names in first-seen order, each once; a name's id is its place in that order. A name's text
/// stays where it is while the table lives, so views of it outlive later inserts.
class NameTable {
 public:
  /// The id of the name, added when new. Amortised O(length of the name).
  std::uint32_t insert(std::string_view name);
  /// The id of the name, if it is in the table.
  std::optional<std::uint32_t> find(std::string_view name) const;
  /// The text of a name by id.
  std::string_view name(std::uint32_t id) const { return names_[id]; }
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
  // A slot holds a name's first eight bytes and its length, so that a short name is found
  // without reading its text (one cache line per look-up on big tables).
  struct Slot {
    std::uint64_t prefix = 0;
    std::uint32_t id = 0;   // id + 1, or 0 for an empty slot
    std::uint32_t tag = 0;  // the length, capped, and the hash's high bits
  };
  std::size_t slot_of(std::string_view name, std::uint64_t prefix, std::uint64_t hash) const;
  void grow();

  std::deque<std::string> names_;
  std::vector<std::uint64_t> hashes_;  // by id
  std::vector<Slot> slots_;
};

}  // namespace vk::util
