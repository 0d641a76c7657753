/*
 * Keeps the registry of variables that expressions refer to by index, and the handles that share
 * it. Entries lie packed in entries_ with their indices beside them in indices_; an index reaches
 * its slot through dense_ or, when far out, sparse_, and a name reaches its index through the
 * open-addressing table name_slots_. Insertions and removals have to keep these in step. Adding a
 * variable checks name, bounds and free index before it stores an entry. ArcEnv holds the
 * Environment by shared pointer, and VarRef pairs an ArcEnv with an index that it looks up again
 * at each access.
 */
#include "model/environment.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstring>
#include <string>

#include "error/error.h"
#include "error/fault.h"
#include "error/interrupt.h"
#include "util/name_words.h"
#include "util/siphash.h"

namespace vk {

namespace {

// Process-wide, so that environments made on different threads draw different ids.
std::atomic<std::uint64_t> g_next_env_id{0};

// Both a new variable and an inverted one need the next index.
constexpr const char* kNoFreeIndexText = "no free variable index left in the environment";

// Indices below this stay in the dense table even when the registry is small.
constexpr std::uint32_t kDenseFloor = 1u << 16;

constexpr bool is_ascii_letter(char c) noexcept {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// The bytes a variable name may hold, by byte: every name of a big model is checked, and a
// table look-up per byte costs a fraction of the comparisons.
constexpr std::array<bool, 256> kNameChars = [] {
  std::array<bool, 256> t{};
  for (int c = 0; c < 256; ++c) {
    const char ch = static_cast<char>(c);
    t[static_cast<std::size_t>(c)] = is_ascii_letter(ch) || (ch >= '0' && ch <= '9') || ch == '_' ||
                                     ch == ',' || ch == '(' || ch == ')';
  }
  return t;
}();

// The fallback stands in only for a side that was not given; an explicit "unbounded" is kept as
// such.
Bound resolve_side(const BoundSideSpec& side, Bound fallback) {
  switch (side.kind) {
    case BoundSideSpec::Kind::Value:
      return Bound::of(side.value);
    case BoundSideSpec::Kind::Unbounded:
      return Bound::unbounded();
    case BoundSideSpec::Kind::NotGiven:
      break;
  }
  return fallback;
}

// 2.5 leaves 0.5 and is refused, -3.0 leaves zero and passes. A NaN or infinite value leaves NaN,
// which is not equal to zero, and so counts as non-integral.
bool non_integral(const Bound& b) {
  if (b.is_unbounded()) return false;
  double frac = b.value - std::trunc(b.value);
  return !(frac == 0.0);
}

// One way of content equality: every variable of a is in b by name with equal type and bounds.
// Polled when given a poll: environments of millions of variables take a while.
bool contained_in(const Environment& a, const Environment& b, JobTick* poll = nullptr) {
  // Variables are matched by name and not by index, so two environments that registered the same
  // variables in a different order still match. Extra variables of b go unnoticed; callers that
  // want equality ask both ways.
  for (const VariableEntry& e : a.entries()) {
    if (poll != nullptr) poll->tick();
    std::optional<std::uint32_t> other = b.index_of(e.name);
    // A name index that points at nothing (a decoder can build one) compares unequal.
    const VariableEntry* f = other ? b.find(*other) : nullptr;
    if (f == nullptr || e.vtype != f->vtype || !(e.bounds == f->bounds)) return false;
  }
  return true;
}

}  // namespace

[[noreturn]] void throw_variable_not_existing(std::uint32_t index) {
  throw err::variable_not_existing(std::to_string(index));
}

// At least one flag must be set: with neither, the text would name the upper bound.
Error non_integral_bounds(bool lower, bool upper) {
  const char* which = lower && upper ? "lower and upper" : (lower ? "lower" : "upper");
  return err::invalid_bounds(std::string("Invalid ") + which + " bound for integer variable.");
}

// The first byte must be an ASCII letter, the others must be in kNameChars. Names made by
// inverted_name start with '~' and would fail here, so invert() files them without this check.
void validate_name(std::string_view name) {
  if (name.empty() || !is_ascii_letter(name[0])) {
    throw err::variable_name_invalid(std::string(name), "must start with an alphabetic character.");
  }
  // No early exit, four bytes a step: the loop stays a run of loads the processor overlaps.
  const auto* p = reinterpret_cast<const unsigned char*>(name.data());
  const std::size_t n = name.size();
  bool valid = true;
  std::size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    // Plain & on the table's values avoids the branches of &&. A name of 7 bytes takes one step
    // here and leaves three bytes to the loop below.
    valid &= kNameChars[p[i]] & kNameChars[p[i + 1]] & kNameChars[p[i + 2]] & kNameChars[p[i + 3]];
  }
  for (; i < n; ++i) valid &= kNameChars[p[i]];
  if (!valid) {
    throw err::variable_name_invalid(std::string(name),
                                     "must only contain alphanumeric characters, '_' or ','");
  }
}

// Binary and Spin have fixed bounds and refuse given ones, while InvertedBinary accepts them.
// Integer and Real start at 0 and are open above unless told otherwise: an Integer with only an
// upper side of 2.5 gets lower 0 and then throws, naming the upper bound.
Bounds resolve_bounds(const BoundSpec& spec, Vtype vtype) {
  switch (vtype) {
    case Vtype::Binary:
    case Vtype::Spin:
      if (spec.given) {
        throw err::invalid_bounds("cannot set bounds for vtype " + std::string(vtype_text(vtype)));
      }
      return vtype == Vtype::Binary ? Bounds{Bound::of(0.0), Bound::of(1.0)}
                                    : Bounds{Bound::of(-1.0), Bound::of(1.0)};
    case Vtype::InvertedBinary:
      if (!spec.given) return Bounds{Bound::of(0.0), Bound::of(1.0)};
      return Bounds{resolve_side(spec.lower, Bound::of(0.0)),
                    resolve_side(spec.upper, Bound::of(1.0))};
    case Vtype::Integer:
    case Vtype::Real:
      break;
  }
  if (!spec.given) return Bounds{Bound::of(0.0), Bound::unbounded()};
  Bounds b{resolve_side(spec.lower, Bound::of(0.0)), resolve_side(spec.upper, Bound::unbounded())};
  if (vtype == Vtype::Integer) {
    bool lo = non_integral(b.lower);
    bool up = non_integral(b.upper);
    if (lo || up) throw non_integral_bounds(lo, up);
  }
  return b;
}

// The '~' cannot start a name that validate_name accepts, so an inverted variable never collides
// with one added through add_variable.
std::string inverted_name(std::string_view name) { return "~" + std::string(name); }

// Settles the bounds and may throw for them, but does not check the name. The entry starts without
// an inverse.
VariableEntry VariableEntry::make(std::string name, Vtype vtype, const BoundSpec& spec) {
  Bounds bounds = resolve_bounds(spec, vtype);
  return VariableEntry{bounds, std::move(name), std::nullopt, vtype};
}

// ---------------------------------------------------------------------------------------------
// Environment

std::uint64_t Environment::draw_id() noexcept {
  // fetch_add returns the value before the increment, so the first id drawn is 0.
  return g_next_env_id.fetch_add(1, std::memory_order_seq_cst);
}

Environment::Environment() : id_(draw_id()) {}

Environment Environment::with_id(std::uint64_t id) { return Environment(IdTag{}, id); }

// Only raises the next index; a lower value is ignored, so that indices already passed are not
// handed out again.
void Environment::set_next_idx(std::uint32_t next) noexcept {
  next_idx_ = std::max(next_idx_, next);
}

// An index below dense_.size() is answered by the dense table alone, even when its place is empty;
// the map is asked only beyond it. set_slot relies on this split when it grows the table.
std::uint32_t Environment::slot_of(std::uint32_t index) const noexcept {
  if (index < dense_.size()) return dense_[index];
  if (sparse_.empty()) return kNoSlot;
  auto it = sparse_.find(index);
  return it == sparse_.end() ? kNoSlot : it->second;
}

// Looks in the map only: an index held in the dense table gives false here.
bool Environment::contains_far(std::uint32_t index) const noexcept {
  return !sparse_.empty() && sparse_.count(index) != 0;
}

// Points index at a slot, or forgets it when slot is kNoSlot. The limit is worked out from the
// present size of entries_, so an insertion appends its entry first.
void Environment::set_slot(std::uint32_t index, std::uint32_t slot) {
  // live_ has one bit for each place of dense_, set while that place names a slot: index 70 is bit
  // 6 of word 1. The two must change together.
  auto mark = [this](std::uint32_t i, bool on) {
    const std::uint64_t bit = std::uint64_t{1} << (i & 63);
    if (on) {
      live_[i >> 6] |= bit;
    } else {
      live_[i >> 6] &= ~bit;
    }
  };
  if (index < dense_.size()) {
    dense_[index] = slot;
    mark(index, slot != kNoSlot);
    return;
  }
  // Grow the dense table for indices near the registry's size; a far index (only a decoder
  // can insert one) goes to the map so that no input forces a huge table.
  std::size_t limit = std::max<std::size_t>(kDenseFloor, 2 * (entries_.size() + 1));
  if (index < limit) {
    // Doubling keeps repeated growth cheap, and the cap ends it at the limit. With 100 places,
    // index 100 grows the table to 200; with 40000 places and a small registry, index 40000 grows
    // it to 65536 and not 80000.
    std::size_t new_size = std::max<std::size_t>(std::size_t{index} + 1, dense_.size() * 2);
    new_size = std::min(new_size, std::max<std::size_t>(limit, std::size_t{index} + 1));
    dense_.resize(new_size, kNoSlot);
    live_.resize((new_size + 63) / 64, 0);
    // Move far entries that now fit into the dense table.
    for (auto it = sparse_.begin(); it != sparse_.end();) {
      // slot_of no longer asks the map about indices below the new size, so an entry left behind
      // there would be lost.
      if (it->first < dense_.size()) {
        dense_[it->first] = it->second;
        mark(it->first, true);
        it = sparse_.erase(it);
      } else {
        ++it;
      }
    }
    dense_[index] = slot;
    mark(index, slot != kNoSlot);
  } else if (slot == kNoSlot) {
    sparse_.erase(index);
  } else {
    sparse_[index] = slot;
  }
}

// Null for an index that is not registered. The pointer goes into entries_, so an insertion or
// removal may invalidate it.
const VariableEntry* Environment::find(std::uint32_t index) const noexcept {
  std::uint32_t slot = slot_of(index);
  return slot == kNoSlot ? nullptr : &entries_[slot];
}

VariableEntry* Environment::find(std::uint32_t index) noexcept {
  std::uint32_t slot = slot_of(index);
  return slot == kNoSlot ? nullptr : &entries_[slot];
}

const VariableEntry& Environment::variable_entry(std::uint32_t index) const {
  const VariableEntry* e = find(index);
  if (e == nullptr) throw_variable_not_existing(index);
  return *e;
}

std::uint32_t Environment::name_hash(std::string_view name) noexcept {
  // The readers' name hash: whole-word loads, and every decoded name passes here.
  return static_cast<std::uint32_t>(
      util::name_words::name_hash(name, util::name_words::name_prefix(name)));
}

// Linear probing from the hash's home slot; an empty slot ends the search, because insertion would
// have used it. The table is at most half full, so there is one to stop at. Hashes are compared
// first, and the entry is read only when they agree.
std::optional<std::uint32_t> Environment::name_find(std::string_view name) const noexcept {
  if (name_slots_.empty()) return std::nullopt;
  const std::size_t mask = name_slots_.size() - 1;
  const std::uint32_t h = name_hash(name);
  for (std::size_t i = h & mask;; i = (i + 1) & mask) {
    const NameSlot& s = name_slots_[i];
    if (s.index == kNoSlot) return std::nullopt;
    if (s.hash == h) {
      const VariableEntry* e = find(s.index);
      if (e != nullptr && e->name == name) return s.index;
    }
  }
}

// Makes room for `capacity` names in all, not further ones, in a power-of-two table so that `&
// mask` can stand for a modulo: 9 names need 18 slots and get 32. The new table is built aside and
// moved in last, so an exception on the way leaves the old one in use. With `answering`, the fill
// and the rehash are polled.
void Environment::name_grow(std::size_t capacity, bool answering) {
  // At most half full, so that probe chains stay short.
  if (2 * capacity <= name_slots_.size()) return;
  std::size_t size = 16;
  while (size < 2 * capacity) size *= 2;
  if (size <= name_slots_.size()) return;
  util::SharedVector<NameSlot> fresh;
  if (answering) {
    // Filled in stretches: faulting in a big table takes a while.
    fresh.reserve(size);
    constexpr std::size_t kStretch = std::size_t{1} << 16;
    JobTick fill;
    for (std::size_t n = 0; n < size;) {
      const std::size_t from = n;
      n = std::min(size, n + kStretch);
      fresh.resize(n, NameSlot{0, kNoSlot});
      fill.tick(n - from);
    }
  } else {
    fresh.assign(size, NameSlot{0, kNoSlot});
  }
  const std::size_t mask = size - 1;
  JobTick poll;
  for (const NameSlot& s : name_slots_) {
    if (answering) poll.tick();
    if (s.index == kNoSlot) continue;
    // The stored hash gives the new home without reading the entry. The names held are already
    // distinct, so the first empty slot will do.
    std::size_t i = s.hash & mask;
    while (fresh[i].index != kNoSlot) i = (i + 1) & mask;
    fresh[i] = s;
  }
  name_slots_ = std::move(fresh);
}

// Growing comes first because the insert needs a table that exists and has an empty slot to end
// its probe.
bool Environment::name_insert(std::string_view name, std::uint32_t index) {
  name_grow(name_count_ + 1);
  return name_insert_hashed(name, name_hash(name), index);
}

// The insert, with the name asked of `name()` only where two hashes meet.
template <class Name>
bool Environment::name_insert_with(const Name& name, std::uint32_t h, std::uint32_t index) {
  const std::size_t mask = name_slots_.size() - 1;
  for (std::size_t i = h & mask;; i = (i + 1) & mask) {
    NameSlot& s = name_slots_[i];
    if (s.index == kNoSlot) {
      s = NameSlot{h, index};
      ++name_count_;
      return true;
    }
    if (s.hash == h) {
      const VariableEntry* e = find(s.index);
      if (e != nullptr && e->name == name()) {
        // The name is already held: it now points at the new index, the count stays, and false
        // tells the caller of the duplicate.
        s.index = index;
        return false;
      }
    }
  }
}

bool Environment::name_insert_hashed(std::string_view name, std::uint32_t h, std::uint32_t index) {
  return name_insert_with([name] { return name; }, h, index);
}

// The name is compared through its entry, so it must be erased while the entry can still be found
// by index. An unknown name changes nothing.
void Environment::name_erase(std::string_view name) noexcept {
  if (name_slots_.empty()) return;
  const std::size_t mask = name_slots_.size() - 1;
  const std::uint32_t h = name_hash(name);
  std::size_t i = h & mask;
  for (;; i = (i + 1) & mask) {
    const NameSlot& s = name_slots_[i];
    if (s.index == kNoSlot) return;
    if (s.hash == h) {
      const VariableEntry* e = find(s.index);
      if (e != nullptr && e->name == name) break;
    }
  }
  // Backward-shift deletion keeps every probe chain unbroken without tombstones.
  for (std::size_t j = (i + 1) & mask;; j = (j + 1) & mask) {
    const NameSlot s = name_slots_[j];
    if (s.index == kNoSlot) break;
    const std::size_t home = s.hash & mask;
    // Slot i is the hole. The name at j may fill it only if its home does not lie after i and up
    // to j, counted around the table's end; otherwise it would land ahead of its home and be
    // missed. With the hole at 3, a name at 4 moves if its home is 3 and stays if it is 4. With
    // the hole at 15 of 16, a name at 0 moves if its home is 15.
    const bool movable = i <= j ? (home <= i || home > j) : (home <= i && home > j);
    if (movable) {
      name_slots_[i] = s;
      i = j;
    }
  }
  name_slots_[i] = NameSlot{0, kNoSlot};
  --name_count_;
}

std::optional<std::uint32_t> Environment::index_of(std::string_view name) const {
  return name_find(name);
}

// Throws both for an unknown name and for one whose index has no entry.
Vtype Environment::vtype_by_name(std::string_view name) const {
  std::optional<std::uint32_t> i = index_of(name);
  const VariableEntry* e = i ? find(*i) : nullptr;
  if (e == nullptr) throw err::variable_not_existing(std::string(name));
  return e->vtype;
}

// Stores an entry under a chosen index: one already registered is replaced in its slot, a new one
// is appended. The name table is not touched, so the caller files the name itself, as invert()
// does with insert_name.
void Environment::insert_entry(std::uint32_t index, VariableEntry entry) {
  const bool inverted = entry.vtype == Vtype::InvertedBinary;
  std::uint32_t slot = slot_of(index);
  if (slot != kNoSlot) {
    // The old and the new entry may differ in type, so the old one is taken off the count before
    // it is overwritten.
    if (entries_[slot].vtype == Vtype::InvertedBinary) --inverted_count_;
    entries_[slot] = std::move(entry);
    if (inverted) ++inverted_count_;
    return;
  }
  entries_.push_back(std::move(entry));
  indices_.push_back(index);
  try {
    set_slot(index, static_cast<std::uint32_t>(entries_.size() - 1));
  } catch (...) {
    entries_.pop_back();
    indices_.pop_back();
    throw;
  }
  if (inverted) ++inverted_count_;
  // Stays at the largest value instead of wrapping to 0; add_variable_hashed and invert take that
  // value to mean that no index is left.
  if (index >= next_idx_) next_idx_ = index == 0xFFFFFFFFu ? index : index + 1;
}

std::optional<Environment> Environment::from_sorted(util::SharedVector<std::uint32_t> indices,
                                                    util::SharedVector<VariableEntry> entries) {
  util::SharedVector<std::uint32_t> hashes(entries.size());
  std::size_t inverted = 0;
  for (std::size_t k = 0; k < entries.size(); ++k) {
    hashes[k] = name_hash(entries[k].name);
    if (entries[k].vtype == Vtype::InvertedBinary) ++inverted;
  }
  // Passed on as a view, the hashes spare the other overload from reading the names again.
  return from_sorted(std::move(indices), std::move(entries), hashes, inverted);
}

// Builds an environment in one go from entries in ascending order of index. The hashes must be
// those of name_hash for the same names, since later look-ups compute them that way, and
// num_inverted is taken as given. Returns nothing when two entries share a name; mismatched sizes
// or unordered indices are a fault.
std::optional<Environment> Environment::from_sorted(util::SharedVector<std::uint32_t> indices,
                                                    util::SharedVector<VariableEntry> entries,
                                                    std::span<const std::uint32_t> hashes,
                                                    std::size_t num_inverted) {
  if (indices.size() != entries.size() || hashes.size() != entries.size()) {
    fault("from_sorted: indices, entries and hashes differ in size");
  }
  Environment env(IdTag{}, 0);
  env.indices_ = std::move(indices);
  env.entries_ = std::move(entries);
  const std::size_t n = env.indices_.size();
  for (std::size_t k = 0; k < n; ++k) {
    const std::uint32_t index = env.indices_[k];
    if ((k != 0 && index <= env.indices_[k - 1]) || index == kNoSlot) {
      fault("from_sorted: indices not ascending below 2^32 - 1");
    }
  }
  // The dense table sized once for the largest index, where set_slot would grow it to that.
  const std::size_t limit = std::max<std::size_t>(kDenseFloor, 2 * (n + 1));
  if (n != 0 && env.indices_.back() < limit) {
    const std::size_t size = std::size_t{env.indices_.back()} + 1;
    env.dense_.assign(size, kNoSlot);
    env.live_.assign((size + 63) / 64, 0);
    for (std::size_t k = 0; k < n; ++k) {
      const std::uint32_t index = env.indices_[k];
      env.dense_[index] = static_cast<std::uint32_t>(k);
      env.live_[index >> 6] |= std::uint64_t{1} << (index & 63);
    }
  } else {
    // The largest index is too far for the dense table, so each one is placed by set_slot: near
    // ones go to the table, far ones to the map.
    for (std::size_t k = 0; k < n; ++k)
      env.set_slot(env.indices_[k], static_cast<std::uint32_t>(k));
  }
  if (n != 0) env.next_idx_ = env.indices_.back() + 1;
  env.inverted_count_ = num_inverted;
  // The inserts ask for the slot of a later name from memory while this one goes in: the
  // table is too big for the caches of big environments. The names themselves are read
  // only where two hashes meet (reading each would be one more pass over every entry).
  env.name_grow(n);
  // With no entries the table may still be empty and the mask wraps to all ones, but the loop
  // below then does not run.
  const std::size_t mask = env.name_slots_.size() - 1;
  constexpr std::size_t kAhead = 16;
  for (std::size_t k = 0; k < n; ++k) {
    if (k + kAhead < n) __builtin_prefetch(&env.name_slots_[hashes[k + kAhead] & mask]);
    const auto name = [&env, k]() -> std::string_view { return env.entries_[k].name; };
    if (!env.name_insert_with(name, hashes[k], env.indices_[k])) return std::nullopt;
    // A decoded environment of tens of millions of names takes a second here.
    if (k % 4096 == 4095) job_work(4096);
  }
  // Drawn last, so that a build given up for a duplicate name uses up no id.
  env.id_ = draw_id();
  return env;
}

// n is the total number of variables to hold, including those already there.
void Environment::reserve(std::size_t n) {
  entries_.reserve(n);
  indices_.reserve(n);
  name_grow(n);
}

void Environment::reserve_answering(std::size_t n) {
  name_grow(n, true);
  entries_.reserve(n);
  indices_.reserve(n);
}

// A name already held is redirected to the new index without an error.
void Environment::insert_name(std::string_view name, std::uint32_t index) {
  name_insert(name, index);
}

std::uint32_t Environment::add_variable(std::string_view name, Vtype vtype, const BoundSpec& spec) {
  return add_variable_hashed(name, name_hash(name), vtype, spec);
}

// h must equal name_hash(name), or later look-ups will miss the variable. The checks that can
// refuse the variable come before the entry is appended, and the name goes in last, when nothing
// can throw any more.
std::uint32_t Environment::add_variable_hashed(std::string_view name, std::uint32_t h, Vtype vtype,
                                               const BoundSpec& spec) {
  // Checked before the table grows, so a refused name costs no memory.
  validate_name(name);
  // Room for the name first, so that the look-up finds the slot the insert then fills.
  if (2 * (name_count_ + 1) > name_slots_.size()) name_grow(name_count_ + 1);
  const std::size_t mask = name_slots_.size() - 1;
  std::size_t k = h & mask;
  for (;; k = (k + 1) & mask) {
    const NameSlot& s = name_slots_[k];
    if (s.index == kNoSlot) break;
    if (s.hash != h) continue;
    const VariableEntry* e = find(s.index);
    // The probe ended either here, on the same name, or at empty slot k. That slot stays free
    // until the name is stored below, since nothing in between touches name_slots_.
    if (e != nullptr && e->name == name) throw err::variable_exists(std::string(name));
  }
  const Bounds bounds = resolve_bounds(spec, vtype);
  const std::uint32_t i = next_idx_;
  // An index may be held although it is next, so it is checked; appending over it would leave two
  // entries for one index.
  if (i == 0xFFFFFFFFu || contains(i)) throw err::index_out_of_bounds(kNoFreeIndexText);
  // insert_entry's append, the entry and its name made in their place.
  struct Text {
    std::string_view text;
    // Puts off making the string until the entry's name is initialised.
    operator std::string() const { return std::string(text); }
  };
  entries_.emplace_back(bounds, Text{name}, std::nullopt, vtype);
  try {
    indices_.push_back(i);
  } catch (...) {
    entries_.pop_back();
    throw;
  }
  const auto slot = static_cast<std::uint32_t>(entries_.size() - 1);
  if (i < dense_.size()) {
    dense_[i] = slot;
    live_[i >> 6] |= std::uint64_t{1} << (i & 63);
  } else {
    try {
      set_slot(i, slot);
    } catch (...) {
      // Both appends are undone together, so that entries_ and indices_ keep matching position by
      // position.
      entries_.pop_back();
      indices_.pop_back();
      throw;
    }
  }
  if (vtype == Vtype::InvertedBinary) ++inverted_count_;
  name_slots_[k] = NameSlot{h, i};
  ++name_count_;
  next_idx_ = i + 1;
  return i;
}

// Adds the complement of a Binary variable, "~x" for "x", and links the two through their inverse
// fields. Asking twice throws, because "~x" is then taken.
std::uint32_t Environment::invert(std::uint32_t index) {
  const VariableEntry& e = variable_entry(index);
  if (e.vtype != Vtype::Binary) {
    throw err::invalid_inversion("vtype " + std::string(vtype_text(e.vtype)) +
                                 " cannot be inverted");
  }
  // Copied out before the insertion, which may move the entries and leave e dangling.
  std::string n = inverted_name(e.name);
  if (name_find(n)) throw err::variable_exists(n);
  if (next_idx_ == 0xFFFFFFFFu || find(next_idx_) != nullptr) {
    throw err::index_out_of_bounds(kNoFreeIndexText);
  }
  std::uint32_t c = next_idx_;
  insert_entry(
      c, VariableEntry{Bounds{Bound::of(0.0), Bound::of(1.0)}, n, index, Vtype::InvertedBinary});
  find(index)->inverse = c;  // look up again: the insertion may have moved the entries
  insert_name(n, c);
  next_idx_ = c + 1;
  return c;
}

// Closes the gap so that the order of the entries is kept, at the cost of moving the later ones.
// next_idx_ stays as it is, so add_variable does not hand the removed index out again.
void Environment::remove_variable(std::uint32_t index) {
  std::uint32_t slot = slot_of(index);
  if (slot == kNoSlot) throw_variable_not_existing(index);
  // Has to come first: name_erase finds the name through the entry.
  name_erase(entries_[slot].name);
  if (entries_[slot].vtype == Vtype::InvertedBinary) --inverted_count_;
  entries_.erase(entries_.begin() + slot);
  indices_.erase(indices_.begin() + slot);
  set_slot(index, kNoSlot);
  for (std::size_t p = slot; p < indices_.size(); ++p) {
    // Each later entry moved down by one: after slot 2 is removed, the entry from slot 3 is now in
    // slot 2, and its index must say so.
    set_slot(indices_[p], static_cast<std::uint32_t>(p));
  }
}

// Strict equality, ids included, so a deep clone differs from its source. The names are compared
// by what they map to, not by their place in the table, which depends on the table's size and the
// order of insertion.
bool operator==(const Environment& a, const Environment& b) {
  if (a.id_ != b.id_ || a.next_idx_ != b.next_idx_ || a.name_count_ != b.name_count_) {
    return false;
  }
  for (const Environment::NameSlot& s : a.name_slots_) {
    if (s.index == Environment::kNoSlot) continue;
    const VariableEntry* e = a.find(s.index);
    // Equal name counts were checked above, so finding each name of a in b with the same index is
    // enough for one direction to prove both.
    if (e == nullptr || b.name_find(e->name) != s.index) return false;
  }
  if (a.entries_.size() != b.entries_.size()) return false;
  for (std::size_t p = 0; p < a.entries_.size(); ++p) {
    const VariableEntry* other = b.find(a.indices_[p]);
    if (other == nullptr || !(*other == a.entries_[p])) return false;
  }
  return true;
}

// ---------------------------------------------------------------------------------------------
// ArcEnv

ArcEnv::ArcEnv() : env_(std::make_shared<Environment>()) {}

ArcEnv ArcEnv::from_environment(Environment env) {
  return ArcEnv(std::make_shared<Environment>(std::move(env)));
}

// Indices are kept, so terms written for the source fit the copy. The new id is what marks it as a
// separate environment.
ArcEnv ArcEnv::deep_clone() const {
  auto copy = std::make_shared<Environment>(*env_);
  copy->id_ = Environment::draw_id();
  return ArcEnv(std::move(copy));
}

// In the order of the stored entries, each reference holding its own handle on the environment.
std::vector<VarRef> ArcEnv::variables() const {
  std::vector<VarRef> out;
  out.reserve(env_->size());
  // Millions of variables take a while; every caller is on the host's thread.
  JobTick poll;
  for (std::uint32_t i : env_->indices()) {
    poll.tick();
    out.emplace_back(*this, i);
  }
  return out;
}

VarRef ArcEnv::get_variable(std::string_view name) const {
  std::optional<std::uint32_t> i = env_->index_of(name);
  if (!i) throw err::variable_not_existing(std::string(name));
  return VarRef(*this, *i);
}

bool ArcEnv::contains_name(std::string_view name) const { return env_->index_of(name).has_value(); }

Vtype ArcEnv::vtype_by_name(std::string_view name) const { return env_->vtype_by_name(name); }

// Sorts pairs of index and input position, then moves the names out by position. If b has index 0
// and a has 1, the input a, b gives the pairs (1,0), (0,1) and the result b, a. A repeated name
// keeps both places; an unknown one throws.
std::vector<std::string> ArcEnv::sort_names_by_index(std::vector<std::string> names) const {
  std::vector<std::pair<std::uint32_t, std::size_t>> keyed;
  keyed.reserve(names.size());
  for (std::size_t k = 0; k < names.size(); ++k) {
    std::optional<std::uint32_t> i = env_->index_of(names[k]);
    if (!i) throw err::variable_not_existing(names[k]);
    keyed.emplace_back(*i, k);
  }
  std::stable_sort(keyed.begin(), keyed.end(),
                   [](const auto& x, const auto& y) { return x.first < y.first; });
  std::vector<std::string> out;
  out.reserve(names.size());
  for (const auto& [index, k] : keyed) out.push_back(std::move(names[k]));
  return out;
}

// Contained both ways means the same names with equal types and bounds; ids and indices play no
// part.
bool ArcEnv::equal_contents(const ArcEnv& other) const {
  JobTick poll;
  return contained_in(*env_, *other.env_, &poll) && contained_in(*other.env_, *env_, &poll);
}

// Const covers only the handle: the variable is added to the shared environment and shows through
// the other handles on it.
VarRef ArcEnv::add_variable(std::string_view name, Vtype vtype, const BoundSpec& spec) const {
  return VarRef(*this, env_->add_variable(name, vtype, spec));
}

void ArcEnv::remove_variable(const VarRef& var) const { env_->remove_variable(var.index()); }

// ---------------------------------------------------------------------------------------------
// VarRef

const VariableEntry& VarRef::entry() const { return env_->variable_entry(index_); }

// A reference can outlive its variable, since removal does not reach the references; this is where
// a caller finds out early.
void VarRef::check_exists() const {
  if (!env_->contains(index_)) throw_variable_not_existing(index_);
}

// A copy, so it stays valid when the environment changes. Gives nothing for a removed variable,
// where entry() throws.
std::optional<VariableEntry> VarRef::entry_snapshot() const {
  const VariableEntry* e = env_->find(index_);
  if (e == nullptr) return std::nullopt;
  return *e;
}

std::string VarRef::name() const { return entry().name; }

Vtype VarRef::vtype() const { return entry().vtype; }

Bounds VarRef::bounds() const { return entry().bounds; }

// Only the name goes in, closed by a byte that validate_name does not allow. References with the
// same name in different environments therefore hash alike, and is_equal decides between them.
// Throws when the variable is gone.
std::uint64_t VarRef::hash() const {
  std::string bytes = entry().name;
  bytes.push_back('\xff');
  return util::siphash13(0, 0, bytes.data(), bytes.size());
}

// The cheap tests come first: the index, then the environment's id, which settles it without
// looking at the entry. Only for different ids are the names and then the whole environments
// compared, so this can cost a walk over both.
bool VarRef::is_equal(const VarRef& other) const noexcept {
  if (index_ != other.index_) return false;
  if (env_.id() == other.env_.id()) return true;
  const VariableEntry* a = env_->find(index_);
  const VariableEntry* b = other.env_->find(other.index_);
  if (a == nullptr || b == nullptr || a->name != b->name) return false;
  return contained_in(env_.get(), other.env_.get()) && contained_in(other.env_.get(), env_.get());
}

}  // namespace vk
