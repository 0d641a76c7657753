/*
 * Tests the ChaCha generator from the bottom up: single blocks against outside values, the
 * expansion of a 64-bit seed into a 32-byte key, and the order in which the generator hands out
 * the words of its blocks. The uniform samplers, which draw integers or doubles from an inclusive
 * range, are then run on that generator. The outside blocks have 20 rounds and the generator uses
 * 12, so the word order test links the two through chacha_block.
 */
#include <gtest/gtest.h>

#include <array>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <set>

#include "error/error.h"
#include "util/chacha.h"
#include "util/random_uniform.h"

namespace {

using vk::ChaChaRng;

struct BlockCase {
  std::array<std::uint32_t, 8> key;
  std::uint64_t counter;
  std::uint64_t stream;
  std::array<std::uint32_t, 16> out;
};

// 20-round keystream blocks from the `cryptography` package (scripts/chacha_golden.py).
const BlockCase kBlocks[] = {
    {{0x00000000u, 0x00000000u, 0x00000000u, 0x00000000u, 0x00000000u, 0x00000000u, 0x00000000u,
      0x00000000u},
     0x0000000000000000ull,
     0x0000000000000000ull,
     {0xade0b876u, 0x903df1a0u, 0xe56a5d40u, 0x28bd8653u, 0xb819d2bdu, 0x1aed8da0u, 0xccef36a8u,
      0xc70d778bu, 0x7c5941dau, 0x8d485751u, 0x3fe02477u, 0x374ad8b8u, 0xf4b8436au, 0x1ca11815u,
      0x69b687c3u, 0x8665eeb2u}},
    {{0x03020100u, 0x07060504u, 0x0b0a0908u, 0x0f0e0d0cu, 0x13121110u, 0x17161514u, 0x1b1a1918u,
      0x1f1e1d1cu},
     0x0000000000000001ull,
     0x000000004a000000ull,
     {0xf3514f22u, 0xe1d91b40u, 0x6f27de2fu, 0xed1d63b8u, 0x821f138cu, 0xe2062c3du, 0xecca4f7eu,
      0x78cff39eu, 0xa30a3b8au, 0x920a6072u, 0xcd7479b5u, 0x34932bedu, 0x40ba4c79u, 0xcd343ec6u,
      0x4c2c21eau, 0xb7417df0u}},
    {{0xfcfdfeffu, 0xf8f9fafbu, 0xf4f5f6f7u, 0xf0f1f2f3u, 0xecedeeefu, 0xe8e9eaebu, 0xe4e5e6e7u,
      0xe0e1e2e3u},
     0x00000000ffffffffull,
     0x0000000000000007ull,
     {0x9ccd3e86u, 0x6b8592eau, 0x7259199fu, 0x4bf11ebdu, 0xbf42116eu, 0xf532a9afu, 0xd35d11d1u,
      0x20dc8e6du, 0x2ce4be0bu, 0x0b1b0fe4u, 0x108ae5b5u, 0x24ddf73bu, 0xaf0a2072u, 0xb107f8bdu,
      0x5af6e74au, 0x11fd5472u}},
    {{0xa5a5a5a5u, 0xa5a5a5a5u, 0xa5a5a5a5u, 0xa5a5a5a5u, 0xa5a5a5a5u, 0xa5a5a5a5u, 0xa5a5a5a5u,
      0xa5a5a5a5u},
     0x0123456789abcdefull,
     0xfedcba9876543210ull,
     {0xbeffae6eu, 0xe90ef278u, 0xe9724e9eu, 0x2a926f43u, 0x86d33fcbu, 0x8c998b9fu, 0x4425116cu,
      0x71a2a04cu, 0xa4ca3e02u, 0x144017c0u, 0x6b3356d3u, 0xc8621bb0u, 0x03b23d29u, 0x321ed136u,
      0x8f16faa4u, 0x73c47bb0u}},
};

// The key is held as bytes, so the expected values do not depend on the byte order of the machine.
struct SeedCase {
  std::uint64_t seed;
  std::array<std::uint8_t, 32> key;
};

// From the same script's independent PCG32 expansion.
const SeedCase kSeeds[] = {
    {0x0000000000000000ull,
     {236, 242, 115, 249, 129, 181, 205, 69,  135, 240, 70,  115, 6,   173, 108, 173,
      208, 208, 163, 227, 51,  23,  231, 103, 242, 155, 234, 114, 215, 138, 125, 254}},
    {0x0000000000000001ull,
     {234, 216, 29, 114, 93,  38,  16,  78,  137, 156, 59, 248, 66,  206, 120, 46,
      186, 211, 3,  218, 153, 151, 210, 194, 18,  2,   86, 172, 115, 102, 251, 27}},
    {0xffffffffffffffffull,
     {47,  71,  146, 227, 214, 16,  40,  16, 53, 84,  45,  149, 44, 249, 94, 67,
      154, 233, 52,  123, 3,   221, 197, 55, 99, 122, 199, 176, 67, 32,  97, 62}},
};

TEST(ChaCha, BlockMatchesOutsideImplementationAt20Rounds) {
  for (const auto& c : kBlocks) {
    // The counter differs in each case and so names the one that failed.
    EXPECT_EQ(vk::chacha_block(c.key, c.counter, c.stream, 20), c.out) << c.counter;
  }
}

TEST(ChaCha, SeedExpansion) {
  for (const auto& c : kSeeds) EXPECT_EQ(vk::pcg32_seed_key(c.seed), c.key) << c.seed;
}

// The generator reads 12-round blocks 0, 1, 2, ... of stream 0 word by word, across the
// refills of its buffer, and a 64-bit output takes the first word as its low half.
TEST(ChaCha, GeneratorWordOrder) {
  const auto key_bytes = vk::pcg32_seed_key(42);
  std::array<std::uint32_t, 8> key{};
  for (std::size_t w = 0; w < 8; ++w) {
    // Four bytes make a word, lowest first: 1, 2, 3, 4 become 0x04030201. The words must start at
    // zero because the bytes are or-ed in.
    for (std::size_t b = 0; b < 4; ++b) key[w] |= std::uint32_t{key_bytes[4 * w + b]} << (8 * b);
  }
  ChaChaRng rng = ChaChaRng::from_seed(42);
  // Nine blocks of 16 words are 72 outputs in a row from one generator, so a word skipped or
  // repeated between blocks shifts all that follow.
  for (std::uint64_t block = 0; block < 9; ++block) {
    const auto expected = vk::chacha_block(key, block, 0, 12);
    for (std::size_t w = 0; w < 16; w += 2) {
      const std::uint64_t v = rng.next_u64();
      ASSERT_EQ(static_cast<std::uint32_t>(v), expected[w]) << block << " " << w;
      ASSERT_EQ(static_cast<std::uint32_t>(v >> 32), expected[w + 1]) << block << " " << w;
    }
  }
  // If the round count were ignored, the checks at 12 rounds would say nothing; different blocks
  // show that it matters.
  EXPECT_NE(vk::chacha_block(key, 0, 0, 12), vk::chacha_block(key, 0, 0, 20));
}

TEST(ChaCha, EntropySeededGeneratorsDiffer) {
  ChaChaRng a = ChaChaRng::from_entropy();
  ChaChaRng b = ChaChaRng::from_entropy();
  // Two independent outputs are equal by chance once in 2^64 runs.
  EXPECT_NE(a.next_u64(), b.next_u64());
}

TEST(Uniform, IntegerRangeIsInclusive) {
  const auto u = vk::UniformInt::inclusive(-3, 3);
  ChaChaRng rng = ChaChaRng::from_seed(7);
  std::set<std::int64_t> seen;
  for (int i = 0; i < 2000; ++i) seen.insert(u.sample(rng));
  // Equal sets mean that both ends occur and nothing outside them does; 2000 draws make a missing
  // value among seven practically impossible.
  EXPECT_EQ(seen, (std::set<std::int64_t>{-3, -2, -1, 0, 1, 2, 3}));

  // Equal bounds are a valid range with one value.
  const auto single = vk::UniformInt::inclusive(5, 5);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(single.sample(rng), 5);
}

TEST(Uniform, FullIntegerRangeTakesTheOutputAsIs) {
  // This range has 2^64 values, a count that wraps to 0 in 64 bits, so it cannot be handled by the
  // width. The twin generators stay in step only if each sample takes exactly one output.
  const auto u = vk::UniformInt::inclusive(INT64_MIN, INT64_MAX);
  ChaChaRng a = ChaChaRng::from_seed(3);
  ChaChaRng b = ChaChaRng::from_seed(3);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(u.sample(a), static_cast<std::int64_t>(b.next_u64()));
}

TEST(Uniform, RealRange) {
  ChaChaRng rng = ChaChaRng::from_seed(9);
  const auto u = vk::UniformReal::inclusive(-1.5, 2.0);
  double lo = INFINITY, hi = -INFINITY;
  for (int i = 0; i < 5000; ++i) {
    const double v = u.sample(rng);
    lo = std::fmin(lo, v);
    hi = std::fmax(hi, v);
  }
  EXPECT_GE(lo, -1.5);
  EXPECT_LE(hi, 2.0);
  // The outer 0.1 at each end is about 3% of the width 3.5, or some 140 of the 5000 draws, so both
  // ends should be reached.
  EXPECT_LT(lo, -1.4);
  EXPECT_GT(hi, 1.9);
  const auto point = vk::UniformReal::inclusive(2.0, 2.0);
  EXPECT_EQ(point.sample(rng), 2.0);
}

TEST(Uniform, SetUpErrors) {
  struct Case {
    double lo, hi;
    const char* text;
  };
  const char* empty =
      "random sampling failed due to: low > high (or equal if exclusive) in uniform distribution";
  const char* nonfinite = "random sampling failed due to: Non-finite range in uniform distribution";
  // A NaN bound compares false with everything and is reported as an empty range. From -DBL_MAX to
  // DBL_MAX both bounds are finite but their difference overflows. Two equal infinities pass the
  // order check, and their difference is NaN.
  const Case cases[] = {
      {1.0, 0.0, empty},
      {NAN, 1.0, empty},
      {0.0, NAN, empty},
      {-DBL_MAX, DBL_MAX, nonfinite},
      {0.0, DBL_MAX, nonfinite},
      {0.0, INFINITY, nonfinite},
      {-INFINITY, -INFINITY, nonfinite},
  };
  for (const auto& c : cases) {
    try {
      (void)vk::UniformReal::inclusive(c.lo, c.hi);
      // Reached only when nothing was thrown; without it a missing error would pass unnoticed.
      ADD_FAILURE() << c.lo << " " << c.hi;
    } catch (const vk::Error& e) {
      EXPECT_EQ(e.kind(), vk::ErrorKind::RandomSampling);
      EXPECT_EQ(e.display(), c.text) << c.lo << " " << c.hi;
    }
  }
  try {
    (void)vk::UniformInt::inclusive(1, 0);
    ADD_FAILURE();
  } catch (const vk::Error& e) {
    // Integer ranges report low > high with the same text as real ones.
    EXPECT_EQ(e.display(), empty);
  }
}

}  // namespace
