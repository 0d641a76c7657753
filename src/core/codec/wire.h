#pragma once

// Our own proto3 wire writer and reader. The bytes written, the values read and the
// decode-error texts are fixed exactly, which is why no library is used.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <source_location>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "codec/tags.h"
#include "util/unicode.h"

namespace vk {
class Error;
}

namespace vk::codec::wire {

/// Proto3 wire types.
enum class WireType : std::uint8_t {
  Varint = 0,
  SixtyFourBit = 1,
  LengthDelimited = 2,
  StartGroup = 3,
  EndGroup = 4,
  ThirtyTwoBit = 5,
};

/// "Varint", "SixtyFourBit", "LengthDelimited", "StartGroup", "EndGroup" or "ThirtyTwoBit".
std::string_view wire_type_name(WireType type) noexcept;

/// Embedded messages and skipped groups nest at most this deep.
inline constexpr int kRecursionLimit = 100;

/// A failed decode: the description and the (message, field) path, innermost first.
/// Internal to the codec; surfaces as vk::Error through to_error().
struct DecodeFailure {
  std::string description;
  std::vector<std::pair<std::string, std::string>> path;
};

/// Throws DecodeFailure with the description and an empty path.
[[noreturn]] void fail(std::string description);

// The reader's fixed failure texts, each raised from several places.
inline constexpr const char* kBufferUnderflow = "buffer underflow";
inline constexpr const char* kInvalidVarint = "invalid varint";
inline constexpr const char* kUnexpectedEndGroup = "unexpected end group tag";
inline constexpr const char* kDelimitedLengthExceeded = "delimited length exceeded";
inline constexpr const char* kInvalidString = "invalid string value: data is not UTF-8 encoded";

/// The internal fault of a writer that wrote another length than it computed; the report
/// names the writer that called it.
[[noreturn]] void fail_length(std::source_location where = std::source_location::current());

/// Number of bytes of the varint of v.
constexpr std::size_t varint_size(std::uint64_t v) noexcept {
  // Seven bits a byte, at least one byte: ceil(bits / 7) as (9 * bits + 64) / 64, which holds
  // for 1 to 64 bits and costs a shift where a division by 7 costs a multiply and more.
  return (static_cast<std::size_t>(std::bit_width(v | 1)) * 9 + 64) >> 6;
}

/// Bytes of the key of a field.
constexpr std::size_t key_size(std::uint32_t tag) noexcept {
  return varint_size(static_cast<std::uint64_t>(tag) << 3);
}

// ---- the writing primitives, shared by every writer of the codec ----

/// Writes the varint of v at p and moves p past it.
[[gnu::always_inline]] inline void put_varint(char*& p, std::uint64_t v) noexcept {
  // Indices of big models take two or three bytes; those lengths run without a loop.
  if (v < 0x80) {
    *p++ = static_cast<char>(v);
    return;
  }
  if (v < 0x4000) {
    p[0] = static_cast<char>(static_cast<std::uint8_t>(v) | 0x80);
    p[1] = static_cast<char>(v >> 7);
    p += 2;
    return;
  }
  if (v < 0x200000) {
    p[0] = static_cast<char>(static_cast<std::uint8_t>(v) | 0x80);
    p[1] = static_cast<char>(static_cast<std::uint8_t>(v >> 7) | 0x80);
    p[2] = static_cast<char>(v >> 14);
    p += 3;
    return;
  }
  while (v >= 0x80) {
    *p++ = static_cast<char>(static_cast<std::uint8_t>(v) | 0x80);
    v >>= 7;
  }
  *p++ = static_cast<char>(v);
}

/// The key of a field.
[[gnu::always_inline]] inline void put_key(char*& p, std::uint32_t tag, WireType type) noexcept {
  put_varint(p, (static_cast<std::uint64_t>(tag) << 3) | static_cast<std::uint64_t>(type));
}

/// A double as 8 little-endian bytes.
[[gnu::always_inline]] inline void put_double(char*& p, double v) noexcept {
  const std::uint64_t bits = std::bit_cast<std::uint64_t>(v);
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(p, &bits, 8);
  } else {
    for (int i = 0; i < 8; ++i)
      p[i] = static_cast<char>(static_cast<std::uint8_t>(bits >> (8 * i)));
  }
  p += 8;
}

