#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "error/error.h"
#include "translate/mps/decimal.h"
#include "translate/mps/mps.h"
#include "util/unicode.h"

namespace vk::mps {

namespace {

[[noreturn]] void fail(std::string message) {
  throw Error(ErrorKind::Translation, std::move(message));
}

enum class Section : std::uint8_t {
  None,
  Name,
  ObjSense,
  Rows,
  Columns,
  Rhs,
  Bounds,
  QuadObj,
  QcMatrix,
  Ended,
};

// The bytes of the first character of a field (an ill-formed sequence as it stands).
std::string first_character(std::string_view field) {
  std::size_t pos = 0;
  (void)util::next_code_point(field, pos);
  return std::string(field.substr(0, pos));
}

// Full upper-casing; ASCII text, the usual case, without the library round trip.
std::string upper_case(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (static_cast<unsigned char>(c) >= 0x80) return util::to_upper(text);
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

class Reader {
 public:
  // Returns false once the reading has ended.
  bool line(std::string_view raw);
  MpsParseResult finish();

 private:
  void header_or_data(std::string_view trimmed);
  void data(std::string_view trimmed, const std::string& upper,
            const std::vector<std::string_view>& fields);
  void rows_line(std::string_view trimmed, const std::vector<std::string_view>& fields);
  void columns_line(std::string_view trimmed, const std::vector<std::string_view>& fields);
  void rhs_line(std::string_view trimmed, const std::vector<std::string_view>& fields);
  void bounds_line(std::string_view trimmed, const std::vector<std::string_view>& fields);
  void quad_line(std::string_view trimmed, const std::vector<std::string_view>& fields,
                 std::vector<MpsQuadEntry>& out, bool halve_squares);
  void set_coefficient(std::string_view column, std::string_view row, double value);

  MpsParseResult out_;
  Section section_ = Section::None;
  bool ended_ = false;
  std::optional<std::string> qc_row_;
  bool integer_marker_ = false;
  bool header_sense_ = false;
  // Column name -> (row name, coefficient) in first-set order; a later value for the same
  // pair replaces the earlier one in place.
  NameMap<std::vector<std::pair<std::string, double>>> column_table_;
  struct PairHash {
    std::size_t operator()(const std::pair<std::size_t, std::string>& p) const noexcept {
      return std::hash<std::string>{}(p.second) * 31u + p.first;
    }
  };
  std::unordered_map<std::pair<std::size_t, std::string>, std::size_t, PairHash> pair_slot_;
  NameMap<double> rhs_table_;
  NameSet marker_set_;
};

bool Reader::line(std::string_view raw) {
  std::string_view trimmed = util::trim_white_space(raw);
  if (trimmed.empty() || trimmed.front() == '*') return true;
  header_or_data(trimmed);
  return !ended_;
}

void Reader::header_or_data(std::string_view trimmed) {
  const std::string upper = upper_case(trimmed);
  const std::vector<std::string_view> fields = util::split_white_space(trimmed);
  std::string_view u = upper;
  if (u.starts_with("NAME")) {
    section_ = Section::Name;
    if (fields.size() >= 2) out_.name = std::string(fields[1]);
  } else if (u.starts_with("OBJSENSE")) {
    section_ = Section::ObjSense;
    if (fields.size() >= 2) {
      if (fields[1] == "MAX" || fields[1] == "MAXIMIZE") {
        out_.sense = Sense::Max;
        header_sense_ = true;
      } else if (fields[1] == "MIN" || fields[1] == "MINIMIZE") {
        out_.sense = Sense::Min;
        header_sense_ = true;
      }
    }
  } else if (u == "ROWS") {
    section_ = Section::Rows;
  } else if (u == "COLUMNS") {
    section_ = Section::Columns;
  } else if (u == "RHS") {
    section_ = Section::Rhs;
  } else if (u == "BOUNDS" || u == "BOUND") {
    section_ = Section::Bounds;
  } else if (u == "QUADOBJ") {
    section_ = Section::QuadObj;
  } else if (u.starts_with("QCMATRIX")) {
    if (fields.size() < 2) fail("QCMATRIX section requires constraint name");
    section_ = Section::QcMatrix;
    qc_row_ = std::string(fields[1]);
  } else if (u == "ENDATA") {
    section_ = Section::Ended;
  } else {
    data(trimmed, upper, fields);
  }
}

void Reader::data(std::string_view trimmed, const std::string& upper,
                  const std::vector<std::string_view>& fields) {
  switch (section_) {
    case Section::None:
      fail("Unexpected content before first section: " + std::string(trimmed));
    case Section::Name:
      return;
    case Section::ObjSense:
      if (header_sense_) return;
      if (upper == "MAX" || upper == "MAXIMIZE") {
        out_.sense = Sense::Max;
      } else if (upper == "MIN" || upper == "MINIMIZE") {
        out_.sense = Sense::Min;
      } else {
        fail("Unexpected sense: " + std::string(trimmed));
      }
      return;
    case Section::Rows:
      return rows_line(trimmed, fields);
    case Section::Columns:
      return columns_line(trimmed, fields);
    case Section::Rhs:
      return rhs_line(trimmed, fields);
    case Section::Bounds:
      return bounds_line(trimmed, fields);
    case Section::QuadObj:
      return quad_line(trimmed, fields, out_.quadobj, true);
    case Section::QcMatrix:
      // A header without a row name has failed already; this guards the state.
      if (!qc_row_) fail("QCMATRIX data without constraint name");
      return quad_line(trimmed, fields, out_.qcmatrix[*qc_row_], false);
    case Section::Ended:
      ended_ = true;
      return;
  }
}

void Reader::rows_line(std::string_view trimmed, const std::vector<std::string_view>& fields) {
  if (fields.size() < 2) fail("Invalid ROWS line: " + std::string(trimmed));
  MpsRowType type;
  switch (fields[0].front()) {
    case 'N':
    case 'n':
      type = MpsRowType::N;
      break;
    case 'L':
    case 'l':
      type = MpsRowType::L;
      break;
    case 'G':
    case 'g':
      type = MpsRowType::G;
      break;
    case 'E':
    case 'e':
      type = MpsRowType::E;
      break;
    default:
      fail("Invalid row type '" + first_character(fields[0]) + "'");
  }
  out_.rows[fields[1]] = type;
}

void Reader::set_coefficient(std::string_view column, std::string_view row, double value) {
  // The column's position in the table identifies it in the pair index.
  std::size_t column_id = column_table_.slot(column);
  auto& entries = column_table_.at_slot(column_id);
  auto [it, fresh] = pair_slot_.try_emplace({column_id, std::string(row)}, entries.size());
  if (fresh) {
    entries.emplace_back(std::string(row), value);
  } else {
    entries[it->second].second = value;
  }
}

void Reader::columns_line(std::string_view trimmed, const std::vector<std::string_view>& fields) {
  if (fields.size() < 3) fail("Invalid COLUMNS line: " + std::string(trimmed));
  if (fields[1].find("MARKER") != std::string_view::npos) {
    if (fields[2].find("INTORG") != std::string_view::npos) {
      integer_marker_ = true;
    } else if (fields[2].find("INTEND") != std::string_view::npos) {
      integer_marker_ = false;
    }
    return;
  }
  std::string_view column = fields[0];
  if (integer_marker_) {
    out_.integers[column] = true;
    marker_set_[column] = true;
  }
  std::optional<double> value = parse_decimal(fields[2]);
  if (!value) fail("Invalid coefficient: " + std::string(fields[2]));
  set_coefficient(column, fields[1], *value);
  if (fields.size() >= 5) {
    std::optional<double> second = parse_decimal(fields[4]);
    if (!second) fail("Invalid coefficient: " + std::string(fields[4]));
    set_coefficient(column, fields[3], *second);
  }
}

void Reader::rhs_line(std::string_view trimmed, const std::vector<std::string_view>& fields) {
  if (fields.size() < 3) fail("Invalid RHS line: " + std::string(trimmed));
  std::optional<double> value = parse_decimal(fields[2]);
  if (!value) fail("Invalid RHS value: " + std::string(fields[2]));
  rhs_table_[fields[1]] = *value;
  if (fields.size() >= 5) {
    std::optional<double> second = parse_decimal(fields[4]);
    if (!second) fail("Invalid RHS value: " + std::string(fields[4]));
    rhs_table_[fields[3]] = *second;
  }
}

void Reader::bounds_line(std::string_view trimmed, const std::vector<std::string_view>& fields) {
  if (fields.size() < 3) fail("Invalid BOUNDS line: " + std::string(trimmed));
  const std::string type = upper_case(fields[0]);
  const bool needs_value =
      type == "LO" || type == "UP" || type == "FX" || type == "LI" || type == "UI";
  if (!needs_value && type != "FR" && type != "BV" && type != "MI" && type != "PL") {
    fail("Invalid bound type: " + std::string(fields[0]));
  }
  double value = 0.0;
  if (needs_value) {
    if (fields.size() < 4) fail("Missing value for " + type + " bound: " + std::string(trimmed));
    std::optional<double> v = parse_decimal(fields[3]);
    if (!v) fail("Invalid bound value: " + std::string(fields[3]));
    value = *v;
  }
  std::string_view column = fields[2];
  Bounds* b = out_.bounds.find(column);
  if (b == nullptr) {
    b = &out_.bounds[column];
    *b = Bounds{Bound::of(0.0), Bound::unbounded()};
  }
  if (type == "LO") {
    b->lower = Bound::of(value);
  } else if (type == "UP") {
    b->upper = Bound::of(value);
  } else if (type == "FX") {
    b->lower = Bound::of(value);
    b->upper = Bound::of(value);
  } else if (type == "FR") {
    b->lower = Bound::unbounded();
    b->upper = Bound::unbounded();
  } else if (type == "BV") {
    b->lower = Bound::of(0.0);
    b->upper = Bound::of(1.0);
    out_.binaries[column] = true;
  } else if (type == "LI") {
    b->lower = Bound::of(value);
    out_.integers[column] = true;
  } else if (type == "UI") {
    b->upper = Bound::of(value);
    out_.integers[column] = true;
  } else if (type == "MI") {
    b->lower = Bound::unbounded();
  } else {  // PL
    b->upper = Bound::unbounded();
  }
}

// Three fields hold one entry; five hold two for the same first column, as a COLUMNS line
// holds two pairs. Any other count would drop or invent an entry.
void Reader::quad_line(std::string_view trimmed, const std::vector<std::string_view>& fields,
                       std::vector<MpsQuadEntry>& out, bool halve_squares) {
  if (fields.size() != 3 && fields.size() != 5) {
    fail("Invalid quadratic line (expected 3 parts): " + std::string(trimmed));
  }
  for (std::size_t at = 1; at < fields.size(); at += 2) {
    std::optional<double> value = parse_decimal(fields[at + 1]);
    if (!value) fail("Invalid quadratic coefficient: " + std::string(fields[at + 1]));
    double c = *value;
    if (halve_squares && fields[0] == fields[at]) c /= 2.0;
    out.push_back(MpsQuadEntry{std::string(fields[0]), std::string(fields[at]), c});
  }
}

MpsParseResult Reader::finish() {
  const Bounds unit{Bound::of(0.0), Bound::of(1.0)};
  for (const auto& item : marker_set_.items()) {
    if (!out_.bounds.contains(item.first)) out_.bounds[item.first] = unit;
  }
  const std::string* objective_row = nullptr;
  for (const auto& [row, type] : out_.rows.items()) {
    if (type == MpsRowType::N) {
      objective_row = &row;
      break;
    }
  }
  if (objective_row == nullptr) fail("No objective row found in MPS file");
  out_.objective_row = *objective_row;

  // Row name -> position in constraints, for the rows that become constraints.
  std::unordered_map<std::string_view, std::size_t> row_slot;
  for (const auto& [row, type] : out_.rows.items()) {
    const double* rhs = rhs_table_.find(row);
    if (type == MpsRowType::N) {
      // Only the objective row's own right-hand side is its constant; other N rows are
      // dropped whole.
      if (row == out_.objective_row) out_.objective_constant = rhs ? *rhs : 0.0;
      continue;
    }
    row_slot.emplace(row, out_.constraints.size());
    out_.constraints.push_back(MpsRow{row, {}, rhs ? *rhs : 0.0, type});
  }
  for (const auto& [column, entries] : column_table_.items()) {
    out_.columns[column] = true;
    for (const auto& [row, value] : entries) {
      if (row == out_.objective_row) {
        out_.objective.emplace_back(column, value);
        continue;
      }
      auto it = row_slot.find(row);
      if (it != row_slot.end())
        out_.constraints[it->second].coefficients.emplace_back(column, value);
    }
  }
  for (const auto& item : out_.integers.items()) {
    if (!out_.bounds.contains(item.first)) out_.bounds[item.first] = unit;
  }
  return std::move(out_);
}

}  // namespace

MpsParseResult parse(std::string_view text) {
  // A byte order mark some editors put first is no part of the text.
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  Reader reader;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    std::size_t next = end == std::string_view::npos ? text.size() : end + 1;
    if (end == std::string_view::npos) end = text.size();
    std::string_view raw = text.substr(pos, end - pos);
    if (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
    pos = next;
    if (!reader.line(raw)) break;
  }
  return reader.finish();
}

}  // namespace vk::mps
