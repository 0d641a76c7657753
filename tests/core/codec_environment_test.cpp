/*
 * Pins the bytes an environment of variables encodes to, how those bytes read back in versions 0
 * and 1, and the exact text of each refusal tested. Round trips start from an EnvContent; the
 * refusals mostly start from a SerEnvironment filled by hand, or from raw hex, so that its lists
 * can disagree. Those lists run in parallel: the same position in the index, name and bound flag
 * lists means one variable, while a bound value is present just where its flag is set. The caller
 * passes the version to the decoder alongside the bytes.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "codec/environment_message.h"
#include "codec_test_util.h"
#include "error/error.h"

using namespace vk::codec;
using vk::Bound;
using vk::Bounds;
using vk::Vtype;

namespace {

// Success gives "ok", so one table can hold accepted input beside refused input. Only vk::Error is
// caught: an exception of another type escapes and fails the calling test, which the random test
// relies on.
std::string env_error_text(std::string_view bytes, int version) {
  try {
    (void)decode_environment(bytes, version);
  } catch (const vk::Error& e) {
    // The displayed text starts with the kind of error, so comparing it checks the kind as well as
    // the message.
    return e.display();
  }
  return "ok";
}

// The message of the fields `edit` sets.
template <class Edit>
std::string msg(Edit edit) {
  // Lists that `edit` leaves alone stay empty, and nothing here evens out their lengths, so a case
  // can state two indices and one name.
  SerEnvironment m;
  edit(m);
  return m.encode();
}

// A case appends the field name and the reason. Faults of the bounds themselves, and a key with
// tag 0, are reported without this message name.
const std::string kPrefix = "decoding failed: failed to decode Protobuf message: SerEnvironment.";

struct EnvCase {
  std::string bytes;
  std::string text;
};

TEST(CodecEnvironment, WritesGoldenBytes) {
  // Even an empty environment writes a field: the key 98 01 is 152 = 19 * 8 + 0, so tag 19 as a
  // varint, with value 1.
  EXPECT_EQ(hex(encode_environment({})), "980101");
  EnvContent one{{var(0, "x", Vtype::Binary)}, 1};
  EXPECT_EQ(hex(encode_environment(one)),
            "1001"
            "1a0100"
            "3a0178"
            "980101");
  // Integer with default bounds, real unbounded both ways.
  EnvContent bounds{{var(0, "i", Vtype::Integer), var(1, "r", Vtype::Real)}, 2};
  // Only r is changed; i keeps its default bounds, a lower bound of 0.0 and no upper one. The
  // value lists are not padded: an unset flag adds no value, so integer_bounds_upper stays empty
  // beside its one flag.
  bounds.variables[1].bounds = {Bound::unbounded(), Bound::unbounded()};
  auto m = environment_message(bounds);
  EXPECT_EQ(m.integer_bounds_has_lower, std::vector<std::uint8_t>{1});
  EXPECT_EQ(m.integer_bounds_lower, std::vector<double>{0.0});
  EXPECT_EQ(m.integer_bounds_has_upper, std::vector<std::uint8_t>{0});
  EXPECT_TRUE(m.integer_bounds_upper.empty());
  EXPECT_EQ(m.real_bounds_has_lower, std::vector<std::uint8_t>{0});
  EXPECT_EQ(m.real_bounds_has_upper, std::vector<std::uint8_t>{0});
  // Removed indices 1 and 3 are ghosts; a free index 0 never is.
  EnvContent gaps{{var(0, "a", Vtype::Spin), var(2, "b", Vtype::Spin), var(4, "c", Vtype::Spin)},
                  5};
  m = environment_message(gaps);
  // varcount counts the variables held, 3, while variables_len also covers the gaps: indices 0 to
  // 4 make 5.
  EXPECT_EQ(m.varcount, 3u);
  EXPECT_EQ(m.variables_len, 5u);
  EXPECT_EQ(m.ghosts, (std::vector<std::uint32_t>{1, 3}));
  EnvContent no_zero{{var(1, "a", Vtype::Spin), var(2, "b", Vtype::Spin), var(3, "c", Vtype::Spin),
                      var(4, "d", Vtype::Spin)},
                     5};
  EXPECT_TRUE(environment_message(no_zero).ghosts.empty());
}

TEST(CodecEnvironment, RoundTripsAndLinksPartners) {
  EnvContent env{{var(0, "x", Vtype::Binary), var(1, "~x", Vtype::InvertedBinary),
                  var(2, "s", Vtype::Spin), var(3, "n", Vtype::Integer), var(4, "r", Vtype::Real),
                  var(6, "~gone", Vtype::InvertedBinary)},
                 7};
  // The link is set on both sides because the whole variables are compared below, so decoding has
  // to restore both directions. "~gone" at 6 has no partner and must come back without one.
  env.variables[0].inverse = 1;
  env.variables[1].inverse = 0;
  env.variables[3].bounds = {Bound::of(-3.0), Bound::of(8.0)};
  // A bound on one side only: the real lower flag is 0 with no value, the upper flag is 1 with
  // 2.5.
  env.variables[4].bounds = {Bound::unbounded(), Bound::of(2.5)};
  EnvContent back = decode_environment(encode_environment(env), 0);
  EXPECT_EQ(back.variables, env.variables);
  EXPECT_EQ(back.next_idx, 7u);
  // The largest index removed: next_idx falls back to one past the largest held.
  env.variables.pop_back();
  // env.next_idx is still 7 when this is encoded. The largest index left is 4, so version 0 gives
  // 5 and the free indices at the end are lost.
  EXPECT_EQ(decode_environment(encode_environment(env), 0).next_idx, 5u);
}

TEST(CodecEnvironment, ReadsVersionOne) {
  // Binary x at 0, flagged inverted, its partner at 5.
  const std::string x_inverted = unhex(
      "1a0100"
      "3a0178"
      "ba010101"
      "aa010105");
  // ba 01 is tag 23, one inverted flag per binary variable, and aa 01 is tag 21, one partner index
  // per set flag. The bytes hold a single name, so the second variable is made by the decoder.
  EnvContent env = decode_environment(x_inverted, 1);
  ASSERT_EQ(env.variables.size(), 2u);
  // The partner takes its index 5 from the list, its name from x with "~" in front, and links back
  // to 0.
  EXPECT_EQ(env.variables[1], (EnvVariable{5, "~x", Vtype::InvertedBinary,
                                           default_bounds(Vtype::InvertedBinary), 0u}));
  EXPECT_EQ(env.variables[0].inverse, 5u);
  EXPECT_EQ(env.next_idx, 6u);
  // a0 01 is tag 20, the stated next index. The larger of it and one past the largest held index
  // wins: 9 against 6 gives 9, and 2 against 6 gives 6.
  EXPECT_EQ(decode_environment(x_inverted + unhex("a00109"), 1).next_idx, 9u);
  // Below a held index: never hands out 5 again.
  EXPECT_EQ(decode_environment(x_inverted + unhex("a00102"), 1).next_idx, 6u);
  // Tags 19 and 22 are skipped in version 1; tag 20 must be a varint there.
  EXPECT_EQ(decode_environment(unhex("980105b2010178"), 1).variables.size(), 0u);
  EXPECT_EQ(env_error_text(unhex("a20100"), 1),
            "decoding failed: failed to decode Protobuf message: SerEnvironment.next_idx: "
            "invalid wire type: LengthDelimited (expected Varint)");
}

TEST(CodecEnvironment, RejectsMalformedLists) {
  const EnvCase cases[] = {
      {msg([](SerEnvironment& m) {
         m.binary = {0, 1};
         m.binary_names = {"a"};
       }),
       kPrefix + "binary_names: fewer entries than binary"},
      {msg([](SerEnvironment& m) {
         // Bound flags are required for every integer variable; a missing flag is an error and is
         // not read as unbounded.
         m.integer = {0};
         m.integer_names = {"a"};
       }),
       kPrefix + "integer_bounds_has_lower: fewer entries than integer"},
      {msg([](SerEnvironment& m) {
         m.real = {0};
         m.real_names = {"a"};
         m.real_bounds_has_lower = {1};
         m.real_bounds_has_upper = {0};
       }),
       kPrefix + "real_bounds_lower: fewer values than set flags"},
      {msg([](SerEnvironment& m) {
         m.spin = {3, 3};
         m.spin_names = {"a", "b"};
       }),
       kPrefix + "spin: repeated variable index 3"},
      {msg([](SerEnvironment& m) {
         m.spin = {3, 4};
         m.spin_names = {"a", "a"};
       }),
       kPrefix + "spin: repeated variable name \"a\""},
      {msg([](SerEnvironment& m) {
         // One past 4294967295 no longer fits in 32 bits, so no next index could follow it.
         m.spin = {4294967295u};
         m.spin_names = {"a"};
       }),
       kPrefix + "spin: variable index 4294967295 out of range"},
      {msg([](SerEnvironment& m) {
         m.integer = {0};
         m.integer_names = {"a"};
         // Both ends are fractional and one message names both; with a lower bound of 0.5 alone,
         // as in the next test, it names just the lower.
         m.integer_bounds_has_lower = {1};
         m.integer_bounds_has_upper = {1};
         m.integer_bounds_lower = {0.5};
         m.integer_bounds_upper = {1.5};
       }),
       "invalid bounds: Invalid lower and upper bound for integer variable."},
      {unhex("3a01ff"), kPrefix + "binary_names: invalid string value: data is not UTF-8 encoded"},
      {unhex("1202"), kPrefix + "varcount: invalid wire type: LengthDelimited (expected Varint)"},
  };
  for (const auto& c : cases) EXPECT_EQ(env_error_text(c.bytes, 0), c.text) << hex(c.bytes);
  SerEnvironment v1;
  v1.binary = {0, 1};
  v1.binary_names = {"a", "b"};
  v1.binary_is_inverted = {1};
  // Two binary variables meet one flag. The version 1 lists are appended as raw bytes after the
  // encoded message.
  EXPECT_EQ(env_error_text(v1.encode() + unhex("ba0101 01"), 1),
            kPrefix + "binary_is_inverted: fewer entries than binary");
  v1.binary_is_inverted = {};
  // Both flags are set here, so two partner indices are needed and none is given.
  EXPECT_EQ(env_error_text(v1.encode() + unhex("ba01020101"), 1),
            kPrefix + "inverted_binary: fewer entries than set binary_is_inverted flags");
}

TEST(CodecEnvironment, TheFirstErrorWins) {
  // Where a message holds several faults, the one reported is fixed: faults of the bytes in
  // their order, before any fault of the lists, which count variable by variable in type
  // order (Binary, Spin, Integer, Real), before repeated indices, then names.
  const EnvCase cases[] = {
      // A name not UTF-8 before a bad key, and after one; a later field's bad name first.
      {unhex("3a01ff"
             "1202"),
       kPrefix + "binary_names: invalid string value: data is not UTF-8 encoded"},
      {unhex("1202"
             "3a01ff"),
       kPrefix + "varcount: invalid wire type: LengthDelimited (expected Varint)"},
      {unhex("4201ff"
             "3a01ff"),
       kPrefix + "spin_names: invalid string value: data is not UTF-8 encoded"},
      {unhex("3a01ff"
             "00"),
       kPrefix + "binary_names: invalid string value: data is not UTF-8 encoded"},
      {unhex("00"
             "3a01ff"),
       "decoding failed: failed to decode Protobuf message: invalid tag value: 0"},
      // Names back to back: one cut short, one not UTF-8 amid good ones.
      {unhex("3a0161"
             "3a0162"
             "3a05"),
       kPrefix + "binary_names: buffer underflow"},
      {unhex("3a0161"
             "3a01ff"
             "3a0163"
             "4201ff"),
       kPrefix + "binary_names: invalid string value: data is not UTF-8 encoded"},
      // A varint running past its record, into the next field or past the input's end; a
      // double list not a whole number of values; a long varint that still fits.
      {unhex("1a0280"
             "80"
             "0800"),
       kPrefix + "binary: delimited length exceeded"},
      {unhex("1a0180"), kPrefix + "binary: invalid varint"},
      {unhex("6a0300000000000000000000"),
       kPrefix + "integer_bounds_lower: delimited length exceeded"},
      {unhex("6a09000000000000000000"), kPrefix + "integer_bounds_lower: buffer underflow"},
      {unhex("1a0a85808080808080808001"
             "3a0161"
             "3a0162"),
       "ok"},
      {unhex("1a0b8580808080808080808001"), kPrefix + "binary: invalid varint"},
      // List faults in type order, whatever the order of the bytes.
      {msg([](SerEnvironment& m) {
         m.binary = {0, 1};
         m.binary_names = {"a"};
         // Spin index 0 also repeats binary index 0, but repeats are looked for after the lists
         // have been read.
         m.spin = {0};
         m.spin_names = {"s"};
       }),
       kPrefix + "binary_names: fewer entries than binary"},
      {msg([](SerEnvironment& m) {
         m.spin = {4294967295u};
         m.spin_names = {"a"};
         // The integer variable has no name either; it goes unreported because Spin is read before
         // Integer.
         m.integer = {0};
       }),
       kPrefix + "spin: variable index 4294967295 out of range"},
      {msg([](SerEnvironment& m) {
         m.integer = {0, 1};
         m.integer_names = {"a", "b"};
         m.integer_bounds_has_lower = {0, 1};
         m.integer_bounds_has_upper = {0, 0};
         // The one value belongs to the second variable, whose flag is the first one set. Its
         // fraction is reported before the real variable's missing lower value is reached.
         m.integer_bounds_lower = {0.5};
         m.real = {2};
         m.real_names = {"r"};
         m.real_bounds_has_lower = {1};
         m.real_bounds_has_upper = {0};
       }),
       "invalid bounds: Invalid lower bound for integer variable."},
      {msg([](SerEnvironment& m) {
         m.integer = {0, 1};
         m.integer_names = {"a", "b"};
         m.integer_bounds_has_lower = {0};
         // The second variable lacks its lower flag, and its upper flag is set without a value.
         // The lower flag is the one reported.
         m.integer_bounds_has_upper = {0, 1};
       }),
       kPrefix + "integer_bounds_has_lower: fewer entries than integer"},
      {msg([](SerEnvironment& m) {
         m.integer = {0};
         m.integer_names = {"a"};
         m.integer_bounds_has_lower = {1};
         m.integer_bounds_has_upper = {1};
         m.integer_bounds_lower = {2.0};
       }),
       kPrefix + "integer_bounds_upper: fewer values than set flags"},
      {msg([](SerEnvironment& m) {
         // Index 3 and name "a" both repeat, yet the short list of a later type is reported first:
         // the lists of all types are read before repeats count.
         m.binary = {3, 3};
         m.binary_names = {"a", "a"};
         m.real = {0};
         m.real_names = {"r"};
       }),
       kPrefix + "real_bounds_has_lower: fewer entries than real"},
      {msg([](SerEnvironment& m) {
         m.binary = {5, 1};
         m.binary_names = {"a", "b"};
         // Indices are unique across types, not just within one. Index 1 repeats under spin, and
         // it is reported ahead of the repeated name "a".
         m.spin = {2, 1};
         m.spin_names = {"c", "a"};
       }),
       kPrefix + "spin: repeated variable index 1"},
      {msg([](SerEnvironment& m) {
         m.spin = {7000, 2, 5000};
         m.spin_names = {"a", "b", "c"};
         // Setting binary after spin changes nothing: Binary comes first in type order, so the
         // 5000 in spin is the repeat.
         m.binary = {5000};
         m.binary_names = {"d"};
       }),
       kPrefix + "spin: repeated variable index 5000"},
      {msg([](SerEnvironment& m) {
         m.binary = {0, 1};
         m.binary_names = {"a", "b"};
         m.spin = {2, 3};
         // Both names repeat. The one reported is "a", although "b" comes first in the spin list,
         // so the report does not follow that list's order.
         m.spin_names = {"b", "a"};
       }),
       kPrefix + "spin: repeated variable name \"a\""},
      {msg([](SerEnvironment& m) {
         m.binary = {0};
         m.binary_names = {"a"};
         // 30000000 is over the 2^24 that two variables may reach, yet the name is reported. That
         // limit is checked after the names, whereas 4294967295 is refused while the lists are
         // read.
         m.real = {30000000};
         m.real_names = {"a"};
         m.real_bounds_has_lower = {0};
         m.real_bounds_has_upper = {0};
       }),
       kPrefix + "real: repeated variable name \"a\""},
  };
  for (const auto& c : cases) EXPECT_EQ(env_error_text(c.bytes, 0), c.text) << hex(c.bytes);
}

TEST(CodecEnvironment, IndicesFewVariablesCannotReachAreRefused) {
  // Writers list expression coefficients densely up to the largest index: a forged index of
  // a few billion in a tiny message would make its expressions encode to gigabytes.
  SerEnvironment m;
  // The largest index a small message may hold: 2^24 - 1, which makes the next index exactly 2^24.
  m.real = {0, (1u << 24) - 1};
  m.real_names = {"a", "b"};
  m.real_bounds_has_lower = {0, 0};
  m.real_bounds_has_upper = {0, 0};
  EXPECT_EQ(decode_environment(m.encode(), 0).next_idx, 1u << 24);
  m.real[1] = 4000000000u;
  EXPECT_EQ(env_error_text(m.encode(), 0),
            kPrefix + "real: variable index 4000000000 out of range");
  EXPECT_EQ(env_error_text(m.encode(), 1),
            kPrefix + "real: variable index 4000000000 out of range");
  // Larger indices are fine where enough variables are held: 64 per variable.
  SerEnvironment many;
  // 64 * 300000 is 19200000, above 2^24 = 16777216, so the limit per variable decides. With 262144
  // variables or fewer it would not exceed the fixed one.
  const std::uint32_t n = 300000;
  for (std::uint32_t k = 0; k < n; ++k) {
    many.spin.push_back(k);
    many.spin_names.push_back("s" + std::to_string(k));
  }
  // Replacing the last index keeps the count at n and the indices distinct: 19199999 is accepted,
  // and 19200000 below is refused.
  many.spin.back() = 64 * n - 1;
  EXPECT_EQ(decode_environment(many.encode(), 0).next_idx, 64 * n);
  many.spin.back() = 64 * n;
  EXPECT_EQ(env_error_text(many.encode(), 0),
            kPrefix + "spin: variable index " + std::to_string(64 * n) + " out of range");
  // A stated next index is bounded the same way.
  EXPECT_EQ(decode_environment(unhex("a00180808008"), 1).next_idx, 1u << 24);
  // 81 80 80 08 is 2^24 + 1. A next index may equal 2^24 itself, one more than the largest
  // variable index allowed.
  EXPECT_EQ(env_error_text(unhex("a00181808008"), 1),
            kPrefix + "next_idx: next index 16777217 out of range");
}

TEST(CodecEnvironment, RandomBytesNeverCrash) {
  // The fixed seed makes a failing round repeatable.
  std::mt19937_64 rng(9);
  EnvContent env{{var(0, "x", Vtype::Binary), var(1, "~x", Vtype::InvertedBinary),
                  var(3, "n", Vtype::Integer), var(4, "r", Vtype::Real)},
                 5};
  std::string base = encode_environment(env);
  for (int round = 0; round < 20000; ++round) {
    std::string input = base;
    // Bytes are overwritten in place, so the length stays that of the valid message and damage
    // comes from changed keys, lengths and values. The outcome is ignored; a round passes if it
    // ends in success or a vk::Error.
    for (int k = 0; k < 2; ++k) input[rng() % input.size()] = static_cast<char>(rng());
    (void)env_error_text(input, static_cast<int>(rng() % 2));
  }
}

}  // namespace