/// The key and length of a length-delimited field of `len` bytes.
[[gnu::always_inline]] inline void put_delimited_head(char*& p, std::uint32_t tag,
                                                      std::size_t len) noexcept {
  put_key(p, tag, WireType::LengthDelimited);
  put_varint(p, len);
}

/// A length-delimited field holding the bytes.
[[gnu::always_inline]] inline void put_bytes(char*& p, std::uint32_t tag,
                                             std::string_view v) noexcept {
  put_delimited_head(p, tag, v.size());
  // Variable names are short; a call to memcpy costs more than copying them here.
  if (v.size() <= 16) {
    for (std::size_t i = 0; i < v.size(); ++i) p[i] = v[i];
  } else {
    std::memcpy(p, v.data(), v.size());
  }
  p += v.size();
}

/// Counts the exact encoded length; has the same interface as Writer, so a message's
/// emit() runs once with each to size its buffer and then fill it.
class Sizer {
 public:
  std::size_t size() const noexcept { return n_; }

  void uint(std::uint32_t tag, std::uint64_t v) noexcept {
    if (v != 0) n_ += key_size(tag) + varint_size(v);
  }
  void dbl(std::uint32_t tag, double v) noexcept {
    if (v != 0.0) n_ += key_size(tag) + 8;
  }
  /// A double written whatever its value (an optional field that is present).
  void dbl_always(std::uint32_t tag, double) noexcept { n_ += key_size(tag) + 8; }
  void bytes(std::uint32_t tag, std::string_view v) noexcept {
    if (!v.empty()) delimited(tag, v.size());
  }
  /// A bytes field written even when empty (a present optional field).
  void bytes_always(std::uint32_t tag, std::string_view v) noexcept { delimited(tag, v.size()); }
  template <class S>
  void repeated_bytes(std::uint32_t tag, const std::vector<S>& v) noexcept {
    for (const auto& e : v) delimited(tag, std::string_view(e).size());
  }
  template <class T>
  void packed_uint(std::uint32_t tag, std::span<const T> v) noexcept {
    if (!v.empty()) delimited(tag, packed_varint_length(v));
  }
  /// Packed int32/int64 fields: each value the varint of its 64-bit two's complement.
  void packed_sint(std::uint32_t tag, std::span<const std::int64_t> v) noexcept {
    if (v.empty()) return;
    std::size_t len = 0;
    for (auto e : v) len += varint_size(static_cast<std::uint64_t>(e));
    delimited(tag, len);
  }
  void packed_double(std::uint32_t tag, std::span<const double> v) noexcept {
    if (!v.empty()) delimited(tag, 8 * v.size());
  }
  void packed_bool(std::uint32_t tag, std::span<const std::uint8_t> v) noexcept {
    if (!v.empty()) delimited(tag, v.size());
  }

  template <class T>
  static std::size_t packed_varint_length(std::span<const T> v) noexcept {
    std::size_t len = 0;
    for (auto e : v) len += varint_size(static_cast<std::uint64_t>(e));
    return len;
  }

 private:
  void delimited(std::uint32_t tag, std::size_t len) noexcept {
    n_ += key_size(tag) + varint_size(len) + len;
  }
  std::size_t n_ = 0;
};

/// Writes into a buffer allocated once at the size a Sizer computed.
class Writer {
 public:
  explicit Writer(std::size_t size) : buf_(size, '\0'), p_(buf_.data()) {}

  /// The written bytes; a length that differs from the announced size is an internal fault.
  std::string finish();

