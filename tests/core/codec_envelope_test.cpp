#include <gtest/gtest.h>
#include <sys/resource.h>
#include <zstd.h>

#include <random>
#include <string>
#include <vector>

#include "codec/envelope.h"
#include "codec/model_roads.h"
#include "codec_models.h"
#include "codec_test_util.h"
#include "error/error.h"
#include "error/fault.h"
#include "error/interrupt.h"
#include "util/shared_heap.h"

#if defined(__SANITIZE_ADDRESS__)
#define VK_ENVELOPE_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VK_ENVELOPE_TEST_ASAN 1
#endif
#endif

using vk::codec::decode_or_raw;
using vk::codec::encode_envelopes;
using vk::codec::IoError;
using vk::codec::kNoEnvelope;
using vk::codec::open_envelopes;

namespace {

TEST(CodecEnvelope, WritesUncompressedGoldenBytes) {
  EXPECT_EQ(encode_envelopes("", 0, false, std::nullopt), "");
  EXPECT_EQ(hex(encode_envelopes("ab", 0, false, 5)),
            "12041202"
            "6162");
  EXPECT_EQ(hex(encode_envelopes("ab", 1, false, std::nullopt)),
            "0801"
            "12041202"
            "6162");
  EXPECT_EQ(hex(encode_envelopes("", 1, false, std::nullopt)), "0801");
}

TEST(CodecEnvelope, CompressedRoundTripAtGivenLevel) {
  std::string payload(5000, 'x');
  for (int level : {-5, 1, 3, 19, 22, 1000}) {
    std::string bytes = encode_envelopes(payload, 0, true, level);
    // 0x12 len S, S = 08 01 12 len Z.
    std::string frame = vk::codec::zstd_compress(payload, level);
    std::string inner = std::string("\x08\x01\x12", 3) + static_cast<char>(frame.size()) + frame;
    ASSERT_LT(frame.size(), 120u);
    EXPECT_EQ(bytes, std::string("\x12", 1) + static_cast<char>(inner.size()) + inner) << level;
    auto env = open_envelopes(bytes);
    EXPECT_EQ(env.version, 0u);
    EXPECT_EQ(env.payload, payload);
  }
  EXPECT_EQ(encode_envelopes(payload, 1, true, std::nullopt),
            encode_envelopes(payload, 1, true, 3));
}

TEST(CodecEnvelope, DecodesVersionsAndRawInput) {
  struct Case {
    const char* input;
    std::uint32_t version;
    const char* payload;
  };
  // Payloads in hex.
  const Case cases[] = {
      {"", 0, ""},
      {"0801", 1, ""},
      {"0801120412026162", 1, "6162"},
      {"08808080801012020800", 0, ""},      // version 2^32 keeps its low 32 bits: 0
      {"1201ff12020800", 0, ""},            // the last data wins; inner has no data
      {"12041202616208000801", 1, "6162"},  // the last version wins
      {"ff", kNoEnvelope, "ff"},            // not a version envelope
      {"12030a0178", 0, "0a0178"},          // payload is no compression envelope
      {"12050800120161", 0, "61"},          // compressed false
  };
  for (const auto& c : cases) {
    auto env = open_envelopes(unhex(c.input));
    EXPECT_EQ(env.version, c.version) << c.input;
    EXPECT_EQ(hex(env.payload), c.payload) << c.input;
  }
}

TEST(CodecEnvelope, ParsedVersionOfTwoOrMoreIsInternalFault) {
  for (const char* input : {"0802", "08ffffffff0f", "0803120100"}) {
    try {
      (void)decode_or_raw(unhex(input));
      ADD_FAILURE() << input;
    } catch (const vk::InternalFault& f) {
      EXPECT_EQ(f.text(), "unkown version");
    }
  }
}

std::string io_error(const std::string& input) {
  try {
    (void)open_envelopes(input);
  } catch (const IoError& e) {
    return e.what();
  }
  return "ok";
}

std::string compressed_envelope(const std::string& frame) {
  std::string inner = std::string("\x08\x01", 2) + '\x12' + static_cast<char>(frame.size()) + frame;
  return '\x12' + std::string(1, static_cast<char>(inner.size())) + inner;
}

TEST(CodecEnvelope, DecompressionFailuresAreIoErrors) {
  std::string frame = vk::codec::zstd_compress(std::string(300, 'q') + "tail", 3);
  EXPECT_EQ(io_error(compressed_envelope(frame.substr(0, frame.size() - 3))), "incomplete frame");
  EXPECT_EQ(io_error(compressed_envelope(frame.substr(0, 2))), "incomplete frame");
  EXPECT_EQ(io_error(compressed_envelope("not a frame")), "Unknown frame descriptor");
  // An empty frame list decompresses to nothing; two frames back to back to both contents.
  EXPECT_EQ(open_envelopes(unhex("12020801")).payload, "");
  std::string two = vk::codec::zstd_compress("ab", 1) + vk::codec::zstd_compress("cd", 1);
  EXPECT_EQ(open_envelopes(compressed_envelope(two)).payload, "abcd");
}

TEST(CodecEnvelope, DecompressionIsBounded) {
  std::string big(1 << 20, '\0');
  std::string frame = vk::codec::zstd_compress(big, 3);
  EXPECT_EQ(vk::codec::zstd_decompress(frame).size(), big.size());
  try {
    (void)vk::codec::zstd_decompress(frame, 100000);
    ADD_FAILURE();
  } catch (const IoError& e) {
    EXPECT_STREQ(e.what(), "decompressed data exceeds 100000 bytes");
  }
  // Up to the cap itself it is taken, and the output never had room past it.
  const std::string at_cap = vk::codec::zstd_decompress(frame, big.size());
  EXPECT_EQ(at_cap, big);
  EXPECT_LE(at_cap.capacity(), big.size());
}

// The frame with the content size its header states replaced: a 4-byte field in a
// single-segment frame of 64 KiB and more, right after the header's descriptor byte.
std::string stating(std::string frame, std::uint32_t size) {
  const auto descriptor = static_cast<unsigned char>(frame[4]);
  EXPECT_EQ(descriptor >> 6, 2) << "a 4-byte content size";
  EXPECT_EQ((descriptor >> 5) & 1, 1) << "single segment: no window byte";
  for (int i = 0; i < 4; ++i) frame[5 + i] = static_cast<char>(size >> (8 * i));
  return frame;
}

// What both decompressions give: the bytes, or the text of the IoError.
std::pair<std::string, std::string> both_ways(const std::string& frame, std::size_t cap) {
  std::string plain, shared;
  try {
    plain = vk::codec::zstd_decompress(frame, cap);
  } catch (const IoError& e) {
    plain = std::string("error: ") + e.what();
  }
  vk::codec::SharedBytes out;
  try {
    vk::codec::zstd_decompress_shared(frame, out, cap);
    shared = std::string(out.view());
  } catch (const IoError& e) {
    shared = std::string("error: ") + e.what();
  }
  return {plain, shared};
}

TEST(CodecEnvelope, StatedSizeIsOnlyAFirstCapacity) {
  std::mt19937 rng(5);
  std::string data(300000, '\0');
  for (char& c : data) c = static_cast<char>('a' + rng() % 4);
  const std::string frame = vk::codec::zstd_compress(data, 3);
  ASSERT_EQ(ZSTD_getFrameContentSize(frame.data(), frame.size()), data.size());
  // As stated: one buffer of exactly that size.
  const std::string honest = vk::codec::zstd_decompress(frame);
  EXPECT_EQ(honest, data);
  EXPECT_EQ(honest.capacity(), data.size());
  // A statement that lies, short or long, is the library's to refuse, past the buffer it
  // sized or inside it; one past the cap gives the cap's refusal as the output reaches it.
  struct Case {
    std::uint32_t stated;
    std::size_t cap;
  };
  const Case cases[] = {{300000, 300000},  {1000, 1 << 20},    {299999, 1 << 20},
                        {300001, 1 << 20}, {4000000, 1 << 20}, {4000000, 200000}};
  for (const Case& c : cases) {
    const std::string lying = stating(frame, c.stated);
    const auto [plain, shared] = both_ways(lying, c.cap);
    EXPECT_EQ(plain, shared) << c.stated;
    if (c.stated == data.size()) {
      EXPECT_EQ(plain, data);
    } else if (c.cap < data.size()) {
      EXPECT_EQ(plain, "error: decompressed data exceeds 200000 bytes");
    } else {
      EXPECT_EQ(plain.rfind("error: ", 0), 0u) << c.stated;
    }
  }
  // Two frames, one cut short, none at all: as the string road gives them.
  for (const std::string& input :
       {frame + frame, frame.substr(0, frame.size() / 2), std::string()}) {
    const auto [plain, shared] = both_ways(input, 1 << 20);
    EXPECT_EQ(plain, shared);
  }
}

long envelope_minor_faults() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_minflt;
}

