#pragma once

// What passes leave behind: the analysis values and the cache that keeps them under the names
// of the passes that produced them.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "model/specs.h"
#include "model/types.h"
#include "util/ordered_map.h"

namespace vk::transform {

/// A value owned by the layer above the core (a Python object). The core only keeps, shares
/// and prints it; the implementation releases what it holds in its destructor.
class ForeignValue {
 public:
  virtual ~ForeignValue() = default;
  /// The value's debug text, e.g. "Py(0x7f0c2a1b3c40)".
  virtual std::string debug_text() const = 0;
};

/// Which branch an if-else pass ran.
struct IfElseInfo {
  /// True when the then branch ran.
  bool fulfilled_condition = false;
};

/// The largest absolute coefficient of an objective.
struct MaxBias {
  /// The largest absolute coefficient, 0 without terms.
  double val = 0.0;
};

/// The variables a binary-spin pass replaced: old name to new name, in replacement order.
struct BinarySpinInfo {
  /// Old variable name to new variable name.
  util::OrderedMap<std::string> map;
  /// The type of the replaced variables.
  Vtype old_vtype = Vtype::Binary;
  /// The type of their replacements.
  Vtype new_vtype = Vtype::Binary;
};

/// The smallest value of each constraint's left side, by constraint name.
struct MinConstraintValues {
  /// Constraint name to the smallest value of its left side.
  util::OrderedMap<double> vals;
};

/// A list of names (the slack variables a pass added, say).
struct Names {
  /// The names, in order.
  std::vector<std::string> names;
};

/// For each replaced integer variable: its binary variables with their weights, and its
/// constant (the lower bound).
struct IntegerToBinaryInfo {
  /// Integer variable name to its binary variables' names and weights.
  util::OrderedMap<util::OrderedMap<std::uint64_t>> varmap;
  /// Integer variable name to its constant.
  util::OrderedMap<std::int64_t> offsetmap;
};

/// A foreign value as a cache entry; copies share the one object.
using ForeignHandle = std::shared_ptr<const ForeignValue>;

/// One cached result. The alternative index is the variant number: 0 IfElseInfo, 1 MaxBias,
/// 2 BinarySpinInfo, 3 MinConstraintValues, 4 Specs, 5 Names, 6 IntegerToBinaryInfo,
/// 7 a foreign (Python) value.
using AnalysisValue = std::variant<IfElseInfo, MaxBias, BinarySpinInfo, MinConstraintValues, Specs,
                                   Names, IntegerToBinaryInfo, ForeignHandle>;

/// The variant number of a value, 0 to 7.
inline std::size_t variant_number(const AnalysisValue& value) noexcept { return value.index(); }

/// Analysis results by pass name, in insertion order. Names are unique; a plain value, copied
/// by its copy constructor (maps and lists copied, foreign values shared).
class AnalysisCache {
 public:
  using Entry = std::pair<std::string, AnalysisValue>;

  AnalysisCache();
  // Defined in analysis.cpp: copying or destroying the entries visits every kind of value,
  // which each unit that passes a cache along would otherwise compile again.
  AnalysisCache(const AnalysisCache& other);
  AnalysisCache(AnalysisCache&& other) noexcept;
  AnalysisCache& operator=(const AnalysisCache& other);
  AnalysisCache& operator=(AnalysisCache&& other) noexcept;
  ~AnalysisCache();

  /// Number of entries.
  std::size_t size() const noexcept { return entries_.size(); }
  /// Whether there is no entry.
  bool empty() const noexcept { return entries_.empty(); }
  /// Entries in insertion order.
  auto begin() const noexcept { return entries_.begin(); }
  /// The end of the entries.
  auto end() const noexcept { return entries_.end(); }

  /// The value stored under exactly this name (byte-wise), or null. O(1).
  const AnalysisValue* get(std::string_view name) const { return entries_.find(name); }
  /// The value under the name when it holds alternative T, else null.
  template <class T>
  const T* get_as(std::string_view name) const {
    const AnalysisValue* v = get(name);
    return v ? std::get_if<T>(v) : nullptr;
  }
  /// Whether the name has an entry.
  bool contains(std::string_view name) const { return entries_.contains(name); }
  /// Stores the value: in place of an existing entry of the name, else last.
  void insert(std::string name, AnalysisValue value);
  /// insert() of every entry of other, in other's order.
  void extend(AnalysisCache other);
  /// An independent copy with the entries in the same order.
  AnalysisCache clone() const { return *this; }

 private:
  util::OrderedMap<AnalysisValue> entries_;
};

}  // namespace vk::transform
