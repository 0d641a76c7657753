#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "util/sqids.h"

using vk::util::sqids_encode;

namespace {

struct Case {
  std::vector<std::uint64_t> numbers;
  const char* id;
};

// Made by scripts/gen_sqids_blocklist.py --cases with the sqids package as the oracle:
// alphabet wrap-arounds, the 64-bit range, numbers whose first id is blocked (so that
// re-encoding runs), and seeded random lists.
// clang-format off
const Case kCases[] = {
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
  for (const Case& c : kCases) {
    EXPECT_EQ(sqids_encode(c.numbers), c.id) << (c.numbers.empty() ? 0 : c.numbers[0]);
  }
}

}  // namespace
