/*
 * Gives the writer templates a uniform way to read content structs without copying them. The
 * writers depend on member names alone, so renaming or dropping one breaks their instantiation.
 * Every source holds references, spans or views, so the content must outlive it and stay unchanged
 * between planning and writing.
 */
#pragma once

// The sources of the direct writers over the codec's content structs.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "codec/content.h"
#include "model/types.h"

namespace vk::codec::direct {

// `num_owners` and `each_owner` may be called only when `has_quadratic` is true, and the
// higher-order pair only when `has_higher` is; they dereference the optional without a test.
struct ContentTerms {
  const ExprContent& c;
  using Partner = std::pair<std::uint32_t, double>;
  double offset() const noexcept { return c.offset; }
  template <class F>
  void each_linear(F&& f) const {
    for (const auto& [i, b] : c.linear) f(i, b);
  }
  bool has_quadratic() const noexcept { return c.quadratic.has_value(); }
  std::size_t num_owners() const noexcept { return c.quadratic->size(); }
  template <class F>
  void each_owner(F&& f) const {
    for (const auto& n : *c.quadratic) f(n.owner, n.partners);
  }
  // Partners are read through these two, so a writer need not know how the element type handed out
  // by `each_owner` is laid out.
  static std::uint32_t pidx(const Partner& q) noexcept { return q.first; }
  static double pbias(const Partner& q) noexcept { return q.second; }
  bool has_higher() const noexcept { return c.higher_order.has_value(); }
  std::size_t num_higher() const noexcept { return c.higher_order->size(); }
  template <class F>
  void each_higher(F&& f) const {
    for (const auto& t : *c.higher_order) f(std::span<const std::uint32_t>(t.key), t.bias);
  }
};

// k is a position in registry order, not a variable index: with indices 4 and 9, `index(1)` is 9.
// The source does not declare `kDistinctIndices`, so planning a non-empty message always builds
// the bitmap of held indices.
struct ContentVariables {
  const std::vector<EnvVariable>& v;
  std::size_t size() const noexcept { return v.size(); }
  std::uint32_t index(std::size_t k) const noexcept { return v[k].index; }
  std::string_view name(std::size_t k) const noexcept { return v[k].name; }
  Vtype vtype(std::size_t k) const noexcept { return v[k].vtype; }
  Bounds bounds(std::size_t k) const noexcept { return v[k].bounds; }
};

// `name` and `key` differ only for a replaced entry; otherwise `key` falls back to the name.
struct ContentConstraints {
  std::span<const ConstraintContent> c;
  std::size_t size() const noexcept { return c.size(); }
  ContentTerms lhs(std::size_t k) const noexcept { return {c[k].lhs}; }
  double rhs(std::size_t k) const noexcept { return c[k].rhs; }
  Comparator comparator(std::size_t k) const noexcept { return c[k].comparator; }
  std::string_view name(std::size_t k) const noexcept { return c[k].name; }
  std::string_view key(std::size_t k) const noexcept { return c[k].key_or_name(); }
};

struct ContentModel {
  const ModelContent& m;
  ContentTerms objective() const noexcept { return {m.objective}; }
  ContentConstraints constraints() const noexcept { return {m.constraints}; }
  ContentVariables environment() const noexcept { return {m.environment.variables}; }
  std::string_view name() const noexcept { return m.name; }
  Sense sense() const noexcept { return m.sense; }
};

}  // namespace vk::codec::direct
