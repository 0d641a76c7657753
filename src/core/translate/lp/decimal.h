#pragma once

// The decimals of full precision that writers put in LP text ("-57.29382384738291", 17 digits):
// too long for util::read_short_decimal, read here without the general number reader.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace vk::lp {

namespace decimal_detail {

constexpr std::uint64_t kPowersOfFive[] = {1ull,
                                           5ull,
                                           25ull,
                                           125ull,
                                           625ull,
                                           3125ull,
                                           15625ull,
                                           78125ull,
                                           390625ull,
                                           1953125ull,
                                           9765625ull,
                                           48828125ull,
                                           244140625ull,
                                           1220703125ull,
                                           6103515625ull,
                                           30517578125ull,
                                           152587890625ull,
                                           762939453125ull,
                                           3814697265625ull,
                                           19073486328125ull,
                                           95367431640625ull,
                                           476837158203125ull,
                                           2384185791015625ull,
                                           11920928955078125ull,
                                           59604644775390625ull,
                                           298023223876953125ull,
                                           1490116119384765625ull,
                                           7450580596923828125ull};

constexpr double kPowersOfTen[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                   1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                   1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// The quotient of hi * 2^64 + lo by d (hi < d) and its remainder.
[[gnu::always_inline]] inline std::uint64_t divide(std::uint64_t hi, std::uint64_t lo,
                                                   std::uint64_t d, std::uint64_t& rem) {
#if defined(__x86_64__) && !defined(VK_PORTABLE)
  std::uint64_t q;
  __asm__("divq %[d]" : "=a"(q), "=d"(rem) : [d] "r"(d), "a"(lo), "d"(hi) : "cc");
  return q;
#elif defined(__SIZEOF_INT128__)
  __extension__ typedef unsigned __int128 Wide;
  const Wide n = (static_cast<Wide>(hi) << 64) | lo;
  rem = static_cast<std::uint64_t>(n % d);
  return static_cast<std::uint64_t>(n / d);
#else
  // A bit at a time; the remainder stays below d, which is below 2^63.
  std::uint64_t q = 0;
  for (int bit = 63; bit >= 0; --bit) {
    hi = (hi << 1) | (lo >> 63);
    lo <<= 1;
    q <<= 1;
    if (hi >= d) {
      hi -= d;
      q |= 1;
    }
  }
  rem = hi;
  return q;
#endif
}

// decimal_value past one exact division. Out of line: inlined, it would crowd the readers'
// loops, which mostly meet shorter numbers.
[[gnu::noinline]] inline double quotient_value(std::uint64_t m, std::size_t k) noexcept {
  // m / 10^k = (m * 2^s / 5^k) * 2^(-s-k), the quotient between 2^62 and 2^64.
  const std::uint64_t d = kPowersOfFive[k];
  const int m_bits = 64 - std::countl_zero(m);
  const int d_bits = 64 - std::countl_zero(d);
  const int s = 63 - m_bits + d_bits;  // 0 <= s < 127
  const std::uint64_t hi = s >= 64 ? m << (s - 64) : s == 0 ? 0 : m >> (64 - s);
  const std::uint64_t lo = s >= 64 ? 0 : m << s;
  std::uint64_t rem = 0;
  const std::uint64_t q = divide(hi, lo, d, rem);
  const int q_bits = 64 - std::countl_zero(q);
  const int drop = q_bits - 53;  // 10 or 11 bits below the double's
  std::uint64_t mantissa = q >> drop;
  const std::uint64_t tail = q & ((std::uint64_t{1} << drop) - 1);
  const std::uint64_t half = std::uint64_t{1} << (drop - 1);
  if (tail > half || (tail == half && (rem != 0 || (mantissa & 1) != 0))) ++mantissa;
  int exponent = drop - s - static_cast<int>(k);  // of the mantissa's last bit
  if (mantissa == (std::uint64_t{1} << 53)) {
    mantissa >>= 1;
    ++exponent;
  }
  // A normal double: 10^-27 < value < 10^19.
  const auto biased = static_cast<std::uint64_t>(exponent + 52 + 1023);
  return std::bit_cast<double>((biased << 52) | (mantissa & ((std::uint64_t{1} << 52) - 1)));
}

}  // namespace decimal_detail

/// The double nearest m / 10^k (ties to even), for 0 < m < 2^64 and k <= 27.
inline double decimal_value(std::uint64_t m, std::size_t k) noexcept {
  using namespace decimal_detail;
  // Both exact: one correctly rounded division.
  if (m <= (std::uint64_t{1} << 53) && k <= 22) return static_cast<double>(m) / kPowersOfTen[k];
  return quotient_value(m, k);
}

/// The value of a run of digits with at most one point and at least one digit, nineteen
/// significant digits at most and at most 27 after the point, rounded to the nearest double
/// (ties to even), as from_chars reads it; false for any other run (a sign or an exponent
/// included), which is the general reader's. Such a value is m / 10^k with m < 10^19: m / 5^k
/// is worked out exactly as a 64-bit quotient and a remainder, which round once. Out of line,
/// as quotient_value.
[[gnu::noinline]] inline bool read_long_decimal(std::string_view run, double& value) noexcept {
  const char* p = run.data();
  const std::size_t n = run.size();
  std::uint64_t m = 0;
  std::size_t digits = 0;  // significant digits in m
  std::size_t after_point = 0;
  bool point = false;
  bool any = false;
  for (std::size_t i = 0; i < n; ++i) {
    const char c = p[i];
    if (c == '.') {
      if (point) return false;
      point = true;
      continue;
    }
    const auto d = static_cast<unsigned>(static_cast<unsigned char>(c)) - '0';
    if (d > 9) return false;
    any = true;
    after_point += point ? 1 : 0;
    if (m == 0 && d == 0) continue;
    if (++digits > 19) return false;
    m = m * 10 + d;
  }
  if (!any || after_point > 27) return false;
  value = m == 0 ? 0.0 : decimal_value(m, after_point);
  return true;
}

namespace decimal_detail {

// Whether the eight bytes of w are all digits: a high half of 3 and a low one that 6 does not
// carry past 15.
constexpr bool eight_digits(std::uint64_t w) {
  return (w & 0xF0F0F0F0F0F0F0F0ull) == 0x3030303030303030ull &&
         ((w + 0x0606060606060606ull) & 0xF0F0F0F0F0F0F0F0ull) == 0x3030303030303030ull;
}

// The number that eight digits in memory order (the first the most significant) make.
constexpr std::uint64_t eight_digits_value(std::uint64_t w) {
  w -= 0x3030303030303030ull;
  w = (w * 10 + (w >> 8)) & 0x00FF00FF00FF00FFull;
  w = (w * 100 + (w >> 16)) & 0x0000FFFF0000FFFFull;
  return (w * 10000 + (w >> 32)) & 0xFFFFFFFFull;
}

}  // namespace decimal_detail

/// The decimal that starts at pos (a digit or a point) in one pass, as read_long_decimal reads
/// its run: digits with at most one point, those after it eight at a time where they are (a
/// full-precision value's are most of its digits, and a short one has none), up to a byte that
/// neither goes on with a number nor starts an exponent; pos is then left there. False, pos as
/// it was, for anything else (an exponent, a second point, more digits), the general reader's.
[[gnu::always_inline]] inline bool read_plain_decimal(const char* p, std::size_t& pos,
                                                      std::size_t n, double& value) noexcept {
  using namespace decimal_detail;
  std::size_t i = pos;
  std::uint64_t m = 0;
  const auto digit = [&]() __attribute__((always_inline)) {
    return i < n && static_cast<unsigned>(static_cast<unsigned char>(p[i])) - '0' <= 9;
  };
  while (digit()) m = m * 10 + static_cast<std::uint64_t>(p[i++] - '0');
  // All the digits, leading zeros too: at most 19 keep m exact.
  std::size_t digits = i - pos;
  std::size_t after_point = 0;
  if (i < n && p[i] == '.') {
    const std::size_t first = ++i;
    if constexpr (std::endian::native == std::endian::little) {
      while (i + 8 <= n) {
        std::uint64_t w;
        __builtin_memcpy(&w, p + i, 8);
        if (!eight_digits(w)) break;
        m = m * 100000000 + eight_digits_value(w);
        i += 8;
      }
    }
    while (digit()) m = m * 10 + static_cast<std::uint64_t>(p[i++] - '0');
    after_point = i - first;
    digits += after_point;
  }
  if (digits == 0 || digits > 19 || after_point > 27 ||
      (i < n && (p[i] == '.' || p[i] == 'e' || p[i] == 'E'))) {
    return false;
  }
  // An integer converts exactly rounded as it is.
  value = after_point == 0 ? static_cast<double>(m) : m == 0 ? 0.0 : decimal_value(m, after_point);
  pos = i;
  return true;
}

}  // namespace vk::lp