  void uint(std::uint32_t tag, std::uint64_t v) noexcept {
    if (v == 0) return;
    key(tag, WireType::Varint);
    varint(v);
  }
  void dbl(std::uint32_t tag, double v) noexcept {
    if (v != 0.0) dbl_always(tag, v);
  }
  void dbl_always(std::uint32_t tag, double v) noexcept {
    key(tag, WireType::SixtyFourBit);
    fixed64(v);
  }
  void bytes(std::uint32_t tag, std::string_view v) noexcept {
    if (!v.empty()) bytes_always(tag, v);
  }
  void bytes_always(std::uint32_t tag, std::string_view v) noexcept { put_bytes(p_, tag, v); }
  template <class S>
  void repeated_bytes(std::uint32_t tag, const std::vector<S>& v) noexcept {
    for (const auto& e : v) bytes_always(tag, std::string_view(e));
  }
  template <class T>
  void packed_uint(std::uint32_t tag, std::span<const T> v) noexcept {
    if (v.empty()) return;
    key(tag, WireType::LengthDelimited);
    varint(Sizer::packed_varint_length(v));
    for (auto e : v) varint(static_cast<std::uint64_t>(e));
  }
  void packed_sint(std::uint32_t tag, std::span<const std::int64_t> v) noexcept {
    if (v.empty()) return;
    std::size_t len = 0;
    for (auto e : v) len += varint_size(static_cast<std::uint64_t>(e));
    key(tag, WireType::LengthDelimited);
    varint(len);
    for (auto e : v) varint(static_cast<std::uint64_t>(e));
  }
  void packed_double(std::uint32_t tag, std::span<const double> v) noexcept {
    if (v.empty()) return;
    key(tag, WireType::LengthDelimited);
    varint(8 * v.size());
    for (double e : v) fixed64(e);
  }
  void packed_bool(std::uint32_t tag, std::span<const std::uint8_t> v) noexcept {
    if (v.empty()) return;
    key(tag, WireType::LengthDelimited);
    varint(v.size());
    for (auto e : v) *p_++ = e != 0 ? 1 : 0;
  }

 private:
  void key(std::uint32_t tag, WireType type) noexcept { put_key(p_, tag, type); }
  void varint(std::uint64_t v) noexcept { put_varint(p_, v); }
  void fixed64(double v) noexcept { put_double(p_, v); }

  std::string buf_;
  char* p_;
};

/// Encodes a message type with `template <class Sink> void emit(Sink&) const`:
/// sizes it, allocates once and writes.
template <class M>
std::string encode_message(const M& message) {
  Sizer sizer;
  message.emit(sizer);
  Writer writer(sizer.size());
  message.emit(writer);
  return writer.finish();
}

class Runs;
class StringRuns;

/// A bounds-checked cursor over untrusted bytes. Every read fails with DecodeFailure,
/// never reads past the end and never allocates from a length it has read.
class Reader {
 public:
  /// `depth` is the nesting level of the message being read (0 at the top).
  Reader(std::string_view data, int depth) noexcept
      : p_(reinterpret_cast<const std::uint8_t*>(data.data())),
        end_(p_ + data.size()),
        depth_(depth) {}

  std::size_t remaining() const noexcept { return static_cast<std::size_t>(end_ - p_); }
  int depth() const noexcept { return depth_; }
  /// Where the next read starts.
  const char* at() const noexcept { return reinterpret_cast<const char*>(p_); }

  /// Reads a key; fails on a key beyond 32 bits, a wire type of 6 or 7, or tag 0.
  [[gnu::always_inline]] std::pair<std::uint32_t, WireType> key() {
    // Keys of tags below 16 are one byte; the others, and every failure, take the long road.
    if (p_ != end_ && p_[0] < 0x80 && (p_[0] & 7) <= 5 && (p_[0] >> 3) != 0) {
      const std::uint8_t k = *p_++;
      return {static_cast<std::uint32_t>(k >> 3), static_cast<WireType>(k & 7)};
    }
    return key_long();
  }
  /// Reads a varint of at most 10 bytes (the tenth at most 1), else "invalid varint".
  [[gnu::always_inline]] std::uint64_t varint() {
    // Most varints of a message are one byte (keys, lengths of names, flags), and the
    // indices of big models two or three.
    if (p_ != end_ && p_[0] < 0x80) return *p_++;
    if (end_ - p_ >= 3) {
      const std::uint64_t low = p_[0] & 0x7fu;
      if (p_[1] < 0x80) {
        const std::uint64_t v = low | (std::uint64_t{p_[1]} << 7);
        p_ += 2;
        return v;
      }
      if (p_[2] < 0x80) {
        const std::uint64_t v =
            low | (std::uint64_t{p_[1] & 0x7fu} << 7) | (std::uint64_t{p_[2]} << 14);
        p_ += 3;
        return v;
      }
    }
    return varint_long();
  }
  /// Reads 8 little-endian bytes, else "buffer underflow".
  [[gnu::always_inline]] std::uint64_t fixed64() {
    if (remaining() < 8) fail(kBufferUnderflow);
    std::uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v |= static_cast<std::uint64_t>(p_[i]) << (8 * i);
    p_ += 8;
    return v;
  }
  /// Reads 4 little-endian bytes, else "buffer underflow".
  std::uint32_t fixed32();
  /// Reads a length and that many bytes, else "buffer underflow".
  [[gnu::always_inline]] std::string_view delimited() {
    const std::uint64_t len = varint();
    if (len > remaining()) fail(kBufferUnderflow);
    std::string_view out(reinterpret_cast<const char*>(p_), static_cast<std::size_t>(len));
    p_ += len;
    return out;
  }
  /// Skips a field of unknown tag by its wire type (a group up to its end-group key).
  void skip(std::uint32_t tag, WireType type);

