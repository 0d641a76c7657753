#pragma once

// Sample columns: one variable's values over the samples, typed by the column's kind, with
// the checked ways of filling them. Binary and Spin columns hold a byte per value, Integer and
// Real columns a float.

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "util/shared_heap.h"

namespace vk {

/// A column's values, held once however many columns hold them: a copy shares the bytes, and
/// a column copies them on its first change while another holds them too, so a result made
/// from a solution's columns costs no copy of them and a change to one never reaches the
/// other. The holders are counted atomically: columns sharing bytes may sit in records that
/// different threads hold, while each column is one thread's at a time. The bytes live in the
/// heap every thread shares: a result's columns are many small buffers, which the threads' own
/// heaps would each keep after the result is freed. Reading is through const pointers only;
/// writes go through mutable_data() or the changing members, which throw std::bad_alloc.
template <class T>
class ColumnBuffer {
 public:
  using value_type = T;
  using size_type = std::size_t;
  using const_iterator = const T*;
  using iterator = const T*;

  ColumnBuffer() noexcept = default;
  ColumnBuffer(std::initializer_list<T> values);
  explicit ColumnBuffer(std::span<const T> values);
  ColumnBuffer(const ColumnBuffer& other) noexcept : block_(other.block_), size_(other.size_) {
    if (block_ != nullptr) block_->holders.fetch_add(1, std::memory_order_relaxed);
  }
  ColumnBuffer(ColumnBuffer&& other) noexcept : block_(other.block_), size_(other.size_) {
    other.block_ = nullptr;
    other.size_ = 0;
  }
  ColumnBuffer& operator=(ColumnBuffer other) noexcept {
    swap(other);
    return *this;
  }
  ~ColumnBuffer() { release(); }

  void swap(ColumnBuffer& other) noexcept {
    std::swap(block_, other.block_);
    std::swap(size_, other.size_);
  }

  std::size_t size() const noexcept { return size_; }
  bool empty() const noexcept { return size_ == 0; }
  std::size_t capacity() const noexcept { return block_ == nullptr ? 0 : block_->capacity; }
  std::size_t max_size() const noexcept;
  const T* data() const noexcept { return block_ == nullptr ? nullptr : block_->values(); }
  const T* begin() const noexcept { return data(); }
  const T* end() const noexcept { return data() + size_; }
  const T& operator[](std::size_t i) const noexcept { return data()[i]; }
  const T& back() const noexcept { return data()[size_ - 1]; }
  /// Whether another column holds the same bytes.
  bool shared() const noexcept {
    return block_ != nullptr && block_->holders.load(std::memory_order_acquire) > 1;
  }
  /// Whether both hold the same bytes (not a comparison of the values).
  bool same_bytes(const ColumnBuffer& other) const noexcept { return block_ == other.block_; }

  /// The values to write, copied first when another column holds them. O(size) then.
  T* mutable_data();
  void push_back(T x);
  /// Room for n values without a further allocation; copies when shared and n > size().
  void reserve(std::size_t n);
  /// n values, new ones 0.
  void resize(std::size_t n);
  /// n values, new ones unset: the caller writes every one before reading it.
  void resize_for_overwrite(std::size_t n);
  void assign(std::span<const T> values);
  void append(std::span<const T> values);
  void pop_back() noexcept { --size_; }
  void clear() noexcept;

  /// Equal sizes and equal values (floats compared as floats: NaN differs from NaN, shared
  /// bytes or not).
  friend bool operator==(const ColumnBuffer& a, const ColumnBuffer& b) noexcept {
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
  }
  friend bool operator==(const ColumnBuffer& a, const std::vector<T>& b) noexcept {
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
  }

 private:
  struct Block {
    std::atomic<std::size_t> holders;
    std::size_t capacity;
    T* values() noexcept { return reinterpret_cast<T*>(this + 1); }
  };
  static_assert(sizeof(Block) % alignof(T) == 0);

  // A block of the capacity holding the first `keep` values of this one.
  Block* copy_block(std::size_t capacity, std::size_t keep) const;
  // This column's own block of at least the capacity, its values kept.
  void own(std::size_t capacity);
  void release() noexcept;

