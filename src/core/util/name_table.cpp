#include "util/name_table.h"

#include <algorithm>
#include <cstring>

#include "util/mix.h"

namespace vk::util {

namespace {

// The first eight bytes of a name, zero-padded: with the length they are a short name.
std::uint64_t name_prefix(std::string_view name) noexcept {
  std::uint64_t word = 0;
  std::memcpy(&word, name.data(), std::min<std::size_t>(name.size(), 8));
  return word;
}

std::uint64_t name_hash(std::string_view name, std::uint64_t prefix) noexcept {
  std::uint64_t h = mix64(prefix ^ (name.size() * 0x9E3779B97F4A7C15ull));
  for (std::size_t at = 8; at < name.size(); at += 8) {
    std::uint64_t word = 0;
    std::memcpy(&word, name.data() + at, std::min<std::size_t>(name.size() - at, 8));
    h = mix64(h ^ word);
  }
  return h;
}

// The slot tag: the length up to a cap (a short name is its prefix and length) and the hash's
// high bits.
std::uint32_t slot_tag(std::size_t size, std::uint64_t hash) noexcept {
  return static_cast<std::uint32_t>(std::min<std::size_t>(size, 0xFFFF)) |
         (static_cast<std::uint32_t>(hash >> 48) << 16);
}

}  // namespace

std::uint32_t NameTable::insert(std::string_view name) {
  if (2 * (names_.size() + 1) > slots_.size()) grow();
  const std::uint64_t prefix = name_prefix(name);
  const std::uint64_t hash = name_hash(name, prefix);
  const std::size_t slot = slot_of(name, prefix, hash);
  if (slots_[slot].id != 0) return slots_[slot].id - 1;
  const auto id = static_cast<std::uint32_t>(names_.size());
  names_.emplace_back(name);
  hashes_.push_back(hash);
  slots_[slot] = Slot{prefix, id + 1, slot_tag(name.size(), hash)};
  return id;
}

std::optional<std::uint32_t> NameTable::find(std::string_view name) const {
  if (slots_.empty()) return std::nullopt;
  const std::uint64_t prefix = name_prefix(name);
  const std::size_t slot = slot_of(name, prefix, name_hash(name, prefix));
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
  std::vector<Slot> old(std::max<std::size_t>(64, 2 * slots_.size()));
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
  struct Key {
    std::uint64_t prefix;
    std::uint32_t id;
  };
  std::vector<Key> keys(names_.size());
  for (std::uint32_t id = 0; id < keys.size(); ++id) {
    const std::string_view text = names_[id];
    std::uint64_t prefix = 0;
    for (std::size_t i = 0; i < 8; ++i) {
      prefix = (prefix << 8) | (i < text.size() ? static_cast<unsigned char>(text[i]) : 0u);
    }
    keys[id] = Key{prefix, id};
  }
  std::sort(keys.begin(), keys.end(), [&](const Key& a, const Key& b) {
    if (a.prefix != b.prefix) return a.prefix < b.prefix;
    return names_[a.id] < names_[b.id];
  });
  std::vector<std::uint32_t> order(keys.size());
  for (std::size_t i = 0; i < keys.size(); ++i) order[i] = keys[i].id;
  return order;
}

}  // namespace vk::util