  /// Fails with "invalid wire type: {} (expected {})" unless `type` is `expected`.
  static void expect(WireType type, WireType expected);

  // Typed field readers, each checking the wire type first.
  std::uint64_t read_uint64(WireType type);
  std::uint32_t read_uint32(WireType type);
  std::int64_t read_int64(WireType type);
  bool read_bool(WireType type);
  double read_double(WireType type);
  std::string_view read_bytes(WireType type);
  /// A string field: its bytes, which must be valid UTF-8.
  std::string_view read_string(WireType type);
  // Repeated numeric fields, accepted packed and unpacked; elements are appended.
  void read_repeated_uint32(WireType type, std::vector<std::uint32_t>& out);
  void read_repeated_uint64(WireType type, std::vector<std::uint64_t>& out);
  void read_repeated_int32(WireType type, std::vector<std::int32_t>& out);
  void read_repeated_int64(WireType type, std::vector<std::int64_t>& out);
  void read_repeated_bool(WireType type, std::vector<std::uint8_t>& out);
  void read_repeated_double(WireType type, std::vector<double>& out);

  // Repeated fields taken as views of their records, with the checks of the typed readers
  // above: what they refuse, these refuse with the same text.
  /// A repeated varint field (integers, flags).
  void take_varints(WireType type, Runs& out);
  /// A repeated double field.
  void take_doubles(WireType type, Runs& out);
  /// One value of a repeated string field of a message read whole, and those right after it;
  /// their text is checked later (StringRuns).
  [[gnu::always_inline]] void take_string(WireType type, const char* key_at, StringRuns& out);

  /// Starts an embedded message of wire type `type`: checks the type and the nesting
  /// limit, reads its length and returns the remaining count at which it ends.
  std::size_t enter_delimited(WireType type);
  void leave_nested() noexcept { --depth_; }

 private:
  template <class T, class F>
  void repeated(WireType type, WireType element_type, std::vector<T>& out, F&& element,
                std::size_t element_bytes = 0);
  void check_depth() const;
  std::uint64_t varint_long();
  std::pair<std::uint32_t, WireType> key_long();

  const std::uint8_t* p_;
  const std::uint8_t* end_;
  int depth_;
};

/// The records of a repeated numeric field as read: each a packed run of whole elements (an
/// unpacked element is a run of one), in the order met, with their element count.
class Runs {
 public:
  void add(std::string_view run, std::size_t count) {
    if (runs_ == 0) {
      first_ = run;
    } else {
      rest_.push_back(run);
    }
    ++runs_;
    count_ += count;
  }
  /// Number of elements.
  std::size_t count() const noexcept { return count_; }
  /// Number of runs.
  std::size_t size() const noexcept { return runs_; }
  std::string_view operator[](std::size_t k) const noexcept {
    return k == 0 ? first_ : rest_[k - 1];
  }

 private:
  std::string_view first_;
  std::vector<std::string_view> rest_;
  std::size_t runs_ = 0;
  std::size_t count_ = 0;
};

