#include "evaluation/compiled.h"

#include <cstring>

#include "model/environment.h"

namespace vk::eval {

Compiled::Compiled(const Expression& e, std::size_t dense_size) : offset_(e.offset) {
  auto check = [&](std::uint32_t i) {
    if (i >= dense_size) throw_variable_not_existing(i);
  };
  const TermList& lin = e.linear.biases();
  linear_.reserve(lin.size());
  for (const OneVarTerm& t : lin) {
    check(t.idx);
    linear_.push_back(t);
  }
  if (e.quadratic) {
    quadratic_.reserve(e.quadratic->num_entries());
    e.quadratic->for_each([&](std::uint32_t a, std::uint32_t b, double bias) {
      check(a);
      check(b);
      quadratic_.push_back(Pair{a, b, bias});
    });
  }
  if (e.higher_order) {
    for (const HigherOrderEntry& h : e.higher_order->entries()) {
      // An empty key has no product to take; the store never makes one.
      if (h.key.empty()) continue;
      for (std::uint32_t i : h.key) {
        check(i);
        ho_indices_.push_back(i);
      }
      ho_ends_.push_back(ho_indices_.size());
      ho_biases_.push_back(h.bias);
    }
  }
}

// Terms of one block between two looks at the job's stop: a block of a big model is far
// more work than the time within which a request to stop is to be seen.
constexpr std::size_t kTermsPerLook = kInterruptStride / kLanes;

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
__attribute__((target_clones("avx2", "default")))
#endif
bool lane_values(const Compiled& c, const double* block, double* out,
                 JobInterrupt& stop) noexcept {
  // Four accumulators of four lanes, kept in registers across the terms; the block is read
  // through vectors of only double alignment.
  using Vec = double __attribute__((vector_size(4 * sizeof(double))));
  using Unaligned = double __attribute__((vector_size(4 * sizeof(double)), aligned(8), may_alias));
  constexpr std::size_t kVecs = kLanes / 4;
  auto lanes = [block](std::uint32_t slot) {
    return reinterpret_cast<const Unaligned*>(block + std::size_t{slot} * kLanes);
  };
  // The constant itself in every lane (0.0 + offset would turn -0.0 into 0.0).
  const double o = c.offset_;
  Vec s[kVecs];
  for (Vec& v : s) v = Vec{o, o, o, o};
  // Each list in stretches of kTermsPerLook terms, the stop looked at before each (plain
  // loops, so that they stay in this function and its clones).
  const auto stretch_end = [&stop](std::size_t begin, std::size_t n) -> std::size_t {
    const std::size_t end = std::min(n, begin + kTermsPerLook);
    return stop.keep_going((end - begin) * kLanes) ? end : 0;
  };
  for (std::size_t begin = 0, n = c.linear_.size(); begin < n; begin += kTermsPerLook) {
    const std::size_t end = stretch_end(begin, n);
    if (end == 0) return false;
    for (std::size_t i = begin; i < end; ++i) {
      const OneVarTerm& t = c.linear_[i];
      const Unaligned* x = lanes(t.idx);
#pragma GCC unroll 4
      for (std::size_t k = 0; k < kVecs; ++k) s[k] += t.bias * x[k];
    }
  }
  for (std::size_t begin = 0, n = c.quadratic_.size(); begin < n; begin += kTermsPerLook) {
    const std::size_t end = stretch_end(begin, n);
    if (end == 0) return false;
    for (std::size_t i = begin; i < end; ++i) {
      const Compiled::Pair& q = c.quadratic_[i];
      const Unaligned* x = lanes(q.a);
      const Unaligned* y = lanes(q.b);
#pragma GCC unroll 4
      for (std::size_t k = 0; k < kVecs; ++k) s[k] += (x[k] * y[k]) * q.bias;
    }
  }
  std::size_t start = 0;
  for (std::size_t begin = 0, n = c.ho_biases_.size(); begin < n; begin += kTermsPerLook) {
    const std::size_t end = stretch_end(begin, n);
    if (end == 0) return false;
    for (std::size_t t = begin; t < end; ++t) {
      const std::size_t stop_at = c.ho_ends_[t];
      const Unaligned* x = lanes(c.ho_indices_[start]);
      Vec p[kVecs];
#pragma GCC unroll 4
      for (std::size_t k = 0; k < kVecs; ++k) p[k] = x[k];
      for (std::size_t j = start + 1; j < stop_at; ++j) {
        x = lanes(c.ho_indices_[j]);
#pragma GCC unroll 4
        for (std::size_t k = 0; k < kVecs; ++k) p[k] *= x[k];
      }
#pragma GCC unroll 4
      for (std::size_t k = 0; k < kVecs; ++k) s[k] += c.ho_biases_[t] * p[k];
      start = stop_at;
    }
  }
  std::memcpy(out, s, sizeof s);
  return true;
}

BlockRunner::BlockRunner(std::size_t samples, std::size_t slots, std::size_t cost_per_sample)
    : samples_(samples), slots_(slots) {
  const std::size_t blocks = (samples + kLanes - 1) / kLanes;
  // A thread pays off past a few milliseconds of work; the buffers stay within a budget.
  constexpr std::size_t kWorkPerThread = std::size_t{1} << 23;
  constexpr std::size_t kBufferBudget = std::size_t{1} << 28;
  const std::size_t work = cost_per_sample > 0 && samples > SIZE_MAX / cost_per_sample
                               ? SIZE_MAX
                               : samples * cost_per_sample;
  const std::size_t buffer = std::max<std::size_t>(1, slots * kLanes * sizeof(double));
  threads_ =
      util::worker_count(work, kWorkPerThread, std::min(blocks / kChunk, kBufferBudget / buffer));
}

}  // namespace vk::eval
