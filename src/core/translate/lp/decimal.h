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
#else
  const unsigned __int128 n = (static_cast<unsigned __int128>(hi) << 64) | lo;
  rem = static_cast<std::uint64_t>(n % d);
  return static_cast<std::uint64_t>(n / d);
#endif
}

}  // namespace decimal_detail

/// The value of a run of digits with at most one point and at least one digit, nineteen
/// significant digits at most and at most 27 after the point, rounded to the nearest double
/// (ties to even), as from_chars reads it; false for any other run (a sign or an exponent
/// included), which is the general reader's. Such a value is m / 10^k with m < 10^19: m / 5^k
/// is worked out exactly as a 64-bit quotient and a remainder, which round once. Out of line:
/// inlined, it would crowd the readers' loops, which mostly meet shorter numbers.
[[gnu::noinline]] inline bool read_long_decimal(std::string_view run, double& value) noexcept {
  using namespace decimal_detail;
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
  if (m == 0) {
    value = 0.0;
    return true;
  }
  if (m <= (std::uint64_t{1} << 53) && after_point <= 22) {
    // Both exact: one correctly rounded division.
    value = static_cast<double>(m) / kPowersOfTen[after_point];
    return true;
  }
  // m / 10^k = (m * 2^s / 5^k) * 2^(-s-k), the quotient between 2^62 and 2^64.
  const std::uint64_t d = kPowersOfFive[after_point];
  const int m_bits = 64 - std::countl_zero(m);
  const int d_bits = 64 - std::countl_zero(d);
  const int s = 63 - m_bits + d_bits;  // 0 < s < 127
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
  int exponent = drop - s - static_cast<int>(after_point);  // of the mantissa's last bit
  if (mantissa == (std::uint64_t{1} << 53)) {
    mantissa >>= 1;
    ++exponent;
  }
  // A normal double: 10^-27 < value < 10^19.
  const auto biased = static_cast<std::uint64_t>(exponent + 52 + 1023);
  value = std::bit_cast<double>((biased << 52) | (mantissa & ((std::uint64_t{1} << 52) - 1)));
  return true;
}

}  // namespace vk::lp
