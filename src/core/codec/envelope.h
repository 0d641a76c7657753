#pragma once

// The two envelopes around every encoded object: the version envelope outside, the
// compression envelope inside it, the type message innermost.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

namespace vk::codec {

/// A failed decompression. Not a vk::Error: the Python boundary raises it as OSError.
class IoError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

/// The envelope version of input that is no version envelope at all; never read from input.
inline constexpr std::uint32_t kNoEnvelope = 2;

/// Compression level used when the caller gives none.
inline constexpr int kDefaultLevel = 3;

/// Decompressed payloads larger than this are refused, so that a small hostile frame
/// cannot exhaust memory.
inline constexpr std::size_t kMaxDecompressedSize = std::size_t{1} << 31;

/// A decoded version envelope: version 0, 1 or kNoEnvelope, and the payload bytes.
struct Envelope {
  std::uint32_t version = 0;
  std::string payload;
};

/// The complete encoding of a type message: compression envelope, then version envelope; the
/// message compressed with Zstandard at `level` (3 when absent, otherwise passed unchanged)
/// when `compress` is set. Throws vk::Error (Compression) when the compressor fails.
std::string encode_envelopes(std::string_view payload, std::uint32_t version, bool compress,
                             std::optional<int> level);

/// Bytes of the complete encoding of an uncompressed type message of `size` bytes: both
/// envelopes and the message.
std::size_t plain_envelopes_size(std::size_t size, std::uint32_t version) noexcept;

/// Writes the heads of both envelopes around an uncompressed type message of `size` bytes;
/// returns where the message goes.
char* write_plain_envelope_heads(char* out, std::size_t size, std::uint32_t version) noexcept;

/// Reads the version envelope; input that does not parse is the whole payload with version
/// kNoEnvelope. A parsed version of 2 or more is an internal fault ("unkown version").
Envelope decode_or_raw(std::string_view input);

/// Replaces the payload by the plain type message: unchanged when it is no compression
/// envelope, decompressed when the envelope says so. Throws IoError when that fails.
Envelope unwrap_payload(Envelope envelope);

/// decode_or_raw, then unwrap_payload.
Envelope open_envelopes(std::string_view input);

/// Bytes in a block of the shared heap, which keeps a big block for the next one when it is
/// freed, so that a payload decompressed again and again faults its pages in once; grown
/// past its first block, in blocks of the malloc heap.
class SharedBytes {
 public:
  SharedBytes() noexcept = default;
  SharedBytes(SharedBytes&& other) noexcept { *this = std::move(other); }
  SharedBytes& operator=(SharedBytes&& other) noexcept;
  ~SharedBytes();
  char* data() noexcept { return data_; }
  std::size_t size() const noexcept { return size_; }
  std::size_t capacity() const noexcept { return capacity_; }
  /// Room for `capacity` bytes, keeping those held.
  void grow(std::size_t capacity);
  /// At most capacity(); the bytes past the old size are left as they are.
  void set_size(std::size_t n) noexcept { size_ = n; }
  std::string_view view() const noexcept { return {data_, size_}; }

 private:
  void release() noexcept;
  char* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
  bool in_shared_heap_ = false;
};

/// The type message out of its envelopes as open_envelopes finds it, without a copy: a view
/// into the input, or into `owned` when it was decompressed. Throws as open_envelopes.
struct PayloadView {
  std::uint32_t version = 0;
  bool decompressed = false;
  SharedBytes owned;      // the decompressed message
  std::string_view view;  // into the input otherwise
  std::string_view payload() const noexcept { return decompressed ? owned.view() : view; }
};
PayloadView open_envelopes_view(std::string_view input);

/// Zstandard frame of the bytes at the level. Throws vk::Error (Compression), also for data
/// longer than `max_size`, which zstd_decompress would refuse to give back.
std::string zstd_compress(std::string_view data, int level,
                          std::size_t max_size = kMaxDecompressedSize);

/// Streams the frames of `data` out. The buffer starts at the size a lone frame states, when
/// that is within `max_size`; past it, and for any other input, it grows as the output comes.
/// Throws IoError: "incomplete frame" for a frame cut short, the library's text otherwise,
/// or when the output would pass `max_size` bytes.
std::string zstd_decompress(std::string_view data, std::size_t max_size = kMaxDecompressedSize);

/// zstd_decompress into a block of the shared heap; `out` is emptied first.
void zstd_decompress_shared(std::string_view data, SharedBytes& out,
                            std::size_t max_size = kMaxDecompressedSize);

}  // namespace vk::codec
