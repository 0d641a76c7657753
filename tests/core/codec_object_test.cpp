#include <gtest/gtest.h>

#include <string>

#include "codec/codec.h"
#include "codec_test_util.h"
#include "error/error.h"
#include "error/fault.h"

using namespace vk::codec;
using vk::Vtype;

namespace {

template <class F>
std::string object_error_text(F&& f) {
  try {
    f();
  } catch (const vk::Error& e) {
    return e.display();
  } catch (const vk::InternalFault& e) {
    return "fault: " + e.text();
  } catch (const IoError& e) {
    return std::string("io: ") + e.what();
  }
  return "ok";
}

TEST(CodecObject, EncodesInEnvelopesAndDecodesEveryObject) {
  ExprContent e;
  e.offset = 3.0;
  e.linear = {{0, 2.0}};
  for (bool compress : {false, true}) {
    EncodeOptions opt{compress, std::nullopt};
    EXPECT_EQ(decode_expression_object(encode_expression_object(e, kAllBinary, opt), kAnyIndex), e);
    EnvContent env{{{0, "x", Vtype::Binary, default_bounds(Vtype::Binary), std::nullopt}}, 1};
    EXPECT_EQ(decode_environment_object(encode_environment_object(env, opt)).variables,
              env.variables);
    ModelContent m;
    m.name = "m";
    m.environment = env;
    m.objective = e;
    EXPECT_EQ(decode_model_object(encode_model_object(m, opt)).objective, e);
    SolutionContent s;
    s.columns = {{"x", ColumnKind::Binary, {}, {1, 0}}};
    std::string bytes = encode_solution_object(s, opt);
    EXPECT_EQ(bytes.substr(0, 2), "\x08\x01");
    EXPECT_EQ(decode_solution_object(bytes), s);
  }
  // Expression golden bytes inside the envelopes, uncompressed.
  EXPECT_EQ(hex(encode_expression_object(e, kAllBinary, {false, std::nullopt})),
            "121a1218"
            "0801120101190000000000000840"
            "22080000000000000040");
  EXPECT_EQ(encode_expression_object(ExprContent{}, kAllBinary, {false, std::nullopt}), "");
  EXPECT_EQ(decode_expression_object("", kAnyIndex), ExprContent{});
}

TEST(CodecObject, DispatchesOnVersion) {
  // An expression message at version 1 with is_new pairs.
  SerExpression v1;
  v1.linear = {7.0};
  std::string payload = v1.encode() + unhex(
                                          "720102"
                                          "980101");
  std::string wrapped = encode_envelopes(payload, 1, false, std::nullopt);
  EXPECT_EQ(decode_expression_object(wrapped, kAnyIndex).linear,
            (std::vector<std::pair<std::uint32_t, double>>{{2, 7.0}}));
  // The same payload at version 0 ignores the pairs.
  EXPECT_TRUE(
      decode_expression_object(encode_envelopes(payload, 0, false, 3), kAnyIndex).linear.empty());
  // A bare expression with num_variables 2 reads as a version envelope of version 2.
  EXPECT_EQ(object_error_text([] { decode_expression_object(unhex("0802"), kAnyIndex); }),
            "fault: unkown version");
  // Input that is no envelope goes to the version-0 reader whole.
  EXPECT_EQ(object_error_text([] { decode_expression_object(unhex("2201"), kAnyIndex); }),
            "decoding failed: failed to decode Protobuf message: SerExpression.linear: buffer "
            "underflow");
  // A compressed envelope holding no frame is an input/output failure.
  EXPECT_EQ(object_error_text([] { decode_model_object(unhex("1205080112017a")); }),
            "io: Unknown frame descriptor");
  // A version-0 solution envelope takes the version-0 reader.
  std::string v0 = unhex(
      "0801"
      "1a0100"
      "2201"
      "01"
      "7a0161"
      "920103" +
      hex("Max"));
  SolutionContent s = decode_solution_object(encode_envelopes(v0, 0, true, 1));
  EXPECT_EQ(s.sense, vk::Sense::Max);
  ASSERT_EQ(s.columns.size(), 1u);
  EXPECT_EQ(s.columns[0].bytes, std::vector<std::int8_t>{1});
}

}  // namespace
