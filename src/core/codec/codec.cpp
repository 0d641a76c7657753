/*
 * Joins the message encoders and readers to the envelopes around them. Encoding builds the message
 * bytes first and then wraps them with a version number and the compression settings; decoding
 * opens the envelopes first and lets the functions in versionize choose a reader from the version
 * found. Those functions take an opened envelope, so they can also be used without the step from
 * raw input. Nothing is kept between calls.
 */
#include "codec/codec.h"

namespace vk::codec {

std::string encode_expression_object(const ExprContent& content, const VtypeOf& vtype_of,
                                     EncodeOptions options) {
  return encode_envelopes(encode_expression(content, vtype_of), 0, options.compress, options.level);
}

std::string encode_environment_object(const EnvContent& content, EncodeOptions options) {
  return encode_envelopes(encode_environment(content), 0, options.compress, options.level);
}

std::string encode_constraints_object(std::span<const ConstraintContent> constraints,
                                      const VtypeOf& vtype_of, EncodeOptions options) {
  return encode_envelopes(encode_constraints(constraints, vtype_of), 0, options.compress,
                          options.level);
}

std::string encode_model_object(const ModelContent& model, EncodeOptions options) {
  return encode_envelopes(encode_model(model), 0, options.compress, options.level);
}

// Solutions are written as version 1, while the other objects are written as version 0. The number
// must agree with decode_solution, which sends version 0 to a different reader.
std::string encode_solution_object(const SolutionContent& solution, EncodeOptions options) {
  return encode_envelopes(encode_solution(solution), 1, options.compress, options.level);
}

namespace versionize {

ExprContent decode_expression(const Envelope& envelope, const HasIndex& has_index) {
  // The codec:: prefix is needed because the function of the same name in this namespace hides the
  // outer one. Only version 1 selects the version-1 reader; every other value, a missing version
  // included, falls to version 0.
  return codec::decode_expression(envelope.payload, envelope.version == 1 ? 1 : 0, has_index);
}

EnvContent decode_environment(const Envelope& envelope) {
  return codec::decode_environment(envelope.payload, envelope.version == 1 ? 1 : 0);
}

std::vector<ConstraintContent> decode_constraint_collection(const Envelope& envelope,
                                                            const HasIndex& has_index) {
  return codec::decode_constraints(envelope.payload, has_index);
}

ModelContent decode_model(const Envelope& envelope) {
  return codec::decode_model(envelope.payload);
}

SolutionContent decode_solution(const Envelope& envelope) {
  // The fallback runs the other way from expressions and environments: anything that is not
  // version 0 goes to the version-1 reader.
  return envelope.version == 0 ? decode_solution_v0(envelope.payload)
                               : decode_solution_v1(envelope.payload);
}

}  // namespace versionize

ExprContent decode_expression_object(std::string_view input, const HasIndex& has_index) {
  // The opened envelope is a temporary that lives until the reader has returned, so its payload
  // stays valid throughout the decode.
  return versionize::decode_expression(open_envelopes(input), has_index);
}

EnvContent decode_environment_object(std::string_view input) {
  return versionize::decode_environment(open_envelopes(input));
}

std::vector<ConstraintContent> decode_constraints_object(std::string_view input,
                                                         const HasIndex& has_index) {
  return versionize::decode_constraint_collection(open_envelopes(input), has_index);
}

ModelContent decode_model_object(std::string_view input) {
  return versionize::decode_model(open_envelopes(input));
}

SolutionContent decode_solution_object(std::string_view input) {
  return versionize::decode_solution(open_envelopes(input));
}

}  // namespace vk::codec
