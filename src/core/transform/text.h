#pragma once

// Display and debug texts of pass nodes and pass lists.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "transform/pass.h"

namespace vk::transform {

/// The display texts of the passes joined by "\n" (nothing after the last). Throws Internal
/// for pass lists nested more than kMaxNesting deep.
std::string format_passes(const std::vector<PassKind>& passes);

/// The pipeline block: "🛢️ {name}\n  " and the pipeline's passes indented by two blanks.
std::string pipeline_block(const PipelinePass& pipeline);

/// The if-else tree: "❔ {name} (empty)" when both branches are empty, else the two
/// branches side by side.
std::string if_else_tree(const IfElsePass& pass);

/// The debug form of a name set: {"a", "b"}, or {} when empty.
std::string debug_name_set(const NameSet& names);

/// The debug form of a name list: ["a", "b"], or [] when empty.
std::string debug_name_list(const std::vector<std::string>& names);

}  // namespace vk::transform
