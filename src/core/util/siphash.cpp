#include "util/siphash.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace vk::util {

namespace {

struct State {
  std::uint64_t v0, v1, v2, v3;

  [[gnu::always_inline]] void round() noexcept {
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

  [[gnu::always_inline]] void absorb(std::uint64_t m) noexcept {
    v3 ^= m;
    round();
    v0 ^= m;
  }

  std::uint64_t finish(std::uint64_t last) noexcept {
    absorb(last);
    v2 ^= 0xff;
    round();
    round();
    round();
    return v0 ^ v1 ^ v2 ^ v3;
  }
};

State initial(std::uint64_t k0, std::uint64_t k1) noexcept {
  return {k0 ^ 0x736f6d6570736575u, k1 ^ 0x646f72616e646f6du, k0 ^ 0x6c7967656e657261u,
          k1 ^ 0x7465646279746573u};
}

// Byte by byte, so that neither alignment nor the host's byte order matters.
std::uint64_t load_le(const unsigned char* p, std::size_t n) noexcept {
  std::uint64_t m = 0;
  for (std::size_t i = 0; i < n; ++i) m |= static_cast<std::uint64_t>(p[i]) << (8 * i);
  return m;
}

// Absorbs the whole words of p[0, full), full a multiple of 8.
void absorb_words(State& s, const unsigned char* p, std::size_t full) noexcept {
  if constexpr (std::endian::native == std::endian::little) {
    // One load a word; the byte loop below is what this means on any host. The rounds are
    // one serial chain that leaves the loads too little room to run ahead, so the lines are
    // asked for well before they are needed (a long message rarely sits in cache).
    constexpr std::size_t kAhead = 4096;
    std::size_t i = 0;
    for (; i + 64 <= full; i += 64) {
      __builtin_prefetch(p + i + kAhead);
      for (std::size_t k = 0; k < 64; k += 8) {
        std::uint64_t m;
        std::memcpy(&m, p + i + k, 8);
        s.absorb(m);
      }
    }
    for (; i < full; i += 8) {
      std::uint64_t m;
      std::memcpy(&m, p + i, 8);
      s.absorb(m);
    }
  } else {
    for (std::size_t i = 0; i < full; i += 8) s.absorb(load_le(p + i, 8));
  }
}

}  // namespace

std::uint64_t siphash13(std::uint64_t k0, std::uint64_t k1, const void* data,
                        std::size_t size) noexcept {
  State s = initial(k0, k1);
  const auto* p = static_cast<const unsigned char*>(data);
  const std::size_t full = size - size % 8;
  absorb_words(s, p, full);
  return s.finish(load_le(p + full, size - full) | (static_cast<std::uint64_t>(size & 0xff) << 56));
}

SipHash13::SipHash13(std::uint64_t k0, std::uint64_t k1) noexcept {
  const State s = initial(k0, k1);
  v0_ = s.v0;
  v1_ = s.v1;
  v2_ = s.v2;
  v3_ = s.v3;
}

void SipHash13::update(const void* data, std::size_t size) noexcept {
  const auto* p = static_cast<const unsigned char*>(data);
  State s{v0_, v1_, v2_, v3_};
  std::size_t have = size_ % 8;
  size_ += size;
  if (have != 0) {
    // Completes the word the last piece left open.
    const std::size_t take = std::min(size, 8 - have);
    tail_ |= load_le(p, take) << (8 * have);
    p += take;
    size -= take;
    have += take;
    if (have < 8) return;
    s.absorb(tail_);
    tail_ = 0;
  }
  const std::size_t full = size - size % 8;
  absorb_words(s, p, full);
  tail_ = load_le(p + full, size - full);
  v0_ = s.v0;
  v1_ = s.v1;
  v2_ = s.v2;
  v3_ = s.v3;
}

std::uint64_t SipHash13::finish() noexcept {
  State s{v0_, v1_, v2_, v3_};
  return s.finish(tail_ | (static_cast<std::uint64_t>(size_ & 0xff) << 56));
}

}  // namespace vk::util
