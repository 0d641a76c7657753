#include "util/ordered_map.h"

#include <stdexcept>

namespace vk::util {

namespace {

constexpr std::size_t kMinSlots = 16;

}  // namespace

void OrderedIndex::add(std::size_t slot, std::size_t hash) {
  // kEmpty marks a free slot, so it is never a position.
  if (hashes_.size() >= kEmpty - 1) throw std::length_error("ordered map: too many entries");
  const auto position = static_cast<std::uint32_t>(hashes_.size());
  hashes_.push_back(hash);
  if (2 * (live_ + 1) > slots_.size()) {
    try {
      rehash(slots_.empty() ? kMinSlots : 2 * slots_.size());
    } catch (...) {
      hashes_.pop_back();
      throw;
    }
    place(position);
  } else {
    slots_[slot] = position;
  }
  ++live_;
}

void OrderedIndex::undo_add(std::size_t hash) noexcept {
  const auto position = static_cast<std::uint32_t>(hashes_.size() - 1);
  std::size_t s = home(hash);
  while (slots_[s] != position) s = next(s);
  erase(s);
  hashes_.pop_back();
}

void OrderedIndex::erase(std::size_t slot) noexcept {
  // Backward shift: a later slot of the run moves into the hole unless its home lies after the
  // hole, so every run stays unbroken from each entry's home.
  const std::size_t mask = slots_.size() - 1;
  std::size_t hole = slot;
  for (std::size_t s = next(slot); slots_[s] != kEmpty; s = next(s)) {
    const std::size_t from_home = (s - home(hashes_[slots_[s]])) & mask;
    if (from_home >= ((s - hole) & mask)) {
      slots_[hole] = slots_[s];
      hole = s;
    }
  }
  slots_[hole] = kEmpty;
  --live_;
}

void OrderedIndex::renumber(const std::vector<std::uint32_t>& new_position) {
  std::size_t kept = 0;
  for (std::size_t i = 0; i < hashes_.size(); ++i) {
    if (new_position[i] != kEmpty) hashes_[kept++] = hashes_[i];
  }
  hashes_.resize(kept);
  for (std::uint32_t& p : slots_) {
    if (p != kEmpty) p = new_position[p];
  }
}

void OrderedIndex::reserve(std::size_t n) {
  if (n >= kEmpty) throw std::length_error("ordered map: too many entries");
  hashes_.reserve(n);
  std::size_t count = slots_.empty() ? kMinSlots : slots_.size();
  while (count < 2 * n) count *= 2;
  if (count > slots_.size()) rehash(count);
}

void OrderedIndex::clear() noexcept {
  hashes_.clear();
  slots_.clear();
  live_ = 0;
}

void OrderedIndex::place(std::uint32_t position) noexcept {
  std::size_t s = home(hashes_[position]);
  while (slots_[s] != kEmpty) s = next(s);
  slots_[s] = position;
}

void OrderedIndex::rehash(std::size_t slot_count) {
  SharedVector<std::uint32_t> old(slot_count, kEmpty);
  old.swap(slots_);
  for (std::uint32_t p : old) {
    if (p != kEmpty) place(p);
  }
}

}  // namespace vk::util
