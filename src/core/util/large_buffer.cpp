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
std::size_t mapped_size(std::size_t bytes) {
  return (bytes + kHugePage - 1) / kHugePage * kHugePage;
}
#endif

double* allocate_zeroed(std::size_t n) {
  if (n == 0) return nullptr;
  if (n > std::numeric_limits<std::size_t>::max() / 2 / sizeof(double)) throw std::bad_alloc();
  const std::size_t bytes = n * sizeof(double);
#if defined(__linux__)
  if (mapped(bytes)) {
    const std::size_t size = mapped_size(bytes);
    // A huge page more than needed, trimmed at both ends to an aligned run. Fresh anonymous
    // pages read as zeros.
    void* raw =
        mmap(nullptr, size + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED) throw std::bad_alloc();
    const auto start = reinterpret_cast<std::uintptr_t>(raw);
    const std::uintptr_t aligned = (start + kHugePage - 1) / kHugePage * kHugePage;
    if (aligned != start) munmap(raw, aligned - start);
    const std::size_t tail = start + size + kHugePage - (aligned + size);
    if (tail != 0) munmap(reinterpret_cast<void*>(aligned + size), tail);
    void* p = reinterpret_cast<void*>(aligned);
    // Advice only: without huge pages the mapping works the same, with more faults.
    madvise(p, size, MADV_HUGEPAGE);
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
