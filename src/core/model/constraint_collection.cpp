#include "model/constraint_collection.h"

#include <cstdint>
#include <set>
#include <tuple>
#include <unordered_set>
#include <utility>

#include "error/error.h"

namespace vk {

ConstraintCollection::ConstraintCollection() = default;
ConstraintCollection::ConstraintCollection(const ConstraintCollection& other) = default;
// A moved-from collection is empty: its tally names no environment either.
ConstraintCollection::ConstraintCollection(ConstraintCollection&& other) noexcept
    : map_(std::move(other.map_)),
      taken_from_(other.taken_from_),
      taken_to_(other.taken_to_),
      envs_(std::exchange(other.envs_, EnvironmentTally{})),
      envs_stale_(std::exchange(other.envs_stale_, false)) {}
ConstraintCollection& ConstraintCollection::operator=(const ConstraintCollection& other) = default;
ConstraintCollection& ConstraintCollection::operator=(ConstraintCollection&& other) noexcept {
  map_ = std::move(other.map_);
  taken_from_ = other.taken_from_;
  taken_to_ = other.taken_to_;
  envs_ = std::exchange(other.envs_, EnvironmentTally{});
  envs_stale_ = std::exchange(other.envs_stale_, false);
  return *this;
}
ConstraintCollection::~ConstraintCollection() = default;

// Out of line: the closing-up after removals is big, and most units only walk the entries.
const ConstraintList& ConstraintCollection::entries() const { return map_.entries(); }
ConstraintList& ConstraintCollection::mutable_entries() {
  envs_stale_ = true;
  return map_.mutable_entries();
}

void EnvironmentTally::add(const Environment* e) noexcept {
  if (many) return;
  for (std::size_t k = 0; k < kinds; ++k) {
    if (env[k] == e) {
      ++count[k];
      return;
    }
  }
  if (kinds == kMax) {
    many = true;
    return;
  }
  env[kinds] = e;
  count[kinds++] = 1;
}

bool EnvironmentTally::drop(const Environment* e) noexcept {
  if (many) return false;
  for (std::size_t k = 0; k < kinds; ++k) {
    if (env[k] != e) continue;
    if (--count[k] == 0) {
      for (std::size_t j = k + 1; j < kinds; ++j) {
        env[j - 1] = env[j];
        count[j - 1] = count[j];
      }
      --kinds;
    }
    return true;
  }
  return false;
}

void ConstraintCollection::recount_environments() const {
  envs_ = EnvironmentTally{};
  for (const ConstraintEntry& e : entries()) {
    envs_.add(&e.constraint.lhs.env.get());
    if (envs_.many) break;
  }
  envs_stale_ = false;
}

namespace {

[[noreturn]] void no_constraint(std::string_view key) {
  throw err::no_constraint_for_key(std::string(key));
}

}  // namespace

void ConstraintCollection::add_constraint(Constraint constraint, std::optional<std::string> name) {
  std::string key;
  std::optional<std::pair<std::size_t, std::size_t>> generated;
  if (name) {
    key = std::move(*name);
  } else if (constraint.auto_name) {
    // After a removal "c{size}" may still be held by a later entry; the next free number above
    // it spares the caller a duplicate-name error for a name it never chose.
    const std::size_t start = size();
    const bool resume = taken_from_ <= start && start < taken_to_;
    std::size_t n = resume ? taken_to_ : start;
    key = "c" + std::to_string(n);
    while (map_.contains(key)) key = "c" + std::to_string(++n);
    generated = std::make_pair(resume ? taken_from_ : start, n + 1);
  } else {
    key = std::move(constraint.name);
  }
  // Every stored key passed the name rules, so a taken key is never an invalid one: checking
  // the rules before the lookup fails the same way, and the lookup is the insert's own.
  if (!generated) validate_constraint_name(key);
  constraint.auto_name = false;
  auto [stored, added] = map_.insert(key, std::move(constraint));
  if (!added) throw err::duplicate_constraint_name(key);
  stored.name = std::move(key);
  if (generated) std::tie(taken_from_, taken_to_) = *generated;
  envs_.add(&stored.lhs.env.get());
}

void ConstraintCollection::add_row(std::optional<std::string_view> name, Expression&& lhs,
                                   Comparator comparator, double rhs) {
  std::string generated;
  std::string_view key;
  if (name) {
    validate_constraint_name(*name);
    key = *name;
  } else {
    // A generated name takes its number, though the key replaces it; "c{size}" passes the
    // name rules.
    take_constraint_name_number();
    generated = "c" + std::to_string(size());
    key = generated;
  }
  const Environment* env = &lhs.env.get();
  // Only a row that is filed takes the left side; a refused one leaves it as it was.
  const auto made = [&] {
    const double c = lhs.offset;
    lhs.offset = c - c;
    return Constraint(std::move(lhs), rhs - c, comparator, std::string(key), false);
  };
  if (!map_.insert_made(key, made).second) throw err::duplicate_constraint_name(std::string(key));
  envs_.add(env);
}

void ConstraintCollection::replace(std::string_view key, Constraint constraint) {
  Constraint* stored = map_.find(key);
  if (stored == nullptr) no_constraint(key);
  const Environment* old = &stored->lhs.env.get();
  *stored = std::move(constraint);
  if (!envs_.drop(old)) envs_stale_ = true;
  envs_.add(&stored->lhs.env.get());
}

void ConstraintCollection::remove(std::string_view key) {
  // With one environment the entry's is known without looking it up.
  const Environment* env = nullptr;
  if (envs_.kinds != 1 || envs_.many) {
    const Constraint* c = map_.find(key);
    if (c == nullptr) no_constraint(key);
    env = &c->lhs.env.get();
  } else {
    env = envs_.env[0];
  }
  if (!map_.remove(key)) no_constraint(key);
  taken_from_ = taken_to_ = 0;
  if (!envs_.drop(env)) envs_stale_ = true;
}

const Constraint* ConstraintCollection::find(std::string_view key) const { return map_.find(key); }

const Constraint& ConstraintCollection::get_checked(std::string_view key) const {
  const Constraint* c = find(key);
  if (c == nullptr) no_constraint(key);
  return *c;
}

bool ConstraintCollection::eq(const ConstraintCollection& a, const ConstraintCollection& b) {
  if (a.size() != b.size()) return false;
  for (const ConstraintEntry& e : a.entries()) {
    const Constraint* other = b.find(e.key);
    if (other == nullptr || !Constraint::eq(e.constraint, *other)) return false;
  }
  return true;
}

bool ConstraintCollection::equal_contents(const ConstraintCollection& a,
                                          const ConstraintCollection& b) {
  if (a.size() != b.size()) return false;
  // Each pair of environments is compared once, not once per constraint (a walk of both), so
  // comparing two big models stays linear.
  std::set<std::pair<std::uint64_t, std::uint64_t>> equal_envs;
  for (const ConstraintEntry& e : a.entries()) {
    const Constraint* other = b.find(e.key);
    if (other == nullptr) return false;
    const std::pair<std::uint64_t, std::uint64_t> pair{e.constraint.lhs.env.id(),
                                                       other->lhs.env.id()};
    if (!equal_envs.contains(pair)) {
      if (!e.constraint.lhs.env.equal_contents(other->lhs.env)) return false;
      equal_envs.insert(pair);
    }
    if (!Constraint::equal_contents(e.constraint, *other, true)) return false;
  }
  return true;
}

std::vector<Comparator> ConstraintCollection::distinct_comparators() const {
  std::vector<Comparator> out;
  for (const ConstraintEntry& e : entries()) {
    bool seen = false;
    for (Comparator c : out) seen = seen || c == e.constraint.comparator;
    if (!seen) out.push_back(e.constraint.comparator);
  }
  return out;
}

std::vector<VarRef> ConstraintCollection::variables_iter() const {
  // A free collection may hold left sides of several environments: a variable is its
  // environment's id with its index.
  struct Key {
    std::uint64_t env;
    std::uint32_t idx;
    bool operator==(const Key&) const = default;
  };
  struct KeyHash {
    std::size_t operator()(const Key& k) const noexcept {
      return std::hash<std::uint64_t>{}(k.env * 0x9E3779B97F4A7C15ull ^ k.idx);
    }
  };
  std::unordered_set<Key, KeyHash> seen;
  std::vector<VarRef> out;
  for (const ConstraintEntry& e : entries()) {
    const Expression& lhs = e.constraint.lhs;
    const std::uint64_t id = lhs.env.id();
    auto give = [&](std::uint32_t i) {
      if (!seen.insert(Key{id, i}).second) return;
      if (lhs.env->variable_entry(i).vtype != Vtype::InvertedBinary) out.emplace_back(lhs.env, i);
    };
    for (const OneVarTerm& t : lhs.linear.biases()) give(t.idx);
    if (lhs.quadratic) {
      for (const TwoVarTerm& o : lhs.quadratic->adj()) {
        for (const OneVarTerm& p : o.neighborhood.terms) {
          give(o.idx);
          give(p.idx);
        }
      }
    }
    if (lhs.higher_order) {
      for (const HigherOrderEntry& h : lhs.higher_order->entries()) {
        for (std::uint32_t i : h.key) give(i);
      }
    }
  }
  return out;
}

ConstraintCollection ConstraintCollection::clone_into_environment(const ArcEnv& env) const {
  ConstraintCollection out;
  out.reserve(size());
  for (const ConstraintEntry& e : entries()) {
    out.map_.insert(e.key, e.constraint.clone_into_environment(env));
    out.envs_.add(&env.get());
  }
  return out;
}

std::vector<std::pair<std::string, std::shared_ptr<Constraint>>> constraint_entries_to_handles(
    const ConstraintList& entries) {
  std::vector<std::pair<std::string, std::shared_ptr<Constraint>>> out;
  out.reserve(entries.size());
  for (const ConstraintEntry& e : entries) {
    out.emplace_back(e.key, std::make_shared<Constraint>(e.constraint));
  }
  return out;
}

}  // namespace vk
