/*
 * Checks one Specs against another by passing each pair of optional fields through a shared helper
 * with that field's own comparison, stopping at the first failure.
 */
#include "model/specs.h"

namespace vk {

namespace {

template <typename T, typename Ok>
bool field_passes(const std::optional<T>& actual, const std::optional<T>& required, Ok ok) {
  // Tested before the actual value, so two absent fields pass.
  if (!required) return true;
  // Short-circuiting keeps an empty optional from being dereferenced.
  return actual.has_value() && ok(*actual, *required);
}

}  // namespace

bool Specs::satisfies(const Specs& required) const noexcept {
  // Inclusive: with a limit of 2, 2 passes and 3 fails.
  const auto at_most = [](std::uint64_t a, std::uint64_t r) { return a <= r; };
  return field_passes(sense, required.sense, [](Sense a, Sense r) { return a == r; }) &&
         field_passes(vtypes, required.vtypes,
                      [](VtypeSet a, VtypeSet r) { return a.is_subset_of(r); }) &&
         field_passes(constraints, required.constraints,
                      [](CtypeSet a, CtypeSet r) { return a.is_subset_of(r); }) &&
         field_passes(max_degree, required.max_degree, at_most) &&
         field_passes(max_constraint_degree, required.max_constraint_degree, at_most) &&
         field_passes(max_num_variables, required.max_num_variables, at_most);
}

}  // namespace vk
