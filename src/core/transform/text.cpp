/*
 * Renders pass lists, pipelines and if-else nodes as multi-line text, and name collections as
 * one-line debug text. A block asks its node for format_passes() and then indents the joined lines
 * or sets them in two columns, so inner passes arrive already rendered. Everything is built in
 * local strings, and the guard in format_passes bounds the recursion.
 */
#include "transform/text.h"

#include <algorithm>

#include "text/width.h"
#include "transform/nesting.h"

namespace vk::transform {

namespace {

constexpr std::string_view kPipelineGlyph = "\U0001F6E2\uFE0F";
constexpr std::string_view kIfElseGlyph = "\u2754";
constexpr std::string_view kThenGlyph = "\u2714";
constexpr std::string_view kOtherwiseGlyph = "\u274C";
constexpr std::string_view kRule = "\u2500";
constexpr std::string_view kCorner = "\u2510";
constexpr std::string_view kLast = "\u2514";
constexpr std::string_view kNext = "\u251C";

// Gives at least one line: "" yields one empty line and "a\n" yields "a" and "", so if_else_tree
// has a row even for an empty branch.
std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t from = 0;
  for (;;) {
    std::size_t at = text.find('\n', from);
    if (at == std::string::npos) break;
    lines.push_back(text.substr(from, at - from));
    from = at + 1;
  }
  lines.push_back(text.substr(from));
  return lines;
}

// Blanks on the right up to the display width; a wider text stays as it is.
std::string pad_right(std::string text, std::size_t width) {
  std::size_t have = text::display_width(text);
  // The test also keeps the unsigned difference from wrapping.
  if (have < width) text.append(width - have, ' ');
  return text;
}

std::string repeat(std::string_view piece, std::size_t count) {
  std::string out;
  out.reserve(piece.size() * count);
  for (std::size_t i = 0; i < count; ++i) out += piece;
  return out;
}

// The glyph of row k of a column: none on an empty line, "├" when a non-empty line follows,
// "└" otherwise.
std::string_view row_glyph(const std::vector<std::string>& lines, std::size_t k) {
  if (lines[k].empty()) return {};
  if (k + 1 < lines.size() && !lines[k + 1].empty()) return kNext;
  return kLast;
}

}  // namespace

std::string format_passes(const std::vector<PassKind>& passes) {
  // Held until the loop ends, because display_text() of a pass holding its own list can come back
  // here one level deeper.
  NestingGuard level;
  std::string out;
  for (std::size_t i = 0; i < passes.size(); ++i) {
    if (i != 0) out += '\n';
    out += passes[i].display_text();
  }
  return out;
}

std::string pipeline_block(const PipelinePass& pipeline) {
  std::string out(kPipelineGlyph);
  out += ' ';
  out += pipeline.name();
  out += "\n  ";
  // Indenting the finished text shifts inner blocks too, so each level of pipeline adds two
  // blanks.
  out += text::replace_all(pipeline.format_passes(), "\n", "\n  ");
  return out;
}

std::string if_else_tree(const IfElsePass& pass) {
  const PipelinePass& then = pass.then_branch();
  const PipelinePass& otherwise = pass.otherwise_branch();
  const std::string& name = pass.name();
  std::string out(kIfElseGlyph);
  out += ' ';
  out += name;
  // One empty branch is still drawn; only two take the short form.
  if (then.len() == 0 && otherwise.len() == 0) return out + " (empty)";

  std::vector<std::string> then_lines = split_lines(then.format_passes());
  std::vector<std::string> else_lines = split_lines(otherwise.format_passes());
  std::size_t w = 0;
  // w counts bytes, while pad_right measures display columns: a longest line of "é" gives w = 2
  // and is padded with one blank.
  for (const auto& line : then_lines) w = std::max(w, line.size());
  std::size_t rows = std::max(then_lines.size(), else_lines.size());
  // The shorter branch gets empty rows so that one index walks both columns.
  then_lines.resize(rows);
  else_lines.resize(rows);
  for (auto& line : then_lines) line = pad_right(std::move(line), w);

  // An empty then branch (w = 0) or a name longer than w + 6 bytes would make these counts
  // negative; they stop at zero.
  std::string h1 = pad_right(std::string(kThenGlyph) + "  " + then.name(), w == 0 ? 0 : w - 1);
  std::string h2 = pad_right(std::string(kOtherwiseGlyph) + " " + otherwise.name(), w);
  // Compared before subtracting, as the sizes are unsigned: w = 10 and a 7-byte name give 9 rule
  // pieces.
  std::size_t rule = w + 6 > name.size() ? w + 6 - name.size() : 0;

  out += ' ';
  out += repeat(kRule, rule);
  out += kCorner;
  out += '\n';
  out += "   ";
  out += kLast;
  out += ' ';
  out += h1;
  out += "     ";
  out += h2;
  out += '\n';
  for (std::size_t k = 0; k < rows; ++k) {
    out += "        ";
    out += row_glyph(then_lines, k);
    out += ' ';
    out += then_lines[k];
    out += "  ";
    out += row_glyph(else_lines, k);
    out += ' ';
    out += else_lines[k];
    // No newline after the last row, so callers can join or indent the tree without a stray blank
    // line.
    if (k + 1 < rows) out += '\n';
  }
  return out;
}

std::string debug_name_set(const NameSet& names) {
  std::string out = "{";
  bool first = true;
  for (const auto& name : names.keys()) {
    if (!first) out += ", ";
    first = false;
    out += debug_quote(name);
  }
  return out + "}";
}

std::string debug_name_list(const std::vector<std::string>& names) {
  std::string out = "[";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i != 0) out += ", ";
    out += debug_quote(names[i]);
  }
  return out + "]";
}

}  // namespace vk::transform
