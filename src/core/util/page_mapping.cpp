#include "util/page_mapping.h"

#include <cstdint>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace vk::util {

#if defined(__linux__)
// A run of `align` more is mapped and trimmed at both ends.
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

void* map_huge(std::size_t size) noexcept {
  void* p = map_aligned(size, kHugePage);
  // Advice only: without huge pages the mapping works the same, with more faults.
  if (p != nullptr) madvise(p, size, MADV_HUGEPAGE);
  return p;
}

void advise_huge_within(void* p, std::size_t size) noexcept {
  const auto start = reinterpret_cast<std::uintptr_t>(p);
  const std::uintptr_t first = (start + kHugePage - 1) / kHugePage * kHugePage;
  const std::uintptr_t end = (start + size) / kHugePage * kHugePage;
  if (end > first) madvise(reinterpret_cast<void*>(first), end - first, MADV_HUGEPAGE);
}
#endif

}  // namespace vk::util
