#pragma once

// Environments: the registry of typed, bounded, named variables, its shared handle ArcEnv and
// the variable reference VarRef. Every call runs under the interpreter lock, so the records
// carry no locks of their own.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "model/types.h"
#include "util/shared_heap.h"

namespace vk {

class Error;
class VarRef;

/// One registered variable.
struct VariableEntry {
  Bounds bounds;
  std::string name;
  /// Partner link: a Binary variable's InvertedBinary complement, or the Binary variable that an
  /// InvertedBinary variable complements.
  std::optional<std::uint32_t> inverse;
  Vtype vtype = Vtype::Binary;

  /// An unlinked entry with the bounds resolved for the type; the name is not checked.
  /// Throws InvalidBounds.
  static VariableEntry make(std::string name, Vtype vtype, const BoundSpec& spec);
  friend bool operator==(const VariableEntry&, const VariableEntry&) = default;
};

/// Throws VariableNameInvalid unless the name is an ASCII letter followed by ASCII letters,
/// digits, '_', ',', '(' and ')'.
void validate_name(std::string_view name);

/// The bounds of a new variable of the type from what the caller gave. Throws InvalidBounds.
Bounds resolve_bounds(const BoundSpec& spec, Vtype vtype);

/// "~" followed by the name: the name of a Binary variable's partner.
std::string inverted_name(std::string_view name);

/// The registry of one environment: variables in registry order, a name index, a process-unique
/// id and the next index to hand out. Indices are never reused.
class Environment {
 public:
  /// An empty environment with a fresh id.
  Environment();
  /// An empty environment with the given id, for decoders and deep copies that draw their own.
  static Environment with_id(std::uint64_t id);
  /// A decoder's environment of the given variables in one go: `indices` strictly
  /// ascending and below 2^32 - 1, `entries` parallel to them, the next index one above the
  /// largest. Nothing (and no id drawn) when two entries share a name; otherwise a fresh id.
  /// Counts its work against this thread's job (job_work), so it may throw Interrupted.
  static std::optional<Environment> from_sorted(util::SharedVector<std::uint32_t> indices,
                                                util::SharedVector<VariableEntry> entries);
  /// As from_sorted, with `name_hashes[k]` equal to name_hash(entries[k].name) and
  /// `num_inverted` the number of InvertedBinary entries: a decoder hashes each name while its
  /// bytes are at hand and knows the types it filled in, so no pass reads the entries again.
  static std::optional<Environment> from_sorted(util::SharedVector<std::uint32_t> indices,
                                                util::SharedVector<VariableEntry> entries,
                                                std::span<const std::uint32_t> name_hashes,
                                                std::size_t num_inverted);
  /// The hash the name index files a name under.
  static std::uint32_t name_hash(std::string_view name) noexcept;
  /// Starts fetching the name index's slot for a name of that hash, so that a reader adding
  /// many variables waits less for memory on each.
  void prefetch_name(std::uint32_t hash) const noexcept {
    if (!name_slots_.empty()) __builtin_prefetch(&name_slots_[hash & (name_slots_.size() - 1)]);
  }
  /// Draws an id from the process-wide counter (fetch-and-add from 0).
  static std::uint64_t draw_id() noexcept;

  /// The process-unique id.
  std::uint64_t id() const noexcept { return id_; }
  /// The index the next created variable gets.
  std::uint32_t next_idx() const noexcept { return next_idx_; }
  /// Sets the next index; decoders restore it. Never lowers it below a handed-out index.
  void set_next_idx(std::uint32_t next) noexcept;
  /// Number of registered variables.
  std::size_t size() const noexcept { return indices_.size(); }

  /// The entry under the index, or nullptr. O(1).
  const VariableEntry* find(std::uint32_t index) const noexcept;
  VariableEntry* find(std::uint32_t index) noexcept;
  /// The entry under the index. Throws VariableNotExisting with the decimal index.
  const VariableEntry& variable_entry(std::uint32_t index) const;
  /// True when the index names a variable; a bit test for the dense indices. O(1).
  bool contains(std::uint32_t index) const noexcept {
    if (index < dense_.size()) return (live_[index >> 6] >> (index & 63)) & 1u;
    return contains_far(index);
  }
  /// The index of the named variable, or nothing.
  std::optional<std::uint32_t> index_of(std::string_view name) const;
  /// The type of the named variable. Throws VariableNotExisting with the name.
  Vtype vtype_by_name(std::string_view name) const;

