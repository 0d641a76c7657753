/*
 * Checks UTF-8 decoding, validation and encoding, and the Unicode properties, white space
 * handling, case mapping and cutting that work on such text. Most tests run a table of inputs and
 * expected results, with ill-formed bytes among them. Others check functions against each other:
 * encoded text is decoded again, and trimming is compared with a plain scan by next_code_point.
 * The tests share only constant tables, so they can run in any order.
 */
#include <gtest/gtest.h>

#include <cstddef>
#include <iterator>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/unicode.h"

namespace u = vk::util;

namespace {

// The size of code_points is also the expected code point count: the nine bytes of "é€😀" make 3.
// Both views refer to literals, which live as long as the program.
struct DecodeCase {
  std::string_view bytes;
  std::u32string_view code_points;
};

// upper and lower are both mappings of text, not of each other: "straße" gives "STRASSE" one way
// and stays "straße" the other.
struct CaseMapping {
  const char* text;
  const char* upper;
  const char* lower;
};

// Made by scripts/gen_unicode_cases.py with CPython as the oracle.
// clang-format off
const DecodeCase kDecodeCases[] = {
    {std::string_view("", 0), U""},
    {std::string_view("\x61\x62\x63", 3), U"abc"},
    {std::string_view("\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80", 9), U"é€😀"},
    {std::string_view("\x80", 1), U"\uFFFD"},
    {std::string_view("\xbf\x80", 2), U"\uFFFD\uFFFD"},
    {std::string_view("\xc0\xaf", 2), U"\uFFFD\uFFFD"},
    {std::string_view("\xc1\xbf", 2), U"\uFFFD\uFFFD"},
    {std::string_view("\xc2", 1), U"\uFFFD"},
    {std::string_view("\xc2\x61", 2), U"\uFFFDa"},
    {std::string_view("\xe0\x80\xaf", 3), U"\uFFFD\uFFFD\uFFFD"},
    {std::string_view("\xe0\xa0", 2), U"\uFFFD"},
    {std::string_view("\xe2\x82", 2), U"\uFFFD"},
    {std::string_view("\xe2\x82\xac\xe2", 4), U"€\uFFFD"},
    {std::string_view("\xed\xa0\x80", 3), U"\uFFFD\uFFFD\uFFFD"},
    {std::string_view("\xed\x9f\xbf", 3), U"퟿"},
    {std::string_view("\xef\xbf\xbf", 3), U"￿"},
    {std::string_view("\xf0\x8f\xbf\xbf", 4), U"\uFFFD\uFFFD\uFFFD\uFFFD"},
    {std::string_view("\xf0\x90\x80\x80", 4), U"𐀀"},
    {std::string_view("\xf4\x8f\xbf\xbf", 4), U"􏿿"},
    {std::string_view("\xf4\x90\x80\x80", 4), U"\uFFFD\uFFFD\uFFFD\uFFFD"},
    {std::string_view("\xf5\x80", 2), U"\uFFFD\uFFFD"},
    {std::string_view("\xff\xfe", 2), U"\uFFFD\uFFFD"},
    {std::string_view("\xf0\x9f\x98", 3), U"\uFFFD"},
    {std::string_view("\x61\xf0\x9f\x98\x62", 5), U"a\uFFFDb"},
    {std::string_view("\xf1\x80\x80\xc2\xa9", 5), U"\uFFFD©"},
};

// Some rows change length, as the single character "ﬃ" becomes three letters. Others depend on the
// neighbours: the sigma that ends "ΟΔΟΣ" takes its final form in lower case, while a lone "Σ"
// becomes "σ".
const CaseMapping kCaseMappings[] = {
    {"", "", ""},
    {"abc", "ABC", "abc"},
    {"straße", "STRASSE", "straße"},
    {"ﬁx", "FIX", "ﬁx"},
    {"ŉ", "ʼN", "ŉ"},
    {"ΐ", "Ϊ́", "ΐ"},
    {"ǆ", "Ǆ", "ǆ"},
    {"İstanbul", "İSTANBUL", "i̇stanbul"},
    {"ΟΔΟΣ", "ΟΔΟΣ", "οδος"},
    {"Σ", "Σ", "σ"},
    {"ﬓ", "ՄՆ", "ﬓ"},
    {"Ärger", "ÄRGER", "ärger"},
    {"x_1,(y)", "X_1,(Y)", "x_1,(y)"},
    {"ﬃ", "FFI", "ﬃ"},
    {"ǰ", "J̌", "ǰ"},
    {"ᾳ", "ΑΙ", "ᾳ"},
    {"ʼn", "ʼN", "ʼn"},
    {"ⅷ", "Ⅷ", "ⅷ"},
    {"ｚ", "Ｚ", "ｚ"},
};
// clang-format on

TEST(Utf8, DecodesEachIllFormedSubpartAsOneReplacement) {
  // A sequence cut short after a good start counts once, so F0 9F 98 gives one U+FFFD. ED A0 80
  // gives three, because A0 may not follow ED and no two of its bytes belong together.
  for (const DecodeCase& c : kDecodeCases) {
    // An exact-size heap copy, so that a read past the end shows under the sanitizers.
    const std::vector<char> heap(c.bytes.begin(), c.bytes.end());
    const std::string_view bytes(heap.data(), heap.size());
    EXPECT_EQ(u::decode_utf8(bytes), c.code_points) << testing::PrintToString(c.bytes);
    // The count must treat ill-formed bytes just as decoding does: 61 F0 9F 98 62 is five bytes
    // but three code points.
    EXPECT_EQ(u::code_point_count(bytes), c.code_points.size());
  }
}

TEST(Utf8, ValidIsStrict) {
  const std::pair<std::string, bool> cases[] = {
      {"", true},
      {"plain", true},
      {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF", true},
      {"\xC0\xAF", false},          // overlong
      {"\xE0\x80\xAF", false},      // overlong
      {"\xF0\x8F\xBF\xBF", false},  // overlong
      {"\xED\xA0\x80", false},      // surrogate
      {"\xF4\x90\x80\x80", false},  // past U+10FFFF
      {"\xF5\x80\x80\x80", false},
      {"\x80", false},
      {"\xE2\x82", false},  // cut off
      {"\xE2\x28\xA1", false},
      {"\xFF", false},
  };
  for (const auto& [bytes, valid] : cases) {
    // Inside runs of ASCII too, so the eight- and 32-byte steps meet the sequence at every
    // offset.
    for (std::size_t pad = 0; pad < 40; ++pad) {
      // Pads of 0 to 39 go past a whole 32-byte step. They also change what follows a cut-off
      // sequence: E2 82 meets the end of the input at pad 0 and a letter at every other pad.
      const std::string text = std::string(pad, 'a') + bytes + std::string(pad, 'b');
      const std::vector<char> heap(text.begin(), text.end());
      EXPECT_EQ(u::valid_utf8(std::string_view(heap.data(), heap.size())), valid)
          << testing::PrintToString(text);
    }
  }
}

TEST(Utf8, AsciiSweepSeesAHighByteAnywhere) {
  EXPECT_TRUE(u::is_ascii(""));
  // 0x7F is the highest ASCII value, and 37 bytes are four eight-byte steps with five left over.
  EXPECT_TRUE(u::is_ascii(std::string(37, '\x7F')));
  // Every length across the eight-byte steps and the tail, the high byte at every place.
  for (std::size_t n = 1; n <= 20; ++n) {
    for (std::size_t at = 0; at < n; ++at) {
      std::string text(n, 'a');
      // 0x80 is the lowest byte outside ASCII, with nothing but the high bit set.
      text[at] = '\x80';
      EXPECT_FALSE(u::is_ascii(text)) << n << " " << at;
    }
  }
}

TEST(Utf8, EncodesEveryLengthAndReplacesNonScalars) {
  // The first and last code points of each encoded length, from one byte (up to 0x7F) to four
  // (from 0x10000), and the neighbours of the surrogate range, 0xD7FF and 0xE000.
  const char32_t scalars[] = {0x0,    0x7F,   0x80,   0x7FF,   0x800,
                              0xD7FF, 0xE000, 0xFFFF, 0x10000, 0x10FFFF};
  for (char32_t c : scalars) {
    std::string text;
    // append_utf8 adds to what the string already holds, hence a new string for each code point.
    u::append_utf8(text, c);
    EXPECT_EQ(u::decode_utf8(text), std::u32string(1, c)) << static_cast<unsigned>(c);
  }
  // Both ends of the surrogate range, the first value past U+10FFFF and the largest 32-bit value.
  // All must come out as EF BF BD, the encoding of U+FFFD.
  for (char32_t c :
       {char32_t{0xD800}, char32_t{0xDFFF}, char32_t{0x110000}, char32_t{0xFFFFFFFF}}) {
    std::string text;
    u::append_utf8(text, c);
    EXPECT_EQ(text, "\xEF\xBF\xBD") << static_cast<unsigned>(c);
  }
}

TEST(Unicode, Properties) {
  struct Row {
    char32_t c;
    bool alphabetic, numeric, white_space;
  };
  // The three properties are independent, so a row may have two of them or none. U+180E, U+200B
  // and U+FEFF show nothing on screen, yet they are not White_Space. Values that are no code
  // points, such as 0x110000, must answer false to all three.
  const Row rows[] = {
      {U'a', true, false, false},
      {U'Z', true, false, false},
      {U'_', false, false, false},
      {U'7', false, true, false},
      {U'\u00AA', true, false, false},  // feminine ordinal, a letter from U+00AA up
      {U'\u00B2', false, true, false},  // superscript two: a number, not a digit
      {U'\u0345', true, false, false},  // combining mark with the Alphabetic property
      {U'\u0660', false, true, false},  // Arabic-Indic digit zero
      {U'\u2160', true, true, false},   // Roman numeral one: a letter number
      {U'\u00D7', false, false, false},
      {U' ', false, false, true},
      {U'\t', false, false, true},
      {U'\r', false, false, true},
      {U'\x1C', false, false, false},
      {U'\u0085', false, false, true},
      {U'\u00A0', false, false, true},
      {U'\u1680', false, false, true},
      {U'\u2028', false, false, true},
      {U'\u3000', false, false, true},
      {U'\u180E', false, false, false},
      {U'\u200B', false, false, false},
      {U'\uFEFF', false, false, false},
      {char32_t{0xD800}, false, false, false},
      {char32_t{0x110000}, false, false, false},
      {char32_t{0xFFFFFFFF}, false, false, false},
  };
  for (const Row& r : rows) {
    // Cast so that the message shows a number: C++20 deletes the output of a char32_t to a narrow
    // stream.
    const unsigned code = static_cast<unsigned>(r.c);
    EXPECT_EQ(u::is_alphabetic(r.c), r.alphabetic) << std::hex << code;
    EXPECT_EQ(u::is_numeric(r.c), r.numeric) << std::hex << code;
    EXPECT_EQ(u::is_white_space(r.c), r.white_space) << std::hex << code;
  }
}

TEST(Unicode, CollapseWhitespaceReplacesEveryRun) {
  struct Row {
    std::string_view text, replacement, expected;
  };
  // A run may mix different white space characters and gives one replacement, even when it is a
  // single space: "a  b c" with "--" becomes "a--b--c". Runs at the ends are replaced too, not
  // trimmed, so "  x  " keeps one space on each side.
  const Row rows[] = {
      {"", " ", ""},
      {"x + y", " ", "x + y"},
      {"a \t\n\r b", " ", "a b"},
      {"  x  ", " ", " x "},
      {"a\u00A0\u3000b\u0085", " ", "a b "},
      {"a\u200Bb", " ", "a\u200Bb"},
      {"a\xFF  \xC2", " ", "a\xFF \xC2"},  // ill-formed bytes stay as they are
      {"a  b c", "", "abc"},
      {"a  b c", "--", "a--b--c"},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(u::collapse_whitespace(r.text, r.replacement), r.expected)
        << testing::PrintToString(r.text);
  }
}

TEST(Unicode, TrimFromBothEndsAgreesWithAForwardScan) {
  // Pieces that meet at every kind of boundary, ill-formed ones included.
  const std::string pieces[] = {
      " ",    "\t",   "a",        "\xC2\xA0", "\xE2\x80\xA8", "\xE3\x80\x80",
      "\x80", "\xE2", "\xE2\x80", "\xF0\x9F", "\xC3\xA9",     "\xE1\x9A\x80"};
  // With a fixed seed, and the remainder taken directly from the engine, the texts are the same on
  // every run and with every standard library.
  std::mt19937 rng(5);
  for (int round = 0; round < 20000; ++round) {
    std::string text;
    // Takes 0 to 6 pieces, so empty texts occur as well.
    for (int k = static_cast<int>(rng() % 7); k > 0; --k) text += pieces[rng() % std::size(pieces)];
    // The reference: the first and the last code point that is no White_Space.
    std::size_t begin = 0, end = 0;
    bool seen = false;
    // The header has no step because next_code_point itself moves pos past what it read; start
    // keeps the place where that code point began.
    for (std::size_t pos = 0; pos < text.size();) {
      const std::size_t start = pos;
      if (!u::is_white_space(u::next_code_point(text, pos))) {
        if (!seen) begin = start;
        seen = true;
        // Overwritten at each code point that is not white space, so the last one wins. For "  a "
        // begin is 2 and end is 3. If all is white space, both stay 0 and the expected view is
        // empty.
        end = pos;
      }
    }
    EXPECT_EQ(u::trim_white_space(text), std::string_view(text).substr(begin, end - begin))
        << testing::PrintToString(text);
  }
}

TEST(Unicode, TrimAndSplitAtWhiteSpace) {
  // White space outside ASCII goes as well, here U+00A0 before the carriage return, while the next
  // line shows that inner spaces stay.
  EXPECT_EQ(u::trim_white_space(" \t ROWS\u00A0\r"), "ROWS");
  EXPECT_EQ(u::trim_white_space("a b"), "a b");
  EXPECT_EQ(u::trim_white_space(" \u3000 "), "");
  EXPECT_EQ(u::trim_white_space(""), "");

  using Pieces = std::vector<std::string_view>;
  // Leading, doubled and trailing white space makes no empty pieces, so a text of nothing else
  // gives an empty list.
  EXPECT_EQ(u::split_white_space("  x1\tc1  2.5\u2028"), (Pieces{"x1", "c1", "2.5"}));
  EXPECT_EQ(u::split_white_space("one"), (Pieces{"one"}));
  EXPECT_EQ(u::split_white_space(" \n "), Pieces{});
}

TEST(Unicode, FullCaseMapping) {
  for (const CaseMapping& c : kCaseMappings) {
    EXPECT_EQ(u::to_upper(c.text), c.upper) << c.text;
    EXPECT_EQ(u::to_lower(c.text), c.lower) << c.text;
  }
  // A long text with growing characters needs more room than the first guess.
  std::string long_text;
  // U+0390 takes two bytes and its upper case is three code points of two bytes each, so 2000
  // bytes grow to 6000 and the count is 3000.
  for (int i = 0; i < 1000; ++i) long_text += "\u0390";
  EXPECT_EQ(u::code_point_count(u::to_upper(long_text)), 3000u);
  // ASCII text maps as it does inside a text that needs the full mapping.
  std::string ascii;
  for (int c = 0; c < 128; ++c) ascii += static_cast<char>(c);
  // The é (C3 A9) on the right makes that text non-ASCII, and its own mapping to É (C3 89) is
  // added on the left, so a mismatch points to one of the 128 ASCII characters. The next line does
  // the same in the other direction.
  EXPECT_EQ(u::to_upper(ascii) + "\xC3\x89", u::to_upper(ascii + "\xC3\xA9"));
  EXPECT_EQ(u::to_lower(ascii) + "\xC3\xA9", u::to_lower(ascii + "\xC3\x89"));
  // Ill-formed bytes pass through unchanged.
  EXPECT_EQ(u::to_upper(std::string_view("a\xFFz\xE2\x82", 5)),
            std::string_view("A\xFFZ\xE2\x82", 5));
}

TEST(Unicode, CutNeverSplitsACharacter) {
  struct Row {
    std::string_view text;
    std::size_t max_bytes;
    std::string_view expected;
  };
  const Row rows[] = {
      {"objective value", 10, "objective "},
      {"abc", 5, "abc"},
      {"abc", 0, ""},
      {"a\u00E9", 2, "a"},
      {"a\u00E9", 3, "a\u00E9"},
      {"\U0001F600x", 3, ""},
      {"\U0001F600x", 4, "\U0001F600"},
      {"\xFF\xFF", 1, "\xFF"},
      {"a\xE2\x82", 2, "a"},  // an unfinished character is cut as one piece
      {"a\xE2\x82", 3, "a\xE2\x82"},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(u::cut_bytes_on_char_boundary(r.text, r.max_bytes), r.expected)
        << testing::PrintToString(r.text) << " at " << r.max_bytes;
  }
}

}  // namespace
