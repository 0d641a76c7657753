#pragma once

// Encoding and decoding of whole objects: the type message inside its two envelopes, and
// the choice of reader by envelope version.
//
// To change a field of a message, in this order (the test that catches an omission beside;
// codec_<message>_test is codec_expression_test, codec_environment_test,
// codec_model_test for the collection and the model, codec_solution_test):
//  1. `vk.proto`: the field (test_codec_proto.py reads it with protobuf against golden bytes).
//  2. `tags.h`: the field's constant, its number and name (test_codec_proto.py checks the table
//     against vk.proto).
//  3. The reader's name table (`k...Names` in the message's .cpp): a field left out is skipped
//     as unknown, which the round trips of codec_<message>_test catch.
//  4. The view (`ExprView`, `EnvView`, `SerModelView`, ...) and the switch of its `read`: the
//     same round trips, and the fault paths in codec_<message>_test.
//  5. The content build (`expression_content`, `environment_content`, `decode_constraints`,
//     the solution readers), which words every fault: codec_<message>_test's refusals.
//  6. The fast builds into store layout (`read_registry` in environment_message.cpp,
//     `read_for_stores` in model_roads.cpp): codec_convert_test's "...AsTheContentRoad..."
//     tests, which decode every case both ways.
//  7. The plan's sizes (`direct/expression_plan.h`, `direct/environment.h`, `direct/model.h`):
//     a wrong size faults every encode (wire::fail_length), in every codec test that encodes.
//  8. The writes into both outputs (a buffer and a HashOut, in `direct/`): the golden bytes of
//     codec_<message>_test and the pinned hashes of codec_image_test and codec_hash_test.
//  9. The halves (`direct/halves.h`): codec_halves_test and codec_convert_test's "Big..." tests
//     compare them with the road in turn.
// 10. The reference structs (`Ser...` with `emit` in the message headers) and the plain image
//     of codec_image_test, which the writers are checked against.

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
