#pragma once

// The LP model builder: a parse record to a model on a new environment of its own.

#include <string_view>

#include "model/model.h"
#include "translate/lp/reader.h"
#include "translate/lp/tokenizer.h"

namespace vk::lp {

/// The model of a parse record: every name becomes a variable, created in byte order of the
/// names, typed by the binaries and generals lists and bounded by its bound entry (lower 0 when
/// not given, unbounded when declared free; upper unbounded when not given). Throws
/// Translation for bounds that do not fit the type, and the modelling core's errors (bad names,
/// duplicate constraint keys) unchanged; nothing survives a failure.
Model build_model(LpProblem problem);

/// parse_problem, then build_model.
Model read_model(std::string_view text);

}  // namespace vk::lp
