#include "util/number_text.h"

#include <bit>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <system_error>

namespace vk::util {

namespace {

// The 8 digits of x < 10^8, zero-padded, as the bytes of one word in memory order: the halves,
// quarters and digits split in the lanes of the word (each lane's quotient by 100 or 10 as a
// product and a shift, exact for the lane's range).
inline std::uint64_t digits8(std::uint32_t x) noexcept {
  std::uint64_t v = (x / 10000) | (std::uint64_t{x % 10000} << 32);
  const std::uint64_t hundreds = ((v * 5243) >> 19) & 0x0000007F0000007Fu;
  v = hundreds | ((v - hundreds * 100) << 16);
  const std::uint64_t tens = ((v * 103) >> 10) & 0x000F000F000F000Fu;
  v = tens | ((v - tens * 10) << 8);
  v |= 0x3030303030303030u;
  if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
  return v;
}

// The number of decimal digits of m > 0.
inline std::size_t digit_count(std::uint64_t m) noexcept {
  static constexpr std::uint64_t kTens[] = {1ull,
                                            10ull,
                                            100ull,
                                            1000ull,
                                            10000ull,
                                            100000ull,
                                            1000000ull,
                                            10000000ull,
                                            100000000ull,
                                            1000000000ull,
                                            10000000000ull,
                                            100000000000ull,
                                            1000000000000ull,
                                            10000000000000ull,
                                            100000000000000ull,
                                            1000000000000000ull,
                                            10000000000000000ull,
                                            100000000000000000ull,
                                            1000000000000000000ull,
                                            10000000000000000000ull};
  const auto guess = static_cast<std::size_t>((std::bit_width(m) * 1233) >> 12);
  return guess + (m >= kTens[guess] ? 1 : 0);
}

__extension__ using U128 = unsigned __int128;

constexpr std::uint64_t kTen8 = 100000000;
constexpr std::uint64_t kTen16 = kTen8 * kTen8;

// The digits of m < 10^16 as bytes in memory order, the first of them the first significant
// one (of `n`), zero bytes after the last. Made and moved in registers: the digits are never
// stored to be loaded again at another offset, a load the processor cannot forward.
struct Digits16 {
  U128 bytes;
  std::size_t n;
};

inline Digits16 digits16(std::uint64_t m, std::size_t n) noexcept {
  const auto high = static_cast<std::uint32_t>(m / kTen8);
  const auto low = static_cast<std::uint32_t>(m - high * kTen8);
  U128 all = 0;
  if constexpr (std::endian::native == std::endian::little) {
    all = digits8(high) | static_cast<U128>(digits8(low)) << 64;
    all >>= 8 * (16 - n);
  } else {
    all = static_cast<U128>(digits8(high)) << 64 | digits8(low);
    all <<= 8 * (16 - n);
  }
  return {all, n};
}

// The first `skip` digits dropped (skip < 16).
inline U128 drop(U128 bytes, std::size_t skip) noexcept {
  if constexpr (std::endian::native == std::endian::little) return bytes >> (8 * skip);
  return bytes << (8 * skip);
}

inline void store16(char* out, U128 bytes) noexcept { std::memcpy(out, &bytes, 16); }

// The decimal digits of m < 10^17, most significant first, and 16 bytes of room after them
// filled with anything; returns the end.
inline char* put_digits(char* out, std::uint64_t m, std::size_t n) noexcept {
  if (n > 16) {
    const std::uint64_t top = m / kTen16;
    *out++ = static_cast<char>('0' + top);
    m -= top * kTen16;
    n = 16;
  }
  store16(out, digits16(m, n).bytes);
  return out + n;
}

// The decimal digits of m < 10^16; returns the end.
char* write_digits(char* out, std::uint64_t m) noexcept {
  return put_digits(out, m, m == 0 ? 1 : digit_count(m));
}

// ---- shortest digits ----
//
// The shortest decimal that reads back as a normal double, and of those the nearest (ties to an
// even last digit), as the library's to_chars finds it, in a fraction of its time: the interval
// of decimals that read back as v is scaled by a power of ten held to 126 bits, which decides
// membership exactly (the Schubfach method).

#include "util/decimal_powers.inc"

// floor(log10(2^q)), floor(log10(3/4 2^q)) and floor(log2(10^e)) for the exponents met here
// (checked by the generating script).
constexpr int floor_log10_pow2(int q) noexcept {
  return static_cast<int>((q * std::int64_t{661971961083}) >> 41);
}
constexpr int floor_log10_three_quarters_pow2(int q) noexcept {
  return static_cast<int>((q * std::int64_t{661971961083} - std::int64_t{274743187321}) >> 41);
}
constexpr int floor_log2_pow10(int e) noexcept {
  return static_cast<int>((e * std::int64_t{913124641741}) >> 38);
}

inline std::uint64_t high_product(std::uint64_t a, std::uint64_t b) noexcept {
  return static_cast<std::uint64_t>((static_cast<U128>(a) * b) >> 64);
}

// g cp / 2^127 rounded to odd, for g = hi 2^63 + lo.
inline std::uint64_t round_to_odd(std::uint64_t hi, std::uint64_t lo, std::uint64_t cp) noexcept {
  constexpr std::uint64_t kMask63 = (std::uint64_t{1} << 63) - 1;
  const std::uint64_t x1 = high_product(lo, cp);
  const U128 y = static_cast<U128>(hi) * cp;
  const auto y0 = static_cast<std::uint64_t>(y);
  const auto y1 = static_cast<std::uint64_t>(y >> 64);
  const std::uint64_t z = (y0 >> 1) + x1;
  const std::uint64_t vbp = y1 + (z >> 63);
  return vbp | (((z & kMask63) + kMask63) >> 63);
}

// The shortest digits of a positive finite v, without trailing zeros, as the integer f of n
// digits, and the exponent of the first: v reads back from d1.d2...dn 10^exp. False for a
// subnormal v, left to the library.
bool shortest_digits(double v, std::uint64_t& digits, std::size_t& n, int& exp) noexcept {
  std::uint64_t bits = 0;
  std::memcpy(&bits, &v, sizeof bits);
  const auto biased = static_cast<int>(bits >> 52);
  if (biased == 0) return false;
  constexpr std::uint64_t kHidden = std::uint64_t{1} << 52;
  const std::uint64_t c = kHidden | (bits & (kHidden - 1));
  const int q = biased - 1075;
  // A bound is in the interval when the significand is even, as reading rounds ties to even.
  const std::uint64_t out = c & 1;
  const std::uint64_t cb = c << 2;
  const std::uint64_t cbr = cb + 2;
  std::uint64_t cbl = 0;
  int k = 0;
  if (c != kHidden || biased == 1) {
    cbl = cb - 2;
    k = floor_log10_pow2(q);
  } else {
    // At a power of two the gap below is half the gap above.
    cbl = cb - 1;
    k = floor_log10_three_quarters_pow2(q);
  }
  const int h = q + floor_log2_pow10(-k) + 2;
  const std::uint64_t* g = kPowers[-k - kPowerMin];
  const std::uint64_t vb = round_to_odd(g[0], g[1], cb << h);
  const std::uint64_t vbl = round_to_odd(g[0], g[1], cbl << h);
  const std::uint64_t vbr = round_to_odd(g[0], g[1], cbr << h);
  const std::uint64_t s = vb >> 2;
  std::uint64_t f = 0;
  bool found = false;
  if (s >= 100) {
    // One digit fewer: at most one multiple of ten lies in the interval.
    const std::uint64_t sp10 = 10 * (s / 10);
    const std::uint64_t tp10 = sp10 + 10;
    const bool upin = vbl + out <= sp10 << 2;
    const bool wpin = (tp10 << 2) + out <= vbr;
    if (upin != wpin) {
      f = upin ? sp10 : tp10;
      found = true;
    }
  }
  if (!found) {
    const std::uint64_t t = s + 1;
    const bool uin = vbl + out <= s << 2;
    const bool win = (t << 2) + out <= vbr;
    if (uin != win) {
      f = uin ? s : t;
    } else {
      // Both read back: the nearer, and the even one of two as near.
      const auto cmp = static_cast<std::int64_t>(vb - ((s + t) << 1));
      f = cmp < 0 || (cmp == 0 && (s & 1) == 0) ? s : t;
    }
  }
  // f 10^k, f without its trailing zeros.
  if (f % 100000000 == 0) {
    f /= 100000000;
    k += 8;
  }
  while (f % 10 == 0) {
    f /= 10;
    ++k;
  }
  digits = f;
  n = digit_count(f);
  exp = k + static_cast<int>(n) - 1;
  return true;
}

}  // namespace

char* write_number_text(char* out, double v) noexcept {
  if (std::isnan(v)) {
    std::memcpy(out, "NaN", 3);
    return out + 3;
  }
  if (std::isinf(v)) {
    if (v < 0) *out++ = '-';
    std::memcpy(out, "inf", 3);
    return out + 3;
  }
  if (std::signbit(v)) {
    *out++ = '-';
    v = -v;
  }
  // A whole number below 2^53 is its own shortest round trip: any shorter digits would stand
  // for another whole number, at least 1 away where the neighbours are at most 1 apart.
  if (v < 9007199254740992.0) {
    const auto m = static_cast<std::uint64_t>(v);
    if (static_cast<double>(m) == v) return write_digits(out, m);
  }

  std::uint64_t digits = 0;
  std::size_t n = 0;
  int exp = 0;
  if (!shortest_digits(v, digits, n, exp)) {
    // The scientific form carries exactly the shortest round-trip digits; the fixed form of
    // the library would print the exact binary value of large numbers instead.
    char buf[32];
    const auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
    if (res.ec != std::errc()) {  // cannot happen: 32 bytes hold every double
      std::memcpy(out, "NaN", 3);
      return out + 3;
    }
    // "d.ddde+XX" or "de-XXX": the digits without the point, then the exponent.
    const char* end = res.ptr;
    const char* e = end - 4;
    while (*e != 'e') --e;
    char all[20];
    all[n++] = buf[0];
    for (const char* p = buf + 2; p < e; ++p) all[n++] = *p;
    for (const char* p = e + 2; p != end; ++p) exp = exp * 10 + (*p - '0');
    if (e[1] == '-') exp = -exp;
    while (n > 1 && all[n - 1] == '0') --n;
    for (std::size_t k = 0; k < n; ++k)
      digits = digits * 10 + static_cast<std::uint64_t>(all[k] - '0');
  }

  // digits d1 d2 ... dn stand for d1.d2...dn * 10^exp. The stores are of a fixed size, the
  // bytes past the text filler that the room holds and the next write covers.
  const long count = static_cast<long>(n);
  const long point = exp + 1;  // digits before the decimal point
  static constexpr char kZeros[17] = "0000000000000000";
  if (point <= 0) {
    *out++ = '0';
    *out++ = '.';
    const auto zeros = static_cast<std::size_t>(-point);
    if (zeros <= 16) {
      std::memcpy(out, kZeros, 16);
    } else {
      std::memset(out, '0', zeros);
    }
    return put_digits(out + zeros, digits, n);
  }
  if (point >= count) {
    out = put_digits(out, digits, n);
    const auto zeros = static_cast<std::size_t>(point - count);
    if (zeros <= 16) {
      std::memcpy(out, kZeros, 16);
    } else {
      std::memset(out, '0', zeros);
    }
    return out + zeros;
  }
  // 0 < point < n <= 17: the digits before the point, then the point and the rest, each
  // stored whole from the same register.
  auto before = static_cast<std::size_t>(point);
  if (n > 16) {
    const std::uint64_t top = digits / kTen16;
    *out++ = static_cast<char>('0' + top);
    digits -= top * kTen16;
    n = 16;
    --before;
  }
  const U128 bytes = digits16(digits, n).bytes;
  store16(out, bytes);
  out[before] = '.';
  store16(out + before + 1, drop(bytes, before));
  return out + n + 1;
}

void append_number_text(std::string& out, double v) {
  char buf[kNumberTextRoom];
  out.append(buf, static_cast<std::size_t>(write_number_text(buf, v) - buf));
}

std::string number_text(double v) {
  std::string out;
  append_number_text(out, v);
  return out;
}

std::string value_text(double v) {
  if (v == 0.0) return "0";
  return number_text(v);
}

namespace {

bool is_digit(char c) noexcept { return c >= '0' && c <= '9'; }

bool equals_ignoring_case(std::string_view text, std::string_view lower_word) noexcept {
  if (text.size() != lower_word.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lower_word[i]) return false;
  }
  return true;
}

// Whether a decimal text that from_chars found out of range is large (its first non-zero
// digit times ten to the exponent is at least 1) rather than tiny. The text is well formed.
bool overflows(std::string_view body) noexcept {
  std::size_t i = 0;
  long long lead = 0;  // decimal position of the first non-zero digit: units 0, tenths -1
  bool nonzero = false;
  long long int_digits = 0;
  for (; i < body.size() && is_digit(body[i]); ++i, ++int_digits) {
    if (!nonzero && body[i] != '0') {
      nonzero = true;
      lead = -int_digits;
    }
  }
  if (nonzero) lead += int_digits - 1;
  if (i < body.size() && body[i] == '.') {
    long long frac_digits = 0;
    for (++i; i < body.size() && is_digit(body[i]); ++i) {
      ++frac_digits;
      if (!nonzero && body[i] != '0') {
        nonzero = true;
        lead = -frac_digits;
      }
    }
  }
  long long exponent = 0;
  if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
    ++i;
    bool negative = false;
    if (i < body.size() && (body[i] == '+' || body[i] == '-')) negative = body[i++] == '-';
    for (; i < body.size() && is_digit(body[i]); ++i) {
      if (exponent < 1'000'000'000) exponent = exponent * 10 + (body[i] - '0');
    }
    if (negative) exponent = -exponent;
  }
  return lead + exponent >= 0;
}

}  // namespace

