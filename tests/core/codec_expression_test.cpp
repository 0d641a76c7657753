/*
 * Checks how an expression's offset and its linear, quadratic and higher-order terms become bytes
 * and come back, and which damaged messages are refused. Encoding goes from ExprContent through a
 * SerExpression message to bytes, and some tests stop at the message to look at its lists. The
 * encoder asks a callback for the type of an index; the decoder takes the version and a callback
 * that says which indices exist. The quadratic and higher-order stores are optional, so an absent
 * store and an empty one are different values in memory.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "codec/expression_message.h"
#include "codec_test_util.h"
#include "error/error.h"
#include "error/fault.h"
#include "test_support.h"

using vk::test_support::error_text;

using namespace vk::codec;
using vk::Vtype;

namespace {

TEST(CodecExpression, WritesGoldenBytes) {
  ExprContent e;
  e.offset = 3.0;
  e.linear = {{0, 2.0}};
  // In order: num_variables 1, active [1], the offset 3.0 as a fixed 8-byte double, and a packed
  // linear list holding 2.0.
  EXPECT_EQ(hex(encode_expression(e, kAllBinary)),
            "0801"
            "120101"
            "190000000000000840"
            "22080000000000000040");
  // Fields at their default value are left out, so an expression without terms is zero bytes long.
  EXPECT_EQ(encode_expression(ExprContent{}, kAllBinary), "");
  // Only a linear term on variable 2: dense lists up to it.
  e = ExprContent{};
  e.linear = {{2, 1.5}};
  auto m = expression_message(e, kAllBinary);
  // The zeros in front only fill the list up to index 2; the active flags tell such filler from a
  // real term.
  EXPECT_EQ(m.active, (std::vector<std::uint8_t>{0, 0, 1}));
  EXPECT_EQ(m.linear, (std::vector<double>{0.0, 0.0, 1.5}));
  // A present but empty quadratic store writes only quad_size 0 (nothing); one whose only
  // neighbourhood has no partner writes quad_size 1.
  e = ExprContent{};
  e.quadratic.emplace();
  EXPECT_EQ(encode_expression(e, kAllBinary), "");
  e.quadratic->push_back({4, {}});
  // 28 is tag 5 as a varint, the quad_size. Owner 4 has no partner, so its index leaves no trace
  // in the bytes.
  EXPECT_EQ(hex(encode_expression(e, kAllBinary)), "2801");
}

TEST(CodecExpression, CancellingNeighbourhoodAndInvertedVariablesSurvive) {
  // x0*x1 - x0*x2 sums to 0.0 and is still written; ~x (index 3) is flagged.
  ExprContent e;
  e.linear = {{3, 4.0}};
  e.quadratic = std::vector<ExprContent::Neighborhood>{{0, {{1, 1.0}, {2, -1.0}}}};
  VtypeOf vt = [](std::uint32_t i) { return i == 3 ? Vtype::InvertedBinary : Vtype::Binary; };
  auto m = expression_message(e, vt);
  // The count is 3 although four active flags are set, so it must not be taken as the sum of the
  // flags.
  EXPECT_EQ(m.num_variables, 3u);
  EXPECT_EQ(m.active, (std::vector<std::uint8_t>{1, 1, 1, 1}));
  // The biases 1.0 and -1.0 cancel, so deciding by their sum whether to write the neighbourhood
  // would lose both pairs.
  EXPECT_EQ(m.quad_neighborhoods, (std::vector<std::uint32_t>{1, 2}));
  EXPECT_EQ(decode_expression(m.encode(), 0, kAnyIndex), e);
}

TEST(CodecExpression, ReadsVersionsAndStores) {
  // Version 1 pairs: five values, three indices give three terms; tags 15 to 18 skipped.
  SerExpression m;
  m.linear = {1.0, 2.0, 3.0, 4.0, 5.0};
  std::string bytes = m.encode() + unhex(
                                       "720302000178017a00820100880100"
                                       "980101");
  // 72 = tag 14 packed [2, 0, 1]; tags 15..17 unknown; 98 01 01 = is_new true.
  ExprContent e = decode_expression(bytes, 1, kAnyIndex);
  // Indices [2, 0, 1] pair with the first three values: 2 gets 1.0, 0 gets 2.0 and 1 gets 3.0. The
  // result is sorted by index, and 4.0 and 5.0 have no index and are dropped.
  EXPECT_EQ(e.linear,
            (std::vector<std::pair<std::uint32_t, double>>{{0, 2.0}, {1, 3.0}, {2, 1.0}}));
  // Version 0 ignores those tags and takes the dense list only where active.
  e = decode_expression(unhex("120201002210000000000000f03f0000000000000040"), 0, kAnyIndex);
  // The active list is [1, 0] and the values are 1.0 and 2.0, so the second value is dropped.
  EXPECT_EQ(e.linear, (std::vector<std::pair<std::uint32_t, double>>{{0, 1.0}}));
  // Zero bytes: offset 0, no terms, optional stores absent.
  e = decode_expression("", 0, kAnyIndex);
  EXPECT_EQ(e, ExprContent{});
  // Higher-order terms: repeated index kept, keys sorted, equal keys summed in order.
  m = SerExpression{};
  m.ho_size = 2;
  m.ho_values = {1.5, 2.0};
  // Each length cuts one key from the index list: 3,1,3 and 3,3,1. Both sort to 1,3,3, so they
  // merge into one term with 1.5 + 2.0 = 3.5.
  m.ho_lens = {3, 3};
  m.ho_indices = {3, 1, 3, 3, 3, 1};
  e = decode_expression(m.encode(), 0, kAnyIndex);
  ASSERT_TRUE(e.higher_order);
  ASSERT_EQ(e.higher_order->size(), 1u);
  EXPECT_EQ((*e.higher_order)[0].key, (std::vector<std::uint32_t>{1, 3, 3}));
  EXPECT_EQ((*e.higher_order)[0].bias, 3.5);
  // A present quadratic store whose pairs are filed under the smaller index.
  m = SerExpression{};
  m.quad_size = 1;
  m.quad_neighborhood_indices = {5};
  m.quad_neighborhoods_len = {2};
  m.quad_neighborhoods = {2, 7};
  m.quad_neighborhoods_values = {1.0, 0.0};
  e = decode_expression(m.encode(), 0, kAnyIndex);
  ASSERT_TRUE(e.quadratic);
  // Owner 5 has partners 2 and 7. The pair with 2 moves under owner 2; the pair with 7 has bias
  // 0.0 and leaves no neighbourhood behind.
  ASSERT_EQ(e.quadratic->size(), 1u);
  EXPECT_EQ((*e.quadratic)[0].owner, 2u);
}

TEST(CodecExpression, RejectsBadInput) {
  // Stands for an environment that holds just indices 0, 1 and 2.
  HasIndex below3 = [](std::uint32_t i) { return i < 3; };
  SerExpression quad;
  quad.quad_size = 1;
  quad.quad_neighborhood_indices = {0};
  // Three partners are announced and two follow. List lengths that do not add up surface as a
  // fault, not as a decoding error.
  quad.quad_neighborhoods_len = {3};
  quad.quad_neighborhoods = {1, 2};
  quad.quad_neighborhoods_values = {1.0, 1.0};
  SerExpression ho;
  ho.ho_size = 1;
  ho.ho_values = {1.0};
  ho.ho_lens = {4};
  ho.ho_indices = {0, 1, 2};
  SerExpression empty_ho = ho;
  // A term of length 0 would have an empty key, so it is refused even though its value is present.
  empty_ho.ho_lens = {0};
  SerExpression far;
  far.active = {0, 0, 0, 1};
  far.linear = {0, 0, 0, 1.0};
  struct Case {
    std::string bytes;
    const char* text;
  };
  const Case cases[] = {
      {unhex("2201"),
       "decoding failed: failed to decode Protobuf message: SerExpression.linear: "
       "buffer underflow"},
      {unhex("0a00"),
       "decoding failed: failed to decode Protobuf message: "
       "SerExpression.num_variables: invalid wire type: LengthDelimited (expected "
       "Varint)"},
      {quad.encode(), "fault: quadratic partner list shorter than its lengths"},
      {ho.encode(), "fault: higher-order index list shorter than its lengths"},
      {empty_ho.encode(),
       "decoding failed: failed to decode Protobuf message: "
       "SerExpression.ho_lens: empty higher-order term"},
      {far.encode(),
       "decoding failed: failed to decode Protobuf message: SerExpression.linear: "
       "variable index 3 not in the environment"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(error_text([&] { decode_expression(c.bytes, 0, below3); }), c.text) << hex(c.bytes);
  }
}

// Builds content already in the form the decoder returns, with ascending indices, partners not
// below their owner and sorted keys, so a round trip can be compared directly.
ExprContent random_expression(std::mt19937_64& rng) {
  ExprContent e;
  e.offset = static_cast<double>(rng() % 7) - 3.0;
  for (std::uint32_t i = 0; i < 12; ++i) {
    if (rng() % 3 == 0) e.linear.emplace_back(i, static_cast<double>(rng() % 9) - 4.5);
  }
  if (rng() % 2 != 0) {
    e.quadratic.emplace();
    for (std::uint32_t o = 0; o < 6; ++o) {
      if (rng() % 2 != 0) continue;
      ExprContent::Neighborhood n{o, {}};
      for (std::uint32_t j = o; j < 10; ++j) {
        // Biases run from 0.25 to 4.25 and are never zero, since a zero pair would not come back.
        if (rng() % 3 == 0) n.partners.emplace_back(j, static_cast<double>(rng() % 5) + 0.25);
      }
      if (!n.partners.empty()) e.quadratic->push_back(std::move(n));
    }
  }
  if (rng() % 2 != 0) {
    e.higher_order.emplace();
    for (std::uint32_t t = 0; t < 3; ++t) {
      // The first index differs in each term, so no two keys are equal and merge. The largest key,
      // 2, 5, 11, is still ascending.
      std::vector<std::uint32_t> key{t, t + 1 + static_cast<std::uint32_t>(rng() % 3), 11};
      e.higher_order->push_back({key, static_cast<double>(rng() % 5) - 2.0});
    }
  }
  return e;
}

TEST(CodecExpression, SeededRandomRoundTrips) {
  std::mt19937_64 rng(3);
  for (int round = 0; round < 300; ++round) {
    ExprContent e = random_expression(rng);
    std::string bytes = encode_expression(e, kAllBinary);
    ExprContent back = decode_expression(bytes, 0, kAnyIndex);
    // Zero linear biases are not re-created, and an empty quadratic store reads as absent.
    ExprContent expected = e;
    std::erase_if(expected.linear, [](const auto& t) { return t.second == 0.0; });
    if (expected.quadratic && expected.quadratic->empty()) expected.quadratic.reset();
    if (expected.higher_order) {
      // Adding to 0.0 turns -0.0 into 0.0 and keeps other numbers. Unlike linear ones, zero
      // higher-order biases stay in the expected result.
      for (auto& t : *expected.higher_order) t.bias = 0.0 + t.bias;
    }
    EXPECT_EQ(back, expected);
  }
}

TEST(CodecExpression, RandomBytesNeverCrash) {
  std::mt19937_64 rng(5);
  std::string base = encode_expression(random_expression(rng), kAllBinary);
  for (int round = 0; round < 20000; ++round) {
    std::string input = base;
    // An empty string would make the modulo below divide by zero.
    if (input.empty()) input = "\x08\x01";
    for (int k = 0; k < 2; ++k) input[rng() % input.size()] = static_cast<char>(rng());
    // About one round in four is also cut short, possibly to nothing, to reach the paths where
    // input ends inside a field.
    if (rng() % 4 == 0) input.resize(rng() % input.size());
    (void)error_text([&] { decode_expression(input, static_cast<int>(rng() % 2), kAnyIndex); });
  }
}

}  // namespace
