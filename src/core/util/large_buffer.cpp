/*
 * Gives out and takes back zeroed arrays of doubles: on Linux, requests of 4 MiB or more get their
 * own mapping, others come from operator new and are cleared here. No flag records which; the
 * release works it out from the element count, so pointer and count must stay paired.
 */
#include "util/large_buffer.h"

#include <cstdint>
#include <cstring>
#include <limits>
#include <new>
#include <utility>

#if defined(__linux__)
#include <sys/mman.h>
#endif

#include "util/page_mapping.h"

namespace vk::util {

namespace {

#if defined(__linux__)
// Below this the ordinary heap does as well.
constexpr std::size_t kLarge = std::size_t{4} << 20;

bool mapped(std::size_t bytes) { return bytes >= kLarge; }
std::size_t round_up(std::size_t bytes, std::size_t unit) {
  return (bytes + unit - 1) / unit * unit;
}
std::size_t mapped_size(std::size_t bytes) { return round_up(bytes, kHugePage); }

// A mapping for `bytes` of at least kLarge, in whole huge pages; fresh pages read as zeros.
void* map_large(std::size_t bytes) noexcept { return map_huge(mapped_size(bytes)); }
#endif

double* allocate_zeroed(std::size_t n) {
  if (n == 0) return nullptr;
  // Half the range stays spare so that neither the product below nor the rounding to whole huge
  // pages wraps.
  if (n > std::numeric_limits<std::size_t>::max() / 2 / sizeof(double)) throw std::bad_alloc();
  const std::size_t bytes = n * sizeof(double);
#if defined(__linux__)
  // 524288 doubles make exactly 4 MiB and are mapped; 524287 go to the heap.
  if (mapped(bytes)) {
    void* p = map_large(bytes);
    if (p == nullptr) throw std::bad_alloc();
    return static_cast<double*>(p);
  }
#endif
  auto* p = static_cast<double*>(::operator new(bytes));
  std::memset(p, 0, bytes);
  return p;
}

void free_array(double* p, std::size_t n) noexcept {
  if (p == nullptr) return;
#if defined(__linux__)
  if (mapped(n * sizeof(double))) {
    munmap(p, mapped_size(n * sizeof(double)));
    return;
  }
#endif
  ::operator delete(p);
}

}  // namespace

ZeroedArray::ZeroedArray(std::size_t n) : data_(allocate_zeroed(n)), size_(n) {}

ZeroedArray::ZeroedArray(const ZeroedArray& other) : ZeroedArray(other.size_) {
  // At size zero both pointers are null, which memcpy must not be given even for no bytes.
  if (size_ != 0) std::memcpy(data_, other.data_, size_ * sizeof(double));
}

ZeroedArray::~ZeroedArray() { free_array(data_, size_); }

void ZeroedArray::swap(ZeroedArray& other) noexcept {
  std::swap(data_, other.data_);
  std::swap(size_, other.size_);
}

}  // namespace vk::util
