#pragma once

// ChaCha keystream generator: our own, with the round count as a parameter (12 for the
// random solutions, 20 to check the block function against an outside implementation).

#include <array>
#include <cstddef>
#include <cstdint>

namespace vk {

/// The 16 output words of one ChaCha block: key, 64-bit block counter (state words 12 and
/// 13), 64-bit stream (words 14 and 15), `rounds` rounds (an even number), feed-forward added.
std::array<std::uint32_t, 16> chacha_block(const std::array<std::uint32_t, 8>& key,
                                           std::uint64_t counter, std::uint64_t stream,
                                           int rounds) noexcept;

/// The 32-byte key made from a 64-bit seed by eight PCG32 steps, each step's output written
/// as 4 little-endian bytes.
std::array<std::uint8_t, 32> pcg32_seed_key(std::uint64_t seed) noexcept;

/// A seedable generator: the ChaCha keystream read as 32-bit words in order, stream and block
/// counter starting at 0.
class ChaChaRng {
 public:
  static constexpr int kDefaultRounds = 12;

  /// A generator on the given key (bytes read as little-endian words).
  explicit ChaChaRng(const std::array<std::uint8_t, 32>& key, int rounds = kDefaultRounds) noexcept;
  /// The generator of a 64-bit seed (key from pcg32_seed_key).
  static ChaChaRng from_seed(std::uint64_t seed, int rounds = kDefaultRounds) noexcept;
  /// A generator on 32 bytes of operating-system randomness; faults when none can be had.
  static ChaChaRng from_entropy(int rounds = kDefaultRounds);

  /// The next 32-bit word of the keystream.
  std::uint32_t next_u32() noexcept {
    if (index_ == kBufferWords) refill();
    return buffer_[index_++];
  }
  /// The next n words into out, as n calls of next_u32 would give them.
  void fill_u32(std::uint32_t* out, std::size_t n) noexcept;
  /// Two successive words, the first as the low half.
  std::uint64_t next_u64() noexcept {
    const std::uint64_t low = next_u32();
    const std::uint64_t high = next_u32();
    return (high << 32) | low;
  }

 private:
  static constexpr std::size_t kBlocks = 16;
  static constexpr std::size_t kBufferWords = 16 * kBlocks;

  void refill() noexcept;

  std::array<std::uint32_t, 8> key_{};
  std::uint64_t counter_ = 0;
  int rounds_;
  std::size_t index_ = kBufferWords;
  std::array<std::uint32_t, kBufferWords> buffer_{};
};

}  // namespace vk
