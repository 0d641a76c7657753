#include "codec/wire.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>

#include "error/error.h"
#include "error/fault.h"
#include "util/unicode.h"

namespace vk::codec::wire {

std::string_view wire_type_name(WireType type) noexcept {
  switch (type) {
    case WireType::Varint:
      return "Varint";
    case WireType::SixtyFourBit:
      return "SixtyFourBit";
    case WireType::LengthDelimited:
      return "LengthDelimited";
    case WireType::StartGroup:
      return "StartGroup";
    case WireType::EndGroup:
      return "EndGroup";
    case WireType::ThirtyTwoBit:
      return "ThirtyTwoBit";
  }
  return "?";
}

void fail(std::string description) { throw DecodeFailure{std::move(description), {}}; }

Error to_error(const DecodeFailure& failure) {
  return from_decode_error(failure.path, failure.description);
}

void fail_length(std::source_location where) {
  fault("encoded length differs from the computed length", where);
}

std::string Writer::finish() {
  if (p_ != buf_.data() + buf_.size()) fail_length();
  return std::move(buf_);
}

std::uint64_t Reader::varint_long() {
  if (remaining() >= 10) {
    // Room for the longest varint, so no byte needs a check against the end.
    std::uint64_t value = 0;
    for (int i = 0; i < 10; ++i) {
      const std::uint8_t byte = p_[i];
      if (i == 9 && byte > 1) fail(kInvalidVarint);
      value |= static_cast<std::uint64_t>(byte & 0x7f) << (7 * i);
      if (byte < 0x80) {
        p_ += i + 1;
        return value;
      }
    }
    fail(kInvalidVarint);
  }
  std::uint64_t value = 0;
  for (int i = 0; i < 10; ++i) {
    if (p_ == end_) fail(kInvalidVarint);
    std::uint8_t byte = *p_++;
    if (i == 9 && byte > 1) fail(kInvalidVarint);
    value |= static_cast<std::uint64_t>(byte & 0x7f) << (7 * i);
    if (byte < 0x80) return value;
  }
  fail(kInvalidVarint);
}

std::pair<std::uint32_t, WireType> Reader::key_long() {
  std::uint64_t key = varint();
  if (key > std::numeric_limits<std::uint32_t>::max()) {
    fail("invalid key value: " + std::to_string(key));
  }
  std::uint64_t type = key & 7;
  if (type > 5) fail("invalid wire type value: " + std::to_string(type));
  auto tag = static_cast<std::uint32_t>(key >> 3);
  if (tag == 0) fail("invalid tag value: 0");
  return {tag, static_cast<WireType>(type)};
}

std::uint32_t Reader::fixed32() {
  if (remaining() < 4) fail(kBufferUnderflow);
  std::uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= static_cast<std::uint32_t>(p_[i]) << (8 * i);
  p_ += 4;
  return v;
}

void Reader::check_depth() const {
  if (depth_ >= kRecursionLimit) fail("recursion limit reached");
}

void Reader::skip(std::uint32_t tag, WireType type) {
  check_depth();
  switch (type) {
    case WireType::Varint:
      varint();
      return;
    case WireType::SixtyFourBit:
      if (remaining() < 8) fail(kBufferUnderflow);
      p_ += 8;
      return;
    case WireType::LengthDelimited:
      delimited();
      return;
    case WireType::ThirtyTwoBit:
      if (remaining() < 4) fail(kBufferUnderflow);
      p_ += 4;
      return;
    case WireType::EndGroup:
      fail(kUnexpectedEndGroup);
    case WireType::StartGroup:
      break;
  }
  // The depth is bounded, so neither the recursion nor the loop can run away: every pass
  // consumes at least one byte.
  ++depth_;
  for (;;) {
    auto [inner_tag, inner_type] = key();
    if (inner_type == WireType::EndGroup) {
      if (inner_tag != tag) fail(kUnexpectedEndGroup);
      break;
    }
    skip(inner_tag, inner_type);
  }
  --depth_;
}

void Reader::expect(WireType type, WireType expected) {
  if (type != expected) {
    std::string text = "invalid wire type: ";
    text += wire_type_name(type);
    text += " (expected ";
    text += wire_type_name(expected);
    text += ')';
    fail(std::move(text));
  }
}

std::size_t Reader::enter_delimited(WireType type) {
  expect(type, WireType::LengthDelimited);
  check_depth();
  std::uint64_t len = varint();
  if (len > remaining()) fail(kBufferUnderflow);
  ++depth_;
  return remaining() - static_cast<std::size_t>(len);
}

std::uint64_t Reader::read_uint64(WireType type) {
  expect(type, WireType::Varint);
  return varint();
}

std::uint32_t Reader::read_uint32(WireType type) {
  return static_cast<std::uint32_t>(read_uint64(type));
}

std::int64_t Reader::read_int64(WireType type) {
  return static_cast<std::int64_t>(read_uint64(type));
}

bool Reader::read_bool(WireType type) { return read_uint64(type) != 0; }

double Reader::read_double(WireType type) {
  expect(type, WireType::SixtyFourBit);
  return std::bit_cast<double>(fixed64());
}

std::string_view Reader::read_bytes(WireType type) {
  expect(type, WireType::LengthDelimited);
  return delimited();
}

std::string_view Reader::read_string(WireType type) {
  std::string_view s = read_bytes(type);
  if (!util::valid_utf8(s)) fail(kInvalidString);
  return s;
}

template <class T, class F>
void Reader::repeated(WireType type, WireType element_type, std::vector<T>& out, F&& element,
                      std::size_t element_bytes) {
  if (type != WireType::LengthDelimited) {
    expect(type, element_type);
    out.push_back(element());
    return;
  }
  std::uint64_t len = varint();
  if (len > remaining()) fail(kBufferUnderflow);
  std::size_t limit = remaining() - static_cast<std::size_t>(len);
  // Room for the elements the record's bytes hold (varints counted by their last bytes):
  // bounded by the input that is there, not by anything it declares.
  std::size_t count = 0;
  if (element_bytes != 0) {
    count = static_cast<std::size_t>(len) / element_bytes;
  } else {
    count = packed_varint_count({reinterpret_cast<const char*>(p_), static_cast<std::size_t>(len)});
  }
  // Whole fixed-size elements are copied at once on a little-endian host: the same values
  // the element reads give.
  if constexpr (sizeof(T) == 8 && std::endian::native == std::endian::little) {
    if (element_bytes == 8 && len % 8 == 0) {
      const std::size_t old = out.size();
      out.resize(old + count);
      if (count != 0) std::memcpy(out.data() + old, p_, static_cast<std::size_t>(len));
      p_ += len;
      return;
    }
  }
  out.reserve(out.size() + count);
  // Elements are read from the whole input, as a length-delimited record is; one that
  // runs past the record's end is caught by the check below.
  while (remaining() > limit) out.push_back(element());
  if (remaining() != limit) fail(kDelimitedLengthExceeded);
}

namespace {

// Whether a packed run of varints holds only varints of at most seven bytes, the last one
// ending the run: then every element reads as it would one by one, and the count is that of
// the bytes below 0x80. Seven bytes in a row at 0x80 or above always hold four of them at a
// multiple of four from the start, which is what is looked for. Four bytes at a time, summed in
// byte lanes for up to 255 words, which compilers turn into vector code.
bool short_varints(std::string_view run, std::size_t& count) noexcept {
  const std::size_t n = run.size();
  if (n == 0 || static_cast<unsigned char>(run[n - 1]) >= 0x80) return false;
  const char* const data = run.data();
  const std::size_t whole = n - n % 4;
  std::size_t high = 0;
  bool long_run = false;
  for (std::size_t k = 0; k < whole;) {
    const std::size_t end = std::min(whole, k + 4 * 255);
    std::uint32_t lanes = 0;
    std::uint32_t full = 0;
    for (; k < end; k += 4) {
      std::uint32_t w;
      std::memcpy(&w, data + k, 4);
      lanes += (w >> 7) & 0x01010101u;
      full |= (w & 0x80808080u) == 0x80808080u ? 1u : 0u;
    }
    high += (lanes & 0xffu) + ((lanes >> 8) & 0xffu) + ((lanes >> 16) & 0xffu) + (lanes >> 24);
    long_run = long_run || full != 0;
  }
  for (std::size_t k = whole; k < n; ++k) high += static_cast<unsigned char>(data[k]) >> 7;
  count = n - high;
  return !long_run;
}

}  // namespace

void Reader::take_varints(WireType type, Runs& out) {
  const std::uint8_t* const start = p_;
  if (type != WireType::LengthDelimited) {
    expect(type, WireType::Varint);
    (void)varint();
    out.add({reinterpret_cast<const char*>(start), static_cast<std::size_t>(p_ - start)}, 1);
    return;
  }
  const std::uint64_t len = varint();
  if (len > remaining()) fail(kBufferUnderflow);
  const std::string_view run(reinterpret_cast<const char*>(p_), static_cast<std::size_t>(len));
  if (len == 0) return;
  std::size_t count = 0;
  if (short_varints(run, count)) {
    p_ += len;
  } else {
    // Element by element, as the typed readers read: a varint that runs past the record is
    // read on into the input and fails there, or after it.
    const std::size_t limit = remaining() - run.size();
    count = 0;
    while (remaining() > limit) {
      (void)varint();
      ++count;
    }
    if (remaining() != limit) fail(kDelimitedLengthExceeded);
  }
  out.add(run, count);
}

void Reader::take_doubles(WireType type, Runs& out) {
  if (type != WireType::LengthDelimited) {
    expect(type, WireType::SixtyFourBit);
    if (remaining() < 8) fail(kBufferUnderflow);
    out.add({reinterpret_cast<const char*>(p_), 8}, 1);
    p_ += 8;
    return;
  }
  const std::uint64_t len = varint();
  if (len > remaining()) fail(kBufferUnderflow);
  if (len % 8 != 0) {
    // The last value runs past the record: read on into the input, it fails there or after.
    const std::size_t limit = remaining() - static_cast<std::size_t>(len);
    while (remaining() > limit) (void)fixed64();
    fail(kDelimitedLengthExceeded);
  }
  if (len != 0) {
    out.add({reinterpret_cast<const char*>(p_), static_cast<std::size_t>(len)},
            static_cast<std::size_t>(len / 8));
  }
  p_ += len;
}

const char* StringRuns::first_invalid() const noexcept {
  for (const Run& run : runs_) {
    // Keys and short lengths are below 0x80 too: a run of ASCII values has no byte above.
    if (util::is_ascii({run.begin, static_cast<std::size_t>(run.end - run.begin)})) continue;
    Reader each({run.begin, static_cast<std::size_t>(run.end - run.begin)}, 0);
    while (each.remaining() != 0) {
      const char* const key_at = each.at();
      (void)each.key();
      if (!util::valid_utf8(each.delimited())) return key_at;
    }
  }
  return nullptr;
}

void Reader::read_repeated_uint32(WireType type, std::vector<std::uint32_t>& out) {
  repeated(type, WireType::Varint, out, [this] { return static_cast<std::uint32_t>(varint()); });
}

void Reader::read_repeated_uint64(WireType type, std::vector<std::uint64_t>& out) {
  repeated(type, WireType::Varint, out, [this] { return varint(); });
}

void Reader::read_repeated_int32(WireType type, std::vector<std::int32_t>& out) {
  repeated(type, WireType::Varint, out,
           [this] { return static_cast<std::int32_t>(static_cast<std::uint32_t>(varint())); });
}

void Reader::read_repeated_int64(WireType type, std::vector<std::int64_t>& out) {
  repeated(type, WireType::Varint, out, [this] { return static_cast<std::int64_t>(varint()); });
}

void Reader::read_repeated_bool(WireType type, std::vector<std::uint8_t>& out) {
  if (type == WireType::LengthDelimited) {
    // A record of one-byte varints (what writers give for flags) is read in one sweep.
    const std::uint8_t* const start = p_;
    const std::uint64_t len = varint();
    if (len <= remaining()) {
      const std::size_t n = static_cast<std::size_t>(len);
      const std::uint8_t* const src = p_;
      if (util::is_ascii({reinterpret_cast<const char*>(src), n})) {
        const std::size_t old = out.size();
        out.resize(old + n);
        std::uint8_t* const dst = out.data() + old;
        for (std::size_t i = 0; i < n; ++i) dst[i] = src[i] != 0 ? 1 : 0;
        p_ = src + n;
        return;
      }
    }
    p_ = start;
  }
  repeated(type, WireType::Varint, out,
           [this] { return static_cast<std::uint8_t>(varint() != 0 ? 1 : 0); });
}

void Reader::read_repeated_double(WireType type, std::vector<double>& out) {
  repeated(
      type, WireType::SixtyFourBit, out, [this] { return std::bit_cast<double>(fixed64()); }, 8);
}

}  // namespace vk::codec::wire
