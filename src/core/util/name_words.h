#pragma once

// The words of a name, in whole loads: the one word loader of the name tables and hashes, so
// that a short name's bytes are read the same way wherever it is hashed or compared.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "util/mix.h"

namespace vk::util::name_words {

template <class T>
inline std::uint64_t load(const char* p) noexcept {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// The n < 8 bytes at p as the low bytes of a word in memory order, in whole loads (two that
// overlap, or three bytes): a word assembled byte by byte in memory would stall its load.
inline std::uint64_t short_word(const char* p, std::size_t n) noexcept {
  if constexpr (std::endian::native != std::endian::little) {
    std::uint64_t w = 0;
    std::memcpy(&w, p, n);
    return w;
  } else {
    const auto byte = [&](std::size_t i) {
      return std::uint64_t{static_cast<unsigned char>(p[i])};
    };
    if (n >= 4) return load<std::uint32_t>(p) | load<std::uint32_t>(p + n - 4) << (8 * (n - 4));
    if (n == 0) return 0;
    return byte(0) | byte(n / 2) << (8 * (n / 2)) | byte(n - 1) << (8 * (n - 1));
  }
}

// Up to eight bytes at p, zero-padded, in memory order.
inline std::uint64_t word_at(const char* p, std::size_t n) noexcept {
  return n >= 8 ? load<std::uint64_t>(p) : short_word(p, n);
}

// The first eight bytes of a name, zero-padded: with the length they are a short name.
inline std::uint64_t name_prefix(std::string_view name) noexcept {
  return word_at(name.data(), name.size());
}

// The 1 to 8 bytes that end at end, as word_at(end - n, n) gives them: one load of the eight
// bytes that end there, which must be readable (those of the name before them).
inline std::uint64_t tail_word(const char* end, std::size_t n) noexcept {
  if constexpr (std::endian::native == std::endian::little) {
    return load<std::uint64_t>(end - 8) >> (8 * (8 - n));
  } else {
    return word_at(end - n, n);
  }
}

// The bytes after a name's first eight, up to eight, zero-padded: 0 for a name of up to eight.
inline std::uint64_t second_word(std::string_view name) noexcept {
  const std::size_t n = name.size();
  if (n <= 8) return 0;
  return n >= 16 ? load<std::uint64_t>(name.data() + 8) : tail_word(name.data() + n, n - 8);
}

// The hash of a name from its first two words.
inline std::uint64_t name_hash(std::string_view name, std::uint64_t prefix,
                               std::uint64_t second) noexcept {
  const std::size_t n = name.size();
  std::uint64_t h = mix64(prefix ^ (n * 0x9E3779B97F4A7C15ull));
  if (n <= 8) return h;
  h = mix64(h ^ second);
  for (std::size_t at = 16; at < n; at += 8) {
    const std::size_t left = n - at;
    h = mix64(
        h ^ (left >= 8 ? load<std::uint64_t>(name.data() + at) : tail_word(name.data() + n, left)));
  }
  return h;
}

inline std::uint64_t name_hash(std::string_view name, std::uint64_t prefix) noexcept {
  return name_hash(name, prefix, second_word(name));
}

}  // namespace vk::util::name_words
