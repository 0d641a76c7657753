#pragma once

// The multi-line listing of a model: header, sense and objective, constraints, bounds and the
// variables by type, wrapped before 80 columns.

#include <cstddef>
#include <string>
#include <string_view>

#include "text/options.h"

namespace vk {
struct Model;
struct Expression;
}  // namespace vk

namespace vk::text {

/// The text builder of the listing. Columns count bytes; lines wrap before column 80.
class ListingWriter {
 public:
  /// A line break and `indent` spaces.
  void newline();
  /// Appends the piece; when it would pass column 80, the text so far is trimmed at both ends
  /// and a new line starts first. Amortised O(piece).
  void write(std::string_view piece);
  /// A blank (or a line break past column 79), the piece, then a blank (or a line break).
  void write_spaced(std::string_view piece);
  /// A blank below column 80, else a line break.
  void separator();
  /// Moves the indent of later lines by delta spaces.
  void indent_by(int delta) noexcept;

  /// The text built so far.
  const std::string& text() const noexcept { return text_; }
  /// The length of the current line in bytes.
  std::size_t column() const noexcept { return column_; }

  /// Whether the next term is the first of its expression.
  bool first_term = true;

 private:
  void trim();

  std::string text_;
  std::size_t column_ = 0;
  std::size_t indent_ = 0;
};

/// Writes the terms of an expression: higher-order, quadratic, then linear terms without
/// zero coefficients, then the constant. Faults on an unregistered variable.
void write_terms(ListingWriter& writer, const Expression& expr);

/// The listing behind str of a model. Faults on a selector other than Plain and on a variable
/// that is no longer registered. O(size of the model).
std::string model_listing(const Model& model,
                          const SolutionPrintOptions& options = plain_options());

}  // namespace vk::text
