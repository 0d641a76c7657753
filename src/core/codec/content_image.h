#pragma once

// The hash image built from content structs: the reference that the model hash of core
// models (model_hash in model_roads.h, written from the term stores) is tested against, and
// what the fuzz target and the codec benchmark hash. The hash is SipHash-1-3 with a zero key
// over the 8-byte little-endian length of the image, followed by the image. The image has the
// layout of the model message but encoders of its own, so it never depends on environment ids.

#include <cstdint>
#include <span>
#include <string>

#include "codec/content.h"

namespace vk::codec::content_image {

/// The expression image: dense lists over every index a term mentions (0 to the largest),
/// every mentioned index flagged, neighbourhoods without partners skipped, higher-order
/// terms in ascending order of their index lists. Entries whose bias is 0 are left out, as
/// is a quadratic store without another entry, so that equal contents give equal images.
/// Faults on an index `vtype_of` lacks.
std::string encode_expression(const ExprContent& content, const VtypeOf& vtype_of);

/// The collection image: the collection message with expression images as left-hand sides
/// and each constraint's key in place of its name (the same unless an entry was replaced).
std::string encode_constraints(std::span<const ConstraintContent> constraints,
                               const VtypeOf& vtype_of);

/// The environment image: tags 2 to 18 of the environment message, each variable under its
/// position in registry order; InvertedBinary variables take a position but are not listed.
std::string encode_environment(const EnvContent& environment);

/// The hash image of a model.
std::string encode_model(const ModelContent& model);

/// SipHash-1-3, key (0, 0), over LE64(image length) followed by the image.
std::uint64_t image_hash(std::string_view image);

/// image_hash of encode_model.
std::uint64_t model_hash(const ModelContent& model);

}  // namespace vk::codec::content_image
