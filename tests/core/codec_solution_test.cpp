/*
 * Tests the two solution formats. encode_solution writes version 1, which packs Binary, Spin and
 * flag values into bits, and decode_solution_v1 reads it back. Version 0 is only read here, so its
 * messages are built by hand with Raw, which puts chosen field numbers on the wire. A number can
 * mean different things in the two versions: field 3 is the sense text in version 1 and the column
 * kinds in version 0. The last test feeds damaged bytes to both readers.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "codec/solution_message.h"
#include "codec/wire.h"
#include "codec_test_util.h"
#include "error/error.h"
#include "error/fault.h"
#include "test_support.h"

using vk::test_support::error_text;

using namespace vk::codec;
using vk::Sense;

namespace {

// Fields of a hand-made message, written with the same wire writer.
struct Raw {
  // Each pair is a field number and its value. Listing a number twice writes a repeated field, in
  // list order.
  std::vector<std::pair<std::uint32_t, std::string>> bytes;
  std::vector<std::pair<std::uint32_t, std::uint64_t>> ints;
  std::vector<std::pair<std::uint32_t, std::vector<double>>> doubles;
  std::vector<std::pair<std::uint32_t, std::vector<std::uint8_t>>> bools;
  template <class Sink>
  void emit(Sink& out) const {
    // Fields go out grouped by value kind, ints first, not by field number, so field 18 can come
    // before field 2 and the reader has to accept that.
    for (const auto& [t, v] : ints) out.uint(t, v);
    for (const auto& [t, v] : bytes) out.bytes_always(t, v);
    for (const auto& [t, v] : doubles) out.packed_double(t, std::span<const double>(v));
    for (const auto& [t, v] : bools) out.packed_bool(t, std::span<const std::uint8_t>(v));
  }
  std::string encode() const { return vk::codec::wire::encode_message(*this); }
};

SolutionContent three_binary() {
  SolutionContent s;
  s.columns = {{"a", ColumnKind::Binary, {}, {1, 0, 1}},
               {"b", ColumnKind::Binary, {}, {0, 0, 1}},
               {"c", ColumnKind::Binary, {}, {1, 1, 1}}};
  s.counts = {1, 2, 3};
  return s;
}

TEST(CodecSolution, WritesPackedBits) {
  // The nine flags are 1 0 1, 0 0 1, 1 1 1, filled from the low bit up: the first eight give
  // binary 11100101, which is e5, and the ninth gives 01.
  std::string bytes = encode_solution(three_binary());
  // num_samples 3, names, sense, types 00 00 00, bins e5 01, n_bins 3, counts.
  EXPECT_EQ(hex(bytes),
            "0803"
            "12016112016212016"
            "3"
            "1a08" +
                hex("Minimize") +
                "2a03000000"
                "3202e501"
                "3803"
                "6203010203");
  SolutionContent spin;
  spin.columns = {{"s", ColumnKind::Spin, {}, {-1, 1, -1, -1}}};
  spin.constraints = {{"x", {1, 0, 1, 1}}, {"y", {0, 1, 1}}};
  bytes = encode_solution(spin);
  // A Spin value takes one bit, with -1 stored as 1 and +1 as 0: the values -1 1 -1 -1 give the
  // bits 1 0 1 1 from the low end, which is 0d.
  EXPECT_NE(hex(bytes).find("42010d"
                            "4801"),
            std::string::npos);
  // Rows of two flags, y missing its fourth value (written as 1): 01 10 11 11 -> 0xf9.
  EXPECT_NE(hex(bytes).find("8a0101f9"
                            "900102"),
            std::string::npos);
  // A column or flag list that the samples cannot hold is refused, never written shifted.
  SolutionContent uneven = three_binary();
  uneven.columns[1].bytes.pop_back();
  EXPECT_EQ(error_text([&] { encode_solution(uneven); }),
            "sample incorrect length: column 'b' holds 2 entries for 3 samples");
  // A short flag list is filled up, as y was, but five flags for four samples are an error, since
  // the fifth has no row to go to.
  spin.constraints = {{"x", {1, 0, 1, 1, 1}}};
  EXPECT_EQ(error_text([&] { encode_solution(spin); }),
            "sample incorrect length: constraint 'x' holds 5 entries for 4 samples");
  // A timing at the epoch without QPU time is present and empty.
  SolutionContent timed;
  timed.timing = TimingContent{};
  // With no columns there is no sample count on the wire either; 22 00 is the timing field with
  // length zero.
  EXPECT_EQ(hex(encode_solution(timed)), "1a08" + hex("Minimize") + "2200");
}

TEST(CodecSolution, RoundTripsVersionOne) {
  std::mt19937_64 rng(21);
  for (int round = 0; round < 100; ++round) {
    SolutionContent s;
    s.sense = rng() % 2 ? Sense::Max : Sense::Min;
    // One to nine samples, so the packed bits can end inside a byte or run over into the next one.
    std::size_t n = 1 + rng() % 9;
    for (int c = 0; c < 4; ++c) {
      auto kind = static_cast<ColumnKind>(rng() % 4);
      // Kinds are mixed at random, so the comparison at the end also checks that columns of
      // different kinds come back in their first order.
      SolutionColumn col{"v" + std::to_string(c), kind, {}, {}};
      for (std::size_t i = 0; i < n; ++i) {
        switch (kind) {
          case ColumnKind::Binary:
            col.bytes.push_back(static_cast<std::int8_t>(rng() % 2));
            break;
          case ColumnKind::Spin:
            col.bytes.push_back(rng() % 2 ? 1 : -1);
            break;
          case ColumnKind::Integer:
            // The cast to int comes before the subtraction, because rng() is unsigned and the
            // result would wrap below zero.
            col.values.push_back(static_cast<double>(static_cast<int>(rng() % 100) - 50));
            break;
          case ColumnKind::Real:
            col.values.push_back(static_cast<double>(rng() % 1000) / 8.0);
            break;
        }
      }
      s.columns.push_back(col);
    }
    for (std::size_t i = 0; i < n; ++i) s.counts.push_back(rng() % 5);
    s.obj_values = std::vector<double>(n, 1.5);
    std::vector<std::uint8_t> f1, f2;
    for (std::size_t i = 0; i < n; ++i) {
      f1.push_back(static_cast<std::uint8_t>(rng() % 2));
      f2.push_back(static_cast<std::uint8_t>(rng() % 2));
    }
    s.constraints = {{"c0", f1}, {"other", f2}};
    s.variable_bounds = {{"v0", f2}};
    std::vector<std::uint8_t> feasible(n);
    // The AND of both constraint rows is also what the reader derives from the flags, so the
    // decoded solution can compare equal.
    for (std::size_t i = 0; i < n; ++i) feasible[i] = f1[i] & f2[i];
    s.feasible = feasible;
    s.timing = TimingContent{{1700000000, 250000000}, {1700000001, 500000000}, 0.25};
    EXPECT_EQ(decode_solution_v1(encode_solution(s)), s);
  }
}

TEST(CodecSolution, ReadsVersionOneFallbacks) {
  SolutionContent s;
  s.columns = {{"a", ColumnKind::Real, {1.0, 2.0, 3.0}, {}}};
  s.raw_energies = std::vector<double>{};  // present but empty: read back absent
  s.constraints = {{"x", {1, 0, 1}}, {"y", {0, 1, 1}}};
  std::string bytes = encode_solution(s);
  SolutionContent back = decode_solution_v1(bytes);
  EXPECT_FALSE(back.raw_energies);
  // x is 1 0 1 and y is 0 1 1, so only sample 2 passes both. s.feasible was not set before
  // encoding; the reader fills it.
  EXPECT_EQ(back.feasible, (std::vector<std::uint8_t>{0, 0, 1}));
  // n_constraints 2 and no names: c0, c1. No variable-bound names: the column names.
  Raw raw;
  // Code 3 is Real, so b takes the whole list 1, 2, 3. 0x39 read from the low bit is 10 01 11, one
  // pair for each sample, so c0 gets 1 0 1 and c1 gets 0 1 1. 0x07 gives the single bound row 1 1
  // 1.
  raw.ints = {{1, 3}, {18, 2}, {20, 1}};
  raw.bytes = {{2, "a"},     {2, "b"},    {3, "Min"}, {5, std::string("\x04\x03", 2)},
               {17, "\x39"}, {19, "\x07"}};
  raw.doubles = {{11, {1.0, 2.0, 3.0}}};
  back = decode_solution_v1(raw.encode());
  EXPECT_EQ(back.sense, Sense::Min);
  ASSERT_EQ(back.columns.size(), 1u);  // code 4 skipped
  EXPECT_EQ(back.columns[0].name, "b");
  EXPECT_EQ(back.constraints, (FlagTable{{"c0", {1, 0, 1}}, {"c1", {0, 1, 1}}}));
  // The fallback takes the first name in the message, although the column a itself was skipped.
  EXPECT_EQ(back.variable_bounds, (FlagTable{{"a", {1, 1, 1}}}));
  // A solution without columns.
  EXPECT_TRUE(decode_solution_v1(unhex("1a034d6178")).columns.empty());
}

TEST(CodecSolution, RejectsBadVersionOne) {
  struct Case {
    Raw raw;
    const char* text;
  };
  Raw sense;
  sense.bytes = {{3, "minimize"}};
  Raw code;
  // Code 4 is skipped in the test above, but code 5 is a fault.
  code.ints = {{1, 1}};
  code.bytes = {{2, "a"}, {3, "Max"}, {5, "\x05"}};
  Raw range;
  // Nine samples of one Binary column need nine bits, and the single byte holds eight.
  range.ints = {{1, 9}, {7, 1}};
  range.bytes = {{2, "a"}, {3, "Max"}, {5, std::string("\x00", 1)}, {6, "\x0f"}};
  Raw samples;
  // One flag byte covers eight samples, not a million, so the claimed count is refused as a
  // decoding error.
  samples.ints = {{1, 1000000}, {18, 1}};
  samples.bytes = {{3, "Max"}, {17, "\x01"}};
  const Case cases[] = {
      {sense, "decoding failed: Matching variant not found"},
      {code, "fault: column code 5: invalid vtype number"},
      {range, "fault: column values past the end of their list"},
      {samples,
       "decoding failed: failed to decode Protobuf message: SerSolution.num_samples: "
       "more samples than the message holds"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(error_text([&] { decode_solution_v1(c.raw.encode()); }), c.text);
  }
  // A timing of one byte: the tag of start without the eight bytes of its double.
  EXPECT_EQ(error_text([&] {
              decode_solution_v1(
                  unhex("1a034d6178"
                        "220109"));
            }),
            "decoding failed: failed to decode Protobuf message: SerTiming.start: buffer "
            "underflow");
  // The bytes after 09 are the double -1.0. It parses, but is refused as an instant, so this is a
  // fault and not a decoding error.
  EXPECT_EQ(error_text([&] {
              decode_solution_v1(
                  unhex("1a034d6178"
                        "2209"
                        "09000000000000f0bf"));
            }),
            "fault: timing value is not a valid instant");
  EXPECT_EQ(error_text([&] { decode_solution_v1(unhex("0a00")); }),
            "decoding failed: failed to decode Protobuf message: SerSolution.num_samples: invalid "
            "wire type: LengthDelimited (expected Varint)");
}

// A version-0 OptBoolVec holding the flags.
std::string opt_bool_vec(std::vector<std::uint8_t> flags) {
  // Two layers: {1, 0} becomes 0a 02 01 00 and is then wrapped as 0a 04 0a 02 01 00. The outer
  // layer is what allows an element without a vector.
  Raw inner;
  inner.bools = {{1, flags}};
  Raw outer;
  outer.bytes = {{1, inner.encode()}};
  return outer.encode();
}

TEST(CodecSolution, ReadsVersionZero) {
  // Two Binary columns a, b over three samples stored a0 b0 a1 b1 a2 b2.
  Raw raw;
  // Field 3 holds the kinds, 4 the binary values, 15 the names, 9 the objective values and 10
  // their presence flags. Six values for three samples give a stride of 2. Each field 16 holds the
  // flags of one sample, so the reader turns the table: the first flags 1, 0, 1 become c0.
  raw.ints = {{1, 3}};
  raw.bytes = {{3, std::string("\x00\x00", 2)},
               {4, std::string("\x01\x00\x00\x01\x01\x01", 6)},
               {15, "a"},
               {15, "b"},
               {16, opt_bool_vec({1, 0})},
               {16, opt_bool_vec({0, 0})},
               {16, opt_bool_vec({1, 1})}};
  raw.doubles = {{9, {5.0, 3.0, 4.0}}};
  raw.bools = {{10, {1, 1, 1}}};
  SolutionContent s = decode_solution_v0(raw.encode());
  ASSERT_EQ(s.columns.size(), 2u);
  EXPECT_EQ(s.columns[0].bytes, (std::vector<std::int8_t>{1, 0, 1}));
  EXPECT_EQ(s.columns[1].bytes, (std::vector<std::int8_t>{0, 1, 1}));
  EXPECT_EQ(s.constraints, (FlagTable{{"c0", {1, 0, 1}}, {"c1", {0, 0, 1}}}));
  EXPECT_EQ(s.feasible, (std::vector<std::uint8_t>{0, 0, 1}));
  EXPECT_TRUE(s.obj_values);
  // The message has neither a sense nor a best index yet, so Min is the default.
  EXPECT_EQ(s.sense, Sense::Min);
  // Sense inferred: best sample 2 (value 4) and feasible sample... only sample 2: Min.
  raw.ints.push_back({13, 2});
  EXPECT_EQ(decode_solution_v0(raw.encode()).sense, Sense::Min);
  // With every sample feasible, sample 1 (3 < 4) makes it Max.
  raw.bytes.resize(4);
  // The cut to four entries kept the kinds, the values and both names and dropped the three flag
  // records; these take their place.
  raw.bytes.push_back({16, opt_bool_vec({1, 1})});
  raw.bytes.push_back({16, opt_bool_vec({1, 1})});
  raw.bytes.push_back({16, opt_bool_vec({1, 1})});
  EXPECT_EQ(decode_solution_v0(raw.encode()).sense, Sense::Max);
  // has_obj_value with a false entry: absent series, so no inference.
  raw.bools = {{10, {1, 0, 1}}};
  EXPECT_FALSE(decode_solution_v0(raw.encode()).obj_values);
  // The best index 2 is still in the message, but without objective values there is nothing to
  // compare it with.
  EXPECT_EQ(decode_solution_v0(raw.encode()).sense, Sense::Min);
  // One element without its vector: no constraint table; num_samples 0: no columns.
  Raw empty;
  empty.bytes = {{3, std::string("\x00", 1)}, {4, "\x01"}, {15, "a"}, {16, ""}};
  s = decode_solution_v0(empty.encode());
  EXPECT_TRUE(s.columns.empty());
  EXPECT_TRUE(s.constraints.empty());
  // Empty series are absent even when flagged present; flags past the samples are kept in the
  // table but leave the feasibility of the samples alone.
  Raw bare;
  bare.ints = {{1, 1}};
  bare.bytes = {{3, std::string("\x00", 1)},
                {4, "\x01"},
                {15, "a"},
                {16, opt_bool_vec({1})},
                {16, opt_bool_vec({0})}};
  bare.bools = {{10, {1}}, {12, {}}};
  s = decode_solution_v0(bare.encode());
  EXPECT_FALSE(s.obj_values || s.raw_energies);
  EXPECT_EQ(s.constraints, (FlagTable{{"c0", {1, 0}}}));
  EXPECT_EQ(s.feasible, (std::vector<std::uint8_t>{1}));
  // A bins byte of 2 is kept as 2; the core's column check refuses it.
  Raw two;
  two.ints = {{1, 1}};
  two.bytes = {{3, std::string("\x00", 1)}, {4, "\x02"}, {15, "a"}, {18, "Max"}};
  s = decode_solution_v0(two.encode());
  EXPECT_EQ(s.columns[0].bytes, std::vector<std::int8_t>{2});
  EXPECT_EQ(s.sense, Sense::Max);
}

TEST(CodecSolution, RejectsBadVersionZero) {
  Raw best;
  best.ints = {{13, 5}};
  best.doubles = {{9, {1.0}}};
  EXPECT_EQ(error_text([&] { decode_solution_v0(best.encode()); }),
            "fault: best sample index outside the objective values");
  Raw few;
  // One Real value for three samples would make the stride 1 / 3 = 0.
  few.ints = {{1, 3}};
  few.bytes = {{3, std::string("\x03", 1)}, {15, "a"}};
  few.doubles = {{7, {1.0}}};
  EXPECT_EQ(error_text([&] { decode_solution_v0(few.encode()); }),
            "fault: column kind with fewer values than samples");
  // Two Real columns over one list of two values and two samples: stride 1, so the second
  // column has no values of its own.
  Raw over;
  over.ints = {{1, 2}};
  over.bytes = {{3, std::string("\x03\x03", 2)}, {15, "a"}, {15, "b"}};
  over.doubles = {{7, {1.0, 2.0}}};
  EXPECT_EQ(error_text([&] { decode_solution_v0(over.encode()); }),
            "fault: column kind with fewer values than columns");
  // 82 01 02 opens field 16 with two bytes, which give field 1 as a varint. The error path runs
  // from the innermost field outwards.
  EXPECT_EQ(error_text([&] { decode_solution_v0(unhex("8201020801")); }),
            "decoding failed: failed to decode Protobuf message: OptBoolVec.vector: "
            "SerSolution.constraints: invalid wire type: Varint (expected LengthDelimited)");
  EXPECT_EQ(error_text([&] { decode_solution_v0(unhex("8201070a050d00000000")); }),
            "decoding failed: failed to decode Protobuf message: BoolVec.values: "
            "OptBoolVec.vector: SerSolution.constraints: invalid wire type: ThirtyTwoBit "
            "(expected Varint)");
  // A nested record longer than its parent.
  EXPECT_EQ(error_text([&] { decode_solution_v0(unhex("8201020a05")); }),
            "decoding failed: failed to decode Protobuf message: OptBoolVec.vector: "
            "SerSolution.constraints: buffer underflow");
}

TEST(CodecSolution, RandomBytesNeverCrash) {
  std::mt19937_64 rng(17);
  SolutionContent s = three_binary();
  s.constraints = {{"x", {1, 0, 1}}};
  s.timing = TimingContent{{5, 0}, {6, 0}, std::nullopt};
  std::string base = encode_solution(s);
  for (int round = 0; round < 20000; ++round) {
    std::string input = base;
    for (int k = 0; k < 2; ++k) input[rng() % input.size()] = static_cast<char>(rng());
    (void)error_text([&] {
      // The input starts out as version 1 either way, so the version 0 reader meets fields of
      // another meaning. The choice draws from the same rng as the edits, so removing it would
      // change the inputs that follow.
      if (rng() % 2) {
        decode_solution_v1(input);
      } else {
        decode_solution_v0(input);
      }
    });
  }
}

}  // namespace
