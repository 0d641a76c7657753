/*
 * Maps the layout and metadata texts to enum values by exact, case-sensitive comparison; a parser
 * signals a mismatch just by returning nothing, and the message builders word the error for it.
 */
#include "text/options.h"

namespace vk::text {

std::optional<PrintSelector> parse_layout(std::string_view text) noexcept {
  if (text == "row") return PrintSelector::Row;
  if (text == "column") return PrintSelector::Column;
  // Plain has no text here, so no input can select it; an empty text ends up here too.
  return std::nullopt;
}

std::string invalid_layout_message(std::string_view text) {
  std::string out = "Invalid spec '";
  out += text;
  out += "'. Expected one of 'row', 'column'.";
  return out;
}

std::optional<MetadataPosition> parse_metadata_position(std::string_view text) noexcept {
  if (text == "before") return MetadataPosition::Before;
  if (text == "after") return MetadataPosition::After;
  if (text == "hide") return MetadataPosition::Hide;
  return std::nullopt;
}

std::string invalid_metadata_position_message(std::string_view text) {
  std::string out = "Invalid spec '";
  out += text;
  out += "'. Expected one of 'before', 'after', 'hide'.";
  return out;
}

}  // namespace vk::text
