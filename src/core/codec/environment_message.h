#pragma once

// The environment message: every variable's index, name, type and, for integer and real
// variables, its bounds.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "codec/content.h"
#include "codec/tags.h"
#include "codec/wire.h"
#include "model/environment.h"
#include "model/types.h"

namespace vk::codec {

/// The fields of the environment message, both versions (tag 20 is `ghosts` in version 0
/// and `next_idx` in version 1). The reference the tests build
/// messages with and read them back into: the module writes through direct/ and reads through
/// the views.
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

  /// Writes the version-0 fields.
  template <class Sink>
  void emit(Sink& out) const;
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
void SerEnvironment::emit(Sink& out) const {
  using U = std::span<const std::uint32_t>;
  using B = std::span<const std::uint8_t>;
  using D = std::span<const double>;
  out.uint(tag::env::kVarcount, varcount);
  out.packed_uint(tag::env::kBinary, U(binary));
  out.packed_uint(tag::env::kSpin, U(spin));
  out.packed_uint(tag::env::kInteger, U(integer));
  out.packed_uint(tag::env::kReal, U(real));
  out.repeated_bytes(tag::env::kBinaryNames, binary_names);
  out.repeated_bytes(tag::env::kSpinNames, spin_names);
  out.repeated_bytes(tag::env::kIntegerNames, integer_names);
  out.repeated_bytes(tag::env::kRealNames, real_names);
  out.packed_bool(tag::env::kIntegerBoundsHasLower, B(integer_bounds_has_lower));
  out.packed_bool(tag::env::kIntegerBoundsHasUpper, B(integer_bounds_has_upper));
  out.packed_double(tag::env::kIntegerBoundsLower, D(integer_bounds_lower));
  out.packed_double(tag::env::kIntegerBoundsUpper, D(integer_bounds_upper));
  out.packed_bool(tag::env::kRealBoundsHasLower, B(real_bounds_has_lower));
  out.packed_bool(tag::env::kRealBoundsHasUpper, B(real_bounds_has_upper));
  out.packed_double(tag::env::kRealBoundsLower, D(real_bounds_lower));
  out.packed_double(tag::env::kRealBoundsUpper, D(real_bounds_upper));
  out.uint(tag::env::kVariablesLen, variables_len);
  out.packed_uint(tag::env::kGhosts, U(ghosts));
  out.packed_uint(tag::env::kInvertedBinary, U(inverted_binary));
  out.repeated_bytes(tag::env::kInvertedBinaryNames, inverted_binary_names);
}

/// The version-0 message of the variables (registry order kept).
SerEnvironment environment_message(const EnvContent& content);

/// environment_message, written to bytes.
std::string encode_environment(const EnvContent& content);

/// The variables a message describes, in ascending index order: the one build that words
/// every fault of the lists. Throws vk::Error: Decoding for lists that disagree, a repeated
/// index or name, or the index 2^32 - 1; InvalidBounds for an integer bound with a fractional
/// part.
EnvContent environment_content(const EnvView& message);

/// environment_content with a repeated name left for the caller to find (a registry's name
/// index finds it at less cost), unless a fault it precedes (an index out of range) is found;
/// the build keeps what words that fault.
struct EnvBuild {
  EnvContent content;
  /// Per variable of the content, its place in the message; per place, the field it was in.
  std::vector<std::size_t> listed_at;
  std::vector<const char*> fields;
  /// Throws the Decoding error environment_content words for a repeated name, given the
  /// registry the content's names were moved into; an internal fault if no name repeats.
  [[noreturn]] void fail_repeated_name(const Environment& registry) const;
};
EnvBuild environment_build(const EnvView& message);

/// Reads and builds in one step.
EnvContent decode_environment(std::string_view bytes, int version);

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