  /// Registered indices in registry order.
  std::span<const std::uint32_t> indices() const noexcept { return indices_; }
  /// Entries in registry order, parallel to indices().
  std::span<const VariableEntry> entries() const noexcept { return entries_; }

  /// Inserts under an index: replaces a present entry in place, else appends. Keeps next_idx
  /// above the index. The name index is not touched (see insert_name).
  void insert_entry(std::uint32_t index, VariableEntry entry);
  /// Registers name -> index; a registered name takes the new index.
  void insert_name(std::string_view name, std::uint32_t index);
  /// Room for `n` variables, so that a decoder's inserts grow nothing one by one.
  void reserve(std::size_t n);
  /// As reserve, asking check_interrupt while the name index's new table is filled (hundreds
  /// of MB for millions of names); only on the host's thread. A stop leaves it as it was.
  void reserve_answering(std::size_t n);
  /// Number of registered names; below size() when inserts gave one name to two indices.
  std::size_t num_names() const noexcept { return name_count_; }
  /// Number of InvertedBinary variables, so that a writer can tell there are none without
  /// reading every entry.
  std::size_t num_inverted() const noexcept { return inverted_count_; }

  /// Creates a variable; returns its index. Throws VariableNameInvalid, VariableExists or
  /// InvalidBounds, in that order of checks; unchanged on failure.
  std::uint32_t add_variable(std::string_view name, Vtype vtype, const BoundSpec& spec);
  /// add_variable for a caller that has the name's hash at hand: `hash` must equal
  /// name_hash(name).
  std::uint32_t add_variable_hashed(std::string_view name, std::uint32_t hash, Vtype vtype,
                                    const BoundSpec& spec);
  /// add_variable; on VariableExists once more under "{name}_{suffix}", the suffix the short
  /// identifier of the numbers (default: the index of the variable holding the name).
  std::uint32_t add_variable_with_fallback(std::string_view name, Vtype vtype,
                                           const BoundSpec& spec,
                                           std::optional<std::vector<std::uint64_t>> numbers);
  /// Creates the InvertedBinary partner "~name" of a Binary variable and links both ways;
  /// returns its index. Throws VariableNotExisting, InvalidInversion or VariableExists.
  std::uint32_t invert(std::uint32_t index);
  /// Removes a variable, keeping the order of the others; its index stays reserved.
  /// Throws VariableNotExisting. O(n).
  void remove_variable(std::uint32_t index);

  /// Structural equality: id, next index, name index, and the same entry under every index.
  friend bool operator==(const Environment& a, const Environment& b);

 private:
  friend class ArcEnv;
  struct IdTag {};
  Environment(IdTag, std::uint64_t id) : id_(id) {}
  static constexpr std::uint32_t kNoSlot = 0xFFFFFFFFu;
  std::uint32_t slot_of(std::uint32_t index) const noexcept;
  bool contains_far(std::uint32_t index) const noexcept;
  void set_slot(std::uint32_t index, std::uint32_t slot);

  std::uint64_t id_;
  std::uint32_t next_idx_ = 0;
  // The tables of a big registry are big blocks that the shared heap keeps for the next one
  // once this one is dropped, so that decoding or reading the next model faults no pages in.
  util::SharedVector<std::uint32_t> indices_;
  util::SharedVector<VariableEntry> entries_;
  // Variable index -> position in entries_: dense for the indices handed out in order, a map
  // for the far ones a decoder may insert.
  util::SharedVector<std::uint32_t> dense_;
  // One bit per dense index, set while it names a variable: existence checks of large sums
  // then read a table a 32nd the size of dense_.
  util::SharedVector<std::uint64_t> live_;
  std::unordered_map<std::uint32_t, std::uint32_t> sparse_;
  // The name index: open addressing over (name hash, variable index), the name itself read
  // from the variable's entry, so that registering a name copies and allocates nothing.
  struct NameSlot {
    std::uint32_t hash;
    std::uint32_t index;  // kNoSlot for an empty slot (no variable can hold that index)
  };
  std::optional<std::uint32_t> name_find(std::string_view name) const noexcept;
  // Registers the name; a registered name takes the new index. False when it was registered.
  bool name_insert(std::string_view name, std::uint32_t index);
  bool name_insert_hashed(std::string_view name, std::uint32_t hash, std::uint32_t index);
  template <class Name>
  bool name_insert_with(const Name& name, std::uint32_t hash, std::uint32_t index);
  void name_erase(std::string_view name) noexcept;
  void name_grow(std::size_t capacity, bool answering = false);
  util::SharedVector<NameSlot> name_slots_;
  std::size_t name_count_ = 0;
  std::size_t inverted_count_ = 0;
};

/// The shared handle of an environment. Copies share the record; deep_clone copies it.
class ArcEnv {
 public:
  /// A new, empty environment with a fresh id.
  ArcEnv();
  /// Places a given environment (a decoded one, say) in a new record; its id is kept.
  static ArcEnv from_environment(Environment env);
  /// A new record with a copy of every entry, the name index and next index, and a fresh id.
  ArcEnv deep_clone() const;

