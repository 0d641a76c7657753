#pragma once

// The roads of a core model through the codec: the encoding and the hash written straight
// from the term stores, in turn or in halves, and the decoding read straight into a
// registry and store layout where the message is as our writer gives it. Each road is
// chosen by a function of its own before anything is planned or read.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "codec/codec.h"
#include "model/model.h"

namespace vk::codec {

/// The encoding of a model in its envelopes. Throws vk::Error (Compression).
std::string encode(const Model& model, EncodeOptions options);
/// encode(model, options), written into the buffer `allocate(size)` returns (called once,
/// with the exact size), so that the caller's own object takes the bytes without a copy.
void encode_into(const Model& model, EncodeOptions options,
                 const std::function<char*(std::size_t)>& allocate);

/// Decodes an encoded model onto a new environment. Throws vk::Error (Decoding and the core's
/// checks), IoError for a failed decompression, InternalFault for a version of 2 or more.
Model model_from_bytes(std::string_view input);

/// The content hash of a model (the hash of its image, as content_image.h defines it).
std::uint64_t model_hash(const Model& model);

}  // namespace vk::codec
