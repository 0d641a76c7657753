// Aggregation, merging and filtering of whole solutions.

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <memory>
#include <ranges>
#include <span>
#include <string>
#include <type_traits>
#include <utility>

#include "error/error.h"
#include "error/fault.h"
#include "error/interrupt.h"
#include "solution/row_hash.h"
#include "solution/solution.h"
#include "util/workers.h"

namespace vk {

namespace {

template <class T, class A>
void compact(std::vector<T, A>& list, std::span<const std::uint8_t> keep) noexcept {
  const std::size_t n = std::min(list.size(), keep.size());
  std::size_t out = 0;
  if constexpr (std::is_same_v<T, bool>) {
    for (std::size_t i = 0; i < n; ++i) {
      if (keep[i]) list[out++] = list[i];
    }
  } else {
    // Every entry is written and only the kept ones advance: no branch to mispredict.
    for (std::size_t i = 0; i < n; ++i) {
      list[out] = list[i];
      out += keep[i] != 0;
    }
  }
  list.resize(out);
}

// compact() of a column whose entries before `first` are all kept: in place when it holds its
// bytes alone, else into `into`, which holds room for the kept entries and one more; the
// column then holds those bytes. Allocates nothing.
template <class T>
void compact_column(ColumnBuffer<T>* col, ColumnBuffer<T>* into, std::span<const std::uint8_t> keep,
                    std::size_t first) noexcept {
  const T* src = col->data();
  const std::size_t n = std::min(col->size(), keep.size());
  T* dst = into != nullptr ? into->mutable_data() : col->mutable_data();
  if (into != nullptr) std::copy_n(src, first, dst);
  std::size_t out = first;
  for (std::size_t i = first; i < n; ++i) {
    dst[out] = src[i];
    out += keep[i] != 0;
  }
  if (into != nullptr) *col = std::move(*into);
  col->resize_for_overwrite(out);
}

// Units of work (values read, rows grouped) worth one more worker thread.
constexpr std::size_t kWorkPerThread = std::size_t{1} << 18;

// Each row's hash state taking the m values from v on, and the next block's slice of the
// column (`ahead` values past the m) fetched while they are hashed. A byte is hashed as the
// float it stands for, so the hashes do not depend on how a column holds its values.
template <class T>
void hash_slice(const T* v, std::size_t m, std::size_t ahead, std::uint64_t* h) noexcept {
  constexpr std::size_t kPerLine = 64 / sizeof(T);
  for (std::size_t j = 0; j < ahead; j += kPerLine) __builtin_prefetch(v + m + j);
  for (std::size_t j = 0; j < m; ++j) h[j] = row_hash::step(h[j], static_cast<double>(v[j]));
}

// The hash of every row, built in blocks column by column: each column slice is read in order
// and the block's states stay in the nearest cache. Runs of blocks go to worker threads.
std::vector<std::uint64_t> hashes_of_rows(std::span<const ColumnRead> cols, std::size_t n) {
  std::vector<std::uint64_t> hash(n, row_hash::kSeed);
  constexpr std::size_t kBlock = 256;
  constexpr std::size_t kChunk = 16 * kBlock;
  const std::size_t chunks = (n + kChunk - 1) / kChunk;
  const std::size_t work = n * cols.size();
  JobInterrupt stop;
  util::run_chunks(
      chunks, util::worker_count(work, kWorkPerThread, chunks), [&](std::size_t chunk) noexcept {
        const std::size_t end = std::min(n, (chunk + 1) * kChunk);
        for (std::size_t base = chunk * kChunk; base < end; base += kBlock) {
          const std::size_t m = std::min(kBlock, end - base);
          std::uint64_t* h = hash.data() + base;
          const std::size_t ahead = base + kBlock < end ? std::min(kBlock, end - base - kBlock) : 0;
          for (const ColumnRead& c : cols) {
            if (!stop.keep_going(m)) return;
            if (c.bytes) {
              hash_slice(c.as_bytes() + base, m, ahead, h);
            } else {
              hash_slice(c.as_floats() + base, m, ahead, h);
            }
          }
          for (std::size_t j = 0; j < m; ++j) h[j] = row_hash::finish(h[j]);
        }
      });
  stop.rethrow();
  return hash;
}

// A row and the earlier row it is compared with. Index is the narrowest type that holds every
// row number and a mark for none.
template <class Index>
struct RowPair {
  Index row;
  Index candidate;
};

template <class Index>
constexpr Index kNoRow = std::numeric_limits<Index>::max();

// Sets pairs to each of `rows` (ascending) whose key an earlier one has, with the first of
// those, in the rows' order. The key is the hash's low bits, so equal
// hashes give equal keys; a key shared by other hashes only makes more rows to compare. Big
// lists are split by the hash's top bits, so that each part's table fits in cache and the
// parts can go to worker threads; equal hashes always share a part.
template <class Index, class Rows>
void pairs_by_key(const Rows& rows, const std::uint64_t* hash, std::vector<RowPair<Index>>& pairs) {
  constexpr std::size_t kPartRows = std::size_t{1} << 15;
  const std::size_t size = std::ranges::size(rows);
  int bits = 0;
  while (bits < 12 && (size >> bits) > kPartRows) ++bits;
  const std::size_t parts = std::size_t{1} << bits;
  auto part_of = [bits](std::uint64_t h) {
    return bits == 0 ? std::size_t{0} : static_cast<std::size_t>(h >> (64 - bits));
  };
  std::vector<std::size_t> start(parts + 1, 0);
  for (Index r : rows) ++start[part_of(hash[r]) + 1];
  std::size_t largest = 0;
  for (std::size_t p = 0; p < parts; ++p) {
    largest = std::max(largest, start[p + 1]);
    start[p + 1] += start[p];
  }
  // Each entry holds its row's key as the candidate until its part's table is made; the
  // part then keeps in its first entries the pairs it found.
  const std::unique_ptr<RowPair<Index>[]> entries(new RowPair<Index>[size]);
  {
    std::vector<std::size_t> at(start.begin(), start.end() - 1);
    for (Index r : rows) {
      entries[at[part_of(hash[r])]++] = RowPair<Index>{r, static_cast<Index>(hash[r])};
    }
  }
  std::size_t capacity = 16;
  while (capacity < 2 * largest) capacity *= 2;
  // One table per thread, each thread taking a run of parts.
  const std::size_t threads = util::worker_count(size, kWorkPerThread / 4, parts);
  const std::unique_ptr<RowPair<Index>[]> tables(new RowPair<Index>[threads * capacity]);
  const std::size_t per_thread = (parts + threads - 1) / threads;
  std::vector<std::size_t> found(parts, 0);
  JobInterrupt stop;
  util::run_chunks(threads, threads, [&](std::size_t t) noexcept {
    RowPair<Index>* table = tables.get() + t * capacity;
    for (std::size_t p = t * per_thread; p < std::min(parts, (t + 1) * per_thread); ++p) {
      if (!stop.keep_going(start[p + 1] - start[p])) return;
      if (start[p + 1] == start[p]) continue;
      std::size_t slots = 16;
      while (slots < 2 * (start[p + 1] - start[p])) slots *= 2;
      const std::size_t mask = slots - 1;
      std::fill_n(table, slots, RowPair<Index>{kNoRow<Index>, 0});
      std::size_t out = start[p];
      for (std::size_t k = start[p]; k < start[p + 1]; ++k) {
        const RowPair<Index> e = entries[k];
        for (std::size_t s = static_cast<std::size_t>(e.candidate) & mask;; s = (s + 1) & mask) {
          RowPair<Index>& slot = table[s];
          if (slot.row == kNoRow<Index>) {
            slot = e;
            break;
          }
          if (slot.candidate == e.candidate) {
            entries[out++] = RowPair<Index>{e.row, slot.row};
            break;
          }
        }
      }
      found[p] = out - start[p];
    }
  });
  stop.rethrow();
  // The pairs go out in the rows' order, so that comparing them reads the values as forward
  // streams: sorted by a digit of their row at a time, a counting pass each.
  std::vector<RowPair<Index>> found_pairs;
  for (std::size_t p = 0; p < parts; ++p) {
    found_pairs.insert(found_pairs.end(), entries.get() + start[p],
                       entries.get() + start[p] + found[p]);
  }
  constexpr int kDigitBits = 11;
  constexpr std::size_t kDigits = std::size_t{1} << kDigitBits;
  pairs.resize(found_pairs.size());
  std::vector<std::size_t> at(kDigits);
  const auto last_row = static_cast<std::size_t>(rows.back());
  for (int shift = 0; shift == 0 || (shift < 64 && (last_row >> shift) != 0); shift += kDigitBits) {
    auto digit = [shift](Index row) {
      return (static_cast<std::size_t>(row) >> shift) & (kDigits - 1);
    };
    std::fill(at.begin(), at.end(), 0);
    for (const RowPair<Index>& e : found_pairs) ++at[digit(e.row)];
    std::size_t sum = 0;
    for (std::size_t& a : at) sum += std::exchange(a, sum);
    for (const RowPair<Index>& e : found_pairs) pairs[at[digit(e.row)]++] = e;
    found_pairs.swap(pairs);
  }
  pairs.swap(found_pairs);
}

// Compares rows through the columns, one column at a time over a run of pairs, so that the
// loads of a pass do not wait on each other.
class ColumnRows {
 public:
  explicit ColumnRows(std::span<const ColumnRead> cols) noexcept : cols_(cols) {}
  std::size_t width() const noexcept { return cols_.size(); }
  template <class Index>
  void compare(std::span<const RowPair<Index>> pairs, std::uint8_t* differs) const noexcept {
    for (const ColumnRead& c : cols_) {
      if (c.bytes) {
        // Bytes differ exactly where the floats they stand for differ by key.
        const std::int8_t* v = c.as_bytes();
        for (std::size_t k = 0; k < pairs.size(); ++k) {
          differs[k] |= v[pairs[k].row] != v[pairs[k].candidate];
        }
      } else {
        const double* v = c.as_floats();
        for (std::size_t k = 0; k < pairs.size(); ++k) {
          differs[k] |= row_hash::key(v[pairs[k].row]) != row_hash::key(v[pairs[k].candidate]);
        }
      }
    }
  }

