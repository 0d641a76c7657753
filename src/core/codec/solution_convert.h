#pragma once

// Core solutions to and from the codec's content, and the encode and decode entries of
// solutions, which go through content.

#include <string>
#include <string_view>

#include "codec/codec.h"
#include "solution/solution.h"

namespace vk::codec {

/// The content of a solution. Faults on a timing instant before the Unix epoch.
SolutionContent to_content(const Solution& solution);

/// A solution from decoded content: columns through the core's checked adders (a later
/// column of a name replaces the earlier one). Throws SampleIncompatibleVtype; faults on an
/// instant the clock cannot hold.
Solution to_solution(const SolutionContent& content);

/// The solution in its envelopes (version 1). Throws vk::Error (Compression).
std::string encode(const Solution& solution, EncodeOptions options);

/// The solution of encoded bytes (version 0, 1 or no envelope).
Solution solution_from_bytes(std::string_view input);

}  // namespace vk::codec
