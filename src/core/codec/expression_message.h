#pragma once

// The expression message: the wire form of an expression's terms, read into views and built
// into content, and written from content.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "codec/content.h"
#include "codec/tags.h"
#include "codec/wire.h"
#include "model/types.h"

namespace vk::codec {

/// The fields of the expression message (both versions; version 1 adds the last two). The reference
/// the tests build messages with and read them back into: the module writes through direct/ and
/// reads through the views.
struct SerExpression {
  std::uint32_t num_variables = 0;
  std::vector<std::uint8_t> active;
  double offset = 0.0;
  std::vector<double> linear;  // tag 4, "linear_values" in version 1
  std::uint32_t quad_size = 0;
  std::vector<std::uint32_t> quad_neighborhood_indices;
  std::vector<std::uint32_t> quad_neighborhoods;
  std::vector<double> quad_neighborhoods_values;
  std::vector<std::uint32_t> quad_neighborhoods_len;
  std::uint32_t ho_size = 0;
  std::vector<double> ho_values;
  std::vector<std::uint32_t> ho_indices;
  std::vector<std::uint32_t> ho_lens;
  std::vector<std::uint32_t> linear_indices;  // version 1 only
  bool is_new = false;                        // version 1 only

  /// Writes the version-0 fields (tags 1 to 13).
  template <class Sink>
  void emit(Sink& out) const;
  /// The version-0 bytes, written with one allocation.
  std::string encode() const;
  /// Parses version 0 or 1 (through ExprView). Throws vk::Error (Decoding) with the field path.
  static SerExpression parse(std::string_view bytes, int version);
};

/// An expression message read once: its lists as views of their records in the bytes, which
/// must outlive it. The bytes are checked in reading, what the lists say by the builds from it.
struct ExprView {
  int version = 0;
  std::uint32_t num_variables = 0;
  wire::Runs active;
  double offset = 0.0;
  wire::Runs linear;
  std::uint32_t quad_size = 0;
  wire::Runs owners, partners, values, lens;  // the quad_neighborhood fields
  std::uint32_t ho_size = 0;
  wire::Runs ho_values, ho_indices, ho_lens;
  wire::Runs linear_indices;  // version 1 only
  bool is_new = false;        // version 1 only

  /// Reads version 0 (tags 1 to 13) or 1 (adds 14 and 19, skips 15 to 18). Throws vk::Error
  /// (Decoding) with the field path.
  static ExprView read(std::string_view bytes, int version);
};

template <class Sink>
void SerExpression::emit(Sink& out) const {
  using U = std::span<const std::uint32_t>;
  using D = std::span<const double>;
  out.uint(tag::expr::kNumVariables, num_variables);
  out.packed_bool(tag::expr::kActive, std::span<const std::uint8_t>(active));
  out.dbl(tag::expr::kOffset, offset);
  out.packed_double(tag::expr::kLinear, D(linear));
  out.uint(tag::expr::kQuadSize, quad_size);
  out.packed_uint(tag::expr::kQuadNeighborhoodIndices, U(quad_neighborhood_indices));
  out.packed_uint(tag::expr::kQuadNeighborhoods, U(quad_neighborhoods));
  out.packed_double(tag::expr::kQuadNeighborhoodsValues, D(quad_neighborhoods_values));
  out.packed_uint(tag::expr::kQuadNeighborhoodsLen, U(quad_neighborhoods_len));
  out.uint(tag::expr::kHoSize, ho_size);
  out.packed_double(tag::expr::kHoValues, D(ho_values));
  out.packed_uint(tag::expr::kHoIndices, U(ho_indices));
  out.packed_uint(tag::expr::kHoLens, U(ho_lens));
}

/// The distinct variable indices of the content, first met first: linear entries, then
/// owner and partners of each neighbourhood with partners, then the higher-order keys.
std::vector<std::uint32_t> content_variables(const ExprContent& content);

/// The version-0 message of the content. Every variable a term mentions is flagged active;
/// only neighbourhoods without partners are skipped. Faults on an index `vtype_of` lacks.
SerExpression expression_message(const ExprContent& content, const VtypeOf& vtype_of);

/// expression_message, written to bytes without envelopes.
std::string encode_expression(const ExprContent& content, const VtypeOf& vtype_of);

/// The content a message describes: the one build that words every fault of the lists.
/// Throws vk::Error (Decoding) for an index `has_index` refuses or an empty higher-order term;
/// lists that a length field overruns are internal faults.
ExprContent expression_content(const ExprView& message, const HasIndex& has_index);

/// Reads and builds in one step (versions 0 and 1).
ExprContent decode_expression(std::string_view bytes, int version, const HasIndex& has_index);

}  // namespace vk::codec
