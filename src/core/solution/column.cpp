#include "solution/column.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <new>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <utility>

#include "error/error.h"
#include "error/fault.h"
#include "solution/row_hash.h"
#include "util/number_text.h"
#include "util/workers.h"

namespace vk {

template <class T>
ColumnBuffer<T>::ColumnBuffer(std::initializer_list<T> values)
    : ColumnBuffer(std::span<const T>(values.begin(), values.size())) {}

template <class T>
ColumnBuffer<T>::ColumnBuffer(std::span<const T> values) {
  assign(values);
}

template <class T>
std::size_t ColumnBuffer<T>::max_size() const noexcept {
  return (std::numeric_limits<std::size_t>::max() / 2 - sizeof(Block)) / sizeof(T);
}

template <class T>
typename ColumnBuffer<T>::Block* ColumnBuffer<T>::copy_block(std::size_t capacity,
                                                             std::size_t keep) const {
  if (capacity > max_size()) throw std::bad_alloc();
  void* raw = util::shared_allocate(sizeof(Block) + capacity * sizeof(T));
  auto* b = new (raw) Block{{1}, capacity};
  if (keep != 0) std::memcpy(b->values(), data(), keep * sizeof(T));
  return b;
}

template <class T>
void ColumnBuffer<T>::own(std::size_t capacity) {
  // Alone in its block, as the holders' count at one shows: no other column can come to
  // hold it, since a copy needs this column, which its one thread is changing.
  if (block_ != nullptr && block_->capacity >= capacity &&
      block_->holders.load(std::memory_order_acquire) == 1) {
    return;
  }
  Block* b = copy_block(std::max(capacity, size_), size_);
  release();
  block_ = b;
}

template <class T>
void ColumnBuffer<T>::release() noexcept {
  if (block_ == nullptr) return;
  if (block_->holders.fetch_sub(1, std::memory_order_acq_rel) == 1) {
    const std::size_t bytes = sizeof(Block) + block_->capacity * sizeof(T);
    block_->~Block();
    util::shared_free(block_, bytes);
  }
  block_ = nullptr;
}

template <class T>
T* ColumnBuffer<T>::mutable_data() {
  if (block_ == nullptr) return nullptr;
  own(size_);
  return block_->values();
}

template <class T>
void ColumnBuffer<T>::push_back(T x) {
  if (size_ == capacity() && size_ != 0) {
    own(size_ > max_size() / 2 ? size_ + 1 : 2 * size_);
  } else {
    own(std::max<std::size_t>(size_ + 1, 4));
  }
  block_->values()[size_++] = x;
}

template <class T>
void ColumnBuffer<T>::reserve(std::size_t n) {
  if (n > size_) own(n);
}

template <class T>
void ColumnBuffer<T>::resize_for_overwrite(std::size_t n) {
  // Shrinking changes no byte: the size is the column's own.
  if (n > size_) own(n);
  size_ = n;
}

template <class T>
void ColumnBuffer<T>::resize(std::size_t n) {
  const std::size_t old = size_;
  resize_for_overwrite(n);
  if (n > old) std::fill(block_->values() + old, block_->values() + n, T{});
}

template <class T>
void ColumnBuffer<T>::assign(std::span<const T> values) {
  if (values.empty()) {
    clear();
    return;
  }
  // The source may lie in this column's own bytes.
  ColumnBuffer fresh;
  fresh.block_ = copy_block(values.size(), 0);
  std::memcpy(fresh.block_->values(), values.data(), values.size() * sizeof(T));
  fresh.size_ = values.size();
  swap(fresh);
}

template <class T>
void ColumnBuffer<T>::append(std::span<const T> values) {
  if (values.empty()) return;
  if (!std::less<const T*>{}(values.data(), begin()) &&
      std::less<const T*>{}(values.data(), end())) {
    const ColumnBuffer copy(values);
    append(copy);
    return;
  }
  const std::size_t n = size_ + values.size();
  if (n > capacity() || shared()) own(std::max(n, size_ > max_size() / 2 ? n : 2 * size_));
  std::memcpy(block_->values() + size_, values.data(), values.size() * sizeof(T));
  size_ = n;
}

template <class T>
void ColumnBuffer<T>::clear() noexcept {
  if (shared()) release();
  size_ = 0;
}

template class ColumnBuffer<double>;
template class ColumnBuffer<std::int8_t>;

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

double whole_if_near(double x) noexcept {
  // Within 2^51 of 0, adding and taking away 1.5 * 2^52 rounds to the nearest whole number;
  // beyond, every float is whole or a half. The difference x - r is then exact.
  constexpr double kTwo51 = 2251799813685248.0, kShift = 6755399441055744.0;
  const double r = x > -kTwo51 && x < kTwo51 ? (x + kShift) - kShift : x;
  const double d = x - r;
  return d <= kWholeTolerance && d >= -kWholeTolerance ? r : x;
}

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
  col.reserve(values.size());
  for (double x : values) col.push_checked(x);
  return col;
}

