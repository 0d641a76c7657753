/*
 * Produces the ChaCha keystream in batches of 16 blocks and serves it as 32-bit words. One
 * templated block function does the arithmetic for 4, 8 or 16 lanes, and blocks() runs the width
 * picked for the processor. ChaChaRng keeps a key, the number of the next block to generate and a
 * buffer of one batch; refill and fill_u32 both move that block number forward, so no block is
 * used twice or skipped. Seeds and operating-system bytes alike become a 32-byte key first.
 */
#include "util/chacha.h"

#include <sys/random.h>

#include <algorithm>
#include <cerrno>
#include <string>

#include "error/fault.h"

namespace vk {

namespace {

constexpr std::array<std::uint32_t, 4> kSigma = {0x61707865u, 0x3320646eu, 0x79622d32u,
                                                 0x6b206574u};

inline std::uint32_t rotl(std::uint32_t x, int n) noexcept { return (x << n) | (x >> (32 - n)); }

// Fills `out` with L consecutive blocks. Each state word holds one lane per block in a vector
// register, so the lanes run side by side; wider registers take more lanes at once.
template <std::size_t L>
struct Lanes;
template <>
struct Lanes<4> {
  // The vector size in bytes must be 4 * L, one 32-bit lane per block; here 16 bytes for four.
  typedef std::uint32_t Vec __attribute__((vector_size(16)));
};
template <>
struct Lanes<8> {
  typedef std::uint32_t Vec __attribute__((vector_size(32)));
};
template <>
struct Lanes<16> {
  typedef std::uint32_t Vec __attribute__((vector_size(64)));
};

// g++ 12 at -O3 takes the lane stores into `init` for reads of it ((maybe-)uninitialized).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
template <std::size_t L>
[[gnu::always_inline]] inline void blocks_lanes(const std::array<std::uint32_t, 8>& key,
                                                std::uint64_t counter, std::uint64_t stream,
                                                int rounds, std::uint32_t* out) noexcept {
  using Vec = typename Lanes<L>::Vec;
  Vec init[16]{};  // every lane is set below; zeroing first keeps -O3 from doubting it
  for (std::size_t l = 0; l < L; ++l) {
    // Added in 64 bits before the split, so a carry reaches word 13: from counter 0xffffffff, lane
    // 1 gets word 12 = 0 and word 13 = 1.
    const std::uint64_t c = counter + l;
    for (std::size_t w = 0; w < 4; ++w) init[w][l] = kSigma[w];
    for (std::size_t w = 0; w < 8; ++w) init[4 + w][l] = key[w];
    init[12][l] = static_cast<std::uint32_t>(c);
    init[13][l] = static_cast<std::uint32_t>(c >> 32);
    init[14][l] = static_cast<std::uint32_t>(stream);
    init[15][l] = static_cast<std::uint32_t>(stream >> 32);
  }
  Vec x[16];
  for (std::size_t w = 0; w < 16; ++w) x[w] = init[w];

  // In place, so no wide vector crosses a call boundary of the base target.
  auto xor_rot = [](Vec& v, const Vec& by, int n) {
    v ^= by;
    v = (v << n) | (v >> (32 - n));
  };
  // One quarter round on four state words, done for every lane at once. Each step reads what the
  // one before it wrote, so the order is fixed.
  auto quarter = [&x, &xor_rot](int a, int b, int c, int d) {
    x[a] += x[b];
    xor_rot(x[d], x[a], 16);
    x[c] += x[d];
    xor_rot(x[b], x[c], 12);
    x[a] += x[b];
    xor_rot(x[d], x[a], 8);
    x[c] += x[d];
    xor_rot(x[b], x[c], 7);
  };
  // Each pass is two rounds, first the four columns of the 4x4 state and then its four diagonals,
  // so 12 rounds take 6 passes. An odd count would run one round more than asked.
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
  // Adding the starting state back is what keeps the rounds from simply being run backwards from
  // the output to the key.
  for (std::size_t w = 0; w < 16; ++w) x[w] += init[w];
  // Turns the layout round: x holds one word of all blocks together, the output one block after
  // another. Word 5 of lane 2 lands at out[37].
  for (std::size_t l = 0; l < L; ++l)
    for (std::size_t w = 0; w < 16; ++w) out[l * 16 + w] = x[w][l];
}
#pragma GCC diagnostic pop

// A multiple of every lane count, so each width fills a batch with whole calls and the output does
// not depend on the width.
constexpr std::size_t kBatch = 16;  // blocks per call of blocks()

using BlocksFn = void (*)(const std::array<std::uint32_t, 8>&, std::uint64_t, std::uint64_t, int,
                          std::uint32_t*) noexcept;

void blocks_base(const std::array<std::uint32_t, 8>& key, std::uint64_t counter,
                 std::uint64_t stream, int rounds, std::uint32_t* out) noexcept {
  // Each call covers four blocks of 16 words: at b = 8 it starts at counter + 8 and writes from
  // out + 128.
  for (std::size_t b = 0; b < kBatch; b += 4)
    blocks_lanes<4>(key, counter + b, stream, rounds, out + 16 * b);
}

#if defined(__x86_64__) && defined(__GNUC__)
#define VK_CHACHA_WIDE 1
// Compiled for AVX2 whatever the rest of the build targets, so it may run only after pick_blocks
// has found that support.
__attribute__((target("avx2"))) void blocks_avx2(const std::array<std::uint32_t, 8>& key,
                                                 std::uint64_t counter, std::uint64_t stream,
                                                 int rounds, std::uint32_t* out) noexcept {
  for (std::size_t b = 0; b < kBatch; b += 8)
    blocks_lanes<8>(key, counter + b, stream, rounds, out + 16 * b);
}

__attribute__((target("avx512f"))) void blocks_avx512(const std::array<std::uint32_t, 8>& key,
                                                      std::uint64_t counter, std::uint64_t stream,
                                                      int rounds, std::uint32_t* out) noexcept {
  blocks_lanes<16>(key, counter, stream, rounds, out);
}
#endif

// The widest lanes the processor runs; every width gives the same words.
BlocksFn pick_blocks() noexcept {
#ifdef VK_CHACHA_WIDE
  // Must come before the support checks, which read what it sets up; that matters if a generator
  // is used while static objects are still being constructed.
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx512f")) return blocks_avx512;
  if (__builtin_cpu_supports("avx2")) return blocks_avx2;
#endif
  return blocks_base;
}

// kBatch consecutive blocks from counter on.
void blocks(const std::array<std::uint32_t, 8>& key, std::uint64_t counter, std::uint64_t stream,
            int rounds, std::uint32_t* out) noexcept {
  // Chosen on the first call and kept; initialisation of a local static is thread-safe.
  static const BlocksFn fn = pick_blocks();
  fn(key, counter, stream, rounds, out);
}

std::array<std::uint32_t, 8> key_words(const std::array<std::uint8_t, 32>& key) noexcept {
  std::array<std::uint32_t, 8> words{};
  for (std::size_t w = 0; w < 8; ++w) {
    // Assembled by shifts, so the result is the same on any byte order: bytes 1, 2, 3, 4 give
    // 0x04030201. The casts come first because a byte promotes to a signed int, which a shift by
    // 24 could overflow.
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
  // The vector code wants several lanes; the extra blocks are dropped.
  std::uint32_t four[64];
  blocks_lanes<4>(key, counter, stream, rounds, four);
  std::array<std::uint32_t, 16> out{};
  std::copy(four, four + 16, out.begin());
  return out;
}

std::array<std::uint8_t, 32> pcg32_seed_key(std::uint64_t seed) noexcept {
  constexpr std::uint64_t kMul = 6364136223846793005ull;
  constexpr std::uint64_t kInc = 11634580027462260723ull;
  std::array<std::uint8_t, 32> key{};
  std::uint64_t state = seed;
  for (std::size_t chunk = 0; chunk < 8; ++chunk) {
    // Unsigned arithmetic wraps modulo 2^64, as the generator needs. The state advances before
    // each output, so the seed itself is never output directly.
    state = state * kMul + kInc;
    const auto xorshifted = static_cast<std::uint32_t>(((state >> 18) ^ state) >> 27);
    const auto rot = static_cast<unsigned>(state >> 59);
    // A right rotation by the top five state bits, 0 to 31. The mask turns the left shift of 32 at
    // rot = 0 into 0, as shifting a 32-bit value by 32 is undefined.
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
    // May deliver fewer bytes than asked or be interrupted by a signal, so the loop goes on from
    // the bytes already filled until the key is whole.
    const ssize_t got = getrandom(key.data() + filled, key.size() - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      fault("operating-system randomness unavailable: errno " + std::to_string(errno));
    }
    filled += static_cast<std::size_t>(got);
  }
  return ChaChaRng(key, rounds);
}

// Buffered words go out first, or the order would differ from next_u32. With 6 words left and n =
// 600, it copies 6, writes two batches of 256 straight to out, then refills and copies 82, leaving
// index_ at 82.
void ChaChaRng::fill_u32(std::uint32_t* out, std::size_t n) noexcept {
  while (n > 0) {
    // Whole batches past the buffer go straight to the caller.
    if (index_ == kBufferWords && n >= kBufferWords) {
      blocks(key_, counter_, 0, rounds_, out);
      // The buffer stays marked as used up, so the next refill carries on from this counter.
      counter_ += kBlocks;
      out += kBufferWords;
      n -= kBufferWords;
      continue;
    }
    if (index_ == kBufferWords) refill();
    const std::size_t take = std::min(n, kBufferWords - index_);
    std::copy_n(buffer_.data() + index_, take, out);
    index_ += take;
    out += take;
    n -= take;
  }
}

// Overwrites the whole buffer, so it is called only once index_ has reached kBufferWords; earlier,
// unread words would be lost.
void ChaChaRng::refill() noexcept {
  static_assert(kBlocks == kBatch);
  blocks(key_, counter_, 0, rounds_, buffer_.data());
  counter_ += kBlocks;
  index_ = 0;
}

}  // namespace vk
