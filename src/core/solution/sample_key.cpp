/*
 * Resolves keys to names and builds name-keyed tables from them; an error from the lookup leaves
 * the caller with no partial table.
 */
#include "solution/sample_key.h"

#include <algorithm>

namespace vk {

std::string SampleKey::name() const {
  if (const auto* text = std::get_if<std::string>(&key)) return *text;
  return std::get<VarRef>(key).name();
}

util::OrderedMap<std::vector<double>> column_lists(std::span<const SampleKey> keys) {
  util::OrderedMap<std::vector<double>> out;
  for (const auto& k : keys) out.insert_or_assign(k.name(), {});
  return out;
}

util::OrderedMap<Vtype> vtype_map(std::span<const SampleKey> keys, std::span<const Vtype> types) {
  util::OrderedMap<Vtype> out;
  // Three keys with two types store two pairs; the third key's name is never looked up.
  const std::size_t n = std::min(keys.size(), types.size());
  for (std::size_t i = 0; i < n; ++i) out.insert_or_assign(keys[i].name(), types[i]);
  return out;
}

}  // namespace vk
