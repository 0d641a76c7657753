// Aggregation, merging and filtering of whole solutions.

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <memory>
#include <string>

#include "error/error.h"
#include "error/fault.h"
#include "solution/solution.h"

namespace vk {

namespace {

// The key of a value: its bits, every NaN made one. Two values share a key exactly when
// their shortest decimal texts are equal, so -0 and 0 stay apart and NaN matches NaN.
inline std::uint64_t key_bits(double v) noexcept {
  if (std::isnan(v)) return 0x7ff8000000000000ull;
  return std::bit_cast<std::uint64_t>(v);
}

inline std::uint64_t mix(std::uint64_t h) noexcept {
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdull;
  h ^= h >> 33;
  h *= 0xc4ceb9fe1a85ec53ull;
  h ^= h >> 33;
  return h;
}

template <class T>
void compact(std::vector<T>& list, const std::vector<bool>& keep) {
  std::size_t out = 0;
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (i < keep.size() && keep[i]) list[out++] = list[i];
  }
  list.resize(out);
}

}  // namespace

void Solution::keep_where(const std::vector<bool>& keep) {
  for (auto& [name, col] : samples) compact(col.mutable_values(), keep);
  compact(counts, keep);
  if (raw_energies) compact(*raw_energies, keep);
  if (obj_values) compact(*obj_values, keep);
  if (feasible) compact(*feasible, keep);
  for (auto& [name, flags] : constraints) compact(flags, keep);
  for (auto& [name, flags] : variable_bounds) compact(flags, keep);
}

void Solution::aggregate() {
  if (samples.empty()) return;
  try {
    check_lengths();
  } catch (const Error& e) {
    fault_on_error("aggregation needs one entry per sample in every list", e);
  }
  const std::size_t n = num_samples();
  if (n < 2) return;

  // Row hashes, built column by column to read each column in order.
  std::vector<std::uint64_t> hash(n, 0x9e3779b97f4a7c15ull);
  for (const auto& [name, col] : samples) {
    const double* v = col.values().data();
    for (std::size_t i = 0; i < n; ++i)
      hash[i] = mix(hash[i] ^ key_bits(v[i])) + 0x632be59bd9b4e019ull;
  }
  auto same_row = [this](std::size_t a, std::size_t b) {
    for (const auto& [name, col] : samples) {
      if (key_bits(col.values()[a]) != key_bits(col.values()[b])) return false;
    }
    return true;
  };

  // Open addressing over first occurrences.
  std::size_t capacity = std::bit_ceil(2 * n);
  const std::size_t mask = capacity - 1;
  constexpr std::size_t kEmpty = std::numeric_limits<std::size_t>::max();
  std::vector<std::size_t> slots(capacity, kEmpty);
  std::vector<bool> keep(n, true);
  bool any_duplicate = false;
  for (std::size_t i = 0; i < n; ++i) {
    std::size_t s = static_cast<std::size_t>(hash[i]) & mask;
    for (;; s = (s + 1) & mask) {
      const std::size_t f = slots[s];
      if (f == kEmpty) {
        slots[s] = i;
        break;
      }
      if (hash[f] == hash[i] && same_row(f, i)) {
        counts[f] += counts[i];  // unsigned, wraps like every count sum
        keep[i] = false;
        any_duplicate = true;
        break;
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
    return Error(ErrorKind::UnsupportedOperation,
                 std::string("solutions with different ") + what + " cannot be merged.");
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
        throw Error(ErrorKind::Dtype, std::string(col_kind_name(col.kind())));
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
    throw Error(ErrorKind::Computation, "The mask's length does not match the number of samples");
  }
  check_lengths();
  Solution out = *this;
  out.keep_where(mask);
  return out;
}

std::vector<bool> Solution::predicate_mask(SamplePredicate& predicate) const {
  const std::size_t n = num_samples();
  std::vector<bool> mask;
  if (n == 0) return mask;
  mask.reserve(n);
  // One snapshot for every call: the predicate may run code that changes this solution,
  // and the views it gets are read-only.
  const auto snapshot = std::make_shared<const Solution>(*this);
  for (std::size_t i = 0; i < n; ++i) mask.push_back(predicate.test(snapshot, i));
  return mask;
}

}  // namespace vk