// A model's payload decompressed again finds the pages of the last one, where a fresh buffer
// would fault in every one (2048 here).
TEST(CodecEnvelope, AModelPayloadDecompressedAgainFindsThePagesOfTheLast) {
  std::string data(std::size_t{8} << 20, 'a');
  for (std::size_t k = 0; k < data.size(); k += 977) data[k] = static_cast<char>('b' + k % 7);
  const std::string bytes = encode_envelopes(data, 0, true, 1);
  EXPECT_TRUE(vk::codec::open_envelopes_view(bytes).payload() == data);
  const long before = envelope_minor_faults();
  const bool same = vk::codec::open_envelopes_view(bytes).payload() == data;
  const long faults = envelope_minor_faults() - before;
  EXPECT_TRUE(same);
// Elsewhere the shared heap is the ordinary one; the sanitizer's own shadow pages fault in
// on its side.
#if defined(__linux__) && !defined(VK_ENVELOPE_TEST_ASAN)
  EXPECT_LT(faults, 256);
#else
  (void)faults;
#endif
}

TEST(CodecEnvelope, CompressionRefusesWhatDecompressionWouldRefuse) {
  std::string data(101, 'a');
  EXPECT_EQ(vk::codec::zstd_decompress(vk::codec::zstd_compress(data, 3, 101)), data);
  try {
    (void)vk::codec::zstd_compress(data, 3, 100);
    ADD_FAILURE();
  } catch (const vk::Error& e) {
    EXPECT_EQ(e.kind(), vk::ErrorKind::Compression);
    EXPECT_EQ(e.display(), "compression failed: uncompressed data exceeds 100 bytes");
  }
  EXPECT_EQ(vk::codec::kMaxDecompressedSize, std::size_t{1} << 31);
}

