/*
 * Checks the protobuf wire writer and reader against fixed bytes and against each other.
 * Sample::emit feeds encode_message, and read_sample takes the same tags back through the typed
 * readers, so a round trip compares field by field. Malformed input goes through decode_error,
 * which turns a DecodeFailure into its text. The tags in emit, the places in the name table and
 * the cases in read_sample must agree, since error texts take their field names from the table.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "codec/wire.h"
#include "codec_test_util.h"
#include "error/error.h"

namespace w = vk::codec::wire;

namespace {

// A message exercising every writer call.
struct Sample {
  std::uint64_t u = 0;
  std::int64_t s = 0;
  bool b = false;
  double d = 0.0;
  std::string text;
  std::vector<std::uint32_t> ints;
  std::vector<double> reals;
  std::vector<std::uint8_t> flags;
  std::vector<std::string> names;
  std::vector<std::int64_t> signed_ints;

  // The sink leaves out zero scalars and empty lists, not this method, so a default Sample encodes
  // to nothing. The order of the calls is the order of the bytes, which the golden test fixes.
  template <class Sink>
  void emit(Sink& out) const {
    out.uint(1, u);
    // A negative int64 and a bool travel as varints, as the readers expect them.
    out.uint(2, static_cast<std::uint64_t>(s));
    out.uint(3, b ? 1 : 0);
    out.dbl(4, d);
    out.bytes(5, text);
    out.packed_uint(6, std::span<const std::uint32_t>(ints));
    out.packed_double(7, std::span<const double>(reals));
    out.packed_bool(8, std::span<const std::uint8_t>(flags));
    out.repeated_bytes(9, names);
    // Tag 16 is the first whose key needs two bytes: 16 << 3 | 2 = 130, written 82 01. Negative
    // elements go out as plain ten-byte varints, not zigzag.
    out.packed_sint(16, std::span<const std::int64_t>(signed_ints));
  }
};

// Indexed by tag, with null where Sample has no field. An error in a tag without a name carries no
// "Sample." prefix.
const char* const kSampleNames[] = {nullptr, "u",     "s",     "b",     "d",          "text",
                                    "ints",  "reals", "flags", "names", nullptr,      nullptr,
                                    nullptr, nullptr, nullptr, nullptr, "signed_ints"};
const w::MessageFields kSampleFields{"Sample", kSampleNames};

// Fields absent from the input keep their defaults. Scalars are assigned, so the last occurrence
// wins, while repeated fields append. A tag without a case takes nothing from the reader here.
Sample read_sample(std::string_view data) {
  Sample m;
  w::read_message(data, kSampleFields, [&](std::uint32_t tag, w::WireType t, w::Reader& r) {
    switch (tag) {
      case 1:
        m.u = r.read_uint64(t);
        break;
      case 2:
        m.s = r.read_int64(t);
        break;
      case 3:
        m.b = r.read_bool(t);
        break;
      case 4:
        m.d = r.read_double(t);
        break;
      case 5:
        m.text = r.read_string(t);
        break;
      case 6:
        // The wire type decides between a packed run and a single element; both append to the same
        // vector, so mixed input keeps its order.
        r.read_repeated_uint32(t, m.ints);
        break;
      case 7:
        r.read_repeated_double(t, m.reals);
        break;
      case 8:
        r.read_repeated_bool(t, m.flags);
        break;
      case 9:
        m.names.emplace_back(r.read_string(t));
        break;
      case 16:
        r.read_repeated_int64(t, m.signed_ints);
        break;
    }
  });
  return m;
}

// Catches DecodeFailure alone: an exception of another type escapes and fails the calling test.
std::string decode_error(std::string_view data) {
  try {
    read_sample(data);
  } catch (const w::DecodeFailure& f) {
    return w::to_error(f).message();
  }
  return "ok";
}

TEST(CodecWire, WritesGoldenBytes) {
  EXPECT_EQ(w::encode_message(Sample{}), "");
  Sample m;
  // 300 takes two bytes: its low seven bits are 44, or ac with the continuation bit, and 300 >> 7
  // leaves 02.
  m.u = 300;
  // As an unsigned 64-bit value -1 is all ones: nine bytes of ff and a last 01 for the remaining
  // bit.
  m.s = -1;
  m.b = true;
  m.d = 3.0;
  m.text = "x";
  m.ints = {1, 300};
  m.reals = {2.0};
  m.flags = {0, 1};
  // An empty element still gets a key and a zero length, 4a00, because dropping it would change
  // the length of the list.
  m.names = {"", "ab"};
  m.signed_ints = {-2};
  EXPECT_EQ(hex(w::encode_message(m)),
            "08ac02"
            "10ffffffffffffffffff01"
            "1801"
            "210000000000000840"
            "2a0178"
            "320301ac02"
            "3a080000000000000040"
            "42020001"
            "4a00"
            "4a026162"
            "82010afeffffffffffffffff01");
  // -0.0 compares equal to 0.0 and is left out.
  m = Sample{};
  m.d = -0.0;
  EXPECT_EQ(w::encode_message(m), "");
}

TEST(CodecWire, VarintSizeMatchesTheBytesWritten) {
  // Both sides of every length boundary, up to the ten bytes of the largest value.
  for (int bits = 0; bits <= 64; ++bits) {
    // Shifting a 64-bit value by 64 is undefined, so the largest value is written as ~0.
    const std::uint64_t top = bits == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << bits) - 1;
    // For bits = 7 these are 127, 128 and 64, of one, two and one bytes. For bits = 64, top + 1
    // wraps to 0.
    for (std::uint64_t v : {top, top + 1, top / 2 + 1}) {
      std::string bytes;
      std::uint64_t rest = v;
      // The body runs before the test so that 0 counts as one byte. Continuation bits are left
      // off, as only the count is compared.
      do {
        bytes.push_back(static_cast<char>(rest & 0x7f));
        rest >>= 7;
      } while (rest != 0);
      EXPECT_EQ(w::varint_size(v), bytes.size()) << v;
    }
  }
}

TEST(CodecWire, ReadsPackedUnpackedRepeatedAndLastWins) {
  // ints packed [1], unpacked 2, packed [3, 4]; u twice; text twice.
  Sample m =
      read_sample(unhex("320101"
                        "0802"
                        "3002"
                        "32020304"
                        "0805"
                        "2a0161"
                        "2a0162"));
  EXPECT_EQ(m.ints, (std::vector<std::uint32_t>{1, 2, 3, 4}));
  EXPECT_EQ(m.u, 5u);
  EXPECT_EQ(m.text, "b");
  // uint32 keeps the low 32 bits; bool is any non-zero varint.
  m = read_sample(unhex("30808080801030011802"));
  // 8080808010 is 2^32, whose low 32 bits are 0.
  EXPECT_EQ(m.ints, (std::vector<std::uint32_t>{0, 1}));
  EXPECT_TRUE(m.b);
  // Unpacked doubles and bools.
  m = read_sample(unhex("39000000000000f03f4001"));
  EXPECT_EQ(m.reals, std::vector<double>{1.0});
  EXPECT_EQ(m.flags, std::vector<std::uint8_t>{1});
}

TEST(CodecWire, SkipsUnknownFieldsOfEveryWireType) {
  // tag 10: varint, 64-bit, delimited, group (with nested content), 32-bit; then u = 7.
  Sample m =
      read_sample(unhex("5001"
                        "510102030405060708"
                        "5202aabb"
                        "53"
                        "0801"
                        "54"
                        "5501020304"
                        "0807"));
  // This field is read properly only if the skip before it ended exactly at its key, with the
  // group passed over up to its end key 54.
  EXPECT_EQ(m.u, 7u);
}

TEST(CodecWire, DecodeErrorTexts) {
  // The input is hex, and the message lacks the prefix that the loop adds. Errors in a key name no
  // field; errors in a named field's value do.
  struct Case {
    const char* input;
    const char* message;
  };
  // A varint fails when cut off, longer than ten bytes, or with a tenth byte above 1, which would
  // not fit 64 bits. In packed fields an element running past the stated length differs from input
  // that ends early. The UTF-8 cases are an impossible byte, an encoded surrogate and an overlong
  // form.
  const Case cases[] = {
      {"80", "invalid varint"},
      {"08ffffffffffffffffffff01", "Sample.u: invalid varint"},
      {"0880808080808080808002", "Sample.u: invalid varint"},
      {"8080808080808080808001", "invalid varint"},
      {"8080808010", "invalid key value: 4294967296"},
      {"0e", "invalid wire type value: 6"},
      {"07", "invalid wire type value: 7"},
      {"00", "invalid tag value: 0"},
      {"0a0100", "Sample.u: invalid wire type: LengthDelimited (expected Varint)"},
      {"2101", "Sample.d: buffer underflow"},
      {"2a05616263", "Sample.text: buffer underflow"},
      {"2a01ff", "Sample.text: invalid string value: data is not UTF-8 encoded"},
      {"2a03eda080", "Sample.text: invalid string value: data is not UTF-8 encoded"},
      {"2a02c0af", "Sample.text: invalid string value: data is not UTF-8 encoded"},
      {"3a040000000000000000", "Sample.reals: delimited length exceeded"},
      {"3a0400000000", "Sample.reals: buffer underflow"},
      {"320180", "Sample.ints: invalid varint"},
      {"32018001", "Sample.ints: delimited length exceeded"},
      {"3500000000", "Sample.ints: invalid wire type: ThirtyTwoBit (expected Varint)"},
      {"5c", "unexpected end group tag"},
      {"535c", "unexpected end group tag"},
      {"53", "invalid varint"},
      {"5900", "buffer underflow"},
      {"5d00", "buffer underflow"},
  };
  for (const auto& c : cases) {
    std::string expected = std::string("failed to decode Protobuf message: ") + c.message;
    EXPECT_EQ(decode_error(unhex(c.input)), expected) << c.input;
  }
  // Valid multi-byte UTF-8 passes.
  EXPECT_EQ(read_sample(unhex("2a09c3a9e282acf09f9880")).text,
            "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80");
}

TEST(CodecWire, GroupNestingLimit) {
  // Builds the given number of start keys for group 10, optionally one varint field inside the
  // innermost group, then as many end keys.
  auto nested = [](int levels, bool inner_field) {
    std::string s(static_cast<std::size_t>(levels), '\x53');
    if (inner_field) s += "\x50\x01";
    s += std::string(static_cast<std::size_t>(levels), '\x54');
    return s;
  };
  // The inner field uses up a level as well: 99 groups and a field make 100 and pass, 100 groups
  // and a field do not.
  EXPECT_EQ(decode_error(nested(100, false)), "ok");
  EXPECT_EQ(decode_error(nested(99, true)), "ok");
  EXPECT_EQ(decode_error(nested(100, true)),
            "failed to decode Protobuf message: recursion limit reached");
  EXPECT_EQ(decode_error(nested(101, false)),
            "failed to decode Protobuf message: recursion limit reached");
  // A deep input fails without exhausting the stack.
  EXPECT_EQ(decode_error(nested(1000000, false)),
            "failed to decode Protobuf message: recursion limit reached");
}

TEST(CodecWire, SeededRandomRoundTrips) {
  std::mt19937_64 rng(42);
  for (int round = 0; round < 200; ++round) {
    Sample m;
    // The random shift spreads the values over short and long varints; unshifted ones would nearly
    // all take nine or ten bytes.
    m.u = rng() >> (rng() % 64);
    m.s = static_cast<std::int64_t>(rng());
    m.b = (rng() & 1) != 0;
    // Dividing an integer keeps the value finite. A NaN would fail the equality check below even
    // after a perfect round trip.
    m.d = static_cast<double>(static_cast<std::int64_t>(rng())) / 7.0;
    for (std::size_t i = rng() % 5; i > 0; --i) {
      m.ints.push_back(static_cast<std::uint32_t>(rng() >> (rng() % 64)));
      m.reals.push_back(static_cast<double>(rng() % 1000) - 500.5);
      m.flags.push_back(static_cast<std::uint8_t>(rng() & 1));
      m.names.push_back(std::string(rng() % 3, 'n'));
      m.signed_ints.push_back(static_cast<std::int64_t>(rng()));
    }
    std::string bytes = w::encode_message(m);
    Sample back = read_sample(bytes);
    EXPECT_EQ(back.u, m.u);
    EXPECT_EQ(back.s, m.s);
    EXPECT_EQ(back.b, m.b);
    EXPECT_EQ(back.d, m.d);
    EXPECT_EQ(back.ints, m.ints);
    EXPECT_EQ(back.reals, m.reals);
    EXPECT_EQ(back.flags, m.flags);
    EXPECT_EQ(back.names, m.names);
    EXPECT_EQ(back.signed_ints, m.signed_ints);
  }
}

// Both a decoded message and a DecodeFailure are acceptable here, so the text is dropped.
TEST(CodecWire, RandomBytesNeverCrash) {
  std::mt19937_64 rng(7);
  for (int round = 0; round < 20000; ++round) {
    std::string input(rng() % 40, '\0');
    for (char& c : input) c = static_cast<char>(rng());
    (void)decode_error(input);
  }
}

}  // namespace
