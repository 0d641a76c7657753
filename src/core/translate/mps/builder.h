#pragma once

// The MPS model builder: a parse record to a model on a new environment of its own.

#include <string_view>

#include "model/model.h"
#include "translate/mps/reader.h"

namespace vk::mps {

/// A model on a new environment from a parse record: one variable per column (every name met
/// in a column field), in byte order of the names, the objective and one constraint per row.
/// Throws Translation for bounds that do not fit a binary or integer column, and the model's
/// own errors for names it refuses.
Model build_model(MpsParseResult result);

/// parse, then build_model.
Model read_model(std::string_view text);

/// parse_bytes, then build_model.
Model read_model_bytes(std::string_view bytes);

/// The comparator of an L, G or E row. Throws Translation for an N row.
Comparator row_comparator(MpsRowType type);

}  // namespace vk::mps