// The frame is fed to zstd a block at a time, so that Ctrl-C is answered between blocks; it
// must stay the frame of one ZSTD_compress call, byte for byte.
std::string one_shot(const std::string& data, int level) {
  std::string out(ZSTD_compressBound(data.size()), '\0');
  out.resize(ZSTD_compress(out.data(), out.size(), data.data(), data.size(), level));
  return out;
}

TEST(CodecEnvelope, TheStreamedFrameIsTheOneShotFrame) {
  std::mt19937_64 rng(5);
  // Letters of a small alphabet with rare changes: matches within blocks and across them.
  auto text = [&](std::size_t n) {
    std::string s(n, 'a');
    for (char& c : s) c = static_cast<char>('a' + rng() % 8 + (rng() % 977 == 0 ? 16 : 0));
    return s;
  };
  constexpr std::size_t kBlock = std::size_t{1} << 17;
  const std::string model = vk::codec::encode(
      vk::codec::to_model(vk::test_support::big_model(1u << 16)), {false, std::nullopt});
  struct Case {
    std::string data;
    std::vector<int> levels;
  };
  // Every level callers reach (below the least and above the greatest zstd clamps) where the
  // data are small; the default and a few more where they are not.
  const std::vector<int> all = {-1000, -5, -1, 0, 1, 3, 4, 7, 9, 12, 16, 19, 22, 1000};
  const std::vector<Case> cases = {
      {"", all},
      {"x", all},
      {text(1000), all},
      {text(kBlock - 1), all},
      {text(kBlock), all},
      {text(kBlock + 1), all},
      {text(3 * kBlock + 17), {-5, 1, 3, 9, 19}},
      {text(5 * kBlock * 8 + 3), {1, 3, 7}},
      {model, {1, 3, 9}},
  };
  for (const Case& c : cases) {
    for (const int level : c.levels) {
      EXPECT_EQ(vk::codec::zstd_compress(c.data, level), one_shot(c.data, level))
          << c.data.size() << " bytes at level " << level;
    }
  }
}

bool stop_now() { return true; }

TEST(CodecEnvelope, CompressionStopsBetweenBlocks) {
  const std::string data(3 << 17, 'z');
  vk::set_interrupt_hook(&stop_now);
  vk::as_job([&] { EXPECT_THROW((void)vk::codec::zstd_compress(data, 3), vk::Interrupted); });
  // One block has no question before its end.
  vk::as_job([&] {
    EXPECT_EQ(vk::codec::zstd_compress(data.substr(0, 1 << 17), 3),
              one_shot(data.substr(0, 1 << 17), 3));
  });
  vk::set_interrupt_hook(nullptr);
}

TEST(CodecEnvelope, RandomBytesNeverCrash) {
  std::mt19937_64 rng(11);
  std::string frame = vk::codec::zstd_compress("some payload some payload some payload", 3);
  for (int round = 0; round < 5000; ++round) {
    std::string input = compressed_envelope(frame);
    for (int k = 0; k < 3; ++k) {
      input[rng() % input.size()] = static_cast<char>(rng());
    }
    try {
      (void)open_envelopes(input);
    } catch (const IoError&) {
    } catch (const vk::InternalFault&) {
    }
  }
}

}  // namespace
