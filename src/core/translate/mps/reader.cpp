#include "translate/mps/reader.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <map>
#include <new>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "error/error.h"
#include "error/fault.h"
#include "error/interrupt.h"
#include "translate/lp/decimal.h"
#include "translate/text_fields.h"
#include "translate/vector_unit.h"
#include "util/name_table.h"
#include "util/name_words.h"
#include "util/number_text.h"
#include "util/shared_heap.h"
#include "util/unicode.h"

namespace vk::mps {

const MpsColumn* MpsParseResult::find_column(std::string_view column) const {
  const std::optional<std::uint32_t> id = column_names.find(column);
  return id ? &columns[*id] : nullptr;
}

namespace {

enum class Section : std::uint8_t {
  None,
  Name,
  ObjSense,
  Rows,
  Columns,
  Rhs,
  Bounds,
  QuadObj,
  QcMatrix,
  Ended,
};

constexpr std::uint32_t kNone = static_cast<std::uint32_t>(-1);
constexpr double kInf = std::numeric_limits<double>::infinity();

// The bytes of the first character of a field (an ill-formed sequence as it stands).
std::string first_character(std::string_view field) {
  std::size_t pos = 0;
  (void)util::next_code_point(field, pos);
  return std::string(field.substr(0, pos));
}

// Full upper-casing; ASCII text, the usual case, without the library round trip.
std::string upper_case(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (static_cast<unsigned char>(c) >= 0x80) return util::to_upper(text);
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

char ascii_upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool ascii_space(unsigned char c) { return c == ' ' || (c >= 0x09 && c <= 0x0D); }

#if defined(__x86_64__) && !defined(VK_PORTABLE)
constexpr bool kWideQuotient = std::numeric_limits<long double>::digits == 64;
#else
constexpr bool kWideQuotient = false;
#endif

// m / 10^k for m < 2^63 and k <= 19, rounded once to a double, or false where one rounding
// is not certain. The quotient is rounded to the 64 bits of the x87 unit first; rounding that
// to 53 bits gives the correctly rounded double unless it lands on a midpoint of two doubles
// (its low 11 bits 0x400): a midpoint between the exact quotient and its 64-bit rounding would
// be a nearer 64-bit number. Only under the unit's round-to-nearest at full precision.
inline bool wide_quotient(std::uint64_t m, std::size_t k, double& value) noexcept {
  if constexpr (kWideQuotient) {
    static constexpr long double kPowers[] = {1e0L,  1e1L,  1e2L,  1e3L,  1e4L,  1e5L,  1e6L,
                                              1e7L,  1e8L,  1e9L,  1e10L, 1e11L, 1e12L, 1e13L,
                                              1e14L, 1e15L, 1e16L, 1e17L, 1e18L, 1e19L};
    std::uint16_t control = 0;
    __asm__("fnstcw %0" : "=m"(control));
    // Precision bits 8-9 both set (64 bits), rounding bits 10-11 clear (to nearest).
    if ((control & 0xF00) != 0x300) return false;
    const long double q = static_cast<long double>(static_cast<std::int64_t>(m)) / kPowers[k];
    std::uint64_t significand = 0;
    std::memcpy(&significand, &q, sizeof significand);
    if ((significand & 0x7FF) == 0x400) return false;
    value = static_cast<double>(q);
    return true;
  } else {
    (void)m;
    (void)k;
    (void)value;
    return false;
  }
}

// A value field: translate::read_number's value. Most fields of a file are a sign and at most
// eighteen digits with a point, which read inline here: up to 2^53 as util::read_short_decimal
// reads them (an exact quotient), past it by wide_quotient; any other goes the whole way.
inline std::optional<double> read_value(std::string_view text) {
  static constexpr double kPowers[] = {1e0, 1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7, 1e8,
                                       1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15, 1e16};
  const char* p = text.data();
  const std::size_t n = text.size();
  std::size_t i = n != 0 && p[0] == '-' ? 1 : 0;
  const bool negative = i == 1;
  // Eighteen digits and a point at most: m cannot wrap, and a longer text goes the whole way
  // at once.
  if (n - i > 19) return translate::read_number(text);
  std::uint64_t m = 0;
  std::size_t point = n;
  // The digits are counted from the point's place: the loop keeps only m and the place. Those
  // after the point, most of a full-precision value's, go eight at a time where they are.
  const std::size_t first = i;
  for (; i < n; ++i) {
    const std::uint64_t d = std::uint64_t{static_cast<unsigned char>(p[i])} - '0';
    if (d < 10) {
      m = m * 10 + d;
      continue;
    }
    if (p[i] != '.') return translate::read_number(text);
    point = i++;
    if constexpr (std::endian::native == std::endian::little) {
      using lp::decimal_detail::eight_digits;
      using lp::decimal_detail::eight_digits_value;
      for (std::uint64_t w = 0; i + 8 <= n; i += 8) {
        std::memcpy(&w, p + i, 8);
        if (!eight_digits(w)) break;
        m = m * 100000000 + eight_digits_value(w);
      }
    }
    for (; i < n; ++i) {
      const std::uint64_t e = std::uint64_t{static_cast<unsigned char>(p[i])} - '0';
      if (e >= 10) return translate::read_number(text);
      m = m * 10 + e;
    }
    break;
  }
  const std::size_t digits = n - first - (point == n ? 0 : 1);
  if (digits == 0 || digits > 18) return translate::read_number(text);
  const std::size_t after_point = point == n ? 0 : n - 1 - point;
  double value = 0.0;
  if (digits <= 16 && m <= (std::uint64_t{1} << 53)) {
    // Up to 2^53 m is exact as a double, and so is the power: one rounding.
    value =
        after_point == 0 ? static_cast<double>(m) : static_cast<double>(m) / kPowers[after_point];
  } else if (!wide_quotient(m, after_point, value)) {
    return translate::read_number(text);
  }
  return negative ? -value : value;
}

// Whether two names are one: those of up to sixteen bytes by their two words, without a call.
inline bool same_name(std::string_view a, std::string_view b) noexcept {
  using namespace util::name_words;
  if (a.size() != b.size()) return false;
  if (a.size() > 16) return a == b;
  return name_prefix(a) == name_prefix(b) && second_word(a) == second_word(b);
}

// a > b in byte order, as std::string_view compares them: by the zero-padded words read
// big-endian, then by the length, which orders the shorter first where one begins the other.
inline bool after_name(std::string_view a, std::string_view b) noexcept {
  using namespace util::name_words;
  const auto big_endian = [](std::uint64_t w) {
    if constexpr (std::endian::native == std::endian::little) return __builtin_bswap64(w);
    return w;
  };
  const std::uint64_t pa = big_endian(name_prefix(a));
  const std::uint64_t pb = big_endian(name_prefix(b));
  if (pa != pb) return pa > pb;
  const std::uint64_t sa = big_endian(second_word(a));
  const std::uint64_t sb = big_endian(second_word(b));
  if (sa != sb) return sa > sb;
  if (a.size() <= 16 || b.size() <= 16) return a.size() > b.size();
  return a > b;
}

// One line cut into fields. Only the first kKept fields are kept; count counts all.
struct Line {
  static constexpr std::size_t kKept = 6;
  std::string_view fields[kKept];
  std::size_t count = 0;
  std::string_view raw;  // as it stands in the text, blanks kept
  std::string_view trimmed;
  // The upper-cased start of the trimmed line (all of it for a line with non-ASCII bytes),
  // enough for every header word (its first byte alone where no word begins so), and the
  // length of the whole upper-cased line.
  std::string_view head;
  std::size_t upper_size = 0;
  char head_buffer[9];

  void add(std::string_view field) {
    if (count < kKept) fields[count] = field;
    ++count;
  }
  bool starts_with(std::string_view word) const {
    return upper_size >= word.size() && head.substr(0, word.size()) == word;
  }
  bool is(std::string_view word) const { return upper_size == word.size() && head == word; }
};

#if VK_SSE2
// The blanks (white space), bytes past ASCII or NUL and line feeds of the sixteen bytes at p.
inline void byte_masks(const char* p, std::uint32_t& space, std::uint32_t& high,
                       std::uint32_t& feeds) {
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  // Tab to carriage return: 0x09 to 0x0D, 0 to 4 once 9 is taken off, as unsigned bytes.
  const __m128i shifted = _mm_sub_epi8(v, _mm_set1_epi8(0x09));
  const __m128i control = _mm_cmpeq_epi8(_mm_min_epu8(shifted, _mm_set1_epi8(0x04)), shifted);
  space = static_cast<std::uint32_t>(
      _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(' ')), control)));
  high = static_cast<std::uint32_t>(
      _mm_movemask_epi8(_mm_or_si128(v, _mm_cmpeq_epi8(v, _mm_setzero_si128()))));
  feeds = static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8('\n'))));
}

