#pragma once

// The marks of the variables an expression mentions: a byte per index, set by a plan's pass
// over the terms and written as the expression's activity flags.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace vk::codec::direct {

/// The marks of the variables one expression mentions, kept between expressions so that a
/// collection of many left-hand sides allocates once.
class Marks {
 public:
  // Not a character type, so that a store of a mark cannot alias anything else and the
  // pass keeps its sums and the table's bounds in registers.
  enum class Flag : std::uint8_t { Off = 0, On = 1 };

  /// One more than the largest marked index.
  std::size_t top() const noexcept { return top_; }
  /// Marks every index the other marked too.
  void merge(const Marks& other) {
    if (other.top_ > flags_.size()) flags_.resize(other.top_, Flag::Off);
    // Eight marks at a time: this runs on a big model's critical path.
    auto* const f = reinterpret_cast<unsigned char*>(flags_.data());
    const auto* const o = reinterpret_cast<const unsigned char*>(other.flags_.data());
    std::size_t i = 0;
    for (; i + 8 <= other.top_; i += 8) {
      std::uint64_t a, b;
      std::memcpy(&a, f + i, 8);
      std::memcpy(&b, o + i, 8);
      a |= b;
      std::memcpy(f + i, &a, 8);
    }
    for (; i < other.top_; ++i) f[i] |= o[i];
    top_ = std::max(top_, other.top_);
  }
  /// The marks as bytes, 1 for a marked index.
  const std::uint8_t* data() const noexcept {
    return reinterpret_cast<const std::uint8_t*>(flags_.data());
  }
  void clear() noexcept {
    std::fill(flags_.begin(), flags_.begin() + static_cast<std::ptrdiff_t>(top_), Flag::Off);
    top_ = 0;
  }

  /// The table itself, for a loop that keeps it in plain locals of its own: a Run lives in
  /// memory across a call that may throw, which every loop counting its work makes. Marks
  /// an index set there raise() to count.
  Flag* table() noexcept { return flags_.data(); }
  std::size_t table_size() const noexcept { return flags_.size(); }
  /// Room for index i; the table's new place.
  Flag* table_for(std::uint32_t i) { return grow(i); }
  void raise(std::size_t top) noexcept { top_ = std::max(top_, top); }

  /// One pass's marking, with the table and the largest mark where a loop keeps them in
  /// registers; the marks are up to date once it is gone.
  class Run {
   public:
    explicit Run(Marks& m) noexcept
        : m_(m), f_(m.flags_.data()), n_(m.flags_.size()), top_(m.top_) {}
    Run(const Run&) = delete;
    Run& operator=(const Run&) = delete;
    ~Run() { m_.top_ = top_; }
    [[gnu::always_inline]] bool mark(std::uint32_t i) {
      if (i >= n_) [[unlikely]]
        grow(i);
      if (f_[i] != Flag::Off) return false;
      f_[i] = Flag::On;
      top_ = std::max(top_, std::size_t{i} + 1);
      return true;
    }
    [[gnu::always_inline]] void set(std::uint32_t i) {
      if (i >= n_) [[unlikely]]
        grow(i);
      f_[i] = Flag::On;
      top_ = std::max(top_, std::size_t{i} + 1);
    }
    /// As set(), leaving the largest mark to raise(): a pass that knows its largest index
    /// raises it once.
    [[gnu::always_inline]] void put(std::uint32_t i) {
      if (i >= n_) [[unlikely]]
        grow(i);
      f_[i] = Flag::On;
    }
    [[gnu::always_inline]] void raise(std::uint32_t largest) {
      top_ = std::max(top_, std::size_t{largest} + 1);
    }

   private:
    // Inline, so that the run's address never escapes and its fields stay in registers.
    [[gnu::always_inline]] void grow(std::uint32_t i) {
      f_ = m_.grow(i);
      n_ = m_.flags_.size();
    }
    Marks& m_;
    Flag* f_;
    std::size_t n_, top_;
  };

 private:
  [[gnu::noinline]] Flag* grow(std::uint32_t i) {
    flags_.resize(std::max<std::size_t>(std::size_t{i} + 1, 2 * flags_.size()), Flag::Off);
    return flags_.data();
  }
  std::vector<Flag> flags_;
  std::size_t top_ = 0;
};

/// How many of the marks are set, eight at a time (each is 0 or 1).
inline std::uint32_t count_marks(const std::uint8_t* flags, std::size_t top) noexcept {
  std::uint64_t n = 0;
  std::size_t i = 0;
  for (; i + 8 <= top; i += 8) {
    std::uint64_t w;
    std::memcpy(&w, flags + i, 8);
    n += (w * 0x0101010101010101u) >> 56;
  }
  for (; i < top; ++i) n += flags[i];
  return static_cast<std::uint32_t>(n);
}

}  // namespace vk::codec::direct
