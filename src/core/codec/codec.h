#pragma once

// Encoding and decoding of whole objects: the type message inside its two envelopes, and
// the choice of reader by envelope version.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "codec/envelope.h"
#include "codec/environment_message.h"
#include "codec/expression_message.h"
#include "codec/model_message.h"
#include "codec/solution_message.h"

namespace vk::codec {

/// Compression settings of an encode call: `level` absent means level 3.
struct EncodeOptions {
  bool compress = true;
  std::optional<int> level;
};

/// An expression in its envelopes (version 0). Throws vk::Error (Compression).
std::string encode_expression_object(const ExprContent& content, const VtypeOf& vtype_of,
                                     EncodeOptions options);
/// An environment in its envelopes (version 0).
std::string encode_environment_object(const EnvContent& content, EncodeOptions options);
/// A constraint collection in its envelopes (version 0).
std::string encode_constraints_object(std::span<const ConstraintContent> constraints,
                                      const VtypeOf& vtype_of, EncodeOptions options);
/// A model in its envelopes (version 0).
std::string encode_model_object(const ModelContent& model, EncodeOptions options);
/// A solution in its envelopes (version 1).
std::string encode_solution_object(const SolutionContent& solution, EncodeOptions options);

namespace versionize {

/// Version 1: the version-1 reader; version 0 and no envelope: the version-0 reader.
ExprContent decode_expression(const Envelope& envelope, const HasIndex& has_index);
/// Version 1: the version-1 reader; version 0 and no envelope: the version-0 reader.
EnvContent decode_environment(const Envelope& envelope);
/// One reader for every version.
std::vector<ConstraintContent> decode_constraint_collection(const Envelope& envelope,
                                                            const HasIndex& has_index);
/// One reader for every version.
ModelContent decode_model(const Envelope& envelope);
/// Version 0: the version-0 reader; version 1 and no envelope: the version-1 reader.
SolutionContent decode_solution(const Envelope& envelope);

}  // namespace versionize

// The whole decode road from input bytes: envelopes, then the reader of the version.
// Each throws vk::Error (Decoding), IoError for a failed decompression, and InternalFault
// for a parsed version of 2 or more.

/// Decodes an encoded expression onto an environment that holds the indices `has_index` accepts.
ExprContent decode_expression_object(std::string_view input, const HasIndex& has_index);
/// Decodes an encoded environment.
EnvContent decode_environment_object(std::string_view input);
/// Decodes an encoded constraint collection.
std::vector<ConstraintContent> decode_constraints_object(std::string_view input,
                                                         const HasIndex& has_index);
/// Decodes an encoded model.
ModelContent decode_model_object(std::string_view input);
/// Decodes an encoded solution.
SolutionContent decode_solution_object(std::string_view input);

}  // namespace vk::codec