  /// The environment itself, for callers that read many entries.
  Environment& get() const noexcept { return *env_; }
  /// Member access to the environment.
  Environment* operator->() const noexcept { return env_.get(); }
  /// The environment id.
  std::uint64_t id() const noexcept { return env_->id(); }
  /// True when both handles share one record.
  bool same_record(const ArcEnv& other) const noexcept { return env_ == other.env_; }
  /// Number of live handles on the record.
  long use_count() const noexcept { return env_.use_count(); }

  /// Number of registered variables.
  std::uint64_t num_variables() const noexcept { return env_->size(); }
  /// One reference per registered variable in registry order (InvertedBinary ones included).
  std::vector<VarRef> variables() const;
  /// Throws VariableNotExisting with the name.
  VarRef get_variable(std::string_view name) const;
  /// True when the name is registered.
  bool contains_name(std::string_view name) const;
  /// Throws VariableNotExisting with the name.
  Vtype vtype_by_name(std::string_view name) const;
  /// The names ordered by their indices, stable. Throws VariableNotExisting with an unknown name.
  std::vector<std::string> sort_names_by_index(std::vector<std::string> names) const;
  /// Both environments hold the same names with the same types and bounds (both directions).
  /// Throws Interrupted on a stop.
  bool equal_contents(const ArcEnv& other) const;

  /// Creates a variable; see Environment::add_variable.
  VarRef add_variable(std::string_view name, Vtype vtype, const BoundSpec& spec) const;
  /// Creates a variable with a generated fallback name; see
  /// Environment::add_variable_with_fallback.
  VarRef add_variable_with_fallback(
      std::string_view name, Vtype vtype, const BoundSpec& spec,
      std::optional<std::vector<std::uint64_t>> numbers = std::nullopt) const;
  /// Removes the variable. Throws VariableNotExisting.
  void remove_variable(const VarRef& var) const;

 private:
  explicit ArcEnv(std::shared_ptr<Environment> env) : env_(std::move(env)) {}
  std::shared_ptr<Environment> env_;
};

/// A variable as everything outside the environment holds it: a handle and the index. It does
/// not keep the variable registered; every lookup checks.
class VarRef {
 public:
  VarRef(ArcEnv env, std::uint32_t index) : env_(std::move(env)), index_(index) {}

  /// The environment handle.
  const ArcEnv& env() const noexcept { return env_; }
  /// The variable index.
  std::uint32_t index() const noexcept { return index_; }

  /// Throws VariableNotExisting with the decimal index unless the index is registered.
  void check_exists() const;
  /// The entry. Throws VariableNotExisting with the decimal index.
  const VariableEntry& entry() const;
  /// A copy of the entry, or nothing when the index is not registered.
  std::optional<VariableEntry> entry_snapshot() const;
  /// Throws VariableNotExisting with the decimal index (also name, bounds and hash).
  std::string name() const;
  Vtype vtype() const;
  Bounds bounds() const;
  /// SipHash-1-3 with zero keys over the name's bytes and a 0xFF byte.
  std::uint64_t hash() const;
  /// Same index, and the same environment or environments equal by contents with the same name
  /// at that index. Never throws.
  bool is_equal(const VarRef& other) const noexcept;

 private:
  ArcEnv env_;
  std::uint32_t index_;
};

/// Throws VariableNotExisting with the index in decimal.
[[noreturn]] void throw_variable_not_existing(std::uint32_t index);

/// InvalidBounds "Invalid {side} bound for integer variable." for the sides that are not whole
/// numbers ("lower", "upper" or "lower and upper"; at least one of them).
Error non_integral_bounds(bool lower, bool upper);

}  // namespace vk
