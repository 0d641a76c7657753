#include "solution/column.h"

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

void SampleCol::push_checked(double x) {
  double stored = x;
  // Each accepted value goes through the kind's integer type, so -0.5 is stored as +0.
  switch (kind_) {
    case ColKind::Binary: {
      if (!binary_range(x)) throw Error(ErrorKind::SampleIncompatibleVtype);
      const auto v = static_cast<std::uint8_t>(x);
      if (v > 1) throw Error(ErrorKind::SampleIncompatibleVtype);
      stored = v;
      break;
    }
    case ColKind::Spin: {
      if (!spin_range(x)) throw Error(ErrorKind::SampleIncompatibleVtype);
      const auto v = static_cast<std::int8_t>(x);
      if (v != 1 && v != -1) throw Error(ErrorKind::SampleIncompatibleVtype);
      stored = v;
      break;
    }
    case ColKind::Integer:
      if (!integer_range(x)) throw Error(ErrorKind::SampleIncompatibleVtype);
      stored = static_cast<double>(static_cast<std::int64_t>(x));
      break;
    case ColKind::Real:
      break;
  }
  values_.push_back(stored);
}

void SampleCol::extend(const ColValue& value) {
  if (value.kind() != kind_)
    throw Error(ErrorKind::Dtype, std::string(col_kind_name(value.kind())));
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
