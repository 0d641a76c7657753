#pragma once

// Expressions flattened for evaluating many samples, and the runner that hands blocks of
// samples to util's helper threads. What evaluation.cpp computes is written in its steps;
// how a term list runs over lanes of samples is here.

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "error/interrupt.h"
#include "model/expression.h"
#include "util/large_buffer.h"
#include "util/shared_heap.h"
#include "util/workers.h"

namespace vk::eval {

/// A call's scratch, as large as the model or the samples, lives in the heap every thread
/// shares, so that calls from many threads in turn do not each leave theirs behind.
template <class T>
using Scratch = util::SharedVector<T>;

/// Samples evaluated together. Each term is applied to every lane before the next term, so
/// each sample's sum keeps its order while the lanes' independent sums overlap in the
/// pipeline. A block holds the lanes' values slot by slot: block[slot * kLanes + lane].
inline constexpr std::size_t kLanes = 16;

/// An expression flattened for repeated evaluation, its indices checked once against the
/// length of the dense list. The terms and their order are those of the stores, so the sums
/// match evaluate() bit for bit.
class Compiled {
 public:
  /// Throws VariableNotExisting (the index) for an index at or past dense_size.
  Compiled(const Expression& e, std::size_t dense_size);

  /// Terms read per sample: the cost of one sample's value.
  std::size_t cost() const noexcept {
    return 1 + linear_.size() + quadratic_.size() + ho_indices_.size();
  }

  /// The value on one dense list.
  double value(const double* v) const noexcept {
    double s = offset_;
    for (const OneVarTerm& t : linear_) s += t.bias * v[t.idx];
    for (const Pair& q : quadratic_) s += (v[q.a] * v[q.b]) * q.bias;
    std::size_t start = 0;
    for (std::size_t k = 0; k < ho_biases_.size(); ++k) {
      const std::size_t end = ho_ends_[k];
      double p = v[ho_indices_[start]];
      for (std::size_t j = start + 1; j < end; ++j) p *= v[ho_indices_[j]];
      s += ho_biases_[k] * p;
      start = end;
    }
    return s;
  }

 private:
  struct Pair {
    std::uint32_t a;
    std::uint32_t b;
    double bias;
  };
  friend bool lane_values(const Compiled& c, const double* block, double* out,
                          JobInterrupt& stop) noexcept;

  double offset_;
  Scratch<OneVarTerm> linear_;
  Scratch<Pair> quadratic_;
  Scratch<std::uint32_t> ho_indices_;
  Scratch<std::size_t> ho_ends_;
  Scratch<double> ho_biases_;
};

/// The value of each lane's sample of the block into out[0, kLanes), with the same operations
/// in the same order as Compiled::value, each lane on its own; false, and out unset, once the
/// job is to stop.
bool lane_values(const Compiled& c, const double* block, double* out, JobInterrupt& stop) noexcept;

/// Runs a task on every block of kLanes samples (the last one maybe shorter), on util's
/// helper threads when the call is large; throws Interrupted once a task returned false (the
/// job stopped) and every thread left. Each thread has a block buffer of its own, 0.0 in
/// every slot that no fill writes, as in the dense list. The tasks touch no shared state but
/// their own output entries and throw nothing, so no error can arise on a helper.
class BlockRunner {
 public:
  /// `slots`: the length of the dense list; `cost_per_sample`: the terms and fills of one.
  BlockRunner(std::size_t samples, std::size_t slots, std::size_t cost_per_sample);

  /// task(block, first, m, stop) evaluates samples [first, first + m) in the block; it returns
  /// false once stop.keep_going() did.
  template <class Task>
  void run(const Task& task) {
    const std::size_t blocks = (samples_ + kLanes - 1) / kLanes;
    std::vector<util::ZeroedArray> buffers;
    buffers.reserve(threads_);
    for (std::size_t t = 0; t < threads_; ++t) buffers.emplace_back(slots_ * kLanes);
    std::atomic<std::size_t> next{0};
    JobInterrupt stop;
    // One chunk of run_chunks per buffer: a thread takes runs of blocks until none is left. A
    // helper that cannot be had leaves its buffer to the thread that takes its chunk, which
    // finds the blocks done.
    util::run_chunks(threads_, threads_, [&](std::size_t t) noexcept {
      double* const block = buffers[t].data();
      for (;;) {
        const std::size_t begin = next.fetch_add(kChunk, std::memory_order_relaxed);
        if (begin >= blocks) return;
        for (std::size_t b = begin; b < std::min(begin + kChunk, blocks); ++b) {
          const std::size_t first = b * kLanes;
          if (!task(block, first, std::min(kLanes, samples_ - first), stop)) return;
        }
      }
    });
    stop.rethrow();
  }

 private:
  static constexpr std::size_t kChunk = 4;  // blocks taken at a time
  std::size_t samples_;
  std::size_t slots_;
  std::size_t threads_ = 1;
};

}  // namespace vk::eval
