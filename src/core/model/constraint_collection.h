#pragma once

// Constraint collections: constraints keyed by name, in insertion order.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "model/constraint.h"
#include "util/ordered_map.h"
#include "util/shared_heap.h"

namespace vk {

/// One entry of a collection: its key and its constraint.
struct ConstraintEntry {
  /// Unique in its collection.
  std::string key;
  /// Named by the key, unless put in place by replace().
  Constraint constraint;
};

/// The entries of a collection, in the heap every thread shares: a big collection's list is a
/// big block that the heap keeps for the next one once this one is dropped.
using ConstraintList = util::SharedVector<ConstraintEntry>;

/// The environments the left sides of a collection's entries refer to, each once with its
/// number of entries, in no set order; past kMax of them only `many` is known.
struct EnvironmentTally {
  static constexpr std::size_t kMax = 4;
  const Environment* env[kMax] = {};
  std::size_t count[kMax] = {};
  std::size_t kinds = 0;
  bool many = false;

  void add(const Environment* e) noexcept;
  /// One entry on `e` fewer; false when the tally cannot say (many), so that it is recounted.
  bool drop(const Environment* e) noexcept;
};

/// Constraints keyed by name in insertion order. Keys are unique and passed the constraint
/// name rules when inserted.
class ConstraintCollection {
 public:
  ConstraintCollection();
  // Defined in constraint_collection.cpp: copying or destroying the constraints is big, and
  // most units that hold a collection only pass it on.
  ConstraintCollection(const ConstraintCollection& other);
  ConstraintCollection(ConstraintCollection&& other) noexcept;
  ConstraintCollection& operator=(const ConstraintCollection& other);
  ConstraintCollection& operator=(ConstraintCollection&& other) noexcept;
  ~ConstraintCollection();

  /// Files the constraint under the given name, else under "c{size}" for a generated name (the
  /// next free "c{n}" above it when taken), else under its own name; the stored constraint is
  /// renamed to the key. Throws DuplicateConstraintName (a given or own name taken) or
  /// ConstraintNameInvalid; unchanged on failure. O(1) amortised.
  void add_constraint(Constraint constraint, std::optional<std::string> name = std::nullopt);
  /// With a name, add_constraint(Constraint::make(lhs, comparator, rhs, name)); without,
  /// add_constraint(Constraint::make(lhs, comparator, rhs), "c{size}"): the same checks,
  /// errors and counter, the constraint made in its place. For readers adding many rows.
  void add_row(std::optional<std::string_view> name, Expression&& lhs, Comparator comparator,
               double rhs);
  /// Puts the constraint in place of the key's, keeping its own name and flag. Throws
  /// NoConstraintForKey.
  void replace(std::string_view key, Constraint constraint);
  /// Removes the key's entry; the later entries move up. Throws NoConstraintForKey. O(1)
  /// amortised: the entries close up on the next whole-collection access.
  void remove(std::string_view key);
  /// The key's constraint. Throws NoConstraintForKey.
  const Constraint& get_checked(std::string_view key) const;
  /// The key's constraint, or null.
  const Constraint* find(std::string_view key) const;
  bool contains(std::string_view key) const { return map_.contains(key); }

  std::size_t size() const noexcept { return map_.size(); }
  bool empty() const noexcept { return map_.empty(); }
  /// The entries in insertion order. O(n) after removals, else O(1).
  const ConstraintList& entries() const;
  /// Mutable access for rewrites that keep every key (a model's substitution). The tally of
  /// environments is recounted on its next use.
  ConstraintList& mutable_entries();
  void reserve(std::size_t n) { map_.reserve(n); }
  /// The environments of the left sides, kept as entries come and go: what a reader that must
  /// hold them still is told without a walk. O(1), but O(n) once after mutable_entries() or a
  /// removal past EnvironmentTally::kMax environments. Not beside a writer.
  const EnvironmentTally& environments() const {
    if (envs_stale_) [[unlikely]]
      recount_environments();
    return envs_;
  }
  /// Asks for the index places that filing a name reads (see OrderedMap::prefetch), for a
  /// reader that adds many rows.
  void prefetch(std::string_view name, bool entry) const noexcept { map_.prefetch(name, entry); }

  /// Same keys with strictly equal constraints under each, in any order.
  static bool eq(const ConstraintCollection& a, const ConstraintCollection& b);
  /// Same number of entries and, under every key of a, a constraint of b equal by contents.
  static bool equal_contents(const ConstraintCollection& a, const ConstraintCollection& b);

  /// The comparators in the order of first occurrence, each once.
  std::vector<Comparator> distinct_comparators() const;
  /// The variables of all left sides (InvertedBinary ones left out), each once, in the order of
  /// first occurrence. Throws VariableNotExisting for an index no longer registered.
  std::vector<VarRef> variables_iter() const;
  /// A copy with every left side referring to env, keys, order, names and flags unchanged.
  ConstraintCollection clone_into_environment(const ArcEnv& env) const;

 private:
  util::OrderedMap<Constraint, ConstraintEntry, util::SharedAllocator<ConstraintEntry>> map_;
  // Every "c{j}" with taken_from_ <= j < taken_to_ is a held key: a generated name's search
  // resumes past them, so that adds after many removals stay linear. Removals clear it.
  std::size_t taken_from_ = 0;
  std::size_t taken_to_ = 0;
  void recount_environments() const;
  // Recounted from the entries when stale: a rewrite in place may have moved a left side to
  // another environment.
  mutable EnvironmentTally envs_;
  mutable bool envs_stale_ = false;
};

/// (key, new record holding a copy of the constraint) for every entry, in order: the snapshot
/// that iteration and item listing work on.
std::vector<std::pair<std::string, std::shared_ptr<Constraint>>> constraint_entries_to_handles(
    const ConstraintList& entries);

}  // namespace vk