namespace {

// Whether a Binary or Spin column lets the byte in.
bool byte_accepted(ColKind kind, std::int8_t b) noexcept {
  return kind == ColKind::Binary ? (b == 0) | (b == 1) : (b == 1) | (b == -1);
}

}  // namespace

SampleCol SampleCol::checked_bytes(ColKind kind, ColumnBytes bytes) {
  if (!is_compact(kind)) {
    fault("bytes given for a column of kind " + std::string(col_kind_name(kind)));
  }
  bool ok = true;
  for (std::int8_t b : bytes) ok &= byte_accepted(kind, b);
  if (!ok) throw err::sample_incompatible_vtype();
  SampleCol col(kind);
  col.bytes_ = std::move(bytes);
  return col;
}

std::vector<double> SampleCol::float_values() const {
  return visit([](const auto& v) { return std::vector<double>(v.begin(), v.end()); });
}

void SampleCol::reserve(std::size_t n) {
  visit_mutable([n](auto& v) { v.reserve(n); });
}

namespace {

// The kind's integer for x, truncated toward zero, and whether the kind accepts it. Branch
// free: a value out of range is converted as 0.0 instead, which keeps the conversion defined.
template <ColKind kKind>
inline auto truncated(double x, bool& ok) noexcept {
  if constexpr (kKind == ColKind::Binary) {
    const bool in = binary_range(x);
    const auto v = static_cast<std::uint8_t>(in ? x : 0.0);
    ok = in & (v <= 1);
    return v;
  } else if constexpr (kKind == ColKind::Spin) {
    const bool in = spin_range(x);
    const auto v = static_cast<std::int8_t>(in ? x : 0.0);
    ok = in & ((v == 1) | (v == -1));
    return v;
  } else {
    const bool in = integer_range(x);
    ok = in;
    return static_cast<std::int64_t>(in ? x : 0.0);
  }
}

// The value a column of the kind stores for x, or false when it refuses x: a value near a
// whole number is that number, then the kind's check. Each accepted value goes through the
// kind's integer type, so -0.5 is stored as +0.
template <ColKind kKind>
inline bool accept(double x, double& stored) noexcept {
  if constexpr (kKind == ColKind::Real) {
    stored = x;
    return true;
  } else {
    bool ok;
    auto v = truncated<kKind>(x, ok);
    // A whole x is its own nearest whole number: only other values, rare in a fill, take the
    // longer way through whole_if_near.
    if (static_cast<double>(v) != x) [[unlikely]]
      v = truncated<kKind>(whole_if_near(x), ok);
    stored = static_cast<double>(v);
    return ok;
  }
}

// How a column of the kind holds a value.
template <ColKind kKind>
using Stored = std::conditional_t<is_compact(kKind), std::int8_t, double>;

// Stores the m values from p on, stride bytes apart, at out, each row's hash state in h
// (when kHash) taking the stored value as a float; false when it refuses a value (the values
// stored then are of no use).
template <ColKind kKind, bool kHash>
bool store_rows(const char* p, std::ptrdiff_t stride, std::size_t m, Stored<kKind>* out,
                std::uint64_t* h) noexcept {
  bool ok = true;
  for (std::size_t i = 0; i < m; ++i, p += stride) {
    double x;
    std::memcpy(&x, p, sizeof x);
    double stored;
    ok &= accept<kKind>(x, stored);
    out[i] = static_cast<Stored<kKind>>(stored);
    if constexpr (kHash) h[i] = row_hash::step(h[i], stored);
  }
  return ok;
}

// store_rows() into entries at, at + 1, ... of a column's values, `out` their start.
template <bool kHash>
bool store_rows(ColKind kind, const char* p, std::ptrdiff_t stride, std::size_t m, void* out,
                std::size_t at, std::uint64_t* h) noexcept {
  auto* bytes = static_cast<std::int8_t*>(out) + (is_compact(kind) ? at : 0);
  auto* floats = static_cast<double*>(out) + (is_compact(kind) ? 0 : at);
  switch (kind) {
    case ColKind::Binary:
      return store_rows<ColKind::Binary, kHash>(p, stride, m, bytes, h);
    case ColKind::Spin:
      return store_rows<ColKind::Spin, kHash>(p, stride, m, bytes, h);
    case ColKind::Integer:
      return store_rows<ColKind::Integer, kHash>(p, stride, m, floats, h);
    case ColKind::Real:
      return store_rows<ColKind::Real, kHash>(p, stride, m, floats, h);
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
  if (compact()) {
    bytes_.push_back(static_cast<std::int8_t>(stored));
  } else {
    floats_.push_back(stored);
  }
}

void append_table_columns(std::span<SampleCol* const> targets, const StridedTable& table,
                          std::span<std::uint64_t> row_hashes) {
  const std::size_t width = std::min(targets.size(), table.cols);
  const std::size_t rows = table.rows;
  const bool hashing = !row_hashes.empty();
  if (hashing && row_hashes.size() != rows) {
    fault("a fill of " + std::to_string(rows) + " rows given " + std::to_string(row_hashes.size()) +
          " row hashes");
  }
  // Each target grows by the rows first and column j fills its own stretch, so a target
  // named twice takes both columns one after the other, as pushing would.
  std::vector<std::size_t> start(width);
  std::vector<std::pair<SampleCol*, std::size_t>> sizes;   // each target once, its new size
  std::unordered_map<const SampleCol*, std::size_t> seen;  // position in sizes
  for (std::size_t j = 0; j < width; ++j) {
    auto [it, fresh] = seen.emplace(targets[j], sizes.size());
    if (fresh) sizes.emplace_back(targets[j], targets[j]->size());
    start[j] = sizes[it->second].second;
    sizes[it->second].second += rows;
  }
  const std::size_t work = width > 0 && rows > SIZE_MAX / width ? SIZE_MAX : rows * width;
  // The calling thread reserves the memory; the workers only zero it, touching the new pages
  // in parallel.
  for (const auto& [col, size] : sizes) col->reserve(size);
  constexpr std::size_t kGrowChunk = 16;
  const std::size_t grow_chunks = (sizes.size() + kGrowChunk - 1) / kGrowChunk;
  std::atomic<bool> no_memory{false};
  // Ctrl-C leaves the targets grown and partly filled: the caller drops a half-made solution.
  JobInterrupt stop;
  util::run_chunks(grow_chunks, util::worker_count(work, std::size_t{1} << 18, grow_chunks),
                   [&](std::size_t chunk) noexcept {
                     const std::size_t last = std::min(sizes.size(), (chunk + 1) * kGrowChunk);
                     for (std::size_t k = chunk * kGrowChunk; k < last; ++k) {
                       if (!stop.keep_going(1 + sizes[k].second)) return;
                       try {
                         const std::size_t n = sizes[k].second;
                         sizes[k].first->visit_mutable([n](auto& v) { v.resize(n); });
                       } catch (const std::exception&) {
                         no_memory.store(true, std::memory_order_relaxed);
                       }
                     }
                   });
  if (no_memory.load(std::memory_order_relaxed)) throw std::bad_alloc();
  stop.rethrow();
  // Per table column, its target's values from the first entry it fills on.
  std::vector<void*> out(width);
  std::vector<ColKind> kinds(width);
  for (std::size_t j = 0; j < width; ++j) {
    out[j] = targets[j]->visit_mutable(
        [at = start[j]](auto& v) -> void* { return v.mutable_data() + at; });
    kinds[j] = targets[j]->kind();
  }
  // Column by column, in tiles of rows when a column's values lie apart: the tile's rows of a
  // row-major table are read as a few forward streams, each line again by the next columns
  // from the nearest cache. Chunks of rows go to worker threads; each writes only its rows.
  constexpr std::size_t kChunk = 256;
  // Each row of a tile is a stream of its own, fetched some lines ahead of the columns read.
  constexpr std::size_t kAhead = 32;
  const bool by_rows = std::abs(table.row_stride) > std::abs(table.col_stride);
  const std::size_t tile = by_rows ? 16 : kChunk;
  const std::size_t chunks = (rows + kChunk - 1) / kChunk;
  std::atomic<bool> refused{false};
  util::run_chunks(
      chunks, util::worker_count(work, std::size_t{1} << 18, chunks),
      [&](std::size_t chunk) noexcept {
        const std::size_t first = chunk * kChunk;
        const std::size_t last = std::min(rows, first + kChunk);
        if (!stop.keep_going((last - first) * (width + 1))) return;
        bool ok = true;
        for (std::size_t begin = first; begin < last; begin += tile) {
          const std::size_t end = std::min(last, begin + tile);
          std::uint64_t* h = hashing ? row_hashes.data() + begin : nullptr;
          if (h) std::fill(h, h + (end - begin), row_hash::kSeed);
          const char* row = table.data + static_cast<std::ptrdiff_t>(begin) * table.row_stride;
          for (std::size_t j = 0; j < width; ++j) {
            const char* p = row + static_cast<std::ptrdiff_t>(j) * table.col_stride;
            if (by_rows && (j & 7) == 0 && j + kAhead < width) {
              const char* ahead = p + static_cast<std::ptrdiff_t>(kAhead) * table.col_stride;
              for (std::size_t i = 0; i < end - begin; ++i)
                __builtin_prefetch(ahead + static_cast<std::ptrdiff_t>(i) * table.row_stride);
            }
            const std::size_t m = end - begin;
            ok &= h ? store_rows<true>(kinds[j], p, table.row_stride, m, out[j], begin, h)
                    : store_rows<false>(kinds[j], p, table.row_stride, m, out[j], begin, h);
          }
          if (h) {
            for (std::size_t i = 0; i < end - begin; ++i) {
              h[i] = row_hash::finish(h[i]);
            }
          }
        }
        // Any refused value gives the same error, whichever is met first.
        if (!ok) refused.store(true, std::memory_order_relaxed);
      });
  stop.rethrow();
  if (refused.load(std::memory_order_relaxed)) throw err::sample_incompatible_vtype();
}

namespace {

double stored_value(ColKind kind, double x) noexcept {
  double stored = x;
  switch (kind) {
    case ColKind::Binary:
      accept<ColKind::Binary>(x, stored);
      break;
    case ColKind::Spin:
      accept<ColKind::Spin>(x, stored);
      break;
    case ColKind::Integer:
      accept<ColKind::Integer>(x, stored);
      break;
    case ColKind::Real:
      break;
  }
  return stored;
}

}  // namespace

bool stored_rows_differ(const StridedTable& table, std::span<const ColKind> kinds, std::size_t a,
                        std::size_t b) noexcept {
  const char* pa = table.data + static_cast<std::ptrdiff_t>(a) * table.row_stride;
  const char* pb = table.data + static_cast<std::ptrdiff_t>(b) * table.row_stride;
  for (std::size_t j = 0; j < kinds.size(); ++j, pa += table.col_stride, pb += table.col_stride) {
    double x, y;
    std::memcpy(&x, pa, sizeof x);
    std::memcpy(&y, pb, sizeof y);
    // Equal bits are stored alike; others may still be (1.5 and 1.0 in a binary column).
    if (std::bit_cast<std::uint64_t>(x) == std::bit_cast<std::uint64_t>(y)) continue;
    if (row_hash::key(stored_value(kinds[j], x)) != row_hash::key(stored_value(kinds[j], y))) {
      return true;
    }
  }
  return false;
}

void SampleCol::extend(const ColValue& value) {
  if (value.kind() != kind_) throw err::dtype(std::string(col_kind_name(value.kind())));
  if (compact()) {
    // A byte holds every Binary and Spin value the checks let in, and only those.
    const double v = value.as_double();
    if (!byte_accepted(kind_, static_cast<std::int8_t>(v))) {
      throw err::sample_incompatible_vtype();
    }
    bytes_.push_back(static_cast<std::int8_t>(v));
  } else {
    floats_.push_back(value.as_double());
  }
}

namespace {

// The typed value of a stored byte.
ColValue typed_byte(ColKind kind, std::int8_t b) noexcept {
  return kind == ColKind::Binary ? ColValue::binary(static_cast<std::uint8_t>(b))
                                 : ColValue::spin(b);
}

}  // namespace

ColValue SampleCol::value_at(std::size_t index) const {
  if (index >= size()) fault_index_out_of_bounds(size(), index);
  return compact() ? typed_byte(kind_, bytes_[index]) : typed(kind_, floats_[index]);
}

SampleCol SampleCol::single(std::size_t index) const {
  if (index >= size()) fault_index_out_of_bounds(size(), index);
  SampleCol col(kind_);
  if (compact()) {
    col.bytes_.push_back(bytes_[index]);
  } else {
    col.floats_.push_back(floats_[index]);
  }
  return col;
}

std::vector<ColValue> SampleCol::typed_values() const {
  std::vector<ColValue> out;
  out.reserve(size());
  if (compact()) {
    for (std::int8_t b : bytes_) out.push_back(typed_byte(kind_, b));
  } else {
    for (double v : floats_) out.push_back(typed(kind_, v));
  }
  return out;
}

}  // namespace vk