// The fields of the line at p of a text that ends at limit into line, with the start of the
// first and the end of the last (null without fields), and the line's end: its line feed, or
// limit. False, with the line's end unknown, at a byte past ASCII or NUL. Sixty-four bytes at a
// time, which hold most lines whole, in one step: the masks of their blanks and line feeds give
// every field's ends and the line's, where a byte at a time would branch on each.
bool cut_fields(const char* p, const char* limit, Line& line, const char*& first, const char*& last,
                const char*& line_end) {
  constexpr unsigned kBlock = 64;
  const char* start = nullptr;  // of the field that goes on
  const auto close = [&](const char* at) {
    if (first == nullptr) first = start;
    last = at;
    line.add(std::string_view(start, static_cast<std::size_t>(at - start)));
    start = nullptr;
  };
  for (const char* base = p;; base += kBlock) {
    std::uint64_t space = 0;
    std::uint64_t high = 0;
    std::uint64_t feeds = 0;
    unsigned n = kBlock;  // the bytes of the line in this block
    if (limit - base > kBlock) {
      // The second thirty-two bytes only where the line goes on past the first: a short line
      // needs no more.
      std::uint32_t s[4] = {}, h[4] = {}, f[4] = {};
      byte_masks(base, s[0], h[0], f[0]);
      byte_masks(base + 16, s[1], h[1], f[1]);
      // Out of the straight path, which lines of up to 31 bytes take without a jump.
      if ((f[0] | f[1]) == 0) [[unlikely]] {
        byte_masks(base + 32, s[2], h[2], f[2]);
        byte_masks(base + 48, s[3], h[3], f[3]);
      }
      const auto word = [](const std::uint32_t(&m)[4]) {
        return (m[0] | m[1] << 16) | std::uint64_t{m[2] | m[3] << 16} << 32;
      };
      space = word(s);
      high = word(h);
      feeds = word(f);
    } else {
      // The text's last bytes, which no block's loads may pass.
      n = static_cast<unsigned>(limit - base);
      for (unsigned k = 0; k < n; ++k) {
        const auto c = static_cast<unsigned char>(base[k]);
        if (c >= 0x80 || c == 0) high |= std::uint64_t{1} << k;
        if (ascii_space(c)) space |= std::uint64_t{1} << k;
        if (c == '\n') feeds |= std::uint64_t{1} << k;
      }
    }
    const bool last_block = feeds != 0 || base + n == limit;
    if (feeds != 0) n = static_cast<unsigned>(std::countr_zero(feeds));
    const std::uint64_t valid = n == kBlock ? ~std::uint64_t{0} : (std::uint64_t{1} << n) - 1;
    if ((high & valid) != 0) return false;
    // The bytes of fields, none past the line's end; a field starts at a field byte after a
    // blank and ends at a blank after a field byte, the byte before the first being the last
    // of the block before. A field that reaches the line's end is closed after the masks.
    const std::uint64_t in = ~space & valid;
    const std::uint64_t before = (in << 1) | (start != nullptr ? 1u : 0u);
    std::uint64_t starts = in & ~before;
    std::uint64_t ends = ~in & before & valid;
    // A field that goes on has no start before its end, and none at all in a block it fills.
    if (start != nullptr && ends != 0) {
      close(base + std::countr_zero(ends));
      ends &= ends - 1;
    }
    while (starts != 0) {
      start = base + std::countr_zero(starts);
      starts &= starts - 1;
      if (ends == 0) break;
      close(base + std::countr_zero(ends));
      ends &= ends - 1;
    }
    if (last_block) {
      if (start != nullptr) close(base + n);
      line_end = base + n;
      return true;
    }
  }
}
#else
// Eight bytes at a time: the first byte of a word is its lowest.
constexpr bool kWords = std::endian::native == std::endian::little;
constexpr std::uint64_t kOnes = 0x0101010101010101ull;
constexpr std::uint64_t kHighs = kOnes * 0x80;

// The first byte at or after p that is no white space, or end. Words may be read up to limit.
const char* skip_space(const char* p, const char* end, const char* limit) {
  while (p < end) {
    if (kWords && limit - p >= 8) {
      // The bytes that are not blanks; only a tab or another control space needs a look.
      const std::uint64_t y = util::name_words::load<std::uint64_t>(p) ^ (kOnes * ' ');
      const std::uint64_t other = (((y & ~kHighs) + ~kHighs) | y) & kHighs;
      if (other == 0) {
        p += 8;
        continue;
      }
      p += std::countr_zero(other) / 8;
      if (p >= end) return end;
    }
    if (!ascii_space(static_cast<unsigned char>(*p))) return p;
    ++p;
  }
  return end;
}

// The end of the field that goes on at p: the first white space, or end; null at a byte past
// ASCII or NUL. Words may be read up to limit.
const char* field_end(const char* p, const char* end, const char* limit) {
  while (p < end) {
    if (kWords && limit - p >= 8) {
      // The bytes up to blank, and those past ASCII; a borrow only marks bytes after the first.
      const std::uint64_t w = util::name_words::load<std::uint64_t>(p);
      const std::uint64_t stops = ((w - kOnes * 0x21) & ~w & kHighs) | (w & kHighs);
      if (stops == 0) {
        p += 8;
        continue;
      }
      p += std::countr_zero(stops) / 8;
      if (p >= end) return end;
    }
    const auto c = static_cast<unsigned char>(*p);
    if (c >= 0x80 || c == 0) return nullptr;
    if (ascii_space(c)) return p;
    ++p;
  }
  return end;
}

// The fields of the line at p of a text that ends at limit into line, with the start of the
// first and the end of the last (null without fields), and the line's end: its line feed, or
// limit. False at a byte past ASCII or NUL.
bool cut_fields(const char* p, const char* limit, Line& line, const char*& first, const char*& last,
                const char*& line_end) {
  const auto* feed =
      static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(limit - p)));
  line_end = feed == nullptr ? limit : feed;
  const char* const end = line_end;
  for (;;) {
    p = skip_space(p, end, limit);
    if (p == end) break;
    const char* start = p;
    if (static_cast<unsigned char>(*p) >= 0x80 || *p == '\0') return false;
    p = field_end(p + 1, end, limit);
    if (p == nullptr) return false;
    if (first == nullptr) first = start;
    last = p;
    line.add(std::string_view(start, static_cast<std::size_t>(p - start)));
  }
  return true;
}
#endif

// The line's view without the carriage return before its line feed.
std::string_view raw_line(const char* p, const char* line_end) {
  if (line_end != p && line_end[-1] == '\r') --line_end;
  return std::string_view(p, static_cast<std::size_t>(line_end - p));
}

