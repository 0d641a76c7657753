#include "util/name_table.h"

#include <algorithm>
#include <array>
#include <bit>
#include <utility>

namespace vk::util {

std::uint32_t NameTable::insert_growing(const Key& key) {
  grow();
  const std::size_t slot = slot_of(key);
  if (slots_[slot].id != 0) return slots_[slot].id - 1;
  return add(key, slot);
}

std::uint32_t NameTable::add(const Key& key, std::size_t slot) {
  const auto id = static_cast<std::uint32_t>(hashes_.size());
  names_.emplace_back(key.name);
  hashes_.push_back(key.hash);
  slots_[slot] = Slot{key.prefix, key.second, id + 1, slot_tag(key.name.size(), key.hash)};
  return id;
}

std::optional<std::uint32_t> NameTable::find(std::string_view name) const {
  if (mask_ == 0) return std::nullopt;
  const std::size_t slot = slot_of(key(name));
  if (slots_[slot].id == 0) return std::nullopt;
  return slots_[slot].id - 1;
}

void NameTable::grow() {
  SharedVector<Slot> old(std::max<std::size_t>(64, 2 * slots_.size()));
  slots_.swap(old);
  mask_ = slots_.size() - 1;
  const std::size_t mask = mask_;
  for (const Slot& entry : old) {
    if (entry.id == 0) continue;
    std::size_t slot = static_cast<std::size_t>(hashes_[entry.id - 1]) & mask;
    while (slots_[slot].id != 0) slot = (slot + 1) & mask;
    slots_[slot] = entry;
  }
}

// The first eight bytes, big-endian and zero-padded, order most pairs without reading the texts:
// the keys are put in that order by a radix sort, a byte a pass from the last (a pass whose byte
// is the same in every key is left out), and only names that share all eight bytes are
// ordered further (the padding makes "ab" and "ab\0" such a pair).
std::vector<std::uint32_t> NameTable::byte_order() const {
  struct SortKey {
    std::uint64_t prefix;
    std::uint32_t id;
  };
  const std::size_t n = names_.size();
  // The keys of a big table are big blocks of the shared heap, kept for the next read.
  SharedVector<SortKey> keys(n);
  std::vector<std::array<std::uint32_t, 256>> counts(8);
  for (auto& c : counts) c.fill(0);
  // A word in memory order read big-endian: its bytes in the order strings compare them.
  const auto big_endian = [](std::uint64_t w) {
    if constexpr (std::endian::native == std::endian::little) return __builtin_bswap64(w);
    return w;
  };
  for (std::uint32_t id = 0; id < n; ++id) {
    const std::uint64_t prefix = big_endian(name_words::name_prefix(names_[id]));
    keys[id] = SortKey{prefix, id};
    for (std::size_t pass = 0; pass < 8; ++pass) ++counts[pass][(prefix >> (8 * pass)) & 0xFF];
  }
  SharedVector<SortKey> other(n);
  for (std::size_t pass = 0; pass < 8; ++pass) {
    std::array<std::uint32_t, 256>& count = counts[pass];
    const unsigned shift = static_cast<unsigned>(8 * pass);
    if (n == 0 || count[(keys[0].prefix >> shift) & 0xFF] == n) continue;
    std::uint32_t at = 0;
    for (std::uint32_t& c : count) at += std::exchange(c, at);
    for (const SortKey& k : keys) other[count[(k.prefix >> shift) & 0xFF]++] = k;
    keys.swap(other);
  }
  // Names alike in their first eight bytes sort by their next eight and their length, as the
  // padded words order a name before the longer names it begins; only names alike in sixteen
  // bytes that are both longer compare as texts.
  struct TieKey {
    std::uint64_t second;
    std::size_t size;
    std::uint32_t id;
  };
  const auto tie_order = [&](const TieKey& a, const TieKey& b) {
    if (a.second != b.second) return a.second < b.second;
    if (a.size <= 16 || b.size <= 16) return a.size < b.size;
    return names_[a.id] < names_[b.id];
  };
  std::vector<TieKey> ties;
  for (std::size_t i = 0; i < n;) {
    std::size_t j = i + 1;
    while (j < n && keys[j].prefix == keys[i].prefix) ++j;
    if (j - i > 1) {
      ties.clear();
      for (std::size_t k = i; k < j; ++k) {
        const std::string_view text = names_[keys[k].id];
        ties.push_back(TieKey{big_endian(name_words::second_word(text)), text.size(), keys[k].id});
      }
      std::sort(ties.begin(), ties.end(), tie_order);
      for (std::size_t k = i; k < j; ++k) keys[k].id = ties[k - i].id;
    }
    i = j;
  }
  std::vector<std::uint32_t> order(n);
  for (std::size_t i = 0; i < n; ++i) order[i] = keys[i].id;
  return order;
}

}  // namespace vk::util
