#pragma once

// Core objects to and from the codec's content, and the encode and decode entries of
// expressions, environments and constraint collections, which go through content. A model's
// entries take roads of their own (model_roads.h, included here for the callers).

#include <string>
#include <string_view>

#include "codec/codec.h"
#include "codec/model_roads.h"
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
/// The registry of the content's variables, with their names moved out of the content;
/// neither links nor names are checked and the next index is not set.
Environment take_registry(EnvContent& content);
/// Throws vk::Error (Decoding) for a variable linked to an index the registry lacks.
void check_links(const Environment& registry, const EnvContent& content);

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

/// The decode entries. Throw vk::Error (Decoding and the core's checks), IoError for a
/// failed decompression, InternalFault for a version of 2 or more.
Expression expression_from_bytes(std::string_view input, const ArcEnv& environment);
ArcEnv environment_from_bytes(std::string_view input);
ConstraintCollection collection_from_bytes(std::string_view input, const ArcEnv& environment);

}  // namespace vk::codec
