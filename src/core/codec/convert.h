#pragma once

// The thin step between core objects and the codec's content, and the encode and decode
// entries of the core objects built on it.

#include <functional>
#include <string>
#include <string_view>

#include "codec/codec.h"
#include "model/model.h"

namespace vk::codec {

/// The content of an expression; the term stores as they stand.
ExprContent to_content(const Expression& expression);
/// A new expression on the environment with the content's terms.
Expression to_expression(const ExprContent& content, ArcEnv environment);

/// The variables of an environment in registry order, and its next index.
EnvContent to_content(const Environment& environment);
/// A new environment with a fresh id holding the content's variables.
Environment to_environment(const EnvContent& content);

/// The constraints of a collection in order.
std::vector<ConstraintContent> to_content(const ConstraintCollection& collection);
/// A collection on the environment; each constraint built by Constraint::make (the left
/// offset moves to the right). Throws ConstraintNameInvalid for a name the rules refuse.
ConstraintCollection to_collection(const std::vector<ConstraintContent>& content,
                                   const ArcEnv& environment);

/// The content of a model, its environment included.
ModelContent to_content(const Model& model);
/// A new model on a new environment.
Model to_model(const ModelContent& content);

/// Types from the environment; a missing index throws VariableNotExisting with the index.
VtypeOf vtype_lookup(const ArcEnv& environment);
/// Whether the environment holds an index.
HasIndex index_check(const ArcEnv& environment);

/// The encode entries of the core objects. Throw vk::Error (Compression).
std::string encode(const Expression& expression, EncodeOptions options);
std::string encode(const Environment& environment, EncodeOptions options);
std::string encode(const ConstraintCollection& collection, const ArcEnv& environment,
                   EncodeOptions options);
std::string encode(const Model& model, EncodeOptions options);
/// encode(model, options), written into the buffer `allocate(size)` returns (called once,
/// with the exact size), so that the caller's own object takes the bytes without a copy.
void encode_into(const Model& model, EncodeOptions options,
                 const std::function<char*(std::size_t)>& allocate);

/// The decode entries. Throw vk::Error (Decoding and the core's checks), IoError for a
/// failed decompression, InternalFault for a version of 2 or more.
Expression expression_from_bytes(std::string_view input, const ArcEnv& environment);
ArcEnv environment_from_bytes(std::string_view input);
ConstraintCollection collection_from_bytes(std::string_view input, const ArcEnv& environment);
Model model_from_bytes(std::string_view input);

/// The content hash of a model.
std::uint64_t model_hash(const Model& model);

}  // namespace vk::codec
