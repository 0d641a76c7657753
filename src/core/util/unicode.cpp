/*
 * Checks, decodes and encodes UTF-8, and builds character classes, white space handling, case
 * mapping and safe cutting on top. The scanning functions share next_code_point, which advances a
 * byte position by at least one and yields the replacement character for ill-formed input, so
 * their loops end on any bytes. ASCII takes short paths that need no ICU; other characters go to
 * ICU for properties and case. The only lasting state is the ICU case map, opened on first use.
 */
#include "util/unicode.h"

#include <unicode/ucasemap.h>
#include <unicode/uchar.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <string>

#include "error/fault.h"

namespace vk::util {

namespace {

bool in(unsigned char b, unsigned char lo, unsigned char hi) { return b >= lo && b <= hi; }

UChar32 as_icu(char32_t c) { return static_cast<UChar32>(c); }

// Only the upper bound is tested, so surrogates pass; the bound also keeps the cast to ICU's
// signed type from going negative.
bool valid_scalar(char32_t c) { return c <= 0x10FFFF; }

using CaseFn = int32_t (*)(const UCaseMap*, char*, int32_t, const char*, int32_t, UErrorCode*);

std::string map_case(std::string_view text, CaseFn fn) {
  if (text.empty()) return {};
  // The root locale: the result must not depend on the user's language settings.
  static UCaseMap* const map = [] {
    UErrorCode err = U_ZERO_ERROR;
    UCaseMap* m = ucasemap_open("", 0, &err);
    if (U_FAILURE(err)) fault(std::string("case map unavailable: ") + u_errorName(err));
    return m;
  }();
  // The buffer below is three times the text and its size is passed as an int32_t, so a third of
  // INT32_MAX is the largest length that fits.
  if (text.size() > static_cast<std::size_t>(INT32_MAX / 3))
    fault("text too long for case mapping");
  const auto size = static_cast<int32_t>(text.size());
  // Enough for nearly every text; otherwise the size the first call reports sizes a second.
  std::string out(text.size() * 3, '\0');
  UErrorCode err = U_ZERO_ERROR;
  int32_t n = fn(map, out.data(), static_cast<int32_t>(out.size()), text.data(), size, &err);
  if (err == U_BUFFER_OVERFLOW_ERROR) {
    out.assign(static_cast<std::size_t>(n), '\0');
    // ICU functions return at once when handed a failure code, so the overflow must be cleared
    // before the second call.
    err = U_ZERO_ERROR;
    n = fn(map, out.data(), n, text.data(), size, &err);
  }
  // With a buffer of exactly n bytes there is no room for a terminating zero; ICU reports that as
  // a warning, which U_FAILURE does not count.
  if (U_FAILURE(err)) fault(std::string("case mapping failed: ") + u_errorName(err));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

}  // namespace

bool valid_utf8(std::string_view text) noexcept {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  std::size_t i = 0;
  // Whole texts are checked before they are read: ASCII runs go 32 bytes at a step.
  constexpr std::uint64_t kHigh = 0x8080808080808080u;
  // memcpy reads eight bytes at any alignment. Their order in the word does not matter, since only
  // the top bit of each byte is tested.
  const auto word = [p](std::size_t at) {
    std::uint64_t w;
    std::memcpy(&w, p + at, 8);
    return w;
  };
  while (i < n) {
    while (n - i >= 32 && ((word(i) | word(i + 8) | word(i + 16) | word(i + 24)) & kHigh) == 0) {
      i += 32;
    }
    // The 32-byte loop may have used up the text, and p[i] below would then read past its end.
    if (i == n) break;
    if (n - i >= 8 && (word(i) & kHigh) == 0) {
      i += 8;
      continue;
    }
    const unsigned char c = p[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    std::size_t len;
    unsigned char lo = 0x80, hi = 0xBF;  // the allowed range of the second byte
    // The lead bytes C0 and C1 could only begin overlong forms, and those from F5 up only values
    // above U+10FFFF, so they fall through to the rejection, as does a stray continuation byte.
    // These ranges match those in next_code_point; change both together.
    if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      // The narrowed second byte rules out what the lead byte alone cannot: E0 80..9F and F0
      // 80..8F are overlong, ED A0..BF are surrogates, and F4 90..BF lie above U+10FFFF.
      if (c == 0xE0) lo = 0xA0;
      if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;
    } else {
      return false;
    }
    if (n - i < len) return false;
    if (p[i + 1] < lo || p[i + 1] > hi) return false;
    for (std::size_t k = 2; k < len; ++k) {
      if (p[i + k] < 0x80 || p[i + k] > 0xBF) return false;
    }
    i += len;
  }
  return true;
}

char32_t next_code_point(std::string_view text, std::size_t& pos) noexcept {
  const std::size_t left = text.size() - pos;
  const auto* p = reinterpret_cast<const unsigned char*>(text.data()) + pos;
  const unsigned char b0 = p[0];
  if (b0 < 0x80) {
    ++pos;
    return b0;
  }
  // Length and the allowed range of the second byte by lead byte (well-formed UTF-8 only).
  std::size_t len = 0;
  unsigned char lo = 0x80, hi = 0xBF;
  if (in(b0, 0xC2, 0xDF)) {
    len = 2;
  } else if (in(b0, 0xE0, 0xEF)) {
    len = 3;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;  // no surrogates
  } else if (in(b0, 0xF0, 0xF4)) {
    len = 4;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
  } else {
    ++pos;
    return kReplacementChar;
  }
  // The shift keeps the payload bits of the lead byte: 0x1F, 0x0F or 0x07 for lengths 2, 3 and 4.
  // E2 82 AC starts with 2, grows to 0x82 and ends as U+20AC.
  char32_t c = b0 & (0xFF >> (len + 1));
  for (std::size_t i = 1; i < len; ++i) {
    const bool ok = i < left && (i == 1 ? in(p[i], lo, hi) : in(p[i], 0x80, 0xBF));
    if (!ok) {
      // Skips only the bytes accepted so far; the failing one is decoded afresh next time. E2 82
      // 41 thus gives one replacement character and then 'A'.
      pos += i;
      return kReplacementChar;
    }
    c = (c << 6) | (p[i] & 0x3F);
  }
  pos += len;
  return c;
}

std::u32string decode_utf8(std::string_view text) {
  std::u32string out;
  // A code point takes at least one byte, so the byte count is enough room for all of them.
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) out.push_back(next_code_point(text, pos));
  return out;
}

std::size_t code_point_count(std::string_view text) noexcept {
  std::size_t n = 0;
  for (std::size_t pos = 0; pos < text.size(); ++n) next_code_point(text, pos);
  return n;
}

void append_utf8(std::string& out, char32_t c) {
  // Replaced before the length is chosen, so a bad value takes the three-byte branch and comes out
  // as EF BF BD.
  if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = kReplacementChar;
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

bool is_alphabetic(char32_t c) noexcept {
  // Setting bit 0x20 folds upper case onto lower; the neighbours '@' and '[' become 0x60 and 0x7B,
  // just outside the range.
  if (c < 0x80) return (c | 0x20) >= 'a' && (c | 0x20) <= 'z';
  return valid_scalar(c) && u_hasBinaryProperty(as_icu(c), UCHAR_ALPHABETIC);
}

bool is_numeric(char32_t c) noexcept {
  if (c < 0x80) return c >= '0' && c <= '9';
  if (!valid_scalar(c)) return false;
  const auto type = u_charType(as_icu(c));
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

bool is_white_space(char32_t c) noexcept {
  if (c < 0x80) return c == ' ' || (c >= 0x09 && c <= 0x0D);
  return valid_scalar(c) && u_hasBinaryProperty(as_icu(c), UCHAR_WHITE_SPACE);
}

std::string collapse_whitespace(std::string_view text, std::string_view replacement) {
  std::string out;
  out.reserve(text.size());
  bool in_run = false;
  for (std::size_t pos = 0; pos < text.size();) {
    const std::size_t start = pos;
    if (is_white_space(next_code_point(text, pos))) {
      // Only the first white character of a run writes the replacement, also at the ends of the
      // text: with "-", " a \t b" becomes "-a-b".
      if (!in_run) out += replacement;
      in_run = true;
    } else {
      out.append(text, start, pos - start);
      in_run = false;
    }
  }
  return out;
}

std::string_view trim_white_space(std::string_view text) noexcept {
  // Text whose ends are ASCII, as nearly every line of a text format is, is trimmed without
  // decoding: the first and last bytes that are no blank end the trimming as they do below.
  {
    const auto blank = [](unsigned char c) { return c == ' ' || (c >= 0x09 && c <= 0x0D); };
    std::size_t first = 0;
    while (first < text.size() && blank(static_cast<unsigned char>(text[first]))) ++first;
    // Text of blanks only ends here, so the backward loop below needs no bound: it stops at
    // text[first] at the latest.
    if (first == text.size()) return text.substr(0, 0);
    std::size_t last = text.size();
    while (blank(static_cast<unsigned char>(text[last - 1]))) --last;
    // A byte from 0x80 up at either end may belong to a wider space such as U+00A0, so such text
    // is left to the decoding path, which starts over.
    if (static_cast<unsigned char>(text[first]) < 0x80 &&
        static_cast<unsigned char>(text[last - 1]) < 0x80) {
      return text.substr(first, last - first);
    }
  }
  std::size_t begin = 0;
  for (std::size_t pos = 0;;) {
    if (pos == text.size()) return text.substr(0, 0);
    begin = pos;
    if (!is_white_space(next_code_point(text, pos))) break;
  }
  // From the back: a White_Space character is well formed, and forward decoding always
  // starts a code point at a byte that is no continuation byte, so a sequence found this way
  // is the one forward decoding meets.
  std::size_t end = text.size();
  while (end > begin) {
    const auto last = static_cast<unsigned char>(text[end - 1]);
    if (last < 0x80) {
      if (last != ' ' && (last < 0x09 || last > 0x0D)) break;
      --end;
      continue;
    }
    std::size_t start = end - 1;
    // Steps back over at most three continuation bytes, the most a sequence can have, and never
    // before begin.
    for (int k = 0;
         k < 3 && start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80; ++k) {
      --start;
    }
    std::size_t pos = start;
    const char32_t c = next_code_point(text.substr(0, end), pos);
    // The decoded sequence must end exactly at end; otherwise the tail holds stray bytes, which
    // count as text and stop the trimming. For a final E3 80 80 (U+3000), start lands on E3, pos
    // reaches end and all three bytes go.
    if (pos != end || !is_white_space(c)) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

std::vector<std::string_view> split_white_space(std::string_view text) {
  std::vector<std::string_view> out;
  // npos means that no piece is open, so leading and repeated white space adds no empty pieces.
  // The pieces are views into text and last only as long as its bytes do.
  std::size_t piece = std::string_view::npos;  // start of the current piece
  for (std::size_t pos = 0; pos < text.size();) {
    const std::size_t start = pos;
    const bool white = is_white_space(next_code_point(text, pos));
    if (white && piece != std::string_view::npos) {
      out.push_back(text.substr(piece, start - piece));
      piece = std::string_view::npos;
    } else if (!white && piece == std::string_view::npos) {
      piece = start;
    }
  }
  if (piece != std::string_view::npos) out.push_back(text.substr(piece));
  return out;
}

namespace {

// Full case mapping of ASCII text is the plain one, letter by letter; nothing else needs ICU.
bool map_ascii_case(std::string_view text, bool upper, std::string& out) {
  // The whole text is scanned before out is written, so on false out is untouched and the caller
  // can hand the text to map_case.
  for (char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  out.assign(text);
  const char from = upper ? 'a' : 'A';
  for (char& c : out) {
    // Upper and lower case ASCII letters differ only in bit 0x20, so one flip serves both
    // directions.
    if (c >= from && c <= from + 25) c = static_cast<char>(c ^ 0x20);
  }
  return true;
}

}  // namespace

std::string to_upper(std::string_view text) {
  std::string out;
  if (map_ascii_case(text, true, out)) return out;
  return map_case(text, ucasemap_utf8ToUpper);
}

std::string to_lower(std::string_view text) {
  std::string out;
  if (map_ascii_case(text, false, out)) return out;
  return map_case(text, ucasemap_utf8ToLower);
}

std::string_view cut_bytes_on_char_boundary(std::string_view text, std::size_t max_bytes) noexcept {
  if (text.size() <= max_bytes) return text;
  std::size_t end = 0;
  for (std::size_t pos = 0; pos < text.size();) {
    next_code_point(text, pos);
    if (pos > max_bytes) break;
    // end trails at the last boundary that still fits. For "a€b" and a limit of 3, pos goes from 1
    // to 4, which is too far, and "a" is returned; a limit of 4 gives "a€".
    end = pos;
  }
  return text.substr(0, end);
}

}  // namespace vk::util
