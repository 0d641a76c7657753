/*
 * Keeps the hash index of an insertion-ordered map as two arrays: a hash for each position, and a
 * probed slot table of positions. add(), renumber() and reserve() change it through own(), which
 * first copies a table shared with another index; erase() and undo_add() write directly and rely
 * on that being done.
 */
#include "util/ordered_map.h"

#include <stdexcept>

namespace vk::util {

namespace {

constexpr std::size_t kMinSlots = 16;

}  // namespace

OrderedIndex::Table& OrderedIndex::own() {
  if (table_ == nullptr) {
    table_ = std::make_shared<Table>();
  } else if (table_.use_count() > 1) {
    table_ = std::make_shared<Table>(*table_);
  }
  return *table_;
}

void OrderedIndex::unshare() {
  if (table_ != nullptr) (void)own();
}

void OrderedIndex::add(std::size_t slot, std::size_t hash) {
  Table& t = own();
  // kEmpty marks a free slot, so it is never a position.
  if (t.hashes.size() >= kEmpty - 1) throw std::length_error("ordered map: too many entries");
  const auto position = static_cast<std::uint32_t>(t.hashes.size());
  t.hashes.push_back(hash);
  // Growth counts live entries, not positions: with 16 slots the ninth gives 18 > 16 and doubles
  // the table. The caller's slot is then void, so place() probes again from the hash just pushed.
  if (2 * (live_ + 1) > t.slots.size()) {
    try {
      rehash(t, t.slots.empty() ? kMinSlots : 2 * t.slots.size());
    } catch (...) {
      t.hashes.pop_back();
      throw;
    }
    place(t, position);
  } else {
    t.slots[slot] = position;
  }
  ++live_;
}

void OrderedIndex::undo_add(std::size_t hash) noexcept {
  // add() made the table this index's own.
  Table& t = *table_;
  const auto position = static_cast<std::uint32_t>(t.hashes.size() - 1);
  std::size_t s = home(hash);
  while (t.slots[s] != position) s = next(s);
  erase(s);
  t.hashes.pop_back();
}

void OrderedIndex::erase(std::size_t slot) noexcept {
  Table& t = *table_;
  // Backward shift: a later slot of the run moves into the hole unless its home lies after the
  // hole, so every run stays unbroken from each entry's home.
  const std::size_t mask = t.slots.size() - 1;
  std::size_t hole = slot;
  for (std::size_t s = next(slot); t.slots[s] != kEmpty; s = next(s)) {
    // With 16 slots and the hole at 15, an entry in slot 0 whose home is 15 gives 1 >= 1 and
    // moves; one at home in 0 gives 0 and stays.
    const std::size_t from_home = (s - home(t.hashes[t.slots[s]])) & mask;
    if (from_home >= ((s - hole) & mask)) {
      t.slots[hole] = t.slots[s];
      hole = s;
    }
  }
  t.slots[hole] = kEmpty;
  --live_;
}

void OrderedIndex::renumber(const std::vector<std::uint32_t>& new_position) {
  if (table_ == nullptr) return;
  Table& t = own();
  std::size_t kept = 0;
  for (std::size_t i = 0; i < t.hashes.size(); ++i) {
    if (new_position[i] != kEmpty) t.hashes[kept++] = t.hashes[i];
  }
  t.hashes.resize(kept);
  // Hashes do not change, so each entry keeps its slot and only the position stored there is
  // rewritten.
  for (std::uint32_t& p : t.slots) {
    if (p != kEmpty) p = new_position[p];
  }
}

void OrderedIndex::reserve(std::size_t n) {
  if (n >= kEmpty) throw std::length_error("ordered map: too many entries");
  const std::size_t have = no_slots() ? 0 : table_->slots.size();
  std::size_t count = have == 0 ? kMinSlots : have;
  while (count < 2 * n) count *= 2;
  // Returning before own() keeps a shared table shared when it already has the room.
  if (table_ != nullptr && count == have && table_->hashes.capacity() >= n) return;
  Table& t = own();
  t.hashes.reserve(n);
  if (count > t.slots.size()) rehash(t, count);
}

void OrderedIndex::clear() noexcept {
  table_.reset();
  live_ = 0;
}

void OrderedIndex::place(Table& t, std::uint32_t position) noexcept {
  std::size_t s = home(t.hashes[position]);
  while (t.slots[s] != kEmpty) s = next(s);
  t.slots[s] = position;
}

void OrderedIndex::rehash(Table& t, std::size_t slot_count) {
  SharedVector<std::uint32_t> old(slot_count, kEmpty);
  // Only the allocation above can throw, so a failure leaves t untouched. The swap precedes
  // place(), whose home() masks with the new size.
  old.swap(t.slots);
  for (std::uint32_t p : old) {
    if (p != kEmpty) place(t, p);
  }
}

}  // namespace vk::util