// Splits the ASCII line at p of a text that ends at limit, and finds its end (its line feed, or
// limit); false, with nothing decided, at the first byte past ASCII or NUL.
bool split_ascii(const char* p, const char* limit, Line& line, const char*& line_end) {
  line.count = 0;
  line.trimmed = {};
  const char* first = nullptr;
  const char* last = nullptr;
  if (!cut_fields(p, limit, line, first, last, line_end)) return false;
  line.raw = raw_line(p, line_end);
  if (first == nullptr) return true;
  line.trimmed = std::string_view(first, static_cast<std::size_t>(last - first));
  // Every word a line is compared with begins with one of these letters: a line led by another
  // needs only its first.
  line.head_buffer[0] = ascii_upper(*first);
  std::size_t n = 1;
  switch (line.head_buffer[0]) {
    case 'N':
    case 'O':
    case 'R':
    case 'C':
    case 'B':
    case 'Q':
    case 'E':
    case 'M':
      n = std::min(line.trimmed.size(), sizeof line.head_buffer);
      for (std::size_t k = 1; k < n; ++k) line.head_buffer[k] = ascii_upper(line.trimmed[k]);
      break;
    default:
      break;
  }
  line.head = std::string_view(line.head_buffer, n);
  line.upper_size = line.trimmed.size();
  return true;
}

// Any line: Unicode white space and Unicode upper-casing, into upper.
void split_unicode(std::string_view raw, Line& line, std::string& upper) {
  line.count = 0;
  line.raw = raw;
  line.trimmed = util::trim_white_space(raw);
  if (line.trimmed.empty()) return;
  for (std::string_view field : util::split_white_space(line.trimmed)) line.add(field);
  upper = util::to_upper(line.trimmed);
  line.head = upper;
  line.upper_size = upper.size();
}

// Why a line that is refused may be fixed-column MPS: it holds a number where that form puts
// the first value (columns 25 to 36), so names with blanks, or fields left empty, have shifted
// the free fields. Empty for any other line.
std::string fixed_column_text() {
  return " (the line reads as fixed-column MPS, which is not read: in free MPS, fields are"
         " separated by blanks, names hold none and no field is left empty)";
}

std::string fixed_column_note(const Line& l) {
  if (l.raw.size() > 24 &&
      translate::read_number(util::trim_white_space(l.raw.substr(24, 12))).has_value()) {
    return fixed_column_text();
  }
  return {};
}

// A value field that is no number.
Error invalid_value(std::string_view what, std::string_view field, const Line& l) {
  return err::translation(std::string(what) + std::string(field) + fixed_column_note(l));
}

// A line with too few fields, or of the wrong shape: "{what}: {line}", and why.
Error invalid_line(std::string_view what, const Line& l) {
  return err::translation(std::string(what) + ": " + std::string(l.trimmed) + fixed_column_note(l));
}

// A line without its set name, which belongs before field set_at: the message shows the line
// with one, unless the line reads as fixed-column MPS, where an empty set name is the likelier
// reason.
Error without_set_name(std::string_view what, const Line& l, std::size_t set_at,
                       std::string_view set) {
  std::string note = fixed_column_note(l);
  if (note.empty()) {
    note = " (the line lacks its set name; expected, say:";
    for (std::size_t k = 0; k < std::min(l.count, Line::kKept); ++k) {
      if (k == set_at) (note += ' ') += set;
      (note += ' ') += l.fields[k];
    }
    note += ')';
  }
  return err::translation(std::string(what) + ": " + std::string(l.trimmed) + note);
}

// A side of a bound from its value: an infinity toward its own side is no bound.
Bound lower_side(double v) { return v == -kInf ? Bound::unbounded() : Bound::of(v); }
Bound upper_side(double v) { return v == kInf ? Bound::unbounded() : Bound::of(v); }

// The right-hand side of a G row of +infinity, or of an L row of -infinity, leaves no point in
// the model.
template <class Where>
void check_rhs_side(MpsRowType type, double rhs, Where&& where) {
  if (type != MpsRowType::G && type != MpsRowType::L) return;
  const bool g = type == MpsRowType::G;
  translate::check_reachable(translate::bound_value(rhs),
                             g ? translate::BoundSide::Lower : translate::BoundSide::Upper,
                             g ? "G row's right-hand side" : "L row's right-hand side", where);
}

// The checks of a whole text before it is read: UTF-8 (where asked for) and no NUL byte. The
// reader makes them line by line as it splits the lines, and this once it has met a fault, or
// another error, which must not come before theirs.
void check_whole(std::string_view whole, bool utf8) {
  if (utf8 && !util::valid_utf8(whole))
    throw err::translation("stream did not contain valid UTF-8");
  translate::check_no_nul(whole, "MPS");
}

// Whether bytes of the text hold a fault that check_whole finds.
bool faulty(std::string_view bytes, bool utf8) {
  return std::memchr(bytes.data(), '\0', bytes.size()) != nullptr ||
         (utf8 && !util::valid_utf8(bytes));
}

// Cuts lines into fields: ASCII lines on the fast path, any other through Unicode white space
// and upper-casing.
class LineSplitter {
 public:
  /// For the lines of the whole text, which is checked as check_whole does as its lines are
  /// split.
  LineSplitter(std::string_view text, bool utf8) : text_(text), utf8_(utf8) {}
  /// The line at p of a text that ends at limit; next is put where the line after begins (past
  /// the line feed), or at limit. Valid until the second call after. A line with a fault throws
  /// check_whole's error of the whole text.
  const Line& split(const char* p, const char* limit, const char*& next) {
    slot_ ^= 1;
    Line& line = lines_[slot_];
    const char* line_end = nullptr;
    if (!split_ascii(p, limit, line, line_end)) {
      const auto* feed =
          static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(limit - p)));
      line_end = feed == nullptr ? limit : feed;
      if (faulty(std::string_view(p, static_cast<std::size_t>(line_end - p)), utf8_)) {
        check_whole(text_, utf8_);
      }
      split_unicode(raw_line(p, line_end), line, upper_[slot_]);
    }
    next = line_end == limit ? limit : line_end + 1;
    return line;
  }

 private:
  std::string_view text_;
  bool utf8_;
  Line lines_[2];
  std::string upper_[2];  // of a line with bytes past ASCII
  unsigned slot_ = 0;
};

struct ColumnState {
  Bounds bounds;
  bool has_bounds = false;
  bool has_coefficients = false;
  bool integer = false;
  bool marker = false;
  bool binary = false;
};

// Sixteen bytes: a row's QCMATRIX entries, which few rows have, are kept apart.
struct RowState {
  double rhs = 0.0;
  bool has_rhs = false;
  bool declared = false;
  MpsRowType type = MpsRowType::E;
};

// A list of n items of the shared heap left unwritten, for the sorts that write every item:
// a vector would write zeros to them first, a pass over that memory for nothing.
template <class T>
class Unwritten {
  static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>);

 public:
  Unwritten() noexcept = default;
  explicit Unwritten(std::size_t n)
      : data_(n == 0 ? nullptr : static_cast<T*>(util::shared_allocate(bytes(n)))), size_(n) {}
  Unwritten(Unwritten&& other) noexcept
      : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}
  Unwritten& operator=(Unwritten&& other) noexcept {
    Unwritten old(std::move(*this));
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    return *this;
  }
  ~Unwritten() { util::shared_free(data_, size_ * sizeof(T)); }

  T* data() noexcept { return data_; }
  T& operator[](std::size_t i) noexcept { return data_[i]; }

 private:
  static std::size_t bytes(std::size_t n) {
    if (n > std::numeric_limits<std::size_t>::max() / sizeof(T)) throw std::bad_alloc();
    return n * sizeof(T);
  }
  T* data_ = nullptr;
  std::size_t size_ = 0;
};

// The parse record as it is built, with the state of every column and row the sections name
// and the COLUMNS coefficients, which go to their rows at the end.
class Tables {
 public:
  MpsParseResult& record() { return out_; }
  // The bytes of the ROWS or COLUMNS section about to be read, from its header's end to where
  // the section after it seems to begin: the lists of its names are sized from them.
  void expect_rows(const char* from, const char* to) { row_hint_ = SizeHint{from, to}; }
  void expect_columns(const char* from, const char* to) { column_hint_ = SizeHint{from, to}; }
  ColumnState& column_state(std::uint32_t id) { return columns_[id]; }
  RowState& row_state(std::uint32_t id) { return rows_[id]; }
  // The QCMATRIX entries of a row, in file order; the list stays where it is.
  std::vector<MpsQuadEntry>& row_quadratic(std::uint32_t id) { return row_quadratic_[id]; }

