/*
 * Checks that sqids_encode turns lists of unsigned 64-bit numbers into the exact ids that a
 * reference implementation gives. One test walks a constant table and compares each id as a whole.
 * Only encoding is exercised, so agreement rests on the stored ids and not on a round trip.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "util/sqids.h"

using vk::util::sqids_encode;

namespace {

// One list makes one id, and the order of the numbers counts. Ids grow with the values: Sqids
// writes one leading character and then the number in base 61 for an alphabet of 62. So 1 takes
// two characters, 61 (digits 1, 0) takes three, and 62 (digits 1, 1) shows its repeated digit in
// "bnn".
struct SqidsCase {
  std::vector<std::uint64_t> numbers;
  // The full expected text, case included. Several numbers are joined by separator characters, so
  // the four zeros need 1 + 4 + 3 = 8 characters: "6HgZxWRE".
  const char* id;
};

// Made by scripts/gen_sqids_blocklist.py --cases with the sqids package as the oracle:
// alphabet wrap-arounds, the 64-bit range, numbers whose first id is blocked (so that
// re-encoding runs), and seeded random lists.
// clang-format off
const SqidsCase kSqidsCases[] = {
    {{}, ""},
    {{0u}, "bM"},
    {{1u}, "Uk"},
    {{61u}, "Ukp"},
    {{62u}, "bnn"},
    {{63u}, "UkK"},
    {{3843u}, "UkKp"},
    {{3844u}, "bnqn"},
    {{1u, 2u, 3u}, "86Rf07"},
    {{0u, 0u, 0u, 0u}, "6HgZxWRE"},
    {{2147483647u}, "UKrsQ1F"},
    {{4294967295u}, "EFF5Loc"},
    {{9223372036854775807u}, "AqkYhRmbHpEX"},
    {{9223372036854775808u}, "pXFNc5r689z6"},
    {{18446744073709551615u}, "eIkvoXH40Lmd"},
    {{18446744073709551615u, 0u, 7u}, "m5aQ8DlfEOAwxn3T"},
    {{100u, 200u, 300u, 400u, 500u, 600u, 700u, 800u, 900u, 1000u}, "xinoM0CIt7fzLmbTUdrPiMVlpnHAtT"},
    {{0u, 1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u, 9u, 10u, 11u, 12u, 13u, 14u, 15u, 16u, 17u, 18u, 19u, 20u, 21u, 22u, 23u, 24u, 25u, 26u, 27u, 28u, 29u, 30u, 31u, 32u, 33u, 34u, 35u, 36u, 37u, 38u, 39u, 40u, 41u, 42u, 43u, 44u, 45u, 46u, 47u, 48u, 49u, 50u, 51u, 52u, 53u, 54u, 55u, 56u, 57u, 58u, 59u, 60u, 61u, 62u, 63u, 64u, 65u, 66u, 67u, 68u, 69u, 70u, 71u, 72u, 73u, 74u, 75u, 76u, 77u, 78u, 79u, 80u, 81u, 82u, 83u, 84u, 85u, 86u, 87u, 88u, 89u, 90u, 91u, 92u, 93u, 94u, 95u, 96u, 97u, 98u, 99u, 100u, 101u, 102u, 103u, 104u, 105u, 106u, 107u, 108u, 109u, 110u, 111u, 112u, 113u, 114u, 115u, 116u, 117u, 118u, 119u, 120u, 121u, 122u, 123u, 124u, 125u, 126u, 127u, 128u, 129u}, "lDiYG9keDn9YBvhtaAw4YURYD7yO3qhq4p1nr0cWXUXbFUVpsaF2OUkuFe6XRXx9Ejgt6yZYcl4V8T3uHa6lCPLf2GPXeOhYaFjCQxcdV02GrkMgQV7x6ifAY7sbKq44d6DTVoxq3zn5cUy6MDJCoMSXmCFRmPbBiYn4KAPJKnVpRvlMSu2lPE2kXvlSNAeEiKLCyoFVo2ZERN6dcKiUnREC5AjlubkwCBMkgue4BCwkpHzEakRya4CLVHePQNc74Qmsa5cCMxwQ458kQVAsOb3fSlF7gaKJ8cO8atWT5CvReB8muvdCGaAFttIBhdnWi5iTJ8eIM"},
    {{15583u}, "rxzk"},
    {{21606u}, "ZTAa"},
    {{44266u}, "zGo4"},
    {{79296u}, "z8QD"},
    {{97041u}, "mQPJ"},
    {{125256u}, "Aoca"},
    {{130208u}, "LSLS"},
    {{142855u}, "QPJU"},
    {{149874u}, "DTLl"},
    {{152540u}, "DTDT"},
    {{173846u}, "zyJD"},
    {{178277u}, "iJvM"},
    {{1u, 53u}, "Q8AM"},
    {{124u, 2203524227u, 2289167823u}, "bqqZ5OCNYbn8nVPIR"},
    {{883648u, 140u}, "8HkmgRfK"},
    {{137u, 194432639u, 747923u}, "jFewmLB90pZx0P"},
    {{167u, 8882570444071624032u, 470176u, 3247962296u, 272399824u}, "QREAPHncPm6TKTj4bevIfTkz1ei54QaOW"},
    {{178u, 268262u, 12559352100307186602u, 604055u, 16319837731550118061u}, "0dnTSnWkt7LSePVedxORawsypJNhCk2DDIl3Y"},
    {{10249756889924307896u}, "iFQgWIimwopv"},
    {{674528u, 196578u}, "JrOc3aPRQ"},
    {{111u, 2081302292897977891u, 13157977281706586923u}, "mlOxJAT5PZJXRJD3S56e8hkhuQX"},
    {{703866u}, "JCvoM"},
    {{2997860740u, 241u, 373281627u}, "1JG9FTO7OzLiZ551"},
    {{4062223016u, 13991209575814710963u, 15991192141647359220u, 206u}, "3deNAnMWOKmXCEzLyTUpJO2wZr9q1VseXI"},
    {{1194210147u, 461670u, 1537978265u, 322341u}, "FLTVXfaGaa3zX2W1OyIKcqBv"},
    {{741649802885441079u}, "UkK7oQpa8XUI"},
    {{706383u, 6667785593300609786u, 251u}, "04aV4TYsnLcvuvcsPttQ"},
    {{117018658580648085u, 874401974997373324u}, "aiyfQw3Jp7atLg6zG82TcvR"},
    {{970588u, 492837u}, "aIuW2tSwjY"},
    {{407495u, 3458515270u, 16720917683344332144u, 237u, 98u}, "z2CMkcDr13mWwakAPGahDI37mIzkXh"},
    {{102149343u, 1134674597u}, "riFviGCtBsGFy"},
    {{14093209270291055065u, 11876826672508212905u}, "ea93TVQ7PqXb6JI3260HIHMu"},
    {{862989978u, 1940740161u, 21u, 733488u}, "Zqqm3aUM7y1rCfUd0Ywzi"},
};
// clang-format on

TEST(Sqids, MatchesOracle) {
  for (const SqidsCase& c : kSqidsCases) {
    // The first row has no numbers, so the label falls back to 0 instead of indexing an empty
    // vector. Only the first number is printed: {1u}, {1u, 2u, 3u} and {1u, 53u} share the label
    // 1, and the ids in the failure message tell them apart.
    EXPECT_EQ(sqids_encode(c.numbers), c.id) << (c.numbers.empty() ? 0 : c.numbers[0]);
  }
}

}  // namespace
