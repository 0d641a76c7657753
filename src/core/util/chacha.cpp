#include "util/chacha.h"

#include <sys/random.h>

#include <cerrno>
#include <string>

#include "error/fault.h"

namespace vk {

namespace {

constexpr std::array<std::uint32_t, 4> kSigma = {0x61707865u, 0x3320646eu, 0x79622d32u,
                                                 0x6b206574u};

inline std::uint32_t rotl(std::uint32_t x, int n) noexcept { return (x << n) | (x >> (32 - n)); }

// Fills `out` with `Lanes` consecutive blocks. The state is kept lane-minor (word w of lane l
// at [w][l]) so that the compiler can run the lanes side by side in vector registers.
template <std::size_t Lanes>
void blocks(const std::array<std::uint32_t, 8>& key, std::uint64_t counter, std::uint64_t stream,
            int rounds, std::uint32_t* out) noexcept {
  std::uint32_t init[16][Lanes];
  std::uint32_t x[16][Lanes];
  for (std::size_t l = 0; l < Lanes; ++l) {
    const std::uint64_t c = counter + l;
    for (int w = 0; w < 4; ++w) init[w][l] = kSigma[static_cast<std::size_t>(w)];
    for (int w = 0; w < 8; ++w) init[4 + w][l] = key[static_cast<std::size_t>(w)];
    init[12][l] = static_cast<std::uint32_t>(c);
    init[13][l] = static_cast<std::uint32_t>(c >> 32);
    init[14][l] = static_cast<std::uint32_t>(stream);
    init[15][l] = static_cast<std::uint32_t>(stream >> 32);
  }
  for (int w = 0; w < 16; ++w)
    for (std::size_t l = 0; l < Lanes; ++l) x[w][l] = init[w][l];

  auto quarter = [&x](int a, int b, int c, int d) {
    for (std::size_t l = 0; l < Lanes; ++l) {
      x[a][l] += x[b][l];
      x[d][l] = rotl(x[d][l] ^ x[a][l], 16);
      x[c][l] += x[d][l];
      x[b][l] = rotl(x[b][l] ^ x[c][l], 12);
      x[a][l] += x[b][l];
      x[d][l] = rotl(x[d][l] ^ x[a][l], 8);
      x[c][l] += x[d][l];
      x[b][l] = rotl(x[b][l] ^ x[c][l], 7);
    }
  };
  for (int r = 0; r < rounds; r += 2) {
    quarter(0, 4, 8, 12);
    quarter(1, 5, 9, 13);
    quarter(2, 6, 10, 14);
    quarter(3, 7, 11, 15);
    quarter(0, 5, 10, 15);
    quarter(1, 6, 11, 12);
    quarter(2, 7, 8, 13);
    quarter(3, 4, 9, 14);
  }
  for (std::size_t l = 0; l < Lanes; ++l)
    for (int w = 0; w < 16; ++w) out[l * 16 + static_cast<std::size_t>(w)] = x[w][l] + init[w][l];
}

std::array<std::uint32_t, 8> key_words(const std::array<std::uint8_t, 32>& key) noexcept {
  std::array<std::uint32_t, 8> words{};
  for (std::size_t w = 0; w < 8; ++w) {
    words[w] = static_cast<std::uint32_t>(key[4 * w]) |
               static_cast<std::uint32_t>(key[4 * w + 1]) << 8 |
               static_cast<std::uint32_t>(key[4 * w + 2]) << 16 |
               static_cast<std::uint32_t>(key[4 * w + 3]) << 24;
  }
  return words;
}

}  // namespace

std::array<std::uint32_t, 16> chacha_block(const std::array<std::uint32_t, 8>& key,
                                           std::uint64_t counter, std::uint64_t stream,
                                           int rounds) noexcept {
  std::array<std::uint32_t, 16> out{};
  blocks<1>(key, counter, stream, rounds, out.data());
  return out;
}

std::array<std::uint8_t, 32> pcg32_seed_key(std::uint64_t seed) noexcept {
  constexpr std::uint64_t kMul = 6364136223846793005ull;
  constexpr std::uint64_t kInc = 11634580027462260723ull;
  std::array<std::uint8_t, 32> key{};
  std::uint64_t state = seed;
  for (std::size_t chunk = 0; chunk < 8; ++chunk) {
    state = state * kMul + kInc;
    const auto xorshifted = static_cast<std::uint32_t>(((state >> 18) ^ state) >> 27);
    const auto rot = static_cast<unsigned>(state >> 59);
    const std::uint32_t out = (xorshifted >> rot) | (xorshifted << ((32u - rot) & 31u));
    for (std::size_t b = 0; b < 4; ++b)
      key[4 * chunk + b] = static_cast<std::uint8_t>(out >> (8 * b));
  }
  return key;
}

ChaChaRng::ChaChaRng(const std::array<std::uint8_t, 32>& key, int rounds) noexcept
    : key_(key_words(key)), rounds_(rounds) {}

ChaChaRng ChaChaRng::from_seed(std::uint64_t seed, int rounds) noexcept {
  return ChaChaRng(pcg32_seed_key(seed), rounds);
}

ChaChaRng ChaChaRng::from_entropy(int rounds) {
  std::array<std::uint8_t, 32> key{};
  std::size_t filled = 0;
  while (filled < key.size()) {
    const ssize_t got = getrandom(key.data() + filled, key.size() - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      fault("operating-system randomness unavailable: errno " + std::to_string(errno));
    }
    filled += static_cast<std::size_t>(got);
  }
  return ChaChaRng(key, rounds);
}

void ChaChaRng::refill() noexcept {
  blocks<kBlocks>(key_, counter_, 0, rounds_, buffer_.data());
  counter_ += kBlocks;
  index_ = 0;
}

}  // namespace vk
