#pragma once

// The MPS reader: free-field MPS text with the quadratic sections QUADOBJ and QCMATRIX to a
// parse record, each name interned once.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "model/partner_list.h"
#include "model/types.h"
#include "util/name_table.h"
#include "util/shared_heap.h"

namespace vk::mps {

/// The row types: N the objective, L less or equal, G greater or equal, E equal.
enum class MpsRowType : std::uint8_t { N = 0, L = 1, G = 2, E = 3 };

/// One entry of QUADOBJ or QCMATRIX; the columns are column ids of the parse record.
struct MpsQuadEntry {
  /// The first column.
  std::uint32_t first = 0;
  /// The second column.
  std::uint32_t second = 0;
  /// The value as listed (QUADOBJ diagonal values halved).
  double coefficient = 0.0;
};

/// What the file says of a name met in a column field of any section; each such name is a
/// variable, also one met only in BOUNDS or a quadratic section.
struct MpsColumn {
  /// What the BOUNDS section and the integer markings gave; absent without either.
  std::optional<Bounds> bounds;
  /// Has a COLUMNS coefficient.
  bool has_coefficients = false;
  /// Marked integer by markers, LI or UI.
  bool integer = false;
  /// Given a BV bound.
  bool binary = false;
};

/// One L, G or E row.
struct MpsRow {
  /// The row name.
  std::string name;
  /// (column in idx, value) for each column with a coefficient in this row, in first-set
  /// order.
  std::vector<OneVarTerm> coefficients;
  /// The QCMATRIX entries of the row in file order, unchanged.
  std::vector<MpsQuadEntry> quadratic;
  /// The right-hand side, 0 when none is given, infinite from a magnitude of 1e20 on.
  double rhs = 0.0;
  /// L, G or E.
  MpsRowType row_type = MpsRowType::E;
};

/// What the reader found.
struct MpsParseResult {
  /// Every name met in a column field, in first-appearance order: a name's id is its column.
  util::NameTable column_names;
  /// The columns by id.
  util::SharedVector<MpsColumn> columns;
  /// QUADOBJ entries in file order, diagonal values halved.
  std::vector<MpsQuadEntry> quadobj;
  /// The L, G and E rows in the order of the ROWS section.
  util::SharedVector<MpsRow> constraints;
  /// The objective row's coefficient of each column that has one (the column in idx), in
  /// first-set order.
  std::vector<OneVarTerm> objective;
  /// Every name met in a row field, in first-appearance order, declared or not.
  util::NameTable row_names;
  /// Every declared row, by its id in row_names, with its type, in declaration order.
  util::SharedVector<std::pair<std::uint32_t, MpsRowType>> rows;
  /// From the last NAME line that has a name.
  std::optional<std::string> name;
  /// The first N row of the ROWS section.
  std::string objective_row;
  /// The right-hand side of the objective row, 0 when none is given.
  double objective_constant = 0.0;
  /// Min unless OBJSENSE says otherwise.
  Sense sense = Sense::Min;

  /// The name of a column.
  std::string_view column_name(std::uint32_t column) const { return column_names.name(column); }
  /// The column of that name, or null.
  const MpsColumn* find_column(std::string_view column) const;
};

/// Reads MPS text into its parse record; a leading byte order mark is skipped. Throws
/// Translation with a message naming the offending line, field or value, also for a text that
/// ends before its ENDATA line, a section of another dialect (RANGES, QMATRIX, ...), a number
/// beyond a double and a NUL byte. Linear in the text.
MpsParseResult parse(std::string_view text);

/// parse() of bytes not known to be UTF-8, as a file's: Translation "stream did not contain
/// valid UTF-8" for bytes that are not, before any other error.
MpsParseResult parse_bytes(std::string_view bytes);

}  // namespace vk::mps
