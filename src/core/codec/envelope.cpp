#include "codec/envelope.h"

// The stable input buffer, which keeps the streamed frame the one-shot one, is among the
// library's advanced parameters.
#define ZSTD_STATIC_LINKING_ONLY
#include <zstd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <utility>

#include "codec/tags.h"
#include "codec/wire.h"
#include "error/error.h"
#include "error/fault.h"
#include "error/interrupt.h"
#include "util/shared_heap.h"

namespace vk::codec {

namespace {

// The fault text for a version no envelope may carry; the spelling is the system's own.
constexpr std::string_view kUnknownVersionText = "unkown version";

struct Compressed {
  bool compressed = false;
  std::string_view data;
};

struct Versioned {
  std::uint32_t version = 0;
  std::string_view data;
};

constexpr wire::FieldNames kVersionedNames{tag::versioned::kVersion, tag::versioned::kData};
const wire::MessageFields kVersionedFields{"SerVersioned", kVersionedNames.names};
constexpr wire::FieldNames kCompressedNames{tag::compressed::kCompressed, tag::compressed::kData};
const wire::MessageFields kCompressedFields{"SerCompressed", kCompressedNames.names};

struct CctxDeleter {
  void operator()(ZSTD_CCtx* ctx) const noexcept { ZSTD_freeCCtx(ctx); }
};

struct DctxDeleter {
  void operator()(ZSTD_DCtx* ctx) const noexcept { ZSTD_freeDCtx(ctx); }
};

}  // namespace

std::string zstd_compress(std::string_view data, int level, std::size_t max_size) {
  // A frame our own decoder refuses to expand would be written as a success and never read.
  if (data.size() > max_size) {
    throw from_io_error("uncompressed data exceeds " + std::to_string(max_size) + " bytes");
  }
  // The room grows with the frame, a block's bound at a time: zeroing all of a bound of
  // gigabytes at once took most of a second with no question between.
  const std::size_t bound = ZSTD_compressBound(data.size());
  const std::size_t room = ZSTD_compressBound(ZSTD_BLOCKSIZE_MAX);
  std::string out;
  out.reserve(bound);
  // Fed a block at a time, with a question between blocks (a block takes up to a few tens of
  // milliseconds at the highest levels). With its size pledged and the input held where it
  // lies, the frame is the one ZSTD_compress makes at the level, byte for byte: the encoder
  // sees the same parameters and the whole input behind each block.
  std::unique_ptr<ZSTD_CCtx, CctxDeleter> ctx(ZSTD_createCCtx());
  if (!ctx) throw std::bad_alloc();
  auto check = [](std::size_t code) {
    if (ZSTD_isError(code) != 0) throw from_io_error(ZSTD_getErrorName(code));
  };
  check(ZSTD_CCtx_setParameter(ctx.get(), ZSTD_c_compressionLevel, level));
  check(ZSTD_CCtx_setParameter(ctx.get(), ZSTD_c_stableInBuffer, 1));
  check(ZSTD_CCtx_setPledgedSrcSize(ctx.get(), data.size()));
  ZSTD_outBuffer to{out.data(), 0, 0};
  ZSTD_inBuffer from{data.data(), 0, 0};
  for (;;) {
    if (out.size() - to.pos < room && out.size() < bound) {
      out.resize(std::min(bound, to.pos + room));
      to.dst = out.data();
      to.size = out.size();
    }
    // The input grows by a block; with a stable input zstd takes it as it stands.
    from.size = std::min(data.size(), from.size + ZSTD_BLOCKSIZE_MAX);
    const bool last = from.size == data.size();
    const std::size_t left =
        ZSTD_compressStream2(ctx.get(), &to, &from, last ? ZSTD_e_end : ZSTD_e_continue);
    check(left);
    if (!last) {
      check_interrupt();
    } else if (left == 0) {
      break;
    } else if (to.pos == to.size && out.size() == bound) {
      throw from_io_error("compressed frame exceeds its bound");  // never, in room for it
    }
  }
  out.resize(to.pos);
  return out;
}

namespace {

// A capacity of exactly `capacity` bytes: the string's own growth doubles whatever it is
// asked for short of twice what it has, past any cap.
void grow_to(std::string& out, std::size_t capacity) {
  std::string bigger;
  bigger.reserve(capacity);
  bigger.append(out);
  out.swap(bigger);
}

}  // namespace

namespace {

// The size a lone frame states for its content, when that is within the cap; 0 otherwise
// (no size stated, several frames, a frame cut short, or past the cap). Only a first
// capacity: the decoding checks what comes out as it would without it, so a frame that
// lies costs no more than its statement, which is within the cap.
std::size_t stated_size(std::string_view data, std::size_t max_size) noexcept {
  const unsigned long long stated = ZSTD_getFrameContentSize(data.data(), data.size());
  if (stated == ZSTD_CONTENTSIZE_UNKNOWN || stated == ZSTD_CONTENTSIZE_ERROR || stated > max_size) {
    return 0;
  }
  if (ZSTD_findFrameCompressedSize(data.data(), data.size()) != data.size()) return 0;
  return static_cast<std::size_t>(stated);
}

}  // namespace

namespace {

// The output of a decompression: a string, or a block of the shared heap (SharedBytes).
struct StringOut {
  std::string& s;
  std::size_t size() const noexcept { return s.size(); }
  std::size_t capacity() const noexcept { return s.capacity(); }
  char* data() noexcept { return s.data(); }
  void grow(std::size_t capacity) { grow_to(s, capacity); }
  void resize(std::size_t n) { s.resize(n); }
};

struct SharedOut {
  SharedBytes& b;
  std::size_t size() const noexcept { return b.size(); }
  std::size_t capacity() const noexcept { return b.capacity(); }
  char* data() noexcept { return b.data(); }
  void grow(std::size_t capacity) { b.grow(capacity); }
  // Not cleared: every byte below the size is one the decompressor wrote.
  void resize(std::size_t n) noexcept { b.set_size(n); }
};

template <class Out>
void decompress_into(std::string_view data, std::size_t max_size, Out out) {
  if (data.empty()) return;
  std::unique_ptr<ZSTD_DCtx, DctxDeleter> ctx(ZSTD_createDCtx());
  if (!ctx) throw std::bad_alloc();
  // A frame our encoder made states its size: one buffer of that size, rather than one
  // doubling after another, each copied and its pages faulted in afresh.
  const std::size_t stated = stated_size(data, max_size);
  if (stated != 0) {
    // Where memory is short of the statement, the output grows as it comes instead and
    // meets the same checks.
    try {
      out.grow(stated);
    } catch (const std::bad_alloc&) {
    }
  }
  const std::size_t chunk = ZSTD_DStreamOutSize();
  // The output never gets room past the cap: a frame that expands without end takes no more
  // than the cap (and, while the buffer doubles, half of it again).
  ZSTD_inBuffer in{data.data(), data.size(), 0};
  JobTick poll;
  char probe = 0;
  for (;;) {
    poll.tick(chunk);
    const std::size_t used = out.size();
    const std::size_t consumed = in.pos;
    // Full at the cap: one byte more, decoded on the side, would pass it.
    const bool full = used == max_size;
    std::size_t room = full ? 1 : std::min(chunk, max_size - used);
    // Within the stated size while there is room in it; past it, as without one.
    if (stated != 0 && used < out.capacity()) room = std::min(room, out.capacity() - used);
    if (!full) {
      if (used + room > out.capacity()) {
        out.grow(std::min(max_size, std::max(used + room, 2 * out.capacity())));
      }
      out.resize(used + room);
    }
    ZSTD_outBuffer ob{full ? &probe : out.data() + used, room, 0};
    std::size_t pending = ZSTD_decompressStream(ctx.get(), &ob, &in);
    if (!full) out.resize(used + ob.pos);
    if (ZSTD_isError(pending) != 0) throw IoError(ZSTD_getErrorName(pending));
    if (full && ob.pos != 0) {
      throw IoError("decompressed data exceeds " + std::to_string(max_size) + " bytes");
    }
    // pending is 0 exactly when the current frame is decoded and flushed.
    if (in.pos == in.size && pending == 0) break;
    // Without new input or output the frame cannot progress: it was cut short.
    if (ob.pos == 0 && in.pos == consumed) throw IoError("incomplete frame");
  }
}

}  // namespace

std::string zstd_decompress(std::string_view data, std::size_t max_size) {
  std::string out;
  decompress_into(data, max_size, StringOut{out});
  return out;
}

void SharedBytes::release() noexcept {
  if (in_shared_heap_) {
    util::shared_free(data_, capacity_);
  } else {
    std::free(data_);
  }
  data_ = nullptr;
  size_ = capacity_ = 0;
}

SharedBytes::~SharedBytes() { release(); }

SharedBytes& SharedBytes::operator=(SharedBytes&& other) noexcept {
  if (this != &other) {
    release();
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
    in_shared_heap_ = other.in_shared_heap_;
  }
  return *this;
}

void SharedBytes::grow(std::size_t capacity) {
  if (capacity <= capacity_) return;
  // The first block from the shared heap; a growth past it from the malloc heap, whose freed
  // blocks are not kept mapped: a frame that outgrows what it stated may be hostile, and
  // its doublings then hold no more than those of a string.
  const bool first = data_ == nullptr;
  char* bigger =
      static_cast<char*>(first ? util::shared_allocate(capacity) : std::malloc(capacity));
  if (bigger == nullptr) throw std::bad_alloc();
  if (size_ != 0) std::memcpy(bigger, data_, size_);
  const std::size_t size = size_;
  release();
  data_ = bigger;
  size_ = size;
  capacity_ = capacity;
  in_shared_heap_ = first;
}

void zstd_decompress_shared(std::string_view data, SharedBytes& out, std::size_t max_size) {
  out = SharedBytes();
  decompress_into(data, max_size, SharedOut{out});
}

namespace {

// The one writer of envelopes, for every road: both heads around `size` bytes of data (a
// compressed frame, or the type message itself).

// Bytes of the compression envelope's fields.
std::size_t inner_size(std::size_t size, bool compressed) noexcept {
  return (compressed ? wire::key_size(tag::compressed::kCompressed) + 1 : 0) +
         (size != 0 ? wire::key_size(tag::compressed::kData) + wire::varint_size(size) + size : 0);
}

// Bytes of both envelopes with the data.
std::size_t envelopes_size(std::size_t size, std::uint32_t version, bool compressed) noexcept {
  const std::size_t inner = inner_size(size, compressed);
  return (version != 0 ? wire::key_size(tag::versioned::kVersion) + wire::varint_size(version)
                       : 0) +
         (inner != 0 ? wire::key_size(tag::versioned::kData) + wire::varint_size(inner) + inner
                     : 0);
}

// Returns where the data goes.
char* write_heads(char* out, std::size_t size, std::uint32_t version, bool compressed) noexcept {
  using wire::WireType;
  if (version != 0) {
    wire::put_key(out, tag::versioned::kVersion, WireType::Varint);
    wire::put_varint(out, version);
  }
  const std::size_t inner = inner_size(size, compressed);
  if (inner == 0) return out;
  wire::put_delimited_head(out, tag::versioned::kData, inner);
  if (compressed) {
    wire::put_key(out, tag::compressed::kCompressed, WireType::Varint);
    *out++ = 1;
  }
  if (size != 0) wire::put_delimited_head(out, tag::compressed::kData, size);
  return out;
}

}  // namespace

std::size_t plain_envelopes_size(std::size_t size, std::uint32_t version) noexcept {
  return envelopes_size(size, version, false);
}

char* write_plain_envelope_heads(char* out, std::size_t size, std::uint32_t version) noexcept {
  return write_heads(out, size, version, false);
}

std::string encode_envelopes(std::string_view payload, std::uint32_t version, bool compress,
                             std::optional<int> level) {
  if (version >= kNoEnvelope) fault(kUnknownVersionText);
  std::string frame;
  if (compress) frame = zstd_compress(payload, level.value_or(kDefaultLevel));
  const std::string_view data = compress ? std::string_view(frame) : payload;
  std::string out(envelopes_size(data.size(), version, compress), '\0');
  char* p = write_heads(out.data(), data.size(), version, compress);
  if (!data.empty()) std::memcpy(p, data.data(), data.size());
  p += data.size();
  if (p != out.data() + out.size()) wire::fail_length();
  return out;
}

namespace {

// The outer message, or nothing when the input is no versioned envelope (raw bytes).
std::optional<Versioned> read_versioned(std::string_view input) {
  Versioned parsed;
  try {
    wire::read_message(input, kVersionedFields,
                       [&](std::uint32_t tag, wire::WireType type, wire::Reader& r) {
                         if (tag == tag::versioned::kVersion) {
                           parsed.version = r.read_uint32(type);
                         } else {
                           parsed.data = r.read_bytes(type);
                         }
                       });
  } catch (const wire::DecodeFailure&) {
    return std::nullopt;
  }
  if (parsed.version >= kNoEnvelope) fault(kUnknownVersionText);
  return parsed;
}

// The inner message, or nothing when the payload is not wrapped in one.
std::optional<Compressed> read_compressed(std::string_view payload) {
  Compressed parsed;
  try {
    wire::read_message(payload, kCompressedFields,
                       [&](std::uint32_t tag, wire::WireType type, wire::Reader& r) {
                         if (tag == tag::compressed::kCompressed) {
                           parsed.compressed = r.read_bool(type);
                         } else {
                           parsed.data = r.read_bytes(type);
                         }
                       });
  } catch (const wire::DecodeFailure&) {
    return std::nullopt;
  }
  return parsed;
}

}  // namespace

namespace {

// A copy of a text in stretches, each counted for this thread's job: a payload of gigabytes
// takes a second to copy, and a stop drops the copy.
std::string copied(std::string_view text) {
  constexpr std::size_t kStretch = std::size_t{1} << 24;
  if (text.size() <= kStretch) return std::string(text);
  std::string out;
  out.reserve(text.size());
  for (std::size_t done = 0; done < text.size(); done += kStretch) {
    const std::string_view part = text.substr(done, kStretch);
    out.append(part);
    job_work(part.size());
  }
  return out;
}

}  // namespace

Envelope decode_or_raw(std::string_view input) {
  const std::optional<Versioned> parsed = read_versioned(input);
  if (!parsed) return Envelope{kNoEnvelope, copied(input)};
  return Envelope{parsed->version, copied(parsed->data)};
}

Envelope unwrap_payload(Envelope envelope) {
  const std::optional<Compressed> parsed = read_compressed(envelope.payload);
  if (!parsed) return envelope;
  std::string plain = parsed->compressed ? zstd_decompress(parsed->data) : copied(parsed->data);
  envelope.payload = std::move(plain);
  return envelope;
}

Envelope open_envelopes(std::string_view input) { return unwrap_payload(decode_or_raw(input)); }

PayloadView open_envelopes_view(std::string_view input) {
  PayloadView out;
  if (const std::optional<Versioned> parsed = read_versioned(input)) {
    out.version = parsed->version;
    out.view = parsed->data;
  } else {
    out.version = kNoEnvelope;
    out.view = input;
  }
  const std::optional<Compressed> inner = read_compressed(out.view);
  if (!inner) return out;
  if (inner->compressed) {
    zstd_decompress_shared(inner->data, out.owned);
    out.decompressed = true;
  } else {
    out.view = inner->data;
  }
  return out;
}

}  // namespace vk::codec
