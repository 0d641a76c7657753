#pragma once

// Small enumerations and value types of the modelling core. Kept free of heavy includes:
// every layer includes this header.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vk {

/// The variable type; the number of each is its wire and Python value.
enum class Vtype : std::uint8_t { Binary = 0, InvertedBinary = 1, Spin = 2, Integer = 3, Real = 4 };

/// Number of variable types.
inline constexpr int kVtypeCount = 5;

/// The optimisation sense.
enum class Sense : std::uint8_t { Min = 0, Max = 1 };

/// The comparator of a constraint.
enum class Comparator : std::uint8_t { Eq = 0, Le = 1, Ge = 2 };

/// The constraint types of model specs.
enum class Ctype : std::uint8_t {
  Unconstrained = 0,
  Equality = 1,
  Inequality = 2,
  LessEqual = 3,
  GreaterEqual = 4,
};

/// "Binary", "InvertedBinary", "Spin", "Integer" or "Real".
std::string_view vtype_text(Vtype vtype) noexcept;
/// "Minimize" or "Maximize".
std::string_view sense_text(Sense sense) noexcept;
/// "Min" or "Max", the names in debug forms.
std::string_view sense_debug_name(Sense sense) noexcept;
/// "==", "<=" or ">=".
std::string_view comparator_text(Comparator comparator) noexcept;
/// "Unconstrained", "Equality", "Inequality", "LessEqual" or "GreaterEqual".
std::string_view ctype_text(Ctype ctype) noexcept;

/// One side of a variable's range: a number, or unbounded.
struct Bound {
  enum class Kind : std::uint8_t { Value = 0, Unbounded = 1 };
  Kind kind = Kind::Value;
  double value = 0.0;

  static constexpr Bound of(double v) noexcept { return Bound{Kind::Value, v}; }
  static constexpr Bound unbounded() noexcept { return Bound{Kind::Unbounded, 0.0}; }
  bool is_unbounded() const noexcept { return kind == Kind::Unbounded; }
  /// Variants first, then the numbers of two Value sides as floats (NaN never equal).
  friend bool operator==(const Bound& a, const Bound& b) noexcept {
    return a.kind == b.kind && (a.kind == Kind::Unbounded || a.value == b.value);
  }
};

/// "Unbounded", or the number in the plain number form.
std::string bound_text(const Bound& bound);

/// The lower and upper bound of a variable.
struct Bounds {
  Bound lower;
  Bound upper;
  friend bool operator==(const Bounds& a, const Bounds& b) noexcept {
    return a.lower == b.lower && a.upper == b.upper;
  }
};

/// One side as given at creation: a number, unbounded, or not given.
struct BoundSideSpec {
  enum class Kind : std::uint8_t { NotGiven, Value, Unbounded };
  Kind kind = Kind::NotGiven;
  double value = 0.0;

  static constexpr BoundSideSpec not_given() noexcept { return {}; }
  static constexpr BoundSideSpec of(double v) noexcept { return {Kind::Value, v}; }
  static constexpr BoundSideSpec unbounded() noexcept { return {Kind::Unbounded, 0.0}; }
};

/// Bounds as a caller gives them at creation: absent (given false), or a pair of sides.
struct BoundSpec {
  bool given = false;
  BoundSideSpec lower;
  BoundSideSpec upper;

  /// No bounds object at all: the type's defaults.
  static constexpr BoundSpec absent() noexcept { return {}; }
  /// A bounds object with the given sides (either may be not given).
  static constexpr BoundSpec of(BoundSideSpec lo, BoundSideSpec up) noexcept {
    return {true, lo, up};
  }
};

/// A set of variable types; bit v stands for the type with value v.
struct VtypeSet {
  std::uint8_t bits = 0;

  static VtypeSet from_slice(const Vtype* types, std::size_t count) noexcept {
    VtypeSet s;
    for (std::size_t i = 0; i < count; ++i) s.insert(types[i]);
    return s;
  }
  void insert(Vtype v) noexcept { bits = static_cast<std::uint8_t>(bits | (1u << unsigned(v))); }
  bool contains(Vtype v) const noexcept { return (bits >> unsigned(v)) & 1u; }
  bool is_subset_of(VtypeSet other) const noexcept { return (bits & ~other.bits) == 0; }
  friend bool operator==(VtypeSet a, VtypeSet b) noexcept { return a.bits == b.bits; }
};

/// A set of constraint types; bit c stands for the type with value c.
struct CtypeSet {
  std::uint8_t bits = 0;

  /// The union of the listed types; Inequality adds Inequality, LessEqual and GreaterEqual.
  static CtypeSet from_slice(const Ctype* types, std::size_t count) noexcept {
    CtypeSet s;
    for (std::size_t i = 0; i < count; ++i) {
      if (types[i] == Ctype::Inequality) {
        s.insert(Ctype::Inequality);
        s.insert(Ctype::LessEqual);
        s.insert(Ctype::GreaterEqual);
      } else {
        s.insert(types[i]);
      }
    }
    return s;
  }
  void insert(Ctype c) noexcept { bits = static_cast<std::uint8_t>(bits | (1u << unsigned(c))); }
  bool contains(Ctype c) const noexcept { return (bits >> unsigned(c)) & 1u; }
  bool is_subset_of(CtypeSet other) const noexcept { return (bits & ~other.bits) == 0; }
  friend bool operator==(CtypeSet a, CtypeSet b) noexcept { return a.bits == b.bits; }
};

}  // namespace vk
