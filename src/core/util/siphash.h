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

/// SipHash-1-3 of a message given in pieces: any split of the bytes over update() gives
/// siphash13 of them all at once.
class SipHash13 {
 public:
  SipHash13(std::uint64_t k0, std::uint64_t k1) noexcept;
  void update(const void* data, std::size_t size) noexcept;
  /// The hash of every byte given so far; the object is not to be updated after it.
  std::uint64_t finish() noexcept;
  /// Bytes given so far.
  std::size_t size() const noexcept { return size_; }

 private:
  std::uint64_t v0_, v1_, v2_, v3_;
  std::uint64_t tail_ = 0;  // the bytes past the last whole word, little-endian
  std::size_t size_ = 0;
};

}  // namespace vk::util
