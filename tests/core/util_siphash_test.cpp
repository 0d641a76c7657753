/*
 * Checks a keyed 64-bit hash against known values and against itself. Rows of kSipCases pass
 * through from_hex or long_input to become byte vectors, and the one-shot siphash13 must return
 * the hash stored in the row. The other two tests compare ways of giving the same bytes: a view
 * against a pointer and length, and a SipHash13 fed piece by piece against a single call. Those
 * mostly lean on siphash13 itself, so the table is what ties the results to outside values.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "util/siphash.h"

using vk::util::SipHash13;
using vk::util::siphash13;

namespace {

// A marker compared by address, not read as text: a null hex asks for long_input(), while "" is a
// real row of zero bytes. It has to be sorted out before from_hex or the failure message sees it,
// since both read through the pointer.
constexpr const char* kLong = nullptr;  // the 1000 bytes of long_input()

// k0 and k1 go to siphash13 in this order. hex holds two digits per byte, so "000102" stands for
// three bytes.
struct SipCase {
  std::uint64_t k0, k1;
  const char* hex;  // the input bytes, or kLong
  std::uint64_t hash;
};

// Made by scripts/gen_siphash_cases.py with CPython's bytes hash as the oracle: the zero key
// and the key CPython derives from one fixed hash seed, inputs of 0 to 20 bytes and a long one.
// clang-format off
const SipCase kSipCases[] = {
    {0x0000000000000000u, 0x0000000000000000u, "", 0xd1fba762150c532cu},
    {0x0000000000000000u, 0x0000000000000000u, "00", 0x68a914128e01e473u},
    {0x0000000000000000u, 0x0000000000000000u, "0001", 0x010bac45c41e3669u},
    {0x0000000000000000u, 0x0000000000000000u, "000102", 0x4d4c9a4a8ef6e0adu},
    {0x0000000000000000u, 0x0000000000000000u, "00010203", 0x7cc43f98813e4dbdu},
    {0x0000000000000000u, 0x0000000000000000u, "0001020304", 0x5abe2169dff36275u},
    {0x0000000000000000u, 0x0000000000000000u, "000102030405", 0xe3c25f87624f1cdbu},
    {0x0000000000000000u, 0x0000000000000000u, "00010203040506", 0x2f098ab0c751325au},
    {0x0000000000000000u, 0x0000000000000000u, "0001020304050607", 0xead411e67ebe2eeau},
    {0x0000000000000000u, 0x0000000000000000u, "000102030405060708", 0x75927f9d95124362u},
    {0x0000000000000000u, 0x0000000000000000u, "00010203040506070809", 0xaf9f77a65ab51a1du},
    {0x0000000000000000u, 0x0000000000000000u, "000102030405060708090a", 0xfe64ce8b6617fcffu},
    {0x0000000000000000u, 0x0000000000000000u, "000102030405060708090a0b", 0xa6baf4fb0f9fe1c2u},
    {0x0000000000000000u, 0x0000000000000000u, "000102030405060708090a0b0c", 0xa0cf3211850f8e0du},
    {0x0000000000000000u, 0x0000000000000000u, "000102030405060708090a0b0c0d", 0x7f86049379fbfe67u},
    {0x0000000000000000u, 0x0000000000000000u, "000102030405060708090a0b0c0d0e", 0xf30eb725bb91c9eau},
    {0x0000000000000000u, 0x0000000000000000u, "000102030405060708090a0b0c0d0e0f", 0x8972188433a5c5b7u},
    {0x0000000000000000u, 0x0000000000000000u, "000102030405060708090a0b0c0d0e0f10", 0x4883c49a2c009c1du},
    {0x0000000000000000u, 0x0000000000000000u, "000102030405060708090a0b0c0d0e0f1011", 0xadc2c0b63044067du},
    {0x0000000000000000u, 0x0000000000000000u, "000102030405060708090a0b0c0d0e0f101112", 0x091f4a3329f87d19u},
    {0x0000000000000000u, 0x0000000000000000u, "000102030405060708090a0b0c0d0e0f10111213", 0x639e355ae68c0100u},
    {0x0000000000000000u, 0x0000000000000000u, "68656c6c6f20776f726c64", 0xb1b1f2e707e4ac8au},
    {0x0000000000000000u, 0x0000000000000000u, kLong, 0xf98e82732c5188a3u},
    {0x25556dc46dc3dca0u, 0xfc3ee4dbd06f6c90u, "", 0x8b1f957c65b15c98u},
    {0x25556dc46dc3dca0u, 0xfc3ee4dbd06f6c90u, "00", 0xddb5fc492fbdf63au},
    {0x25556dc46dc3dca0u, 0xfc3ee4dbd06f6c90u, "0001", 0xdaa4ac012a6e8f04u},
    {0x25556dc46dc3dca0u, 0xfc3ee4dbd06f6c90u, "000102", 0x6925b9482f3a5127u},
    {0x25556dc46dc3dca0u, 0xfc3ee4dbd06f6c90u, "00010203", 0x5c698c54afa96352u},
    {0x25556dc46dc3dca0u, 0xfc3ee4dbd06f6c90u, "0001020304", 0x49b0ce6a7158bf6eu},
    {0x25556dc46dc3dca0u, 0xfc3ee4dbd06f6c90u, "000102030405", 0x560b2c53e4b773c9u},
    {0x25556dc46dc3dca0u, 0xfc3ee4dbd06f6c90u, "00010203040506", 0x831edfe12fee6ffdu},
    {0x25556dc46dc3dca0u, 0xfc3ee4dbd06f6c90u, "0001020304050607", 0x354edb093928c942u},
    {0x25556dc46dc3dca0u, 0xfc3ee4dbd06f6c90u, "000102030405060708", 0x09a5e47bf18abeccu},
    {0x25556dc46dc3dca0u, 0xfc3ee4dbd06f6c90u, "00010203040506070809", 0x2e10bf59d8c6f64au},
    {0x25556dc46dc3dca0u, 0xfc3ee4dbd06f6c90u, "000102030405060708090a", 0xa660e1db12eef539u},
    {0x25556dc46dc3dca0u, 0xfc3ee4dbd06f6c90u, "000102030405060708090a0b", 0x91f764c1d15d04a8u},
    {0x25556dc46dc3dca0u, 0xfc3ee4dbd06f6c90u, "000102030405060708090a0b0c", 0x8dd05b3b40032634u},
    {0x25556dc46dc3dca0u, 0xfc3ee4dbd06f6c90u, "000102030405060708090a0b0c0d", 0x6cecad59115b14c9u},
    {0x25556dc46dc3dca0u, 0xfc3ee4dbd06f6c90u, "000102030405060708090a0b0c0d0e", 0xbe8dc664d017b99eu},
    {0x25556dc46dc3dca0u, 0xfc3ee4dbd06f6c90u, "000102030405060708090a0b0c0d0e0f", 0x2e932605ea370595u},
    {0x25556dc46dc3dca0u, 0xfc3ee4dbd06f6c90u, "000102030405060708090a0b0c0d0e0f10", 0x76887087110a4b41u},
    {0x25556dc46dc3dca0u, 0xfc3ee4dbd06f6c90u, "000102030405060708090a0b0c0d0e0f1011", 0x38af8c5a49e4ed1du},
    {0x25556dc46dc3dca0u, 0xfc3ee4dbd06f6c90u, "000102030405060708090a0b0c0d0e0f101112", 0xa17649cbc94bb4e5u},
    {0x25556dc46dc3dca0u, 0xfc3ee4dbd06f6c90u, "000102030405060708090a0b0c0d0e0f10111213", 0x48338afd67208ffau},
    {0x25556dc46dc3dca0u, 0xfc3ee4dbd06f6c90u, "68656c6c6f20776f726c64", 0x2c308cd4ea6fa053u},
    {0x25556dc46dc3dca0u, 0xfc3ee4dbd06f6c90u, kLong, 0xce344469ce008b2fu},
};
// clang-format on

std::vector<unsigned char> long_input() {
  std::vector<unsigned char> out(1000);
  // Byte i is (i * 37 + 11) mod 256: 11, 48, 85 and so on, with i = 7 giving 270, kept as 14. The
  // hashes in both kLong rows belong to exactly these 1000 bytes, so another length or formula
  // needs new hashes.
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<unsigned char>(i * 37 + 11);
  return out;
}

std::vector<unsigned char> from_hex(const char* hex) {
  std::vector<unsigned char> out;
  // Moves two digits at a time and looks for the terminator only at even places, so the digit
  // count must be even. An empty string gives an empty vector.
  for (std::size_t i = 0; hex[i] != '\0'; i += 2) {
    // std::stoi gets a string holding just this pair, or it would run on through the digits that
    // follow: "6c6c" has to give 108 twice, not one large number.
    out.push_back(static_cast<unsigned char>(std::stoi(std::string(hex + i, 2), nullptr, 16)));
  }
  return out;
}

TEST(SipHash13, MatchesOracle) {
  for (const SipCase& c : kSipCases) {
    // An exact-size heap copy, so that a read past the end shows under the sanitizers.
    const std::vector<unsigned char> data = c.hex == kLong ? long_input() : from_hex(c.hex);
    // A row of no bytes passes size 0, possibly with a null data(). The message prints only k0,
    // which tells the table's two keys apart.
    EXPECT_EQ(siphash13(c.k0, c.k1, data.data(), data.size()), c.hash)
        << (c.hex == kLong ? "long" : c.hex) << " key " << c.k0;
  }
}

TEST(SipHash13, IgnoresAlignmentAndStringViewAgrees) {
  // Dropping the leading x leaves a view that starts one byte into text's buffer, while copy
  // starts at the front of its own. Both hold the same 11 bytes, one eight-byte word and three
  // over.
  const std::string text = "xhello world";
  const std::string_view tail = std::string_view(text).substr(1);
  const std::string copy(tail);
  EXPECT_EQ(siphash13(0, 0, tail), siphash13(0, 0, copy.data(), copy.size()));
  // Each half of the key changes alone, so a half that had no effect on the hash would show.
  EXPECT_NE(siphash13(0, 0, tail), siphash13(0, 1, tail));
  EXPECT_NE(siphash13(0, 0, tail), siphash13(1, 0, tail));
}

TEST(SipHash13, PiecesHashAsTheWhole) {
  // Every split point of short inputs, and long inputs cut into uneven pieces, so that words
  // are completed across pieces and the long loop meets every remainder.
  std::vector<unsigned char> data(20000);
  // Neighbouring bytes differ (7, 138, 13, ...), so input shifted by a byte is not the same input.
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<unsigned char>(i * 131 + 7);
  for (std::size_t n = 0; n <= 24; ++n) {
    // Cuts at 0 and at n leave one of the two updates empty. With n = 11 and cut = 5, the first
    // eight-byte word takes five bytes from one update and three from the next, and three more are
    // left over.
    for (std::size_t cut = 0; cut <= n; ++cut) {
      SipHash13 h(3, 5);
      h.update(data.data(), cut);
      h.update(data.data() + cut, n - cut);
      EXPECT_EQ(h.finish(), siphash13(3, 5, data.data(), n)) << n << " cut " << cut;
    }
  }
  // The sizes 7 and 9 lie on either side of a word, 63 and 65 on either side of 64 bytes. Of the
  // lengths, 1000 and 20000 are whole numbers of words, while 8191 leaves seven bytes over.
  for (std::size_t piece : {1u, 3u, 7u, 9u, 63u, 65u, 4097u}) {
    for (std::size_t n : {std::size_t{1000}, std::size_t{8191}, data.size()}) {
      SipHash13 h(0, 0);
      // The last piece is cut to what remains: 1000 bytes in pieces of 63 make 15 full ones and
      // one of 55. Without the min, the hasher would take in bytes past n.
      for (std::size_t at = 0; at < n; at += piece)
        h.update(data.data() + at, std::min(piece, n - at));
      EXPECT_EQ(h.finish(), siphash13(0, 0, data.data(), n)) << piece << " " << n;
    }
  }
  // The literal is the hash of the table's first row, so an update of zero bytes must count for
  // nothing.
  SipHash13 empty(0, 0);
  empty.update(data.data(), 0);
  EXPECT_EQ(empty.finish(), 0xd1fba762150c532cu);
}

}  // namespace
