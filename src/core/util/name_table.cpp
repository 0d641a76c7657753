#include "util/name_table.h"

#include <algorithm>

namespace vk::util {

namespace {

// The slot tag: the length up to a cap (a short name is its prefix and length) and the hash's
// high bits.
std::uint32_t slot_tag(std::size_t size, std::uint64_t hash) noexcept {
  return static_cast<std::uint32_t>(std::min<std::size_t>(size, 0xFFFF)) |
         (static_cast<std::uint32_t>(hash >> 48) << 16);
}

}  // namespace

std::uint32_t NameTable::insert(const Key& key) {
  if (2 * (names_.size() + 1) > slots_.size()) grow();
  const std::size_t slot = slot_of(key.name, key.prefix, key.hash);
  if (slots_[slot].id != 0) return slots_[slot].id - 1;
  const auto id = static_cast<std::uint32_t>(names_.size());
  names_.emplace_back(key.name);
  hashes_.push_back(key.hash);
  slots_[slot] = Slot{key.prefix, id + 1, slot_tag(key.name.size(), key.hash)};
  return id;
}

std::optional<std::uint32_t> NameTable::find(std::string_view name) const {
  if (slots_.empty()) return std::nullopt;
  const Key k = key(name);
  const std::size_t slot = slot_of(name, k.prefix, k.hash);
  if (slots_[slot].id == 0) return std::nullopt;
  return slots_[slot].id - 1;
}

// The slot holding the name, or the empty one where it would go (linear probing).
std::size_t NameTable::slot_of(std::string_view name, std::uint64_t prefix,
                               std::uint64_t hash) const {
  const std::size_t mask = slots_.size() - 1;
  const std::uint32_t tag = slot_tag(name.size(), hash);
  for (std::size_t slot = static_cast<std::size_t>(hash) & mask;; slot = (slot + 1) & mask) {
    const Slot& entry = slots_[slot];
    if (entry.id == 0) return slot;
    if (entry.tag == tag && entry.prefix == prefix &&
        (name.size() <= 8 || names_[entry.id - 1] == name)) {
      return slot;
    }
  }
}

void NameTable::grow() {
  SharedVector<Slot> old(std::max<std::size_t>(64, 2 * slots_.size()));
  slots_.swap(old);
  const std::size_t mask = slots_.size() - 1;
  for (const Slot& entry : old) {
    if (entry.id == 0) continue;
    std::size_t slot = static_cast<std::size_t>(hashes_[entry.id - 1]) & mask;
    while (slots_[slot].id != 0) slot = (slot + 1) & mask;
    slots_[slot] = entry;
  }
}

// The first eight bytes, big-endian and zero-padded, order most pairs without reading the texts.
std::vector<std::uint32_t> NameTable::byte_order() const {
  struct SortKey {
    std::uint64_t prefix;
    std::uint32_t id;
  };
  std::vector<SortKey> keys(names_.size());
  for (std::uint32_t id = 0; id < keys.size(); ++id) {
    const std::string_view text = names_[id];
    std::uint64_t prefix = 0;
    for (std::size_t i = 0; i < 8; ++i) {
      prefix = (prefix << 8) | (i < text.size() ? static_cast<unsigned char>(text[i]) : 0u);
    }
    keys[id] = SortKey{prefix, id};
  }
  std::sort(keys.begin(), keys.end(), [&](const SortKey& a, const SortKey& b) {
    if (a.prefix != b.prefix) return a.prefix < b.prefix;
    return names_[a.id] < names_[b.id];
  });
  std::vector<std::uint32_t> order(keys.size());
  for (std::size_t i = 0; i < keys.size(); ++i) order[i] = keys[i].id;
  return order;
}

}  // namespace vk::util