std::optional<double> parse_decimal(std::string_view text) noexcept {
  bool negative = false;
  std::string_view body = text;
  if (!body.empty() && (body.front() == '+' || body.front() == '-')) {
    negative = body.front() == '-';
    body.remove_prefix(1);
  }
  if (body.empty()) return std::nullopt;
  const char first = body.front();
  if (!is_digit(first) && first != '.') {
    if (equals_ignoring_case(body, "inf") || equals_ignoring_case(body, "infinity")) {
      return negative ? -std::numeric_limits<double>::infinity()
                      : std::numeric_limits<double>::infinity();
    }
    if (equals_ignoring_case(body, "nan")) {
      return std::copysign(std::numeric_limits<double>::quiet_NaN(), negative ? -1.0 : 1.0);
    }
    return std::nullopt;
  }
  // With a digit or a point first, from_chars's decimal grammar is exactly ours: taking the
  // whole text is the check. It takes no second sign, no "nan(...)" here and no hex form.
  double value = 0.0;
  if (read_short_decimal(body, value)) return negative ? -value : value;
  const char* end = body.data() + body.size();
  const auto res = std::from_chars(body.data(), end, value, std::chars_format::general);
  if (res.ptr != end) return std::nullopt;
  if (res.ec == std::errc::result_out_of_range) {
    value = overflows(body) ? std::numeric_limits<double>::infinity() : 0.0;
  } else if (res.ec != std::errc()) {
    return std::nullopt;
  }
  return negative ? -value : value;
}

}  // namespace vk::util
