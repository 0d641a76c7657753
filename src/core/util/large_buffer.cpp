#include "util/large_buffer.h"

#include <cstdint>
#include <cstring>
#include <limits>
#include <new>
#include <utility>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace vk::util {

namespace {

#if defined(__linux__)
constexpr std::size_t kHugePage = std::size_t{2} << 20;
// Below this the ordinary heap does as well.
constexpr std::size_t kLarge = std::size_t{4} << 20;

bool mapped(std::size_t bytes) { return bytes >= kLarge; }
std::size_t round_up(std::size_t bytes, std::size_t unit) {
  return (bytes + unit - 1) / unit * unit;
}
std::size_t mapped_size(std::size_t bytes) { return round_up(bytes, kHugePage); }

// A fresh mapping of `size` bytes (a multiple of `align`, a power of two of at least a page)
// at an address that is a multiple of `align`; null when there is none. A run of `align`
// more is mapped and trimmed at both ends. Fresh anonymous pages read as zeros.
void* map_aligned(std::size_t size, std::size_t align) noexcept {
  void* raw =
      mmap(nullptr, size + align, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) return nullptr;
  const auto start = reinterpret_cast<std::uintptr_t>(raw);
  const std::uintptr_t aligned = (start + align - 1) / align * align;
  if (aligned != start) munmap(raw, aligned - start);
  const std::size_t tail = start + size + align - (aligned + size);
  if (tail != 0) munmap(reinterpret_cast<void*>(aligned + size), tail);
  return reinterpret_cast<void*>(aligned);
}

// A mapping for `bytes` of at least kLarge, in whole huge pages.
void* map_large(std::size_t bytes) noexcept {
  const std::size_t size = mapped_size(bytes);
  void* p = map_aligned(size, kHugePage);
  // Advice only: without huge pages the mapping works the same, with more faults.
  if (p != nullptr) madvise(p, size, MADV_HUGEPAGE);
  return p;
}
#endif

double* allocate_zeroed(std::size_t n) {
  if (n == 0) return nullptr;
  if (n > std::numeric_limits<std::size_t>::max() / 2 / sizeof(double)) throw std::bad_alloc();
  const std::size_t bytes = n * sizeof(double);
#if defined(__linux__)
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
  if (size_ != 0) std::memcpy(data_, other.data_, size_ * sizeof(double));
}

ZeroedArray::~ZeroedArray() { free_array(data_, size_); }

void ZeroedArray::swap(ZeroedArray& other) noexcept {
  std::swap(data_, other.data_);
  std::swap(size_, other.size_);
}

}  // namespace vk::util
