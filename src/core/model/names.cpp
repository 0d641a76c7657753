// Generated fallback names rest on the short-identifier encoder.

#include <string>

#include "error/error.h"
#include "model/environment.h"
#include "util/sqids.h"

namespace vk {

std::uint32_t Environment::add_variable_with_fallback(
    std::string_view name, Vtype vtype, const BoundSpec& spec,
    std::optional<std::vector<std::uint64_t>> numbers) {
  try {
    return add_variable(name, vtype, spec);
  } catch (const Error& e) {
    // Only a taken name leads to the fallback; any other error goes on to the caller.
    if (e.kind() != ErrorKind::VariableExists) throw;
  }
  // The name is known to be taken here, so the lookup finds its holder, whose index then feeds the
  // suffix.
  if (!numbers) numbers = std::vector<std::uint64_t>{*index_of(name)};
  std::string fallback = std::string(name) + "_" + util::sqids_encode(*numbers);
  // Outside the try: when the fallback name is taken too, the error reaches the caller.
  return add_variable(fallback, vtype, spec);
}

VarRef ArcEnv::add_variable_with_fallback(std::string_view name, Vtype vtype, const BoundSpec& spec,
                                          std::optional<std::vector<std::uint64_t>> numbers) const {
  return VarRef(*this, env_->add_variable_with_fallback(name, vtype, spec, std::move(numbers)));
}

}  // namespace vk