 private:
  std::span<const ColumnRead> cols_;
};

// Compares rows in the table the columns were filled from, where each row's values lie
// together: a few lines per row instead of one per column.
class TableRows {
 public:
  TableRows(const StridedTable& table, std::span<const ColKind> kinds) noexcept
      : table_(table), kinds_(kinds) {}
  std::size_t width() const noexcept { return kinds_.size(); }
  template <class Index>
  void compare(std::span<const RowPair<Index>> pairs, std::uint8_t* differs) const noexcept {
    // The rows of a pair some pairs ahead are fetched while this one is compared: the
    // comparison stops at the first difference, so without that the rows come one by one.
    constexpr std::size_t kAhead = 8;
    const std::size_t ahead = std::min(pairs.size(), kAhead);
    for (std::size_t k = 0; k < ahead; ++k) fetch(pairs[k]);
    for (std::size_t k = 0; k < pairs.size(); ++k) {
      if (k + kAhead < pairs.size()) fetch(pairs[k + kAhead]);
      differs[k] = stored_rows_differ(table_, kinds_, pairs[k].row, pairs[k].candidate);
    }
  }

 private:
  template <class Index>
  void fetch(const RowPair<Index>& pair) const noexcept {
    for (const Index row : {pair.row, pair.candidate}) {
      const char* p = table_.data + static_cast<std::ptrdiff_t>(row) * table_.row_stride;
      for (std::size_t b = 0; b < span_bytes_; b += 64) __builtin_prefetch(p + b);
    }
  }