  // Column lines of one column follow each other: the last column is looked up once.
  std::uint32_t column(std::string_view name) {
    if (last_column_id_ != kNone && last_column_.is(name)) return last_column_id_;
    return other_column(name);
  }
  std::uint32_t row(std::string_view name) { return row_of_id(out_.row_names.insert(name)); }
  // row() for an RHS line: the rows come in the order they were named, as writers list them,
  // each one or those whose side is not 0, and the few rows after the last one are read from
  // their texts rather than from the table.
  std::uint32_t rhs_row(std::string_view name) {
    // From 0 before the first line (kNone + 1).
    const std::uint32_t ahead = step_ahead(out_.row_names, rows_.size(), last_rhs_row_ + 1, name);
    return last_rhs_row_ = ahead != kNone ? ahead : row(name);
  }
  // Asks for the table slots of a name that a line to come looks up.
  // Names that the look-ups above read from their texts are not asked for.
  void prefetch_column(std::string_view name) const {
    if (last_column_.is(name) || follows(out_.column_names, last_column_id_, name)) return;
    (void)out_.column_names.key(name);
  }
  void prefetch_row(std::string_view name) const { (void)out_.row_names.key(name); }
  void prefetch_rhs_row(std::string_view name) const {
    if (!follows(out_.row_names, last_rhs_row_, name)) prefetch_row(name);
  }
  // A row line: the row declared with its type; false, with nothing changed, when it was
  // declared before.
  bool declare_row(std::uint32_t id, MpsRowType type) {
    RowState& r = rows_[id];
    if (r.declared) return false;
    declared_.push_back(id);
    r.declared = true;
    r.type = type;
    return true;
  }
  // A ROWS line's row (name and line are views of the text), declared with its type some
  // lines later; the error of a second declaration comes then.
  void add_declaration(std::string_view name, std::string_view line, MpsRowType type);
  // A COLUMNS coefficient; its row name is looked up some lines later.
  void add_coefficient(std::string_view row, std::uint32_t column, double value);
  // add_coefficient() in the row of the run; out of line, so that the queue's inserts stay
  // inline in the usual path.
  [[gnu::noinline]] void add_to_run(std::uint32_t column, double value);
  // The rows and coefficients waiting for their rows' ids, declared and put in coefficients_:
  // before any other row look-up, and before the error of a later line, which must not come
  // before one of theirs.
  void resolve_pending();
  MpsParseResult finish();

 private:
  // The id of `name` among the kSteps ids from `first` (below `size`) of names, read from
  // their texts, which lie next to each other, rather than from a slot of the table at random;
  // kNone where none is.
  static std::uint32_t step_ahead(const util::NameTable& names, std::size_t size,
                                  std::uint32_t first, std::string_view name) {
    constexpr std::size_t kSteps = 8;
    const std::size_t end = std::min(size, std::size_t{first} + kSteps);
    for (std::size_t next = first; next < end; ++next) {
      const auto id = static_cast<std::uint32_t>(next);
      if (same_name(names.name(id), name)) return id;
    }
    return kNone;
  }
  // Whether the name is one of the two after the name last (kNone: before the first), as the
  // line after the next one names them.
  static bool follows(const util::NameTable& names, std::uint32_t last, std::string_view name) {
    for (std::uint32_t id = last + 1; id <= last + 2 && id < names.size(); ++id) {
      if (same_name(names.name(id), name)) return true;
    }
    return false;
  }
  // The id of a name just put in row_names, with its row state.
  std::uint32_t row_of_id(std::uint32_t id) {
    if (id == rows_.size()) rows_.emplace_back();
    return id;
  }
  // The coefficients of each row that has a list, in file order, put in its list.
  void distribute(const util::SharedVector<std::vector<OneVarTerm>*>& list);
  // Keeps the first-set order of the columns and the last value of each.
  void deduplicate(std::vector<OneVarTerm>& entries);

  MpsParseResult out_;
  // The big lists of a read are in the shared heap, where the next read finds them.
  util::SharedVector<ColumnState> columns_;
  util::SharedVector<RowState> rows_;
  std::map<std::uint32_t, std::vector<MpsQuadEntry>> row_quadratic_;
  // Every COLUMNS coefficient in file order; sorted out to the rows at the end, so that a
  // line writes to no row's own list.
  struct Coefficient {
    std::uint32_t row;
    std::uint32_t column;
    double value;
  };
  util::SharedVector<Coefficient> coefficients_;
  // COLUMNS coefficients whose row names go into the table some lines after they are read,
  // in file order, so that the wait for each row's slot overlaps the reading of those lines.
  struct Pending {
    std::uint32_t column;
    double value;
  };
  util::DeferredInserts<Pending, 16> pending_{out_.row_names};
  // The row of the last coefficient in coefficients_ and how many before it had the same; the
  // row of the run that two repeats start, with its text in the table.
  std::uint32_t last_id_ = kNone;
  std::uint32_t repeats_ = 0;
  std::string_view run_row_;
  std::uint32_t run_row_id_ = kNone;
  // The done call of pending_: the coefficient into coefficients_.
  auto to_coefficients() {
    return [this](std::uint32_t id, const Pending& p) {
      if (id != last_id_) {
        last_id_ = id;
        repeats_ = 0;
      } else if (++repeats_ == 2) {
        run_row_ = out_.row_names.name(id);
        run_row_id_ = id;
      }
      coefficients_.push_back(Coefficient{row_of_id(id), p.column, p.value});
    };
  }
  // ROWS lines whose names go into the table some lines after they are read, as pending_'s.
  struct Declaration {
    std::string_view name;
    std::string_view line;
    MpsRowType type = MpsRowType::N;
  };
  util::DeferredInserts<Declaration, 16> declarations_{out_.row_names};
  auto to_declared() {
    return [this](std::uint32_t id, const Declaration& d) {
      // A second line for a row would change its sense without a word.
      if (!declare_row(row_of_id(id), d.type)) {
        throw err::translation("ROWS declares the row '" + std::string(d.name) +
                               "' twice, the second time in line: " + std::string(d.line));
      }
    };
  }
  util::SharedVector<std::uint32_t> declared_;
  // New column names in rising byte order, each with the id it took, that go into the table
  // some names after they are met.
  util::DeferredInserts<std::uint32_t, 16> new_columns_{out_.column_names};
  static auto check_new() {
    return [](std::uint32_t id, std::uint32_t taken) {
      if (id != taken) fault("a column name past the greatest was in the table");
    };
  }
  std::string_view greatest_;  // of the names met so far, in byte order
  // A name with its words, worked out once for the many lines that compare with it.
  struct KnownName {
    std::string_view text;
    std::uint64_t prefix = 0;
    std::uint64_t second = 0;
    void set(std::string_view name) noexcept {
      text = name;
      prefix = util::name_words::name_prefix(name);
      second = util::name_words::second_word(name);
    }
    // same_name(text, name).
    bool is(std::string_view name) const noexcept {
      using namespace util::name_words;
      if (name.size() != text.size()) return false;
      if (name.size() > 16) return name == text;
      return name_prefix(name) == prefix && second_word(name) == second;
    }
  };
  // Column lines of one column follow each other: the last column is looked up once. The
  // ids a few past it are compared before the table is asked.
  // column() for a name other than the last one's.
  std::uint32_t other_column(std::string_view name);
  KnownName last_column_;
  std::uint32_t last_column_id_ = kNone;
  util::SharedVector<std::uint32_t> column_mark_;
  util::SharedVector<std::uint32_t> column_slot_;
  std::uint32_t stamp_ = 0;
  std::uint32_t last_rhs_row_ = kNone;
  // Once a section's first kHintAfter names are in, the bytes they took foretell how many the
  // whole section holds; the lists are made that big at once rather than grown by doubling.
  struct SizeHint {
    const char* from = nullptr;
    const char* to = nullptr;
    // The count foreseen for the section from the count met by at, or 0 when none is.
    std::size_t foresee(std::size_t count, const char* at) const {
      if (from == nullptr || at <= from || at >= to) return 0;
      const auto done = static_cast<std::size_t>(at - from);
      const auto all = static_cast<std::size_t>(to - from);
      // A line that brings a name holds eight bytes or more: a guess past that is no guess.
      const std::size_t n = std::min(count * (all / done) + count * (all % done) / done, all / 8);
      return n + n / 64;
    }
  };
  static constexpr std::size_t kHintAfter = 4096;
  SizeHint row_hint_;
  SizeHint column_hint_;
  std::size_t declarations_met_ = 0;
};

