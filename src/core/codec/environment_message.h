#pragma once

// The environment message: every variable's index, name, type and, for integer and real
// variables, its bounds.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "codec/wire.h"
#include "model/environment.h"
#include "model/types.h"

namespace vk::codec {

/// One variable as the codec sees it.
struct EnvVariable {
  std::uint32_t index = 0;
  std::string name;
  Vtype vtype = Vtype::Binary;
  Bounds bounds;                         // the type's defaults for Binary, InvertedBinary, Spin
  std::optional<std::uint32_t> inverse;  // the linked partner of a Binary/InvertedBinary pair
  friend bool operator==(const EnvVariable&, const EnvVariable&) = default;
};

/// An environment's variables in registry order and the next index it hands out.
struct EnvContent {
  std::vector<EnvVariable> variables;
  std::uint32_t next_idx = 0;
};

/// The fields of the environment message, both versions (tag 20 is `ghosts` in version 0
/// and `next_idx` in version 1).
struct SerEnvironment {
  std::uint32_t varcount = 0;
  std::vector<std::uint32_t> binary, spin, integer, real;
  std::vector<std::string> binary_names, spin_names, integer_names, real_names;
  std::vector<std::uint8_t> integer_bounds_has_lower, integer_bounds_has_upper;
  std::vector<double> integer_bounds_lower, integer_bounds_upper;
  std::vector<std::uint8_t> real_bounds_has_lower, real_bounds_has_upper;
  std::vector<double> real_bounds_lower, real_bounds_upper;
  std::uint64_t variables_len = 0;                 // version 0
  std::vector<std::uint32_t> ghosts;               // version 0
  std::optional<std::uint32_t> next_idx;           // version 1
  std::vector<std::uint32_t> inverted_binary;      // both
  std::vector<std::string> inverted_binary_names;  // version 0
  std::vector<std::uint8_t> binary_is_inverted;    // version 1

  /// Writes the version-0 fields from tag `first` to tag `last`.
  template <class Sink>
  void emit_range(Sink& out, std::uint32_t first, std::uint32_t last) const;
  template <class Sink>
  void emit(Sink& out) const {
    emit_range(out, 2, 22);
  }
  /// The version-0 bytes.
  std::string encode() const;
  /// Parses version 0 or 1 (through EnvView). Throws vk::Error (Decoding) with the field path.
  static SerEnvironment parse(std::string_view bytes, int version);
};

/// An environment message of either version read once: its lists as views of their records
/// in the bytes, which must outlive it. The bytes are checked in reading, what the lists say by
/// the builds from it (environment_content, read_registry).
struct EnvView {
  int version = 0;
  wire::Runs indices[4];  // Binary, Spin, Integer, Real
  wire::StringRuns names[4];
  // Integer, Real.
  wire::Runs has_lower[2], has_upper[2], lower[2], upper[2];
  std::uint32_t varcount = 0;
  std::uint64_t variables_len = 0;         // version 0
  wire::Runs ghosts;                       // version 0
  std::optional<std::uint32_t> next_idx;   // version 1
  wire::Runs inverted_binary;              // both
  wire::StringRuns inverted_binary_names;  // version 0
  wire::Runs binary_is_inverted;           // version 1

  /// Throws vk::Error (Decoding) with the field path, as the reading rules word it.
  static EnvView read(std::string_view bytes, int version);
};

template <class Sink>
void SerEnvironment::emit_range(Sink& out, std::uint32_t first, std::uint32_t last) const {
  using U = std::span<const std::uint32_t>;
  using B = std::span<const std::uint8_t>;
  using D = std::span<const double>;
  auto in = [&](std::uint32_t tag) { return tag >= first && tag <= last; };
  if (in(2)) out.uint(2, varcount);
  if (in(3)) out.packed_uint(3, U(binary));
  if (in(4)) out.packed_uint(4, U(spin));
  if (in(5)) out.packed_uint(5, U(integer));
  if (in(6)) out.packed_uint(6, U(real));
  if (in(7)) out.repeated_bytes(7, binary_names);
  if (in(8)) out.repeated_bytes(8, spin_names);
  if (in(9)) out.repeated_bytes(9, integer_names);
  if (in(10)) out.repeated_bytes(10, real_names);
  if (in(11)) out.packed_bool(11, B(integer_bounds_has_lower));
  if (in(12)) out.packed_bool(12, B(integer_bounds_has_upper));
  if (in(13)) out.packed_double(13, D(integer_bounds_lower));
  if (in(14)) out.packed_double(14, D(integer_bounds_upper));
  if (in(15)) out.packed_bool(15, B(real_bounds_has_lower));
  if (in(16)) out.packed_bool(16, B(real_bounds_has_upper));
  if (in(17)) out.packed_double(17, D(real_bounds_lower));
  if (in(18)) out.packed_double(18, D(real_bounds_upper));
  if (in(19)) out.uint(19, variables_len);
  if (in(20)) out.packed_uint(20, U(ghosts));
  if (in(21)) out.packed_uint(21, U(inverted_binary));
  if (in(22)) out.repeated_bytes(22, inverted_binary_names);
}

/// The version-0 message of the variables (registry order kept).
SerEnvironment environment_message(const EnvContent& content);

/// environment_message, written to bytes.
std::string encode_environment(const EnvContent& content);

/// The variables a message describes, in ascending index order: the one build that words
/// every fault of the lists. Throws vk::Error: Decoding for lists that disagree, a repeated
/// index or name, or the index 2^32 - 1; InvalidBounds for an integer bound with a fractional
/// part. Without `check_names` a repeated name is left for the caller to find, unless a fault
/// it precedes (an index out of range) is found.
EnvContent environment_content(const EnvView& message, bool check_names = true);

/// Reads and builds in one step.
EnvContent decode_environment(std::string_view bytes, int version, bool check_names = true);

/// The registry a version-0 message describes (variables in ascending index order, the next
/// index above the largest), built straight from the views when the message is as our writer
/// gives it: no InvertedBinary variables, dense indices ascending within each type, and
/// nothing environment_content would refuse. Nothing otherwise, with no error raised and no
/// environment id drawn: environment_content then builds from the same views and words any
/// fault. Where both build, they build equal registries.
std::optional<Environment> read_registry(const EnvView& message);

/// The bounds a type has when none are given.
Bounds default_bounds(Vtype vtype) noexcept;

}  // namespace vk::codec
