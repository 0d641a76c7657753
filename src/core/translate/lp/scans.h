#pragma once

// The LP reader's byte scans, each beside its portable twin: the vector unit's sixteen bytes
// at a time where the target has it (VK_SSE2), eight at a time or one by one otherwise. The
// reader and the tokenizer find lines, comments, colons, comparators and the ends of names
// with these only; a scan of another byte set is a block mask and a word mask given to
// scan_bytes, so that the block walk is spelt once. make test runs the LP tests on both.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <type_traits>

#include "translate/vector_unit.h"

namespace vk::lp::scan {

// The comparator bytes.
inline bool is_comparator_byte(char c) { return c == '<' || c == '=' || c == '>'; }

// Visits the bytes at or after i that hit takes, in text order, until visit(k) returns true;
// returns that place, or the text's size. Sixteen bytes at a time where the target has the
// vector unit every x86-64 has (whole blocks, then one block that ends with the text, the bytes
// before i masked off, so there is no tail a byte at a time); eight at a time otherwise and in
// texts under sixteen bytes. block(p) is the mask of the candidates among the sixteen bytes at
// p, word(w) the high bit of each candidate among the eight bytes of w (exact up to its lowest
// one), and hit(c) whether a byte is one. A word of nullptr takes the bytes one by one, for a
// byte set too scattered for a word mask.
template <class Block, class Word, class Hit, class Visit>
[[gnu::always_inline]] inline std::size_t scan_bytes(std::string_view text, std::size_t i,
                                                     Block&& block, Word&& word, Hit&& hit,
                                                     Visit&& visit) {
  const char* const p = text.data();
  const std::size_t n = text.size();
#if VK_SSE2
  if (n >= 16) {
    const auto visit_mask = [&](std::size_t at, unsigned m) {
      for (; m != 0; m &= m - 1) {
        const std::size_t k = at + static_cast<std::size_t>(std::countr_zero(m));
        if (hit(p[k]) && visit(k)) return k;
      }
      return n;
    };
    for (; i + 16 <= n; i += 16) {
      if (const std::size_t k = visit_mask(i, block(p + i)); k != n) return k;
    }
    if (i >= n) return n;
    const std::size_t at = n - 16;
    return visit_mask(at, block(p + at) & (~0u << (i - at)));
  }
#else
  (void)block;
#endif
  while (i < n) {
    if constexpr (std::endian::native == std::endian::little &&
                  !std::is_same_v<std::decay_t<Word>, std::nullptr_t>) {
      if (i + 8 <= n) {
        std::uint64_t w;
        std::memcpy(&w, p + i, 8);
        const std::uint64_t flags = word(w);
        if (flags == 0) {
          i += 8;
          continue;
        }
        // The lowest flag marks the first candidate.
        i += static_cast<std::size_t>(std::countr_zero(flags)) / 8;
      }
    }
    if (hit(p[i]) && visit(i)) return i;
    ++i;
  }
  return n;
}

constexpr std::uint64_t kOnes = 0x0101010101010101ull;

// The high bit of each zero byte of x, exact up to the lowest one.
constexpr std::uint64_t zero_bytes(std::uint64_t x) { return (x - kOnes) & ~x & (0x80 * kOnes); }

// scan_bytes over the "<", "=" and ">" bytes: the candidates are the bytes 0x3C to 0x3F
// ("<=>?"), found by one mask, the "?" passed over.
template <class Visit>
[[gnu::always_inline]] inline std::size_t scan_comparator_bytes(std::string_view text,
                                                                std::size_t i, Visit&& visit) {
  return scan_bytes(
      text, i,
      [](const char* at) {
#if VK_SSE2
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
        return static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(
            _mm_and_si128(v, _mm_set1_epi8(static_cast<char>(0xFC))), _mm_set1_epi8(0x3C))));
#else
        (void)at;
        return 0u;
#endif
      },
      [](std::uint64_t w) { return zero_bytes((w & (0xFC * kOnes)) ^ (0x3C * kOnes)); },
      [](char c) { return is_comparator_byte(c); }, visit);
}

// The place of the first "<", "=" or ">" at or after i, or the text's size.
inline std::size_t next_comparator_byte(std::string_view text, std::size_t i) {
  return scan_comparator_bytes(text, i, [](std::size_t) { return true; });
}

// The place of the first byte a or b at or after i, or the text's size: inline, as the
// searches of a line's end, a backslash or a colon are too short for a call to pay.
inline std::size_t next_of(std::string_view text, std::size_t i, char a, char b) {
  return scan_bytes(
      text, i,
      [a, b](const char* at) {
#if VK_SSE2
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
        return static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(
            _mm_cmpeq_epi8(v, _mm_set1_epi8(a)), _mm_cmpeq_epi8(v, _mm_set1_epi8(b)))));
#else
        (void)at;
        return 0u;
#endif
      },
      [a, b](std::uint64_t w) {
        return zero_bytes(w ^ (static_cast<unsigned char>(a) * kOnes)) |
               zero_bytes(w ^ (static_cast<unsigned char>(b) * kOnes));
      },
      [a, b](char c) { return c == a || c == b; }, [](std::size_t) { return true; });
}

// The bytes of a block that do not simply go on with a name on the plain path, as a mask:
// those below "!" and past "~" (bytes past ASCII read negative), and the ranges "(" to "+",
// "-", ":", "<" to ">" and "[" to "^". The portable twin is the tokenizer's byte table
// (scan_bytes with no word mask). Only with the vector unit.
inline unsigned name_stop_mask(const char* at) {
#if VK_SSE2
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
  const auto eq = [&](char c) { return _mm_cmpeq_epi8(v, _mm_set1_epi8(c)); };
  const auto in = [&](char lo, char hi) {
    return _mm_and_si128(_mm_cmpgt_epi8(v, _mm_set1_epi8(static_cast<char>(lo - 1))),
                         _mm_cmplt_epi8(v, _mm_set1_epi8(static_cast<char>(hi + 1))));
  };
  const __m128i outside =
      _mm_or_si128(_mm_cmplt_epi8(v, _mm_set1_epi8('!')), _mm_cmpgt_epi8(v, _mm_set1_epi8('~')));
  const __m128i stops =
      _mm_or_si128(_mm_or_si128(outside, _mm_or_si128(in('(', '+'), eq('-'))),
                   _mm_or_si128(eq(':'), _mm_or_si128(in('<', '>'), in('[', '^'))));
  return static_cast<unsigned>(_mm_movemask_epi8(stops));
#else
  (void)at;
  return 0;
#endif
}

}  // namespace vk::lp::scan