void Tables::add_coefficient(std::string_view row, std::uint32_t column, double value) {
  columns_[column].has_coefficients = true;
  // Lines in a run of one row (a model of one dense row) take its id without a look-up, once
  // the queue has found three in a row; other files pay a test of the count.
  if (repeats_ >= 2 && same_name(row, run_row_)) return add_to_run(column, value);
  pending_.add(row, Pending{column, value}, to_coefficients());
}

void Tables::add_to_run(std::uint32_t column, double value) {
  // The queue's coefficients come first, in file order; they may start a run of their own,
  // which this one ends.
  const std::string_view row = run_row_;
  const std::uint32_t id = run_row_id_;
  pending_.flush(to_coefficients());
  coefficients_.push_back(Coefficient{id, column, value});
  last_id_ = id;
  repeats_ = 2;
  run_row_ = row;
  run_row_id_ = id;
}

void Tables::add_declaration(std::string_view name, std::string_view line, MpsRowType type) {
  if (++declarations_met_ == kHintAfter) {
    if (const std::size_t n = row_hint_.foresee(kHintAfter, name.data()); n != 0) {
      out_.row_names.reserve(n);
      rows_.reserve(n);
      declared_.reserve(n);
    }
  }
  declarations_.add(name, Declaration{name, line, type}, to_declared());
}

void Tables::resolve_pending() {
  new_columns_.flush(check_new());
  declarations_.flush(to_declared());
  pending_.flush(to_coefficients());
}

std::uint32_t Tables::other_column(std::string_view name) {
  if (last_column_id_ != kNone) {
    // BOUNDS lines, as writers make them, name the columns in the order COLUMNS first named
    // them, each one or every few (those with bounds).
    const std::uint32_t ahead =
        step_ahead(out_.column_names, out_.column_names.size(), last_column_id_ + 1, name);
    if (ahead != kNone) {
      last_column_.set(name);
      return last_column_id_ = ahead;
    }
  }
  // A name past the greatest so far is new, as every name is where they come in rising byte
  // order (from writers that sort them): it takes the next id, and goes into the table some
  // names later, so that the wait for its slot overlaps the lines between.
  auto id = static_cast<std::uint32_t>(columns_.size());
  if (after_name(name, greatest_)) {
    new_columns_.add(name, id, check_new());
    greatest_ = name;
  } else {
    new_columns_.flush(check_new());
    id = out_.column_names.insert(name);
  }
  if (id == columns_.size()) {
    if (id == kHintAfter) {
      if (const std::size_t n = column_hint_.foresee(kHintAfter, name.data()); n != 0) {
        out_.column_names.reserve(n);
        columns_.reserve(n);
        // As many coefficients to each column as so far.
        coefficients_.reserve(coefficients_.size() * n / kHintAfter + n / 64);
      }
    }
    columns_.emplace_back();
  }
  last_column_.set(name);
  last_column_id_ = id;
  return id;
}

void Tables::deduplicate(std::vector<OneVarTerm>& entries) {
  // Columns come in first-appearance order: a row whose columns rise has no repeats.
  bool rising = true;
  for (std::size_t k = 1; k < entries.size() && rising; ++k) {
    rising = entries[k - 1].idx < entries[k].idx;
  }
  if (rising) return;
  if (column_mark_.empty()) {
    column_mark_.assign(columns_.size(), 0);
    column_slot_.assign(columns_.size(), 0);
  }
  const std::uint32_t stamp = ++stamp_;
  std::size_t kept = 0;
  for (const auto& [col, value] : entries) {
    if (column_mark_[col] == stamp) {
      entries[column_slot_[col]].bias = value;
      continue;
    }
    column_mark_[col] = stamp;
    column_slot_[col] = static_cast<std::uint32_t>(kept);
    entries[kept++] = {col, value};
  }
  entries.resize(kept);
}

void Tables::distribute(const util::SharedVector<std::vector<OneVarTerm>*>& list) {
  // In a file's column order the rows come at random, so the coefficients go to their rows in
  // two stable passes that each write to few places at a time: to blocks of rows, then to the
  // lists of the rows of each block.
  constexpr unsigned kShift = 12;
  constexpr std::size_t kBlockRows = std::size_t{1} << kShift;
  const std::size_t n_rows = rows_.size();
  const std::size_t n_blocks = (n_rows >> kShift) + 1;
  util::SharedVector<std::uint32_t> block_start(n_blocks + 1, 0);
  const std::size_t n_coefficients = coefficients_.size();
  const Coefficient* source = coefficients_.data();
  Unwritten<Coefficient> by_block;
  if (n_blocks > 1) {
    for (const Coefficient& c : coefficients_) ++block_start[(c.row >> kShift) + 1];
    for (std::size_t b = 0; b < n_blocks; ++b) block_start[b + 1] += block_start[b];
    by_block = Unwritten<Coefficient>(n_coefficients);
    util::SharedVector<std::uint32_t> at(block_start.begin(), block_start.end() - 1);
    for (const Coefficient& c : coefficients_) by_block[at[c.row >> kShift]++] = c;
    source = by_block.data();
    coefficients_ = {};
  } else {
    block_start[1] = static_cast<std::uint32_t>(n_coefficients);
  }
  // Each row's list is made with its room and filled in place: no sorted copy of them all.
  std::vector<std::uint32_t> count(kBlockRows);
  std::vector<OneVarTerm*> at(kBlockRows);
  for (std::size_t b = 0; b < n_blocks; ++b) {
    const std::size_t first_row = b << kShift;
    const std::size_t rows_here = std::min(n_rows - first_row, kBlockRows);
    const Coefficient* const from = source + block_start[b];
    const Coefficient* const to = source + block_start[b + 1];
    std::fill_n(count.begin(), rows_here, 0);
    for (const Coefficient* c = from; c != to; ++c) ++count[c->row - first_row];
    for (std::size_t r = 0; r < rows_here; ++r) {
      std::vector<OneVarTerm>* row = list[first_row + r];
      if (row == nullptr) {
        at[r] = nullptr;
        continue;
      }
      row->clear();
      row->resize(count[r]);
      at[r] = row->data();
    }
    for (const Coefficient* c = from; c != to; ++c) {
      if (OneVarTerm*& into = at[c->row - first_row]; into != nullptr) {
        *into++ = {c->column, c->value};
      }
    }
    for (std::size_t r = 0; r < rows_here; ++r) {
      if (list[first_row + r] != nullptr) deduplicate(*list[first_row + r]);
    }
  }
  by_block = {};
  coefficients_ = {};
}

