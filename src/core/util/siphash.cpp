#include "util/siphash.h"

#include <bit>
#include <cstring>

namespace vk::util {

namespace {

struct State {
  std::uint64_t v0, v1, v2, v3;

  void round() noexcept {
    v0 += v1;
    v1 = std::rotl(v1, 13);
    v1 ^= v0;
    v0 = std::rotl(v0, 32);
    v2 += v3;
    v3 = std::rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = std::rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = std::rotl(v1, 17);
    v1 ^= v2;
    v2 = std::rotl(v2, 32);
  }

  void absorb(std::uint64_t m) noexcept {
    v3 ^= m;
    round();
    v0 ^= m;
  }
};

// Byte by byte, so that neither alignment nor the host's byte order matters.
std::uint64_t load_le(const unsigned char* p, std::size_t n) noexcept {
  std::uint64_t m = 0;
  for (std::size_t i = 0; i < n; ++i) m |= static_cast<std::uint64_t>(p[i]) << (8 * i);
  return m;
}

}  // namespace

std::uint64_t siphash13(std::uint64_t k0, std::uint64_t k1, const void* data,
                        std::size_t size) noexcept {
  State s{k0 ^ 0x736f6d6570736575u, k1 ^ 0x646f72616e646f6du, k0 ^ 0x6c7967656e657261u,
          k1 ^ 0x7465646279746573u};
  const auto* p = static_cast<const unsigned char*>(data);
  const std::size_t full = size - size % 8;
  if constexpr (std::endian::native == std::endian::little) {
    // One load a word; the byte loop below is what this means on any host.
    for (std::size_t i = 0; i < full; i += 8) {
      std::uint64_t m;
      std::memcpy(&m, p + i, 8);
      s.absorb(m);
    }
  } else {
    for (std::size_t i = 0; i < full; i += 8) s.absorb(load_le(p + i, 8));
  }
  s.absorb(load_le(p + full, size - full) | (static_cast<std::uint64_t>(size & 0xff) << 56));
  s.v2 ^= 0xff;
  s.round();
  s.round();
  s.round();
  return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

}  // namespace vk::util
