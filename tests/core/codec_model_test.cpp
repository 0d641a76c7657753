/*
 * Checks the encoded form of constraint collections and whole models in both directions. Golden
 * hex strings fix which fields the encoder writes and in what order. Edited Ser messages and raw
 * bytes then show how the decoder treats uneven lists, repeated names, unknown codes and broken
 * fields. Failures are compared by their full text through error_text, so a reworded message
 * breaks these tests.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "codec/direct/model.h"
#include "codec/model_message.h"
#include "codec_test_util.h"
#include "error/error.h"
#include "error/fault.h"
#include "test_support.h"

using vk::test_support::error_text;

using namespace vk::codec;
using vk::Comparator;
using vk::Sense;
using vk::Vtype;

namespace {

ExprContent linear_x(double bias = 1.0) {
  ExprContent e;
  e.linear = {{0, bias}};
  return e;
}

TEST(CodecCollection, WritesGoldenBytesAndComparatorCodes) {
  EXPECT_EQ(encode_constraints({}, kAllBinary), "");
  std::vector<ConstraintContent> cs{{linear_x(), Comparator::Le, 3.0, "c0"}};
  // Field 1 (0a) nests a 15-byte expression that ends in the bias 1.0, field 2 packs the right
  // side 3.0, field 3 holds code 0 for Le and field 4 the name c0. There is no field 5, because
  // the entry is filed under its own name.
  EXPECT_EQ(hex(encode_constraints(cs, kAllBinary)),
            "0a0f08011201012208000000000000f03f"
            "12080000000000000840"
            "1a0100"
            "22026330");
  EXPECT_EQ(direct::comparator_wire_code(Comparator::Eq), 1u);
  EXPECT_EQ(direct::comparator_wire_code(Comparator::Ge), 2u);
}

TEST(CodecCollection, ReadsShortestListsAndRepeatedNames) {
  SerConstraintCollection m;
  m.lhsides = {encode_expression(linear_x(1.0), kAllBinary),
               encode_expression(linear_x(2.0), kAllBinary),
               encode_expression(linear_x(3.0), kAllBinary)};
  m.rhsides = {1.0, 2.0, 3.0};
  m.comparators = {0, 1, 2};
  m.names = {"a", "b", "a"};
  // The second a takes over the slot of the first: entry 0 now holds bias 3.0 and code 2 (Ge),
  // while b stays in entry 1 with code 1 (Eq).
  auto cs = decode_constraints(m.encode(), kAnyIndex);
  ASSERT_EQ(cs.size(), 2u);
  EXPECT_EQ(cs[0].name, "a");
  EXPECT_EQ(cs[0].lhs, linear_x(3.0));
  EXPECT_EQ(cs[0].comparator, Comparator::Ge);
  EXPECT_EQ(cs[1].comparator, Comparator::Eq);
  // Two names against three left sides, right sides and comparators: the third entry is dropped
  // without an error.
  m.names.pop_back();
  EXPECT_EQ(decode_constraints(m.encode(), kAnyIndex).size(), 2u);
  m.names = {"a", "b", "c"};
  m.comparators = {0, 3, 1};
  EXPECT_EQ(error_text([&] { decode_constraints(m.encode(), kAnyIndex); }),
            "decoding failed: undefined comparator '3'");
  // 0x22 announces a one-byte field 4 with no byte after it. Code 3 is still at entry 1, yet the
  // error reported is the one from the left side of entry 0.
  m.lhsides[0] = "\x22\x01";
  EXPECT_EQ(error_text([&] { decode_constraints(m.encode(), kAnyIndex); }),
            "decoding failed: failed to decode Protobuf message: SerExpression.linear: buffer "
            "underflow");
  EXPECT_EQ(error_text([&] { decode_constraints("\x12\x01", kAnyIndex); }),
            "decoding failed: failed to decode Protobuf message: SerConstraintCollection.rhsides: "
            "buffer underflow");
}

TEST(CodecCollection, KeysTravelOnlyWhereAnEntryIsFiledUnderAnotherName) {
  // {a: 0 == 1 named a, b: 0 == 1 named a}, as replacing b by a's constraint leaves it.
  std::vector<ConstraintContent> cs{{ExprContent{}, Comparator::Eq, 1.0, "a"},
                                    {ExprContent{}, Comparator::Eq, 1.0, "a", "b"}};
  const std::string bytes = encode_constraints(cs, kAllBinary);
  // Two empty expressions, two right sides of 1.0, two Eq codes, the name a twice, then the keys a
  // and b in field 5. One differing entry makes the writer send a key for both, which keeps keys
  // and names in step.
  EXPECT_EQ(hex(bytes),
            "0a000a00"
            "1210000000000000f03f000000000000f03f"
            "1a020101"
            "220161220161"
            "2a01612a0162");
  auto back = decode_constraints(bytes, kAnyIndex);
  ASSERT_EQ(back.size(), 2u);
  EXPECT_EQ(back[0].key_or_name(), "a");
  EXPECT_EQ(back[0].name, "a");
  EXPECT_EQ(back[1].key_or_name(), "b");
  EXPECT_EQ(back[1].name, "a");

  // Keys decide repeats and, when present, take part in the shortest-list rule.
  SerConstraintCollection m = SerConstraintCollection::parse(bytes);
  m.names = {"a", "c"};
  m.keys = {"k", "k"};
  back = decode_constraints(m.encode(), kAnyIndex);
  ASSERT_EQ(back.size(), 1u);
  EXPECT_EQ(back[0].key_or_name(), "k");
  EXPECT_EQ(back[0].name, "c");
  m.keys = {"k"};
  EXPECT_EQ(decode_constraints(m.encode(), kAnyIndex).size(), 1u);
  // An empty key list counts as absent, not as a list of length zero; otherwise the shortest-list
  // rule would leave no entries.
  m.keys.clear();
  EXPECT_EQ(decode_constraints(m.encode(), kAnyIndex).size(), 2u);

  // No collection files an entry under a key that breaks the name rules: the bytes are bad.
  m.keys = {"a", "9b"};
  EXPECT_EQ(error_text([&] { decode_constraints(m.encode(), kAnyIndex); }),
            "decoding failed: constraint key '9b' is not a constraint name: constraint names "
            "must start with an alphabetical character, is 9");
  m.keys = {"a", "nan"};
  EXPECT_EQ(error_text([&] { decode_constraints(m.encode(), kAnyIndex); }),
            "decoding failed: constraint key 'nan' is not a constraint name: constraint names "
            "cannot start with one of 'inf, nan', is nan");
}

ModelContent sample_model() {
  // Index 1 is unused, so next_idx is 3 with only two variables, and a codec that took position
  // for index could not restore n at index 2. The objective is 1.5 + 2x - n + 4xn.
  ModelContent m;
  m.name = "knap";
  m.sense = Sense::Max;
  m.environment.variables = {{0, "x", Vtype::Binary, default_bounds(Vtype::Binary), std::nullopt},
                             {2, "n", Vtype::Integer, {vk::Bound::of(0), vk::Bound::of(9)}, {}}};
  m.environment.next_idx = 3;
  m.objective.offset = 1.5;
  m.objective.linear = {{0, 2.0}, {2, -1.0}};
  m.objective.quadratic = std::vector<ExprContent::Neighborhood>{{0, {{2, 4.0}}}};
  m.constraints = {{linear_x(), Comparator::Le, 3.0, "c0"},
                   {linear_x(5.0), Comparator::Ge, -1.0, "big"}};
  return m;
}

TEST(CodecModel, RoundTripsAndWritesSense) {
  ModelContent m = sample_model();
  std::string bytes = encode_model(m);
  ModelContent back = decode_model(bytes);
  EXPECT_EQ(back.name, m.name);
  EXPECT_EQ(back.sense, Sense::Max);
  EXPECT_EQ(back.environment.variables, m.environment.variables);
  EXPECT_EQ(back.objective, m.objective);
  ASSERT_EQ(back.constraints.size(), 2u);
  EXPECT_EQ(back.constraints[1].name, "big");
  EXPECT_EQ(back.constraints[1].lhs, linear_x(5.0));
  // A model with an empty name and an empty environment: environment and sense only.
  ModelContent empty;
  empty.sense = Sense::Min;
  // Field 3 nests the bytes 98 01 01, which are field 19 with the value 1, so even an empty
  // environment leaves something on the wire. The empty name is left out.
  EXPECT_EQ(hex(encode_model(empty)),
            "1a03980101"
            "2a08" +
                hex("Minimize"));
  EXPECT_EQ(decode_model(encode_model(empty)).name, "");
}

TEST(CodecModel, SenseTextsAndIndexChecks) {
  SerModel m;
  for (const char* text : {"Min", "Minimize"}) {
    m.sense = text;
    EXPECT_EQ(decode_model(m.encode()).sense, Sense::Min);
  }
  for (const char* text : {"Max", "Maximize"}) {
    m.sense = text;
    EXPECT_EQ(decode_model(m.encode()).sense, Sense::Max);
  }
  // The match is exact: an empty text, other case or one missing letter all fail alike.
  for (const char* text : {"", "max", "MINIMIZE", "Minimiz"}) {
    m.sense = text;
    EXPECT_EQ(error_text([&] { decode_model(m.encode()); }),
              "decoding failed: Matching variant not found")
        << text;
  }
  // The objective names a variable the decoded environment lacks.
  m.sense = "Min";
  m.objective = encode_expression(linear_x(), kAllBinary);
  EXPECT_EQ(error_text([&] { decode_model(m.encode()); }),
            "decoding failed: failed to decode Protobuf message: SerExpression.linear: variable "
            "index 0 not in the environment");
  EXPECT_EQ(error_text([&] { decode_model("\x22\x01\xff"); }),
            "decoding failed: failed to decode Protobuf message: SerModel.name: invalid string "
            "value: data is not UTF-8 encoded");
}

TEST(CodecModel, ForgedHugeIndexIsRefusedBeforeAnyDenseList) {
  // 67 bytes: a Real variable at index 4000000000 and the objective x*x on it. Accepted, the
  // model's encoding and hash would need a dense list of four billion entries.
  const std::string forged = unhex(
      "0a1f08012801320580d0acf30e3a0580d0acf30e4208000000000000f03f4a01011a131001320580d0acf30e"
      "5201787a01008201010022016d2a084d696e696d697a65");
  // 80 d0 ac f3 0e is the varint for 4000000000. It fits in 32 unsigned bits, so its width does
  // not stop it. The error names the environment field, not the objective that uses the same
  // index.
  EXPECT_EQ(error_text([&] { decode_model(forged); }),
            "decoding failed: failed to decode Protobuf message: SerEnvironment.real: variable "
            "index 4000000000 out of range");
}

TEST(CodecModel, RandomBytesNeverCrash) {
  // The fixed seed repeats the same inputs on each run. Bytes are overwritten in place, so the
  // length stays that of the valid model, and both writes may hit one position.
  std::mt19937_64 rng(13);
  std::string base = encode_model(sample_model());
  for (int round = 0; round < 20000; ++round) {
    std::string input = base;
    for (int k = 0; k < 2; ++k) input[rng() % input.size()] = static_cast<char>(rng());
    (void)error_text([&] { decode_model(input); });
  }
}

}  // namespace
