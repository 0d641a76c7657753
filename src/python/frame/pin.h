#pragma once
// Records that a call reads in place while it may run Python code it did not ask for: the
// signal handlers its polls run (which do not stop it unless they raise), and the threads that
// run while a handler does. Such code could change the record under the reader, so while a
// pin lives a change that overlaps it is refused with a RuntimeError instead; the handler's
// exception then stops the call as any raising handler does. Every pin and every check runs
// under the interpreter lock: a pin is a few stores, a check one load while nothing is pinned.
#include <cstddef>
#include <cstdint>

namespace vk::py {

/// The memory of one record (a model, an expression, an environment, ...).
struct PinSpan {
  // No initialisers: a pin's room for spans is left as it is until used.
  const void* begin;
  std::size_t size;
};

/// The span of a record object.
template <class T>
PinSpan span_of(const T& record) noexcept {
  return {&record, sizeof(T)};
}

/// Every record: what a pin holds once it has more records than it can name.
inline constexpr PinSpan kEveryRecord{nullptr, SIZE_MAX};

class ReadPin;

namespace detail {
/// The newest live pin of any thread, null when none lives.
extern ReadPin* g_newest_pin;
[[noreturn]] void refuse_pinned(const char* what);
bool pinned(PinSpan span) noexcept;
}  // namespace detail

/// While one lives, refuse_change() refuses changes that overlap its spans. Lives on the stack
/// of the call that reads; made and dropped under the interpreter lock.
class ReadPin {
 public:
  ReadPin() noexcept : next_(detail::g_newest_pin) {
    if (next_ != nullptr) next_->prev_ = this;
    detail::g_newest_pin = this;
  }
  ReadPin(const ReadPin&) = delete;
  ReadPin& operator=(const ReadPin&) = delete;
  ~ReadPin() {
    // Pins of several threads interleave (one thread's handler lets another run), so a pin
    // leaves the list from wherever it is.
    if (prev_ != nullptr) {
      prev_->next_ = next_;
    } else {
      detail::g_newest_pin = next_;
    }
    if (next_ != nullptr) next_->prev_ = prev_;
  }

  // Only the first count_ spans are read; inlined into a caller that adds several, GCC cannot
  // always see that.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
  /// Pins one more span (one already held is not added twice). Past kMaxSpans the pin holds
  /// every record.
  void add(PinSpan span) noexcept {
    for (std::size_t k = 0; k < count_; ++k) {
      if (spans_[k].begin == span.begin && spans_[k].size >= span.size) return;
    }
    if (count_ < kMaxSpans) {
      spans_[count_++] = span;
    } else {
      spans_[0] = kEveryRecord;
    }
  }
#pragma GCC diagnostic pop
  /// True when the span overlaps one of this pin's spans.
  bool covers(PinSpan span) const noexcept;
  /// The next older live pin, null for the oldest.
  const ReadPin* older() const noexcept { return next_; }

 private:
  static constexpr std::size_t kMaxSpans = 6;
  PinSpan spans_[kMaxSpans];
  std::size_t count_ = 0;
  ReadPin* prev_ = nullptr;
  ReadPin* next_ = nullptr;
};

/// Before a change to the record in `span`: RuntimeError "{what} cannot change while a call in
/// progress reads it" when a live pin overlaps it (throws Raise). `what` names the class of the
/// object the caller changes, "PyModel" say.
inline void refuse_change(PinSpan span, const char* what) {
  if (detail::g_newest_pin != nullptr) [[unlikely]] {
    if (detail::pinned(span)) detail::refuse_pinned(what);
  }
}

}  // namespace vk::py
