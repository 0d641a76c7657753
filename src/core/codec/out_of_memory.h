#pragma once

// An encoding whose bytes could not be had says how many it needed and why.

#include <cstddef>
#include <new>
#include <string>
#include <utility>

#include "error/error.h"
#include "model/model.h"

namespace vk::codec {

/// An OutOfMemory whose text names the bytes an encoding needed and where they went.
class EncodingOutOfMemory : public OutOfMemory {
 public:
  using OutOfMemory::OutOfMemory;
};

/// The bytes of an expression's dense linear lists: a coefficient (8 bytes) for every index up
/// to its largest linear one, and a flag (1 byte) for every index up to its largest one.
std::size_t dense_linear_bytes(const Expression& expression);

/// Throws EncodingOutOfMemory for a model whose encoding of `bytes` bytes could not be had; a
/// plain std::bad_alloc if even its text cannot be made.
[[noreturn]] void fail_model_memory(const Model& model, std::size_t bytes);

/// Throws EncodingOutOfMemory for a collection, of variables of `environment`, whose encoding
/// could not be had, with the bytes it takes (planned again, which allocates little); a plain
/// std::bad_alloc if even that fails.
[[noreturn]] void fail_collection_memory(const ConstraintCollection& collection,
                                         const ArcEnv& environment);

}  // namespace vk::codec
