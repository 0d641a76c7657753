#pragma once

// The LP writer: a model as LP text.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "model/model.h"

namespace vk::util {
class PieceSink;
}

namespace vk::lp {

/// The LP text of the model, lines joined by "\n" without a final one. Throws Translation for
/// a term of more than two variables, a Spin variable in the environment, an InvertedBinary
/// variable the model uses, and a name that would not read back as itself here or in other
/// tools' readers; VariableNotExisting for a variable the environment no longer holds. Linear
/// in the size of the model. With a sink, the text goes to it in pieces as it is made, and only
/// the rest is returned.
std::string write_model(const Model& model, util::PieceSink* sink = nullptr);

/// The text of one expression: the objective's (objective true, with "+0" terms for the extra
/// variables it has no term of) or a constraint's left side. Throws as write_model does.
std::string write_expression(const Expression& expression,
                             std::optional<std::span<const std::uint32_t>> extra_variables,
                             bool objective);

/// The names laid out in lines: a name joins the current line while the line's bytes plus the
/// name's stay within width (the blank between them not counted).
std::vector<std::string> wrap_names(const std::vector<std::string>& names, std::size_t width);

}  // namespace vk::lp