  // The bytes a row's values cover when they lie together, else none (no gain in fetching).
  std::size_t row_span() const noexcept {
    const std::size_t step = static_cast<std::size_t>(std::abs(table_.col_stride));
    if (table_.col_stride < 0 || step > static_cast<std::size_t>(std::abs(table_.row_stride)))
      return 0;
    return std::min(kinds_.size() * step, std::size_t{512});
  }

  const StridedTable& table_;
  std::span<const ColKind> kinds_;
  std::size_t span_bytes_ = row_span();
};

// Folds every row into the first row equal to it by value keys: adds its count there and
// clears its entry of keep, which is made on the first such row (one entry per row) and left
// empty when there is none. Rows of one key are taken for copies of the first of them and
// only then compared, in runs of pairs on worker threads; the rows found to differ go round
// again among themselves, in the rows' order, so that the first of them in each key is the
// first of its values. Counts are summed in no fixed order, which their wrapping sum allows.
// O(rows) while keys are unshared.
template <class Index, class Rows>
void fold_equal_rows(const Rows& source, const std::uint64_t* hash,
                     std::vector<std::uint64_t>& counts, std::vector<std::uint8_t>& keep) {
  std::vector<RowPair<Index>> pairs;
  std::vector<std::uint8_t> differs;
  std::vector<Index> pending;
  constexpr std::size_t kChunk = 4096;
  pairs_by_key(std::views::iota(Index{0}, static_cast<Index>(counts.size())), hash, pairs);
  while (!pairs.empty()) {
    differs.assign(pairs.size(), 0);
    const std::size_t chunks = (pairs.size() + kChunk - 1) / kChunk;
    const std::size_t work = pairs.size() * source.width();
    JobInterrupt stop;
    util::run_chunks(chunks, util::worker_count(work, kWorkPerThread, chunks),
                     [&](std::size_t chunk) noexcept {
                       const std::size_t begin = chunk * kChunk;
                       const std::size_t end = std::min(pairs.size(), begin + kChunk);
                       if (!stop.keep_going((end - begin) * source.width())) return;
                       source.template compare<Index>(
                           std::span<const RowPair<Index>>(pairs).subspan(begin, end - begin),
                           differs.data() + begin);
                     });
    stop.rethrow();
    pending.clear();
    for (std::size_t k = 0; k < pairs.size(); ++k) {
      const RowPair<Index> pair = pairs[k];
      if (differs[k]) {
        pending.push_back(pair.row);
        continue;
      }
      if (keep.empty()) keep.assign(counts.size(), 1);
      counts[pair.candidate] += counts[pair.row];  // unsigned, wraps like every count sum
      keep[pair.row] = 0;
    }
    pairs.clear();
    std::sort(pending.begin(), pending.end());
    if (!pending.empty()) pairs_by_key(pending, hash, pairs);
  }
}

}  // namespace

void Solution::keep_where(std::span<const std::uint8_t> keep) {
  // Entries before the first dropped one stay where they are: a column no longer than that
  // changes nothing and keeps its bytes, shared or not. A column that shares its bytes gets
  // new ones, sized here so that no worker allocates.
  const auto first =
      static_cast<std::size_t>(std::find(keep.begin(), keep.end(), 0) - keep.begin());
  const auto kept_of = [keep, first](std::size_t size) {
    const std::size_t n = std::min(size, keep.size());
    return first +
           static_cast<std::size_t>(std::count_if(keep.begin() + static_cast<std::ptrdiff_t>(first),
                                                  keep.begin() + static_cast<std::ptrdiff_t>(n),
                                                  [](std::uint8_t k) { return k != 0; }));
  };
  struct Change {
    SampleCol* col;
    // Empty unless the column shares its bytes; the one of the column's kind is used.
    ColumnValues into_floats;
    ColumnBytes into_bytes;
    bool shared;
  };
  std::vector<Change> columns;
  std::size_t kept_all = SIZE_MAX;  // of a column of one entry per mask entry
  for (auto& [name, col] : samples) {
    const std::size_t size = col.size();
    if (size <= first) continue;
    Change c{&col, {}, {}, col.shared()};
    if (c.shared) {
      std::size_t kept = 0;
      if (size == keep.size()) {
        if (kept_all == SIZE_MAX) kept_all = kept_of(keep.size());
        kept = kept_all;
      } else {
        kept = kept_of(size);
      }
      // One more than kept: the compaction writes one entry past the last kept one.
      if (col.compact()) {
        c.into_bytes.resize_for_overwrite(kept + 1);
      } else {
        c.into_floats.resize_for_overwrite(kept + 1);
      }
    }
    columns.push_back(std::move(c));
  }
  // The columns and series, most of the data, side by side on worker threads.
  std::vector<double>* series[2];
  std::size_t n_series = 0;
  if (raw_energies) series[n_series++] = &*raw_energies;
  if (obj_values) series[n_series++] = &*obj_values;
  const std::size_t lists = columns.size() + n_series;
  const std::size_t work = lists * keep.size();
  // Stopped part way, the lists disagree: every caller works on a copy it then drops.
  JobInterrupt stop;
  util::run_chunks(lists, util::worker_count(work, kWorkPerThread, lists),
                   [&](std::size_t k) noexcept {
                     if (!stop.keep_going(keep.size())) return;
                     if (k < columns.size()) {
                       Change& c = columns[k];
                       if (c.col->compact()) {
                         compact_column(&c.col->mutable_bytes(), c.shared ? &c.into_bytes : nullptr,
                                        keep, first);
                       } else {
                         compact_column(&c.col->mutable_floats(),
                                        c.shared ? &c.into_floats : nullptr, keep, first);
                       }
                     } else {
                       compact(*series[k - columns.size()], keep);
                     }
                   });
  stop.rethrow();
  compact(counts, keep);
  if (feasible) compact(*feasible, keep);
  JobTick poll;
  for (auto& [name, flags] : constraints) {
    poll.tick(keep.size());
    compact(flags, keep);
  }
  for (auto& [name, flags] : variable_bounds) {
    poll.tick(keep.size());
    compact(flags, keep);
  }
}

void Solution::aggregate() { aggregate_rows(nullptr, nullptr, {}); }

void Solution::aggregate(std::span<const std::uint64_t> row_hashes) {
  if (samples.empty()) return;
  check_row_hashes(row_hashes);
  aggregate_rows(row_hashes.data(), nullptr, {});
}

void Solution::aggregate(std::span<const std::uint64_t> row_hashes, const StridedTable& source,
                         std::span<const ColKind> kinds) {
  if (samples.empty()) return;
  check_row_hashes(row_hashes);
  if (source.rows != num_samples() || source.cols < kinds.size() ||
      kinds.size() != samples.size()) {
    fault("aggregation given a table of " + std::to_string(source.rows) + " rows and " +
          std::to_string(kinds.size()) + " typed columns for " + std::to_string(num_samples()) +
          " samples of " + std::to_string(samples.size()) + " columns");
  }
  aggregate_rows(row_hashes.data(), &source, kinds);
}

void Solution::check_row_hashes(std::span<const std::uint64_t> row_hashes) const {
  if (row_hashes.size() != num_samples()) {
    fault("aggregation given " + std::to_string(row_hashes.size()) + " row hashes for " +
          std::to_string(num_samples()) + " samples");
  }
}

void Solution::aggregate_rows(const std::uint64_t* row_hashes, const StridedTable* source,
                              std::span<const ColKind> kinds) {
  if (samples.empty()) return;
  try {
    check_lengths();
  } catch (const Error& e) {
    fault_on_error("aggregation needs one entry per sample in every list", e);
  }
  const std::size_t n = num_samples();
  if (n < 2) return;
  std::vector<ColumnRead> cols;
  cols.reserve(samples.size());
  for (const auto& [name, col] : samples) cols.emplace_back(col);
  std::vector<std::uint64_t> computed;
  if (!row_hashes) {
    computed = hashes_of_rows(cols, n);
    row_hashes = computed.data();
  }
  std::vector<std::uint8_t> keep;
  auto fold = [&](const auto& rows) {
    // Row numbers in 32 bits when they fit: half the memory for the grouping to go through.
    if (n < std::numeric_limits<std::uint32_t>::max()) {
      fold_equal_rows<std::uint32_t>(rows, row_hashes, counts, keep);
    } else {
      fold_equal_rows<std::uint64_t>(rows, row_hashes, counts, keep);
    }
  };
  if (source) {
    fold(TableRows(*source, kinds));
  } else {
    fold(ColumnRows(cols));
  }
  if (!keep.empty()) keep_where(keep);
}

Solution Solution::merge_many(std::span<const Solution* const> solutions) {
  if (solutions.empty()) return Solution();
  for (const Solution* s : solutions) s->check_lengths();
  Solution result = *solutions[0];
  auto unsupported = [](const char* what) {
    return err::unsupported_operation(std::string("solutions with different ") + what +
                                      " cannot be merged.");
  };
  auto same_names = [](const auto& a, const auto& b) {
    if (a.size() != b.size()) return false;
    for (const auto& entry : b) {
      if (!a.contains(entry.first)) return false;
    }
    return true;
  };
  JobTick poll;
  for (std::size_t k = 1; k < solutions.size(); ++k) {
    const Solution& s = *solutions[k];
    if (s.sense != result.sense) throw unsupported("sense");
    // Appending by name must leave one entry per sample in every list.
    if (!same_names(result.samples, s.samples)) throw unsupported("variables");
    if (!same_names(result.constraints, s.constraints)) throw unsupported("constraints");
    if (!same_names(result.variable_bounds, s.variable_bounds))
      throw unsupported("variable bounds");
    for (const auto& [name, col] : s.samples) {
      if (col.size() > 0 && result.samples.find(name)->kind() != col.kind()) {
        throw err::dtype(std::string(col_kind_name(col.kind())));
      }
    }

    for (const auto& [name, col] : s.samples) {
      poll.tick(col.size());
      // Of the same kind, as checked above, when it holds any value.
      if (col.size() == 0) continue;
      SampleCol& into = *result.samples.find(name);
      if (col.compact()) {
        into.mutable_bytes().append(col.bytes());
      } else {
        into.mutable_floats().append(col.floats());
      }
    }
    for (const auto& [name, flags] : s.constraints) {
      auto& dst = *result.constraints.find(name);
      dst.insert(dst.end(), flags.begin(), flags.end());
    }
    for (const auto& [name, flags] : s.variable_bounds) {
      auto& dst = *result.variable_bounds.find(name);
      dst.insert(dst.end(), flags.begin(), flags.end());
    }
    result.counts.insert(result.counts.end(), s.counts.begin(), s.counts.end());
    auto append = [](auto& dst, const auto& src) {
      if (!src) {
        dst.reset();
      } else if (dst) {
        dst->insert(dst->end(), src->begin(), src->end());
      }
    };
    append(result.raw_energies, s.raw_energies);
    append(result.obj_values, s.obj_values);
    append(result.feasible, s.feasible);
    if (!s.timing) {
      result.timing.reset();
    } else if (result.timing) {
      Timing& t = *result.timing;
      t.start = std::min(t.start, s.timing->start);
      t.end = std::max(t.end, s.timing->end);
      if (t.qpu && s.timing->qpu) {
        *t.qpu += *s.timing->qpu;
      } else if (s.timing->qpu) {
        t.qpu = s.timing->qpu;
      }
    }
  }
  result.aggregate();
  return result;
}

Solution Solution::filter(const std::vector<bool>& mask) const {
  if (mask.size() != num_samples()) {
    throw err::computation("The mask's length does not match the number of samples");
  }
  Solution out = *this;
  const std::vector<std::uint8_t> keep(mask.begin(), mask.end());
  out.keep_where(keep);
  return out;
}

std::vector<bool> Solution::predicate_mask(SamplePredicate& predicate) const {
  const std::size_t n = num_samples();
  std::vector<bool> mask;
  if (n == 0) return mask;
  mask.reserve(n);
  // One snapshot for every call: the predicate may run code that changes this solution,
  // and the views it gets are read-only.
  const auto snapshot = std::make_shared<Solution>(*this);
  for (std::size_t i = 0; i < n; ++i) mask.push_back(predicate.test(snapshot, i));
  return mask;
}

}  // namespace vk
