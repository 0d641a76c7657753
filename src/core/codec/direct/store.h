#pragma once

// The sources of the direct writers over the core's stores, and the lookup of a model's
// variable types.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "codec/direct/job.h"
#include "error/fault.h"
#include "model/model.h"
#include "model/types.h"

namespace vk::codec::direct {

// The loops over the stores count their work for the job they run in, a block at a time, so
// that an expression of less than a block costs nothing there (a collection counts its
// constraints instead).
struct StoreTerms {
  const Expression& e;
  double offset() const noexcept { return e.offset; }
  template <class F>
  void each_linear(F&& f) const {
    // Long lists wait on memory: the lines 2 KB ahead are asked for.
    const std::vector<OneVarTerm>& terms = e.linear.biases();
    const std::size_t n = terms.size();
    JobTick work;
    for (std::size_t k = 0; k < n; ++k) {
      if (k % 4 == 0) __builtin_prefetch(terms.data() + k + 128);
      f(terms[k].idx, terms[k].bias);
      work.tick(1);
    }
  }
  std::size_t num_linear() const { return e.linear.size(); }
  // The stores themselves, for the loops of the hash's plan that walk them without a callback.
  std::span<const OneVarTerm> linear_terms() const noexcept { return e.linear.biases(); }
  std::span<const TwoVarTerm> owner_terms() const noexcept { return e.quadratic->adj(); }
  bool has_quadratic() const noexcept { return e.quadratic.has_value(); }
  std::size_t num_owners() const { return e.quadratic->adj().size(); }
  std::size_t partners_of(std::size_t k) const {
    return e.quadratic->adj()[k].neighborhood.terms.size();
  }
  template <class F>
  void each_owner(F&& f) const {
    each_owner_in(0, num_owners(), f);
  }
  template <class F>
  void each_owner_in(std::size_t begin, std::size_t end, F&& f) const {
    // Each neighbourhood is an allocation of its own: the ones a few owners ahead are asked
    // for from memory while this one is read.
    // The list's bounds in locals and each neighbourhood as a span, which the byte writes
    // cannot alias, so that they are not read again after every byte.
    const TwoVarTerm* const adj = e.quadratic->adj().data();
    const std::size_t n = end;
    constexpr std::size_t kAhead = 32;
    JobTick work;  // partners and owners since the last count
    for (std::size_t k = begin; k < n; ++k) {
      // The owner list too, so that the neighbourhood pointers below are at hand.
      if (k % 2 == 0) __builtin_prefetch(adj + k + 128);
      if (k + kAhead < n) {
        const PartnerList& ahead = adj[k + kAhead].neighborhood.terms;
        __builtin_prefetch(ahead.data());
        __builtin_prefetch(ahead.data() + (ahead.empty() ? 0 : ahead.size() - 1));
      }
      const std::span<const OneVarTerm> partners(adj[k].neighborhood.terms);
      f(adj[k].idx, partners);
      work.tick(1 + partners.size());
    }
  }
  // A store keeps each owner's partners strictly ascending.
  static constexpr bool kSortedPartners = true;
  static std::uint32_t pidx(const OneVarTerm& q) noexcept { return q.idx; }
  static double pbias(const OneVarTerm& q) noexcept { return q.bias; }
  bool has_higher() const noexcept { return e.higher_order.has_value(); }
  std::size_t num_higher() const noexcept { return e.higher_order->size(); }
  template <class F>
  void each_higher(F&& f) const {
    JobTick work;
    for (const HigherOrderEntry& h : e.higher_order->entries()) {
      f(std::span<const std::uint32_t>(h.key), h.bias);
      work.tick(1 + h.key.size());
    }
  }
};

struct StoreVariables {
  static constexpr bool kDistinctIndices = true;
#if defined(__GLIBCXX__) && _GLIBCXX_USE_CXX11_ABI
  // Names are libstdc++ strings, whose buffers hold at least 16 bytes (not so its old
  // copy-on-write strings, whose short buffers are their length and one byte more). Other
  // libraries lay out their strings, and mark their unused bytes for sanitizers, their own way.
  static constexpr bool kNamesPadded = true;
#endif
  std::span<const std::uint32_t> indices;
  std::span<const VariableEntry> entries;
  std::size_t size() const noexcept { return entries.size(); }
  std::uint32_t index(std::size_t k) const noexcept { return indices[k]; }
  std::string_view name(std::size_t k) const noexcept { return entries[k].name; }
  Vtype vtype(std::size_t k) const noexcept { return entries[k].vtype; }
  Bounds bounds(std::size_t k) const noexcept { return entries[k].bounds; }
  void prefetch(std::size_t k) const noexcept {
    // An entry spans two lines; the type sits at its end.
    if (k < entries.size()) {
      __builtin_prefetch(&entries[k]);
      __builtin_prefetch(&entries[k].vtype);
    }
  }
};

struct StoreConstraints {
  const ConstraintList& entries;
  std::size_t size() const noexcept { return entries.size(); }
  StoreTerms lhs(std::size_t k) const noexcept { return {entries[k].constraint.lhs}; }
  double rhs(std::size_t k) const noexcept { return entries[k].constraint.rhs; }
  Comparator comparator(std::size_t k) const noexcept { return entries[k].constraint.comparator; }
  std::string_view name(std::size_t k) const noexcept { return entries[k].constraint.name; }
  std::string_view key(std::size_t k) const noexcept { return entries[k].key; }
};

struct StoreModel {
  const Model& m;
  StoreTerms objective() const noexcept { return {m.objective}; }
  StoreConstraints constraints() const { return {m.constraints.entries()}; }
  StoreVariables environment() const noexcept {
    return {m.environment->indices(), m.environment->entries()};
  }
  std::string_view name() const noexcept { return m.name; }
  Sense sense() const noexcept { return m.sense; }
};

// A model's terms must name variables of its own environment; anything else is a broken
// invariant, reported with the fault text of the model message's own lookup.
struct ModelVtypes {
  const Environment& env;
  Vtype operator()(std::uint32_t index) const {
    const VariableEntry* entry = env.find(index);
    if (entry == nullptr) fault("variable " + std::to_string(index) + " not in environment");
    return entry->vtype;
  }
  // A bit test, where the type itself is not needed.
  bool holds(std::uint32_t index) const noexcept { return env.contains(index); }
  // Distinct indices below the next one, as many as it: every index below it is held.
  bool holds_all_below(std::size_t top) const noexcept {
    return env.size() == env.next_idx() && top <= env.size();
  }
};

}  // namespace vk::codec::direct
