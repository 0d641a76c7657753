#include "solution/column.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "error/error.h"
#include "error/fault.h"
#include "util/number_text.h"

namespace vk {

namespace {

constexpr double kTwo63 = 9223372036854775808.0;

// The checks of push_checked and value_at share these ranges.
bool binary_range(double x) noexcept { return x > -1.0 && x < 256.0; }
bool spin_range(double x) noexcept { return x > -129.0 && x < 128.0; }
bool integer_range(double x) noexcept { return x >= -kTwo63 && x < kTwo63; }

ColValue typed(ColKind kind, double v) {
  switch (kind) {
    case ColKind::Binary:
      if (binary_range(v)) return ColValue::binary(static_cast<std::uint8_t>(v));
      break;
    case ColKind::Spin:
      if (spin_range(v)) return ColValue::spin(static_cast<std::int8_t>(v));
      break;
    case ColKind::Integer:
      if (integer_range(v)) return ColValue::integer(static_cast<std::int64_t>(v));
      break;
    case ColKind::Real:
      return ColValue::real(v);
  }
  fault("stored value " + util::number_text(v) + " outside the range of its " +
        std::string(col_kind_name(kind)) + " column");
}

}  // namespace

std::string_view col_kind_name(ColKind kind) noexcept {
  switch (kind) {
    case ColKind::Binary:
      return "binary";
    case ColKind::Spin:
      return "spin";
    case ColKind::Integer:
      return "integer";
    case ColKind::Real:
      return "real";
  }
  return "?";
}

double ColValue::as_double() const noexcept {
  return std::visit([](auto v) { return static_cast<double>(v); }, value);
}

std::string ColValue::text() const {
  if (const double* r = std::get_if<double>(&value)) {
    std::string s = util::number_text(*r);
    if (s.find('.') == std::string::npos) s += ".0";
    return s;
  }
  return std::visit([](auto v) { return std::to_string(static_cast<std::int64_t>(v)); }, value);
}

SampleCol SampleCol::checked(ColKind kind, std::span<const double> values) {
  SampleCol col(kind);
  col.values_.reserve(values.size());
  for (double x : values) col.push_checked(x);
  return col;
}

namespace {

// The value a column of the kind stores for x, or false when it refuses x. Each accepted
// value goes through the kind's integer type, so -0.5 is stored as +0. Branch free: a value
// out of range is converted as 0.0 instead, which keeps the conversion defined.
template <ColKind kKind>
inline bool accept(double x, double& stored) noexcept {
  if constexpr (kKind == ColKind::Binary) {
    const bool in = binary_range(x);
    const auto v = static_cast<std::uint8_t>(in ? x : 0.0);
    stored = v;
    return in & (v <= 1);
  } else if constexpr (kKind == ColKind::Spin) {
    const bool in = spin_range(x);
    const auto v = static_cast<std::int8_t>(in ? x : 0.0);
    stored = v;
    return in & ((v == 1) | (v == -1));
  } else if constexpr (kKind == ColKind::Integer) {
    const bool in = integer_range(x);
    stored = static_cast<double>(static_cast<std::int64_t>(in ? x : 0.0));
    return in;
  } else {
    stored = x;
    return true;
  }
}

// Stores column j's rows [begin, end) of the table at out; false when it refuses a value
// (the values stored then are of no use).
template <ColKind kKind>
bool store_rows(const StridedTable& t, std::size_t j, std::size_t begin, std::size_t end,
                double* out) noexcept {
  const char* p = t.data + static_cast<std::ptrdiff_t>(j) * t.col_stride +
                  static_cast<std::ptrdiff_t>(begin) * t.row_stride;
  bool ok = true;
  for (std::size_t i = begin; i < end; ++i, p += t.row_stride) {
    double x;
    std::memcpy(&x, p, sizeof x);
    ok &= accept<kKind>(x, *out++);
  }
  return ok;
}

bool store_rows(ColKind kind, const StridedTable& t, std::size_t j, std::size_t begin,
                std::size_t end, double* out) noexcept {
  switch (kind) {
    case ColKind::Binary:
      return store_rows<ColKind::Binary>(t, j, begin, end, out);
    case ColKind::Spin:
      return store_rows<ColKind::Spin>(t, j, begin, end, out);
    case ColKind::Integer:
      return store_rows<ColKind::Integer>(t, j, begin, end, out);
    case ColKind::Real:
      return store_rows<ColKind::Real>(t, j, begin, end, out);
  }
  return false;
}

}  // namespace

void SampleCol::push_checked(double x) {
  double stored = x;
  bool ok = false;
  switch (kind_) {
    case ColKind::Binary:
      ok = accept<ColKind::Binary>(x, stored);
      break;
    case ColKind::Spin:
      ok = accept<ColKind::Spin>(x, stored);
      break;
    case ColKind::Integer:
      ok = accept<ColKind::Integer>(x, stored);
      break;
    case ColKind::Real:
      ok = accept<ColKind::Real>(x, stored);
      break;
  }
  if (!ok) throw err::sample_incompatible_vtype();
  values_.push_back(stored);
}

void append_table_columns(std::span<SampleCol* const> targets, const StridedTable& table) {
  const std::size_t width = std::min(targets.size(), table.cols);
  const std::size_t rows = table.rows;
  // Each target grows by the rows first and column j fills its own stretch, so a target
  // named twice takes both columns one after the other, as pushing would.
  std::vector<std::size_t> start(width);
  for (std::size_t j = 0; j < width; ++j) {
    std::vector<double>& dst = targets[j]->mutable_values();
    start[j] = dst.size();
    dst.resize(start[j] + rows);
  }
  std::vector<double*> out(width);
  for (std::size_t j = 0; j < width; ++j) out[j] = targets[j]->mutable_values().data() + start[j];
  // Column by column, in tiles of rows when a column's values lie apart: the tile's rows of a
  // row-major table are read as a few forward streams, each line again by the next columns
  // from the nearest cache.
  const bool by_rows = std::abs(table.row_stride) > std::abs(table.col_stride);
  const std::size_t tile = by_rows ? 16 : std::max<std::size_t>(rows, 1);
  for (std::size_t begin = 0; begin < rows; begin += tile) {
    const std::size_t end = std::min(rows, begin + tile);
    for (std::size_t j = 0; j < width; ++j) {
      // Any refused value gives the same error, whichever is met first.
      if (!store_rows(targets[j]->kind(), table, j, begin, end, out[j] + begin)) {
        throw err::sample_incompatible_vtype();
      }
    }
  }
}

void SampleCol::extend(const ColValue& value) {
  if (value.kind() != kind_) throw err::dtype(std::string(col_kind_name(value.kind())));
  values_.push_back(value.as_double());
}

ColValue SampleCol::value_at(std::size_t index) const {
  if (index >= values_.size()) {
    fault("index out of bounds: the len is " + std::to_string(values_.size()) +
          " but the index is " + std::to_string(index));
  }
  return typed(kind_, values_[index]);
}

SampleCol SampleCol::single(std::size_t index) const {
  if (index >= values_.size()) {
    fault("index out of bounds: the len is " + std::to_string(values_.size()) +
          " but the index is " + std::to_string(index));
  }
  SampleCol col(kind_);
  col.values_.push_back(values_[index]);
  return col;
}

std::vector<ColValue> SampleCol::typed_values() const {
  std::vector<ColValue> out;
  out.reserve(values_.size());
  for (double v : values_) out.push_back(typed(kind_, v));
  return out;
}

}  // namespace vk
