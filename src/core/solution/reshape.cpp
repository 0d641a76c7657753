// Aggregation, merging and filtering of whole solutions.

#include <algorithm>
#include <limits>
#include <memory>
#include <string>

#include "error/error.h"
#include "error/fault.h"
#include "solution/row_hash.h"
#include "solution/solution.h"

namespace vk {

namespace {

template <class T>
void compact(std::vector<T>& list, std::span<const std::uint8_t> keep) {
  std::size_t out = 0;
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (i < keep.size() && keep[i]) list[out++] = list[i];
  }
  list.resize(out);
}

}  // namespace

void Solution::keep_where(std::span<const std::uint8_t> keep) {
  for (auto& [name, col] : samples) compact(col.mutable_values(), keep);
  compact(counts, keep);
  if (raw_energies) compact(*raw_energies, keep);
  if (obj_values) compact(*obj_values, keep);
  if (feasible) compact(*feasible, keep);
  for (auto& [name, flags] : constraints) compact(flags, keep);
  for (auto& [name, flags] : variable_bounds) compact(flags, keep);
}

void Solution::aggregate() { aggregate_rows(nullptr); }

void Solution::aggregate(std::span<const std::uint64_t> row_hashes) {
  if (samples.empty()) return;
  if (row_hashes.size() != num_samples()) {
    fault("aggregation given " + std::to_string(row_hashes.size()) + " row hashes for " +
          std::to_string(num_samples()) + " samples");
  }
  aggregate_rows(row_hashes.data());
}

void Solution::aggregate_rows(const std::uint64_t* row_hashes) {
  if (samples.empty()) return;
  try {
    check_lengths();
  } catch (const Error& e) {
    fault_on_error("aggregation needs one entry per sample in every list", e);
  }
  const std::size_t n = num_samples();
  if (n < 2) return;
  std::vector<const double*> cols;
  cols.reserve(samples.size());
  for (const auto& [name, col] : samples) cols.push_back(col.values().data());
  const std::size_t width = cols.size();
  // A distinct value met again is kept as one run of keys, so the comparisons of its further
  // duplicates read one contiguous run instead of a far entry of every column. Only values
  // with duplicates get one, up to a memory bound; the others are compared through the columns.
  constexpr std::size_t kKeyWords = std::size_t{1} << 22;
  const std::size_t max_runs = kKeyWords / width;
  constexpr std::size_t kNoRun = std::numeric_limits<std::size_t>::max();
  std::vector<std::uint64_t> runs;
  std::vector<std::size_t> first_rows;  // row of each distinct value, by id
  std::vector<std::size_t> run_of;      // start of each id's run in runs, or kNoRun
  auto same_row = [&](std::size_t id, std::size_t b) {
    const std::size_t a = first_rows[id];
    if (run_of[id] == kNoRun && runs.size() / width < max_runs) {
      run_of[id] = runs.size();
      for (const double* c : cols) runs.push_back(row_hash::key(c[a]));
    }
    if (run_of[id] != kNoRun) {
      const std::uint64_t* run = runs.data() + run_of[id];
      for (std::size_t k = 0; k < width; ++k) {
        if (run[k] != row_hash::key(cols[k][b])) return false;
      }
      return true;
    }
    for (const double* c : cols) {
      if (row_hash::key(c[a]) != row_hash::key(c[b])) return false;
    }
    return true;
  };

  // Open addressing over distinct values, each slot with its row's hash; the table grows
  // with the number of distinct rows, not of samples.
  struct Slot {
    std::uint64_t hash;
    std::size_t id;
  };
  constexpr std::size_t kEmpty = std::numeric_limits<std::size_t>::max();
  std::vector<Slot> slots(1024, Slot{0, kEmpty});
  std::size_t mask = slots.size() - 1;
  auto grow = [&slots, &mask] {
    std::vector<Slot> bigger(2 * slots.size(), Slot{0, kEmpty});
    const std::size_t bigger_mask = bigger.size() - 1;
    for (const Slot& old : slots) {
      if (old.id == kEmpty) continue;
      std::size_t t = static_cast<std::size_t>(old.hash) & bigger_mask;
      while (bigger[t].id != kEmpty) t = (t + 1) & bigger_mask;
      bigger[t] = old;
    }
    slots.swap(bigger);
    mask = bigger_mask;
  };
  std::vector<std::uint8_t> keep(n, 1);
  bool any_duplicate = false;

  // Rows go in blocks: the block's hashes are built column by column, reading each column
  // slice in order while the slices stay in cache for the comparisons. Small blocks keep
  // every slice of a block in the nearest caches.
  constexpr std::size_t kBlock = 256;
  std::vector<std::uint64_t> hash(kBlock);
  for (std::size_t base = 0; base < n; base += kBlock) {
    const std::size_t m = std::min(kBlock, n - base);
    if (row_hashes) {
      std::copy_n(row_hashes + base, m, hash.begin());
    } else {
      std::fill(hash.begin(), hash.begin() + static_cast<std::ptrdiff_t>(m), row_hash::kSeed);
      for (const double* c : cols) {
        const double* v = c + base;
        // The next block's slice of this column, fetched while this one is hashed.
        if (base + kBlock < n) {
          const std::size_t ahead = std::min(kBlock, n - base - kBlock);
          for (std::size_t j = 0; j < ahead; j += 8) __builtin_prefetch(v + kBlock + j);
        }
        for (std::size_t j = 0; j < m; ++j) hash[j] = row_hash::step(hash[j], v[j]);
      }
      for (std::size_t j = 0; j < m; ++j) hash[j] = row_hash::finish(hash[j]);
    }
    for (std::size_t j = 0; j < m; ++j) {
      const std::size_t i = base + j;
      const std::uint64_t h = hash[j];
      for (std::size_t s = static_cast<std::size_t>(h) & mask;; s = (s + 1) & mask) {
        Slot& slot = slots[s];
        if (slot.id == kEmpty) {
          const std::size_t id = first_rows.size();
          slot = Slot{h, id};
          first_rows.push_back(i);
          run_of.push_back(kNoRun);
          if (2 * first_rows.size() > slots.size()) grow();
          break;
        }
        if (slot.hash == h && same_row(slot.id, i)) {
          counts[first_rows[slot.id]] += counts[i];  // unsigned, wraps like every count sum
          keep[i] = 0;
          any_duplicate = true;
          break;
        }
      }
    }
  }
  if (any_duplicate) keep_where(keep);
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
      auto& dst = result.samples.find(name)->mutable_values();
      dst.insert(dst.end(), col.values().begin(), col.values().end());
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