  Block* block_ = nullptr;
  std::size_t size_ = 0;
};

extern template class ColumnBuffer<double>;
extern template class ColumnBuffer<std::int8_t>;

/// The floats of an Integer or Real column.
using ColumnValues = ColumnBuffer<double>;
/// The values of a Binary (0, 1) or Spin (-1, +1) column, one signed byte each: an eighth of
/// the floats they stand for, which a byte converts to exactly.
using ColumnBytes = ColumnBuffer<std::int8_t>;

/// The kind of a column and of a typed value; the number is its tag.
enum class ColKind : std::uint8_t { Binary = 0, Spin = 1, Integer = 2, Real = 3 };

/// "binary", "spin", "integer" or "real", the names in error texts.
std::string_view col_kind_name(ColKind kind) noexcept;

/// One typed value read from a column.
struct ColValue {
  std::variant<std::uint8_t, std::int8_t, std::int64_t, double> value;

  static ColValue binary(std::uint8_t v) noexcept { return {v}; }
  static ColValue spin(std::int8_t v) noexcept { return {v}; }
  static ColValue integer(std::int64_t v) noexcept { return {v}; }
  static ColValue real(double v) noexcept { return {v}; }

  /// The kind, from the variant's position.
  ColKind kind() const noexcept { return static_cast<ColKind>(value.index()); }
  /// The value as a float (Integer values rounded to the nearest one).
  double as_double() const noexcept;
  /// Decimal integers for Binary, Spin and Integer; Real in plain form with ".0" appended
  /// when that text has no "." (1.0, 2.5, NaN.0, inf.0).
  std::string text() const;

  /// Same kind and equal value (floats compared as floats).
  friend bool operator==(const ColValue&, const ColValue&) = default;
};

/// How far from a whole number a value for a Binary, Spin or Integer column may lie and still
/// be taken as that number: solvers report integer values a hair off.
inline constexpr double kWholeTolerance = 1e-6;

/// The value a Binary, Spin or Integer column checks in place of x: the nearest whole number
/// when x lies within kWholeTolerance of it (bound included, the distance exact), else x
/// itself, which the column's check then truncates toward zero. NaN and infinities stay as
/// they are. Every road that fills a typed column takes its values through this one function.
double whole_if_near(double x) noexcept;

/// Whether a column of the kind holds its values as bytes (Binary and Spin).
constexpr bool is_compact(ColKind kind) noexcept {
  return kind == ColKind::Binary || kind == ColKind::Spin;
}

/// One column: a kind and its values, as bytes for Binary and Spin (0 and 1, -1 and +1, the
/// only values their checks let in), as floats for Integer and Real. Every reader sees a
/// value as the float it stands for.
class SampleCol {
 public:
  explicit SampleCol(ColKind kind) noexcept : kind_(kind) {}

  /// A column of the kind holding the values, each through push_checked. Throws
  /// SampleIncompatibleVtype at the first refused value.
  static SampleCol checked(ColKind kind, std::span<const double> values);
  /// A Binary or Spin column holding the bytes after the kind's check (0 or 1, -1 or +1).
  /// Throws SampleIncompatibleVtype at a refused byte; faults for another kind.
  static SampleCol checked_bytes(ColKind kind, ColumnBytes bytes);

