/*
 * Turns a list of unsigned 64-bit numbers into a short text id of letters and digits. The alphabet
 * is shuffled at compile time; encoding rotates it by an offset drawn from the numbers, writes
 * each number in base 61 and reshuffles between numbers. The finished id is checked against word
 * lists, and a hit makes sqids_encode try the next increment, which shifts only the rotation.
 */
#include "util/sqids.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <string_view>
#include <utility>

#include "error/fault.h"

namespace vk::util {

namespace {

#include "util/sqids_blocklist.inc"

constexpr std::string_view kDefaultAlphabet =
    "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
constexpr std::size_t kSize = kDefaultAlphabet.size();

using Alphabet = std::array<char, kSize>;

// The swap partner depends only on positions and characters, so equal alphabets shuffle equally.
// On the default alphabet the first step adds 0 * 61, 'a' (97) and '9' (57); 154 % 62 = 30 swaps
// 'a' with 'E'.
constexpr void shuffle(Alphabet& a) {
  for (std::size_t i = 0, j = kSize - 1; j > 0; ++i, --j) {
    const std::size_t r =
        (i * j + static_cast<unsigned char>(a[i]) + static_cast<unsigned char>(a[j])) % kSize;
    std::swap(a[i], a[r]);
  }
}

constexpr Alphabet shuffled_default() {
  Alphabet a{};
  std::copy(kDefaultAlphabet.begin(), kDefaultAlphabet.end(), a.begin());
  shuffle(a);
  return a;
}

constexpr Alphabet kAlphabet = shuffled_default();

template <std::size_t N>
constexpr bool sorted_words(const std::string_view (&words)[N]) {
  return std::is_sorted(std::begin(words), std::end(words));
}
// listed() searches by halves, so a word out of order could be missed; this stops the build
// instead.
static_assert(sorted_words(kBlockExact) && sorted_words(kBlockAtEnds) &&
              sorted_words(kBlockAnywhere));

template <std::size_t N>
constexpr std::size_t longest(const std::string_view (&words)[N]) {
  std::size_t m = 0;
  for (std::string_view w : words) m = std::max(m, w.size());
  return m;
}

template <std::size_t N>
bool listed(const std::string_view (&words)[N], std::string_view w) {
  return std::binary_search(std::begin(words), std::end(words), w);
}

// The id is short, so looking up its few substrings beats scanning the word lists.
bool is_blocked(std::string_view id) {
  std::string lower(id);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  const std::string_view s = lower;
  // Three characters are matched only as a whole; the substring tests below serve longer ids.
  if (s.size() == 3) return listed(kBlockExact, s);
  for (std::size_t len = 1; len <= std::min(s.size(), longest(kBlockAtEnds)); ++len) {
    if (listed(kBlockAtEnds, s.substr(0, len)) || listed(kBlockAtEnds, s.substr(s.size() - len)))
      return true;
  }
  for (std::size_t len = 1; len <= std::min(s.size(), longest(kBlockAnywhere)); ++len) {
    for (std::size_t at = 0; at + len <= s.size(); ++at) {
      if (listed(kBlockAnywhere, s.substr(at, len))) return true;
    }
  }
  return false;
}

// num in base kSize - 1 over a[1..], most significant digit first.
void append_digits(std::string& out, std::uint64_t num, const Alphabet& a) {
  // a[0] is kept out of the digits because it separates numbers. 100 gives 39, then 1, and is
  // written a[2] a[40]; 0 still gives one digit, a[1].
  constexpr std::uint64_t kBase = kSize - 1;
  char buf[16];  // 64 bits take at most 11 digits of base 61
  std::size_t n = 0;
  do {
    buf[n++] = a[1 + static_cast<std::size_t>(num % kBase)];
    num /= kBase;
  } while (num != 0);
  while (n > 0) out.push_back(buf[--n]);
}

std::string encode_with(std::span<const std::uint64_t> numbers, std::size_t increment) {
  std::size_t offset = 0;
  for (std::size_t i = 0; i < numbers.size(); ++i) {
    const auto c =
        static_cast<unsigned char>(kAlphabet[static_cast<std::size_t>(numbers[i] % kSize)]);
    offset = (offset + c + i % kSize) % kSize;
  }
  offset = (offset + numbers.size() % kSize + increment) % kSize;

  Alphabet a;
  std::rotate_copy(kAlphabet.begin(), kAlphabet.begin() + static_cast<std::ptrdiff_t>(offset),
                   kAlphabet.end(), a.begin());
  // This is kAlphabet[offset], so the id itself records which rotation was used.
  std::string id(1, a[0]);
  std::reverse(a.begin(), a.end());
  for (std::size_t i = 0; i < numbers.size(); ++i) {
    append_digits(id, numbers[i], a);
    if (i + 1 < numbers.size()) {
      id.push_back(a[0]);
      shuffle(a);
    }
  }
  return id;
}

}  // namespace

std::string sqids_encode(std::span<const std::uint64_t> numbers) {
  if (numbers.empty()) return {};
  for (std::size_t increment = 0; increment <= kSize; ++increment) {
    std::string id = encode_with(numbers, increment);
    // A single number below 61 gives two characters, which are accepted without a lookup.
    if (id.size() < 3 || !is_blocked(id)) return id;
  }
  fault("short identifier: every re-encoding of the numbers is blocked");
}

}  // namespace vk::util