MpsParseResult Tables::finish() {
  resolve_pending();
  const Bounds unit{Bound::of(0.0), Bound::of(1.0)};
  for (ColumnState& c : columns_) {
    if ((c.marker || c.integer) && !c.has_bounds) {
      c.bounds = unit;
      c.has_bounds = true;
    }
  }
  std::uint32_t objective_row = kNone;
  for (std::uint32_t id : declared_) {
    if (rows_[id].type == MpsRowType::N) {
      objective_row = id;
      break;
    }
  }
  if (objective_row == kNone) throw err::translation("No objective row found in MPS file");
  out_.objective_row = std::string(out_.row_names.name(objective_row));

  out_.columns.reserve(columns_.size());
  for (const ColumnState& c : columns_) {
    MpsColumn& column = out_.columns.emplace_back();
    if (c.has_bounds) column.bounds = c.bounds;
    column.has_coefficients = c.has_coefficients;
    column.integer = c.integer;
    column.binary = c.binary;
  }
  // The list of each kept row: the objective's, or its constraint's.
  util::SharedVector<std::vector<OneVarTerm>*> list(rows_.size(), nullptr);
  list[objective_row] = &out_.objective;
  out_.rows.reserve(declared_.size());
  out_.constraints.reserve(declared_.size());
  for (std::uint32_t id : declared_) {
    RowState& r = rows_[id];
    out_.rows.emplace_back(id, r.type);
    const double rhs = r.has_rhs ? r.rhs : 0.0;
    // The RHS lines checked their rows declared before them; a row declared after is checked
    // here.
    check_rhs_side(r.type, rhs,
                   [&] { return "the RHS of row " + std::string(out_.row_names.name(id)); });
    if (r.type == MpsRowType::N) {
      // Only the objective row's own right-hand side is its constant; other N rows are
      // dropped whole.
      if (id == objective_row) out_.objective_constant = rhs;
      continue;
    }
    const auto quadratic = row_quadratic_.find(id);
    out_.constraints.push_back(MpsRow{std::string(out_.row_names.name(id)),
                                      {},
                                      quadratic == row_quadratic_.end()
                                          ? std::vector<MpsQuadEntry>()
                                          : std::move(quadratic->second),
                                      translate::bound_value(rhs),
                                      r.type});
    list[id] = &out_.constraints.back().coefficients;
  }
  distribute(list);
  return std::move(out_);
}

// ---- one handler per section

// OBJSENSE: the sense on the header line, or on the data lines after it.
class SenseSection {
 public:
  void header(const Line& l, MpsParseResult& out) {
    if (l.count < 2) return;
    const std::string_view word = l.fields[1];
    if (word == "MAX" || word == "MAXIMIZE") {
      out.sense = Sense::Max;
      header_sense_ = true;
    } else if (word == "MIN" || word == "MINIMIZE") {
      out.sense = Sense::Min;
      header_sense_ = true;
    }
  }
  void line(const Line& l, MpsParseResult& out) const {
    if (header_sense_) return;
    if (l.is("MAX") || l.is("MAXIMIZE")) {
      out.sense = Sense::Max;
    } else if (l.is("MIN") || l.is("MINIMIZE")) {
      out.sense = Sense::Min;
    } else {
      throw err::translation("Unexpected sense: " + std::string(l.trimmed));
    }
  }

 private:
  bool header_sense_ = false;
};

void rows_line(const Line& l, Tables& t) {
  if (l.count < 2) throw invalid_line("Invalid ROWS line", l);
  // A name with blanks would be cut to its first word.
  if (l.count > 2) {
    // An objective with its priority, weight and tolerances: one of several.
    const bool n_row = l.fields[0] == "N" || l.fields[0] == "n";
    if (n_row &&
        (translate::read_number(l.fields[2]) || l.fields[2].find('=') != std::string_view::npos)) {
      throw err::translation(
          "multiple objectives (N rows with a priority, weight or tolerance) are not supported: " +
          std::string(l.trimmed));
    }
    // Fixed-column MPS puts the type in columns 2 and 3 and the name in columns 5 to 12, and
    // ignores what follows from column 15 on (glpsol's comments).
    const auto column = [&](std::string_view field) {
      return static_cast<std::size_t>(field.data() - l.raw.data());
    };
    const bool fixed = column(l.fields[0]) >= 1 && column(l.fields[0]) <= 2 &&
                       column(l.fields[1]) == 4 && column(l.fields[2]) >= 14;
    throw err::translation("Invalid ROWS line: " + std::string(l.trimmed) +
                           (fixed ? fixed_column_text() : " (free MPS names hold no blanks)"));
  }
  MpsRowType type;
  switch (l.fields[0].front()) {
    case 'N':
    case 'n':
      type = MpsRowType::N;
      break;
    case 'L':
    case 'l':
      type = MpsRowType::L;
      break;
    case 'G':
    case 'g':
      type = MpsRowType::G;
      break;
    case 'E':
    case 'e':
      type = MpsRowType::E;
      break;
    default:
      throw err::translation("Invalid row type '" + first_character(l.fields[0]) + "'");
  }
  t.add_declaration(l.fields[1], l.trimmed, type);
}

// Whether a row field holds MARKER. A field of up to sixteen bytes without an M, as row names
// mostly are, is told by its two words, without the search.
inline bool holds_marker(std::string_view field) noexcept {
  if (field.size() < 6) return false;
  if (field.size() <= 16) {
    using namespace util::name_words;
    constexpr std::uint64_t kByteOnes = 0x0101010101010101ull;
    const auto has_m = [](std::uint64_t w) {
      const std::uint64_t x = w ^ (kByteOnes * 'M');
      return ((x - kByteOnes) & ~x & (kByteOnes * 0x80)) != 0;
    };
    if (!has_m(name_prefix(field)) && !has_m(second_word(field))) return false;
  }
  return field.find("MARKER") != std::string_view::npos;
}

// COLUMNS: coefficients, and the integer markers around integer columns.
class ColumnsSection {
 public:
  void line(const Line& l, Tables& t) {
    if (l.count < 3) throw invalid_line("Invalid COLUMNS line", l);
    if (holds_marker(l.fields[1])) {
      if (l.fields[2].find("INTORG") != std::string_view::npos) {
        integer_marker_ = true;
      } else if (l.fields[2].find("INTEND") != std::string_view::npos) {
        integer_marker_ = false;
      }
      return;
    }
    const std::uint32_t id = t.column(l.fields[0]);
    if (integer_marker_) {
      t.column_state(id).integer = true;
      t.column_state(id).marker = true;
    }
    for (std::size_t at = 1; at + 1 < l.count && at < 5; at += 2) {
      std::optional<double> value = read_value(l.fields[at + 1]);
      if (!value) throw invalid_value("Invalid coefficient: ", l.fields[at + 1], l);
      t.add_coefficient(l.fields[at], id, *value);
    }
  }

 private:
  // Not reset by a new section: it stays as the last marker line left it.
  bool integer_marker_ = false;
};

// Whether the fields of a line are (name, number) pairs from the first on, as an RHS line
// without its set name holds them.
bool pairs_from_first(const Line& l) {
  if (l.count != 2 && l.count != 4) return false;
  for (std::size_t k = 1; k < l.count; k += 2) {
    if (!translate::read_number(l.fields[k])) return false;
  }
  return true;
}

void rhs_line(const Line& l, Tables& t) {
  if (pairs_from_first(l)) throw without_set_name("Invalid RHS line", l, 0, "RHS");
  if (l.count < 3) throw invalid_line("Invalid RHS line", l);
  for (std::size_t at = 1; at + 1 < l.count && at < 5; at += 2) {
    std::optional<double> value = read_value(l.fields[at + 1]);
    if (!value) throw invalid_value("Invalid RHS value: ", l.fields[at + 1], l);
    RowState& r = t.row_state(t.rhs_row(l.fields[at]));
    r.rhs = *value;
    r.has_rhs = true;
    if (r.declared) {
      check_rhs_side(r.type, *value, [&] { return "RHS line: " + std::string(l.trimmed); });
    }
  }
}

enum class BoundType : std::uint8_t { LO, UP, FX, LI, UI, FR, BV, MI, PL, Unknown };

// The type of an upper-cased bound type field.
BoundType bound_type_of_upper(std::string_view type) {
  if (type.size() != 2) return BoundType::Unknown;
  switch ((static_cast<unsigned>(static_cast<unsigned char>(type[0])) << 8) |
          static_cast<unsigned char>(type[1])) {
    case 'L' << 8 | 'O':
      return BoundType::LO;
    case 'U' << 8 | 'P':
      return BoundType::UP;
    case 'F' << 8 | 'X':
      return BoundType::FX;
    case 'L' << 8 | 'I':
      return BoundType::LI;
    case 'U' << 8 | 'I':
      return BoundType::UI;
    case 'F' << 8 | 'R':
      return BoundType::FR;
    case 'B' << 8 | 'V':
      return BoundType::BV;
    case 'M' << 8 | 'I':
      return BoundType::MI;
    case 'P' << 8 | 'L':
      return BoundType::PL;
    default:
      return BoundType::Unknown;
  }
}

