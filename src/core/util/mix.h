#pragma once

#include <cstdint>

namespace vk::util {

/// Spreads every input bit over the whole word (a 64-bit finalizer), for the home slots of the
/// hash tables that key on integers or on words of a name.
inline std::uint64_t mix64(std::uint64_t h) noexcept {
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdull;
  h ^= h >> 33;
  h *= 0xc4ceb9fe1a85ec53ull;
  h ^= h >> 33;
  return h;
}

}  // namespace vk::util
