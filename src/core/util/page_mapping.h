#pragma once

// Fresh anonymous mappings for the heaps that hand out big blocks (Linux only): aligned to a
// power of two, and marked for huge pages where that pays.

#include <cstddef>

namespace vk::util {

#if defined(__linux__)
/// The huge page size that mappings of big blocks are rounded to and advised for.
inline constexpr std::size_t kHugePage = std::size_t{2} << 20;

/// A fresh mapping of `size` bytes (a multiple of `align`, a power of two of at least a page)
/// at an address that is a multiple of `align`, reading as zeros; null when there is none.
void* map_aligned(std::size_t size, std::size_t align) noexcept;

/// `map_aligned(size, kHugePage)` advised for huge pages; `size` is a multiple of kHugePage.
void* map_huge(std::size_t size) noexcept;

/// Advises for huge pages the whole huge pages within [p, p + size), never a byte outside it:
/// for a big block of a heap that others share.
void advise_huge_within(void* p, std::size_t size) noexcept;
#endif

}  // namespace vk::util
