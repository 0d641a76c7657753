#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace vk::util {

/// SipHash-1-3 of size bytes at data under the key (k0, k1), each key half read as the
/// little-endian 64-bit number of its 8 key bytes. Linear in size; never throws.
std::uint64_t siphash13(std::uint64_t k0, std::uint64_t k1, const void* data,
                        std::size_t size) noexcept;

/// SipHash-1-3 of the bytes of text under the key (k0, k1).
inline std::uint64_t siphash13(std::uint64_t k0, std::uint64_t k1, std::string_view text) noexcept {
  return siphash13(k0, k1, text.data(), text.size());
}

}  // namespace vk::util
