/*
 * Once a pin lives, a change's address range is compared with the live pins' spans, newest pin
 * first, and the first overlap ends in a thrown RuntimeError.
 */
#include "frame/pin.h"

#include <Python.h>

#include <string>

#include "frame/boundary.h"

namespace vk::py {

namespace detail {
ReadPin* g_newest_pin = nullptr;
}  // namespace detail

// A held span of 8 bytes at 100 covers one at 104 (4 < 8) but not 4 bytes at 96 (4 < 4 fails), so
// spans that only touch do not overlap.
bool ReadPin::covers(PinSpan span) const noexcept {
  const auto lo = reinterpret_cast<std::uintptr_t>(span.begin);
  for (std::size_t k = 0; k < count_; ++k) {
    const auto begin = reinterpret_cast<std::uintptr_t>(spans_[k].begin);
    // Overlap of [lo, lo + size) with [begin, begin + size'), without overflow.
    if (lo >= begin ? lo - begin < spans_[k].size : begin - lo < span.size) return true;
  }
  return false;
}

namespace detail {

bool pinned(PinSpan span) noexcept {
  for (const ReadPin* pin = g_newest_pin; pin != nullptr; pin = pin->older()) {
    if (pin->covers(span)) return true;
  }
  return false;
}

void refuse_pinned(const char* what) {
  throw Raise{PyExc_RuntimeError,
              std::string(what) + " cannot change while a call in progress reads it"};
}

}  // namespace detail

}  // namespace vk::py
