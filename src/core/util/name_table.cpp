#include "util/name_table.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <utility>

namespace vk::util {

namespace {

// The first block of texts, and the most a block grows to (past it, blocks stay this size).
// A big table's later blocks are big mappings, which the shared heap keeps whole for the next
// read: kept pooled slabs are few, and a read's texts in them would fault in again each time.
constexpr std::size_t kFirstBlock = std::size_t{4} << 10;
constexpr std::size_t kLastBlock = std::size_t{8} << 20;

}  // namespace

NameTable::NameTable(const NameTable& other)
    : hashes_(other.hashes_), slots_(other.slots_), mask_(other.mask_) {
  // The texts go into one block of their own; the ids, hashes and slots stay as they are.
  std::size_t bytes = 0;
  for (const std::string_view text : other.texts_) bytes += text.size();
  try {
    texts_.reserve(other.texts_.size());
    char* at = bytes == 0 ? nullptr : new_block(bytes);
    for (const std::string_view text : other.texts_) {
      if (!text.empty()) std::memcpy(at, text.data(), text.size());
      texts_.emplace_back(at, text.size());
      if (at != nullptr) at += text.size();
    }
    free_ = at;
    room_ -= bytes;
  } catch (...) {
    release();
    throw;
  }
}

NameTable& NameTable::operator=(const NameTable& other) {
  if (this != &other) {
    NameTable copy(other);
    *this = std::move(copy);
  }
  return *this;
}

void NameTable::take(NameTable& other) noexcept {
  texts_ = std::move(other.texts_);
  hashes_ = std::move(other.hashes_);
  slots_ = std::move(other.slots_);
  blocks_ = std::move(other.blocks_);
  free_ = std::exchange(other.free_, nullptr);
  room_ = std::exchange(other.room_, 0);
  mask_ = std::exchange(other.mask_, 0);
  // A moved-from table's lists, emptied so that they agree with its mask.
  other.texts_.clear();
  other.hashes_.clear();
  other.slots_.clear();
  other.blocks_.clear();
}

void NameTable::release() noexcept {
  for (const Block& b : blocks_) shared_free(b.data, b.size);
  blocks_.clear();
  texts_.clear();
  hashes_.clear();
  slots_.clear();
  free_ = nullptr;
  room_ = 0;
  mask_ = 0;
}

char* NameTable::new_block(std::size_t n) {
  const std::size_t last = blocks_.empty() ? 0 : blocks_.back().size;
  const std::size_t size = std::max(n, std::clamp(2 * last, kFirstBlock, kLastBlock));
  blocks_.reserve(blocks_.size() + 1);
  char* data = static_cast<char*>(shared_allocate(size));
  blocks_.push_back(Block{data, size});
  free_ = data;
  room_ = size;
  return data;
}

std::uint32_t NameTable::insert_growing(const Key& key) {
  grow();
  const std::size_t slot = slot_of(key);
  if (slots_[slot].id != 0) return slots_[slot].id - 1;
  return add(key, slot);
}

std::uint32_t NameTable::add(const Key& key, std::size_t slot) {
  const auto id = static_cast<std::uint32_t>(hashes_.size());
  const std::size_t n = key.name.size();
  // The steps that can throw come first and are undone: the table stays as it was (a new
  // block stays for the next names).
  char* at = n <= room_ ? free_ : new_block(n);
  texts_.emplace_back(at, n);
  try {
    hashes_.push_back(key.hash);
  } catch (...) {
    texts_.pop_back();
    throw;
  }
  if (n <= 16 && room_ >= 16) {
    // A short name is its two words, zero-padded: two stores instead of a copy of n bytes.
    std::memcpy(at, &key.prefix, 8);
    std::memcpy(at + 8, &key.second, 8);
  } else if (n != 0) {
    std::memcpy(at, key.name.data(), n);
  }
  free_ = at + n;
  room_ -= n;
  slots_[slot] = Slot{key.prefix, key.second, id + 1, slot_tag(n, key.hash)};
  return id;
}

std::optional<std::uint32_t> NameTable::find(std::string_view name) const {
  if (mask_ == 0) return std::nullopt;
  const std::size_t slot = slot_of(key(name));
  if (slots_[slot].id == 0) return std::nullopt;
  return slots_[slot].id - 1;
}

void NameTable::truncate(std::size_t n) noexcept {
  const std::size_t mask = mask_;
  for (std::size_t id = hashes_.size(); id > n; --id) {
    // Its slot, emptied by shifting back the entries after it that may move: linear probing
    // leaves no gap between a name's home slot and its own.
    std::size_t hole = static_cast<std::size_t>(hashes_[id - 1]) & mask;
    while (slots_[hole].id != id) hole = (hole + 1) & mask;
    for (std::size_t next = (hole + 1) & mask; slots_[next].id != 0; next = (next + 1) & mask) {
      const std::size_t home = static_cast<std::size_t>(hashes_[slots_[next].id - 1]) & mask;
      // The entry stays where its home lies after the hole, up to it, going round.
      const bool stays =
          hole <= next ? (hole < home && home <= next) : (hole < home || home <= next);
      if (stays) continue;
      slots_[hole] = slots_[next];
      hole = next;
    }
    slots_[hole] = Slot{};
  }
  if (n < hashes_.size()) {
    hashes_.resize(n);
    texts_.resize(n);
  }
}

void NameTable::grow() { rehash(std::max<std::size_t>(64, 2 * slots_.size())); }

void NameTable::reserve(std::size_t n) {
  // At most half the slots are in use, as insert keeps them.
  const std::size_t count = std::bit_ceil(std::max<std::size_t>(64, 2 * (n + 1)));
  if (count > slots_.size()) rehash(count);
  texts_.reserve(n);
  hashes_.reserve(n);
}

void NameTable::rehash(std::size_t count) {
  SharedVector<Slot> old(count);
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

bool NameTable::in_byte_order() const noexcept {
  const auto big_endian = [](std::uint64_t w) {
    if constexpr (std::endian::native == std::endian::little) return __builtin_bswap64(w);
    return w;
  };
  // By the zero-padded words read big-endian, then by the length, which orders the shorter
  // first where one begins the other; only names alike in sixteen bytes compare as texts.
  for (std::size_t id = 1; id < texts_.size(); ++id) {
    const std::string_view a = texts_[id - 1];
    const std::string_view b = texts_[id];
    const std::uint64_t pa = big_endian(name_words::name_prefix(a));
    const std::uint64_t pb = big_endian(name_words::name_prefix(b));
    if (pa != pb) {
      if (pa > pb) return false;
      continue;
    }
    const std::uint64_t sa = big_endian(name_words::second_word(a));
    const std::uint64_t sb = big_endian(name_words::second_word(b));
    if (sa != sb) {
      if (sa > sb) return false;
      continue;
    }
    if (a.size() <= 16 || b.size() <= 16 ? a.size() >= b.size() : a >= b) return false;
  }
  return true;
}

// The first eight bytes, big-endian and zero-padded, order most pairs without reading the texts:
// the keys are put in that order by a radix sort, a byte a pass from the last (a pass whose byte
// is the same in every key is left out), and only names that share all eight bytes are
// ordered further (the padding makes "ab" and "ab\0" such a pair).
SharedVector<NameTable::Named> NameTable::byte_order() const {
  struct SortKey {
    std::uint64_t prefix;
    std::uint32_t id;
  };
  const std::size_t n = texts_.size();
  // A reader of a writer that sorts its names met them in byte order: one walk tells, and the
  // ids are then the order, without a sort.
  if (in_byte_order()) {
    SharedVector<Named> order(n);
    for (std::uint32_t id = 0; id < n; ++id) {
      order[id] = Named{texts_[id], id, static_cast<std::uint32_t>(hashes_[id])};
    }
    return order;
  }
  // Every list is in the shared heap and the counts are on the stack: a request of the malloc
  // heap this big, just after a model's many small blocks went back to it, would merge them
  // all, and the next model's small blocks would each be cut from the merged space.
  SharedVector<SortKey> keys(n);
  std::array<std::array<std::uint32_t, 256>, 8> counts{};
  // A word in memory order read big-endian: its bytes in the order strings compare them.
  const auto big_endian = [](std::uint64_t w) {
    if constexpr (std::endian::native == std::endian::little) return __builtin_bswap64(w);
    return w;
  };
  for (std::uint32_t id = 0; id < n; ++id) {
    const std::uint64_t prefix = big_endian(name_words::name_prefix(texts_[id]));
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
    return texts_[a.id] < texts_[b.id];
  };
  SharedVector<TieKey> ties;
  for (std::size_t i = 0; i < n;) {
    std::size_t j = i + 1;
    while (j < n && keys[j].prefix == keys[i].prefix) ++j;
    if (j - i > 1) {
      ties.clear();
      for (std::size_t k = i; k < j; ++k) {
        const std::string_view text = texts_[keys[k].id];
        ties.push_back(TieKey{big_endian(name_words::second_word(text)), text.size(), keys[k].id});
      }
      std::sort(ties.begin(), ties.end(), tie_order);
      for (std::size_t k = i; k < j; ++k) keys[k].id = ties[k - i].id;
    }
    i = j;
  }
  SharedVector<Named> order(n);
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint32_t id = keys[i].id;
    order[i] = Named{texts_[id], id, static_cast<std::uint32_t>(hashes_[id])};
  }
  return order;
}

}  // namespace vk::util