/// Reads the varints of Runs one by one. The runs were checked when taken, so no read fails
/// or passes their end.
class RunCursor {
 public:
  explicit RunCursor(const Runs& runs) noexcept : runs_(&runs) { open(0); }
  [[gnu::always_inline]] std::uint64_t next() {
    if (r_.remaining() == 0) [[unlikely]]
      open(run_ + 1);
    return r_.varint();
  }

 private:
  void open(std::size_t run) noexcept {
    // Empty runs are never taken, so a read past the last one is the caller's miscount.
    run_ = run;
    r_ = Reader(run < runs_->size() ? (*runs_)[run] : std::string_view(), 0);
  }
  const Runs* runs_;
  std::size_t run_ = 0;
  Reader r_{{}, 0};
};

/// Reads the doubles of Runs one by one; each run holds whole values.
class DoubleCursor {
 public:
  explicit DoubleCursor(const Runs& runs) noexcept : runs_(&runs) { open(0); }
  [[gnu::always_inline]] double next() noexcept {
    if (p_ == end_) [[unlikely]]
      open(run_ + 1);
    double v;
    std::memcpy(&v, p_, 8);
    p_ += 8;
    return v;
  }

 private:
  void open(std::size_t run) noexcept {
    run_ = run;
    const std::string_view r = run < runs_->size() ? (*runs_)[run] : std::string_view();
    p_ = r.data();
    end_ = p_ + r.size();
  }
  const Runs* runs_;
  std::size_t run_ = 0;
  const char* p_ = nullptr;
  const char* end_ = nullptr;
};

/// The values of a repeated string field as runs of back-to-back fields, key and value each.
/// Their text is checked as a whole afterwards: a run of ASCII fields at once.
class StringRuns {
 public:
  struct Run {
    const char* begin;
    const char* end;
  };
  /// `count` fields back to back, from the key of the first to the end of the last.
  void add(const char* key_at, const char* end, std::size_t count) {
    if (!runs_.empty() && runs_.back().end == key_at) {
      runs_.back().end = end;
    } else {
      runs_.push_back({key_at, end});
    }
    count_ += count;
  }
  std::size_t count() const noexcept { return count_; }
  const std::vector<Run>& runs() const noexcept { return runs_; }
  /// The key of the first value that is not UTF-8, or nullptr.
  const char* first_invalid() const noexcept;

 private:
  std::vector<Run> runs_;
  std::size_t count_ = 0;
};

inline void Reader::take_string(WireType type, const char* key_at, StringRuns& out) {
  if (type != WireType::LengthDelimited) expect(type, WireType::LengthDelimited);
  (void)delimited();
  std::size_t count = 1;
  // The values that follow back to back under the same one-byte key, as writers give a list,
  // are taken here at once: one by one they would read alike. Only in a message read whole,
  // whose fields run to the end of the input.
  const auto key = static_cast<std::uint8_t>(*key_at);
  if (key < 0x80) {
    while (p_ != end_ && *p_ == key) {
      ++p_;
      (void)delimited();
      ++count;
    }
  }
  out.add(key_at, at(), count);
}

/// Reads the values of StringRuns one by one. The fields were read once already.
class StringCursor {
 public:
  explicit StringCursor(const StringRuns& strings) noexcept : runs_(&strings.runs()) {}
  [[gnu::always_inline]] std::string_view next() {
    if (r_.remaining() == 0) [[unlikely]] {
      const StringRuns::Run& run = (*runs_)[run_++];
      r_ = Reader({run.begin, static_cast<std::size_t>(run.end - run.begin)}, 0);
    }
    (void)r_.key();
    return r_.delimited();
  }

 private:
  const std::vector<StringRuns::Run>* runs_;
  std::size_t run_ = 0;
  Reader r_{{}, 0};
};

/// Appends the elements of the runs: doubles, flags (0 or 1) or integers.
template <class T>
void append(const Runs& runs, std::vector<T>& out) {
  std::conditional_t<std::is_same_v<T, double>, DoubleCursor, RunCursor> each(runs);
  for (std::size_t k = 0; k < runs.count(); ++k) {
    if constexpr (std::is_same_v<T, double>) {
      out.push_back(each.next());
    } else if constexpr (std::is_same_v<T, std::uint8_t>) {
      out.push_back(each.next() != 0 ? 1 : 0);
    } else {
      out.push_back(static_cast<T>(each.next()));
    }
  }
}

