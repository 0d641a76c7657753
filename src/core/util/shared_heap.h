#pragma once

// A heap that every thread shares, for the many buffers of results and the large scratch of a
// call. The malloc heap keeps what a thread frees for that thread's next use, so buffers made
// by many threads in turn add up; this one serves every thread from the same memory and gives
// it back once it is freed, keeping only a fixed reserve of empty slabs for reuse.
//
// Blocks above 512 KiB are mappings of their own. Freed, they are kept for the next big
// blocks up to a bounded reserve (their pages the kernel's to take back when memory runs
// short), so that the big buffers of one call serve the next without faulting their pages in
// again. A kept block up to twice the size asked for is lent whole, and comes back whole; a
// smaller one is grown in place of a fresh mapping.
//
// Threads: every call takes the heap's one lock, once or twice, and the calls of all threads
// queue on it. Big blocks are mapped, cut, grown and unmapped outside the lock, which they
// take only to count them and to keep or take them. A child of fork() finds the lock free.
//
// Under the address sanitizer the heap stays on and its free blocks are poisoned, so a read or
// write of a freed block is reported as it would be in the ordinary heap.

#include <algorithm>
#include <cstddef>
#include <limits>
#include <new>
#include <vector>

namespace vk::util {

/// `bytes` (at least 1) from the shared heap, aligned to 16 bytes. Throws std::bad_alloc.
void* shared_allocate(std::size_t bytes);
/// Returns a block of shared_allocate(bytes) (the same `bytes`). Null is ignored.
void shared_free(void* p, std::size_t bytes) noexcept;
/// The bytes the shared heap holds mapped, for tests and benchmarks.
std::size_t shared_mapped_bytes() noexcept;
/// The bytes of empty slabs kept for reuse: at most shared_kept_limit().
std::size_t shared_kept_bytes() noexcept;
/// The fixed bound of shared_kept_bytes().
std::size_t shared_kept_limit() noexcept;
/// The bytes of freed big blocks (above 512 KiB) kept for reuse: at most
/// shared_big_kept_limit().
std::size_t shared_big_kept_bytes() noexcept;
/// The bound of shared_big_kept_bytes(): 1 GiB, or an eighth of the memory where that is less.
std::size_t shared_big_kept_limit() noexcept;

/// An allocator of the shared heap, for containers of the results' bulk data.
template <class T>
struct SharedAllocator {
  using value_type = T;
  SharedAllocator() noexcept = default;
  template <class U>
  SharedAllocator(const SharedAllocator<U>&) noexcept {}
  T* allocate(std::size_t n) {
    if (n > std::numeric_limits<std::size_t>::max() / sizeof(T)) throw std::bad_array_new_length();
    return static_cast<T*>(shared_allocate(n * sizeof(T)));
  }
  void deallocate(T* p, std::size_t n) noexcept { shared_free(p, n * sizeof(T)); }
  template <class U>
  friend bool operator==(SharedAllocator, SharedAllocator<U>) noexcept {
    return true;
  }
};

/// A list in the shared heap: for the bulk data of results and the large scratch of a call.
template <class T>
using SharedVector = std::vector<T, SharedAllocator<T>>;

/// Equal elements, whichever heap holds them.
template <class T>
bool operator==(const std::vector<T, SharedAllocator<T>>& a, const std::vector<T>& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

}  // namespace vk::util
