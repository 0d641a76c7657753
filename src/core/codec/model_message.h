#pragma once

// The constraint collection and model messages.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "codec/content.h"
#include "codec/environment_message.h"
#include "codec/expression_message.h"
#include "codec/tags.h"
#include "model/types.h"

namespace vk::codec {

/// The fields of the constraint collection message. The reference the tests build messages
/// with and read them back into: the module writes through direct/ and reads through
/// CollectionView.
struct SerConstraintCollection {
  std::vector<std::string> lhsides;  // expression messages without envelopes
  std::vector<double> rhsides;
  std::vector<std::uint32_t> comparators;
  std::vector<std::string> names;
  // Per constraint its key; written only when some key differs from its name.
  std::vector<std::string> keys;

  template <class Sink>
  void emit(Sink& out) const {
    out.repeated_bytes(tag::collection::kLhsides, lhsides);
    out.packed_double(tag::collection::kRhsides, std::span<const double>(rhsides));
    out.packed_uint(tag::collection::kComparators, std::span<const std::uint32_t>(comparators));
    out.repeated_bytes(tag::collection::kNames, names);
    out.repeated_bytes(tag::collection::kKeys, keys);
  }
  std::string encode() const;
  /// Parses through CollectionView. Throws vk::Error (Decoding) with the field path.
  static SerConstraintCollection parse(std::string_view bytes);
};

/// A constraint collection message read once: its left-hand sides, names and keys as views
/// into the bytes, which must outlive it. The bytes are checked in reading, what the lists say
/// by decode_constraints.
struct CollectionView {
  std::vector<std::string_view> lhsides;  // expression messages without envelopes
  std::vector<double> rhsides;
  std::vector<std::uint32_t> comparators;
  std::vector<std::string_view> names, keys;
  /// Throws vk::Error (Decoding) with the field path.
  static CollectionView read(std::string_view bytes);
};

/// The collection message of the constraints, in order.
std::string encode_constraints(std::span<const ConstraintContent> constraints,
                               const VtypeOf& vtype_of);

/// The constraints of a collection message, the shortest list deciding their number (the
/// keys count only when present); a repeated key keeps the first position and the last
/// content. Throws vk::Error:
/// Decoding for a parse failure, a bad left-hand side or "undefined comparator '{}'".
std::vector<ConstraintContent> decode_constraints(std::string_view bytes,
                                                  const HasIndex& has_index);

/// The fields of the model message. The reference the tests build
/// messages with and read them back into: the module writes through direct/ and reads through
/// the views.
struct SerModel {
  std::string objective;
  std::string constraints;
  std::string environment;
  std::string name;
  std::string sense;

  template <class Sink>
  void emit(Sink& out) const {
    out.bytes(tag::model::kObjective, objective);
    out.bytes(tag::model::kConstraints, constraints);
    out.bytes(tag::model::kEnvironment, environment);
    out.bytes(tag::model::kName, name);
    out.bytes(tag::model::kSense, sense);
  }
  std::string encode() const;
};

/// The fields of a model message as views into its bytes.
struct SerModelView {
  std::string_view objective, constraints, environment, name, sense;
  /// Throws vk::Error (Decoding) with the field path.
  static SerModelView read(std::string_view bytes);
};

/// Min for "Minimize" or "Min", Max for "Maximize" or "Max"; otherwise throws vk::Error
/// (Decoding) "Matching variant not found".
Sense parse_sense(std::string_view text);

/// A lookup of the types of an environment's variables.
VtypeOf vtype_lookup(const EnvContent& environment);

/// Whether the environment holds an index: a bit per index up to the largest.
HasIndex index_set(const EnvContent& environment);

/// The model message; the variable types come from the model's own environment.
std::string encode_model(const ModelContent& model);

/// The model of a model message: sense first, then environment, objective, constraints,
/// every index checked against the decoded environment. Throws vk::Error.
ModelContent decode_model(std::string_view bytes);

}  // namespace vk::codec