// The type of a bound type field, in any letter case: two ASCII letters without the
// upper-casing of a whole text, any other field through it.
BoundType bound_type(std::string_view field) {
  if (field.size() == 2 && static_cast<unsigned char>(field[0]) < 0x80 &&
      static_cast<unsigned char>(field[1]) < 0x80) {
    const char upper[2] = {ascii_upper(field[0]), ascii_upper(field[1])};
    return bound_type_of_upper(std::string_view(upper, 2));
  }
  return bound_type_of_upper(upper_case(field));
}

void bounds_line(const Line& l, Tables& t) {
  const BoundType type = bound_type(l.fields[0]);
  const bool needs_value = type <= BoundType::UI;
  const bool known = type != BoundType::Unknown;
  // The messages name the type as upper-cased.
  const auto type_text = [&] { return upper_case(l.fields[0]); };
  // The type, the column and its value, or the type and the column: no set name between.
  if (known && (needs_value ? l.count == 3 && translate::read_number(l.fields[2]) : l.count == 2))
      [[unlikely]] {
    throw without_set_name(
        needs_value ? "Missing value for " + type_text() + " bound" : "Invalid BOUNDS line", l, 1,
        "BND");
  }
  if (l.count < 3) throw invalid_line("Invalid BOUNDS line", l);
  if (!known) throw err::translation("Invalid bound type: " + std::string(l.fields[0]));
  double value = 0.0;
  if (needs_value) {
    if (l.count < 4) throw invalid_line("Missing value for " + type_text() + " bound", l);
    std::optional<double> v = read_value(l.fields[3]);
    if (!v) throw invalid_value("Invalid bound value: ", l.fields[3], l);
    value = translate::bound_value(*v);
    if (std::isinf(value)) {
      const auto where = [&] { return "BOUNDS line: " + std::string(l.trimmed); };
      using translate::BoundSide;
      if (type == BoundType::LO || type == BoundType::LI || type == BoundType::FX) {
        translate::check_reachable(value, BoundSide::Lower, "lower bound", where);
      }
      if (type == BoundType::UP || type == BoundType::UI || type == BoundType::FX) {
        translate::check_reachable(value, BoundSide::Upper, "upper bound", where);
      }
    }
  }
  ColumnState& c = t.column_state(t.column(l.fields[2]));
  if (!c.has_bounds) {
    c.bounds = Bounds{Bound::of(0.0), Bound::unbounded()};
    c.has_bounds = true;
  }
  Bounds& b = c.bounds;
  switch (type) {
    case BoundType::LO:
      b.lower = lower_side(value);
      break;
    case BoundType::UP:
      b.upper = upper_side(value);
      break;
    case BoundType::FX:
      b.lower = lower_side(value);
      b.upper = upper_side(value);
      break;
    case BoundType::FR:
      b.lower = Bound::unbounded();
      b.upper = Bound::unbounded();
      break;
    case BoundType::BV:
      b.lower = Bound::of(0.0);
      b.upper = Bound::of(1.0);
      c.binary = true;
      break;
    case BoundType::LI:
      b.lower = lower_side(value);
      c.integer = true;
      break;
    case BoundType::UI:
      b.upper = upper_side(value);
      c.integer = true;
      break;
    case BoundType::MI:
      b.lower = Bound::unbounded();
      break;
    case BoundType::PL:
    case BoundType::Unknown:
      b.upper = Bound::unbounded();
      break;
  }
}

// Three fields hold one entry; five hold two for the same first column, as a COLUMNS line
// holds two pairs. Any other count would drop or invent an entry.
void quad_line(const Line& l, Tables& t, std::vector<MpsQuadEntry>& out, bool halve_squares) {
  if (l.count != 3 && l.count != 5) {
    throw err::translation("Invalid quadratic line (expected 3 parts): " + std::string(l.trimmed));
  }
  for (std::size_t at = 1; at < l.count; at += 2) {
    std::optional<double> value = translate::read_number(l.fields[at + 1]);
    if (!value)
      throw err::translation("Invalid quadratic coefficient: " + std::string(l.fields[at + 1]));
    const std::uint32_t first = t.column(l.fields[0]);
    const std::uint32_t second = t.column(l.fields[at]);
    double c = *value;
    if (halve_squares && first == second) c /= 2.0;
    out.push_back(MpsQuadEntry{first, second, c});
  }
}

// QCMATRIX: the entries of the row its header names.
class QcMatrixSection {
 public:
  void header(const Line& l, Tables& t) {
    if (l.count < 2) throw err::translation("QCMATRIX section requires constraint name");
    entries_ = &t.row_quadratic(t.row(l.fields[1]));
  }
  void line(const Line& l, Tables& t) const {
    // A header without a row name has failed already; this guards the state.
    if (entries_ == nullptr) throw err::translation("QCMATRIX data without constraint name");
    quad_line(l, t, *entries_, false);
  }

 private:
  std::vector<MpsQuadEntry>* entries_ = nullptr;  // of the header's row
};

// Sections of other dialects, refused by name rather than read as data of the section before:
// a header alone on its line, or with one name after it. Indicators, general constraints,
// piecewise-linear objectives, lazy constraints and user cuts are Gurobi's and CPLEX's, SETS
// Xpress's SOS.
void refuse_other_sections(const Line& l) {
  const std::string_view first = l.fields[0];
  const auto is_word = [&](std::string_view word) {
    if (first.size() != word.size()) return false;
    for (std::size_t i = 0; i < word.size(); ++i) {
      const char c = first[i];
      if ((c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c) != word[i]) return false;
    }
    return true;
  };
  // Views made at compile time: a list of C strings measured each one on every data line.
  static constexpr std::string_view kOtherSections[] = {
      "RANGES",     "QMATRIX", "QSECTION", "SOS",      "SETS",
      "INDICATORS", "GENCONS", "PWLOBJ",   "LAZYCONS", "USERCUTS"};
  for (const std::string_view word : kOtherSections) {
    if (is_word(word)) throw err::translation(std::string(word) + " sections are not supported");
  }
}

// ---- the reader: headers switch the section, data lines go to its handler

// The first line from `from` on that begins with the word (its line feed), or to. Sixteen bytes
// at a time where the vector unit is at hand: the line feeds followed by the word's first
// letter are few, where a search for the whole word would try it at every byte.
const char* line_starting(const char* from, const char* to, std::string_view word) {
  const std::size_t need = word.size() + 1;
  const auto at_word = [&](const char* p) {
    return static_cast<std::size_t>(to - p) >= need &&
           std::memcmp(p + 1, word.data(), word.size()) == 0;
  };
#if VK_SSE2
  const __m128i feed = _mm_set1_epi8('\n');
  const __m128i letter = _mm_set1_epi8(word.front());
  for (; to - from >= 17; from += 16) {
    const __m128i here = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from));
    const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + 1));
    auto hits = static_cast<std::uint32_t>(
        _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(here, feed), _mm_cmpeq_epi8(next, letter))));
    for (; hits != 0; hits &= hits - 1) {
      const char* p = from + std::countr_zero(hits);
      if (at_word(p)) return p;
    }
  }
#endif
  for (; from < to; ++from) {
    if (*from == '\n' && at_word(from)) return from;
  }
  return to;
}