/// Appends the values of the string runs.
inline void append(const StringRuns& runs, std::vector<std::string>& out) {
  StringCursor each(runs);
  for (std::size_t k = 0; k < runs.count(); ++k) out.emplace_back(each.next());
}

/// Number of elements of a packed varint list: each ends in a byte below 0x80.
inline std::size_t packed_varint_count(std::string_view packed) noexcept {
  std::size_t n = 0;
  for (char c : packed) n += static_cast<unsigned char>(c) < 0x80 ? 1 : 0;
  return n;
}

/// The vk::Error (kind Decoding) of a failed decode, with its path.
Error to_error(const DecodeFailure& failure);

/// The field names of a message by tag, from its fields in tags.h; no message has a tag
/// beyond 31.
struct FieldNames {
  const char* names[32] = {};
  constexpr FieldNames(std::initializer_list<tag::Field> fields) {
    for (const tag::Field& f : fields) names[f.number] = f.name;
  }
};

/// The field names of a message by tag; a tag without a name is unknown and skipped.
struct MessageFields {
  const char* message;
  std::span<const char* const> names;  // names[tag], nullptr for tags the message lacks
  const char* name(std::uint32_t tag) const noexcept {
    return tag < names.size() ? names[tag] : nullptr;
  }
};

/// Reads fields until the reader is down to `limit` remaining bytes, calling
/// `field(tag, type, reader)` (with the key's position last, where `field` takes it) for every
/// known field and skipping the others. A failure inside a known field gains (message, field
/// name) on its path. A field that runs past the limit fails with "delimited length exceeded".
template <class F>
void read_fields(Reader& reader, std::size_t limit, const MessageFields& fields, F&& field) {
  while (reader.remaining() > limit) {
    const char* const key_at = reader.at();
    auto [tag, type] = reader.key();
    const char* name = fields.name(tag);
    if (name == nullptr) {
      reader.skip(tag, type);
      continue;
    }
    try {
      if constexpr (std::is_invocable_v<F&, std::uint32_t, WireType, Reader&, const char*>) {
        field(tag, type, reader, key_at);
      } else {
        (void)key_at;
        field(tag, type, reader);
      }
    } catch (DecodeFailure& failure) {
      failure.path.emplace_back(fields.message, name);
      throw;
    }
  }
  if (reader.remaining() != limit) fail(kDelimitedLengthExceeded);
}

/// Reads a whole top-level message.
template <class F>
void read_message(std::string_view data, const MessageFields& fields, F&& field) {
  Reader reader(data, 0);
  read_fields(reader, 0, fields, field);
}

/// A string field of a message read by read_message_texts, by its field name.
struct TextField {
  const StringRuns* values;
  const char* name;
};

/// read_message, with the text of the string fields `texts` checked at the end: a value that
/// is not UTF-8 fails as it would have where it stands, ahead of any failure after it.
template <class F>
void read_message_texts(std::string_view data, const MessageFields& fields,
                        std::span<const TextField> texts, F&& field) {
  auto check = [&] {
    const char* first = nullptr;
    const char* name = nullptr;
    for (const TextField& t : texts) {
      const char* bad = t.values->first_invalid();
      if (bad != nullptr && (first == nullptr || bad < first)) {
        first = bad;
        name = t.name;
      }
    }
    if (first != nullptr) {
      throw DecodeFailure{kInvalidString, {{fields.message, name}}};
    }
  };
  try {
    read_message(data, fields, field);
  } catch (DecodeFailure&) {
    // Every value taken lies before the failure.
    check();
    throw;
  }
  check();
}

/// Reads an embedded message field (wire type 2) in place, one level deeper.
template <class F>
void read_embedded(Reader& reader, WireType type, const MessageFields& fields, F&& field) {
  std::size_t limit = reader.enter_delimited(type);
  read_fields(reader, limit, fields, field);
  reader.leave_nested();
}

}  // namespace vk::codec::wire