  ColKind kind() const noexcept { return kind_; }
  /// Whether the values are bytes() (Binary, Spin) rather than floats() (Integer, Real).
  bool compact() const noexcept { return is_compact(kind_); }
  std::size_t size() const noexcept { return compact() ? bytes_.size() : floats_.size(); }
  /// The stored floats of an Integer or Real column; empty for the other kinds.
  const ColumnValues& floats() const noexcept { return floats_; }
  ColumnValues& mutable_floats() noexcept { return floats_; }
  /// The stored bytes of a Binary or Spin column; empty for the other kinds. Writers keep to
  /// the values the kind's check lets in.
  const ColumnBytes& bytes() const noexcept { return bytes_; }
  ColumnBytes& mutable_bytes() noexcept { return bytes_; }
  /// The value at index as a float; the index must lie below size().
  double operator[](std::size_t index) const noexcept {
    return compact() ? static_cast<double>(bytes_[index]) : floats_[index];
  }
  /// Every value as a float, in order. O(size).
  std::vector<double> float_values() const;
  /// f(bytes()) or f(floats()), as the column holds its values.
  template <class F>
  decltype(auto) visit(F&& f) const {
    return compact() ? f(bytes_) : f(floats_);
  }
  template <class F>
  decltype(auto) visit_mutable(F&& f) {
    return compact() ? f(bytes_) : f(floats_);
  }
  /// Whether another column holds the same values' bytes.
  bool shared() const noexcept { return compact() ? bytes_.shared() : floats_.shared(); }
  /// Whether both hold the same bytes (not a comparison of the values).
  bool same_bytes(const SampleCol& other) const noexcept {
    return kind_ == other.kind_ && bytes_.same_bytes(other.bytes_) &&
           floats_.same_bytes(other.floats_);
  }
  /// Room for n values without a further allocation.
  void reserve(std::size_t n);

  /// Appends x after the kind's check: for all but Real, x taken through whole_if_near, then
  /// truncated toward zero. Throws SampleIncompatibleVtype (NaN is refused by all but Real);
  /// the column is unchanged then.
  void push_checked(double x);
  /// Appends a typed value of the column's kind; throws Dtype with the value's kind name, and
  /// SampleIncompatibleVtype for a Binary or Spin value the kind's check refuses.
  void extend(const ColValue& value);
  /// The typed value at index; an index out of range is an internal fault.
  ColValue value_at(std::size_t index) const;
  /// A column of the same kind holding only the value at index (fault when out of range).
  SampleCol single(std::size_t index) const;
  /// Every value, typed, in order.
  std::vector<ColValue> typed_values() const;

  /// Same kind and values equal as floats (NaN differs from NaN, 0 equals -0).
  friend bool operator==(const SampleCol&, const SampleCol&) = default;

 private:
  ColKind kind_;
  ColumnValues floats_;
  ColumnBytes bytes_;
};

/// A column's values as the hot loops read them, without a branch per call on the column's
/// kind: the bytes of a Binary or Spin column, each standing for its float, or the floats of
/// the others. Valid while the column is neither changed nor dropped.
struct ColumnRead {
  const void* data;
  bool bytes;

  explicit ColumnRead(const SampleCol& col) noexcept
      : data(col.compact() ? static_cast<const void*>(col.bytes().data())
                           : static_cast<const void*>(col.floats().data())),
        bytes(col.compact()) {}
  const std::int8_t* as_bytes() const noexcept { return static_cast<const std::int8_t*>(data); }
  const double* as_floats() const noexcept { return static_cast<const double*>(data); }
  double at(std::size_t i) const noexcept {
    return bytes ? static_cast<double>(as_bytes()[i]) : as_floats()[i];
  }
};

/// A table of floats read through byte strides: element [i, j] at
/// data + i * row_stride + j * col_stride (negative strides and unaligned data are fine).
struct StridedTable {
  const char* data;
  std::size_t rows;
  std::size_t cols;
  std::ptrdiff_t row_stride;
  std::ptrdiff_t col_stride;
};

/// Appends column j of the table, row by row, to targets[j] for every j below both counts,
/// each value through push_checked: the same values and the same error as doing so column by
/// column, but read in tiles of rows, so a row-major table is read in memory order, and on
/// worker threads for a large table. Given a span of one entry per row, also sets entry i to
/// the hash of row i's stored values in target order, as aggregation takes it. Throws
/// SampleIncompatibleVtype or Interrupted; the targets then hold some of the values.
/// O(rows x columns).
void append_table_columns(std::span<SampleCol* const> targets, const StridedTable& table,
                          std::span<std::uint64_t> row_hashes = {});

/// Whether the values that append_table_columns stores for rows a and b of the table, column
/// j as kinds[j] for every j below kinds.size(), differ by their row_hash keys. The rows must
/// hold values that their columns accept. O(columns).
bool stored_rows_differ(const StridedTable& table, std::span<const ColKind> kinds, std::size_t a,
                        std::size_t b) noexcept;

}  // namespace vk