// The last line after `from` that holds the word alone, blanks after it (its line feed), or to.
// Sixteen bytes at a time from the end where the vector unit is at hand: a header near the
// text's end, as RHS is, is found without a pass over the sections before it.
const char* last_line_alone(const char* from, const char* to, std::string_view word) {
  const auto alone = [&](const char* feed) {
    const char* q = feed + 1;
    if (static_cast<std::size_t>(to - q) < word.size() ||
        std::memcmp(q, word.data(), word.size()) != 0) {
      return false;
    }
    for (q += word.size(); q != to && *q != '\n'; ++q) {
      if (!ascii_space(static_cast<unsigned char>(*q))) return false;
    }
    return true;
  };
  if (from == to) return to;
  // The bytes before it are searched: a line feed in the last byte leads no line.
  const char* p = to - 1;
#if VK_SSE2
  const __m128i feed = _mm_set1_epi8('\n');
  const __m128i letter = _mm_set1_epi8(word.front());
  for (; p - from >= 16; p -= 16) {
    const char* block = p - 16;
    const __m128i here = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block));
    const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 1));
    auto hits = static_cast<std::uint32_t>(
        _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(here, feed), _mm_cmpeq_epi8(next, letter))));
    for (; hits != 0; hits &= ~(std::uint32_t{1} << (31 - std::countl_zero(hits)))) {
      const char* q = block + (31 - std::countl_zero(hits));
      if (alone(q)) return q;
    }
  }
#endif
  for (auto k = static_cast<std::size_t>(p - from); k-- != 0;) {
    if (from[k] == '\n' && alone(from + k)) return from + k;
  }
  return to;
}

// Where the section that follows the one at from seems to begin: the first line led by one of
// the header words, taken in turn until one is found, or to. A data line that looks like one
// only makes the guess short.
const char* next_header(const char* from, const char* to,
                        std::initializer_list<std::string_view> headers) {
  for (const std::string_view header : headers) {
    const char* at = line_starting(from, to, header);
    if (at != to) return at;
  }
  return to;
}

class Reader {
 public:
  // The text to read, and the whole one, for check_whole.
  Reader(std::string_view text, std::string_view whole, bool utf8)
      : end_(text.data() + text.size()), splitter_(whole, utf8) {}
  // The line at p of a text that ends at limit, split a line before its turn: the table slots
  // of the names it looks up are asked for from memory while the line before it is read. next
  // is put where the line after begins. Valid until the second call after.
  const Line& ahead(const char* p, const char* limit, const char*& next) {
    const Line& l = splitter_.split(p, limit, next);
    prefetch_names(l);
    return l;
  }
  // A line from ahead(), in its turn; false once the reading has ended.
  bool line(const Line& l) {
    if (l.trimmed.empty() || l.trimmed.front() == '*') return true;
    try {
      header_or_data(l);
    } catch (const Error&) {
      tables_.resolve_pending();  // an error of a line before this one comes first
      throw;
    }
    return !ended_;
  }
  MpsParseResult finish() {
    tables_.resolve_pending();
    // A text cut short, as a half-copied file is, would read as a smaller model.
    if (!ended_ && section_ != Section::Ended) {
      throw err::translation("MPS text ends before its ENDATA line");
    }
    return tables_.finish();
  }

 private:
  void header_or_data(const Line& l);
  void data(const Line& l);
  void prefetch_names(const Line& l) const {
    switch (section_) {
      case Section::Columns:
        if (l.count >= 1) tables_.prefetch_column(l.fields[0]);
        return;
      case Section::Rhs:
        for (std::size_t at = 1; at < std::min<std::size_t>(l.count, 5); at += 2) {
          tables_.prefetch_rhs_row(l.fields[at]);
        }
        return;
      case Section::Bounds:
        if (l.count >= 3) tables_.prefetch_column(l.fields[2]);
        return;
      default:
        return;
    }
  }

  const char* end_;  // of the text
  LineSplitter splitter_;
  Tables tables_;
  SenseSection sense_;
  ColumnsSection columns_;
  QcMatrixSection qcmatrix_;
  Section section_ = Section::None;
  bool ended_ = false;
};

void Reader::header_or_data(const Line& l) {
  // Each header word has its own first letter; a line led by another is data.
  switch (l.head.empty() ? '\0' : l.head.front()) {
    case 'N':
    case 'O':
    case 'R':
    case 'C':
    case 'B':
    case 'Q':
    case 'E':
      break;
    default:
      return data(l);
  }
  Section next;
  if (l.starts_with("NAME")) {
    next = Section::Name;
  } else if (l.starts_with("OBJSENSE")) {
    next = Section::ObjSense;
  } else if (l.is("ROWS")) {
    next = Section::Rows;
  } else if (l.is("COLUMNS")) {
    next = Section::Columns;
  } else if (l.is("RHS")) {
    next = Section::Rhs;
  } else if (l.is("BOUNDS") || l.is("BOUND")) {
    next = Section::Bounds;
  } else if (l.is("QUADOBJ")) {
    next = Section::QuadObj;
  } else if (l.starts_with("QCMATRIX")) {
    next = Section::QcMatrix;
  } else if (l.is("ENDATA")) {
    next = Section::Ended;
  } else {
    return data(l);
  }
  tables_.resolve_pending();
  section_ = next;
  const char* const after = l.raw.data() + l.raw.size();
  if (next == Section::Rows) {
    tables_.expect_rows(after, next_header(after, end_, {"COLUMNS"}));
  } else if (next == Section::Columns) {
    // RHS, as writers order the sections, is found from the end: most of the text is COLUMNS.
    const char* rhs = last_line_alone(after, end_, "RHS");
    tables_.expect_columns(after,
                           rhs != end_ ? rhs : next_header(after, end_, {"BOUNDS", "ENDATA"}));
  }
  if (next == Section::Name) {
    if (l.count >= 2) tables_.record().name = std::string(l.fields[1]);
  } else if (next == Section::ObjSense) {
    sense_.header(l, tables_.record());
  } else if (next == Section::QcMatrix) {
    qcmatrix_.header(l, tables_);
  }
}

void Reader::data(const Line& l) {
  if (l.count <= 2 && section_ != Section::Ended) refuse_other_sections(l);
  switch (section_) {
    case Section::None:
      throw err::translation("Unexpected content before first section: " + std::string(l.trimmed));
    case Section::Name:
      return;
    case Section::ObjSense:
      return sense_.line(l, tables_.record());
    case Section::Rows:
      return rows_line(l, tables_);
    case Section::Columns:
      return columns_.line(l, tables_);
    case Section::Rhs:
      return rhs_line(l, tables_);
    case Section::Bounds:
      return bounds_line(l, tables_);
    case Section::QuadObj:
      return quad_line(l, tables_, tables_.record().quadobj, true);
    case Section::QcMatrix:
      return qcmatrix_.line(l, tables_);
    case Section::Ended:
      ended_ = true;
      return;
  }
}

}  // namespace

namespace {

MpsParseResult parse_checking(std::string_view whole, bool utf8) {
  std::string_view text = whole;
  // A byte order mark some editors put first is no part of the text.
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  Reader reader(text, whole, utf8);
  const char* const end = text.data() + text.size();
  // Each line is split while the one before it is still to be read.
  const char* next = text.data();
  const auto split_next = [&]() -> const Line* {
    if (next == end) return nullptr;
    return &reader.ahead(next, end, next);
  };
  JobTick poll;
  for (const Line* l = split_next(); l != nullptr;) {
    poll.tick();
    const Line* following = split_next();
    if (!reader.line(*l)) break;
    l = following;
  }
  // The lines after ENDATA were not split.
  if (next != end && faulty(std::string_view(next, static_cast<std::size_t>(end - next)), utf8)) {
    check_whole(whole, utf8);
  }
  return reader.finish();
}

// The lines are checked as they are split, without a pass over the text of its own; the
// errors of those checks come before any other, as if the whole text had been checked first.
MpsParseResult parse_checked(std::string_view text, bool utf8) {
  try {
    return parse_checking(text, utf8);
  } catch (...) {
    check_whole(text, utf8);
    throw;
  }
}

}  // namespace

MpsParseResult parse(std::string_view text) { return parse_checked(text, false); }

MpsParseResult parse_bytes(std::string_view bytes) { return parse_checked(bytes, true); }

}  // namespace vk::mps
