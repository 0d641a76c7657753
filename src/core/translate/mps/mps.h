#pragma once

// MPS text, free-field form with the quadratic sections QUADOBJ and QCMATRIX: the writer, the
// reader into a parse record, and the builder that makes a model of that record.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "model/types.h"

namespace vk {

struct Model;

namespace mps {

/// Values keyed by exact text, iterated in first-insertion order.
template <class T>
class NameMap {
 public:
  /// The value under the name, default-made and appended when missing. O(1) amortised.
  T& operator[](std::string_view name) { return items_[slot(name)].second; }
  /// The position of the name in insertion order, the name appended when missing.
  std::size_t slot(std::string_view name) {
    auto it = index_.find(name);
    if (it != index_.end()) return it->second;
    index_.emplace(std::string(name), items_.size());
    items_.emplace_back(std::string(name), T{});
    return items_.size() - 1;
  }
  /// The value at a position that slot() gave.
  T& at_slot(std::size_t position) { return items_[position].second; }
  /// The value under the name, or null.
  const T* find(std::string_view name) const {
    auto it = index_.find(name);
    return it == index_.end() ? nullptr : &items_[it->second].second;
  }
  /// The value under the name, or null, for changes.
  T* find(std::string_view name) {
    auto it = index_.find(name);
    return it == index_.end() ? nullptr : &items_[it->second].second;
  }
  /// True when the name has an entry.
  bool contains(std::string_view name) const { return find(name) != nullptr; }
  /// Number of names.
  std::size_t size() const noexcept { return items_.size(); }
  /// True without names.
  bool empty() const noexcept { return items_.empty(); }
  /// (name, value) pairs in first-insertion order.
  const std::vector<std::pair<std::string, T>>& items() const noexcept { return items_; }

 private:
  std::vector<std::pair<std::string, T>> items_;
  // Looked up by string_view without making a string.
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const noexcept {
      return std::hash<std::string_view>{}(s);
    }
  };
  std::unordered_map<std::string, std::size_t, Hash, std::equal_to<>> index_;
};

/// A set of names in first-insertion order.
using NameSet = NameMap<bool>;

/// The row types: N the objective, L less or equal, G greater or equal, E equal.
enum class MpsRowType : std::uint8_t { N = 0, L = 1, G = 2, E = 3 };

/// One entry of QUADOBJ or QCMATRIX.
struct MpsQuadEntry {
  /// The first column name.
  std::string first;
  /// The second column name.
  std::string second;
  /// The value as listed (QUADOBJ diagonal values halved).
  double coefficient = 0.0;
};

/// One L, G or E row with its coefficients (column name, value) in column order.
struct MpsRow {
  /// The row name.
  std::string name;
  /// (column name, value) for each column with a coefficient in this row.
  std::vector<std::pair<std::string, double>> coefficients;
  /// The right-hand side, 0 when none is given.
  double rhs = 0.0;
  /// L, G or E.
  MpsRowType row_type = MpsRowType::E;
};

/// What the reader found, still keyed by the names of the file.
struct MpsParseResult {
  /// QUADOBJ entries in file order, diagonal values halved.
  std::vector<MpsQuadEntry> quadobj;
  /// The L, G and E rows in the order of the ROWS section.
  std::vector<MpsRow> constraints;
  /// From the last NAME line that has a name.
  std::optional<std::string> name;
  /// The first N row of the ROWS section.
  std::string objective_row;
  /// The objective row's coefficient of each column that has one, in column order.
  std::vector<std::pair<std::string, double>> objective;
  /// Every declared row and its type, in declaration order.
  NameMap<MpsRowType> rows;
  /// QCMATRIX entries per row name, in file order, unchanged.
  NameMap<std::vector<MpsQuadEntry>> qcmatrix;
  /// Per column the bounds the BOUNDS section and the integer markings gave.
  NameMap<Bounds> bounds;
  /// Columns marked integer by markers, LI or UI.
  NameSet integers;
  /// Columns given a BV bound.
  NameSet binaries;
  /// Every column with at least one COLUMNS coefficient.
  NameSet columns;
  /// The right-hand side of the objective row, 0 when none is given.
  double objective_constant = 0.0;
  /// Min unless OBJSENSE says otherwise.
  Sense sense = Sense::Min;
};

/// The number text of MPS: an integral value (within 2^-52) with one decimal ("3.0", "-0.0"),
/// any other value in its shortest plain decimal form, "inf", "-inf", "NaN".
std::string format_number(double value);

/// The MPS text of the model, ending in "ENDATA" without a line feed. Throws Translation for
/// a model or constraint name with a line break, an InvertedBinary or Spin variable in the
/// environment or a term of three or more variables; VariableNotExisting for a term whose
/// variable is gone. O(n log n) in the terms.
std::string write_model(const Model& model);

/// Reads MPS text into its parse record. Throws Translation with a message naming the
/// offending line, field or value. Linear in the text.
MpsParseResult parse(std::string_view text);

/// A model on a new environment from a parse record: one variable per column in byte order of
/// the names, the objective and one constraint per row. Throws Translation for bounds that do
/// not fit a binary or integer column, and the model's own errors for names it refuses or
/// quadratic entries naming unknown columns.
Model build_model(MpsParseResult result);

/// parse, then build_model.
Model read_model(std::string_view text);

/// The comparator of an L, G or E row. Throws Translation for an N row.
Comparator row_comparator(MpsRowType type);

}  // namespace mps
}  // namespace vk
