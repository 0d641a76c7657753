#pragma once

// Large arrays of doubles that start as zeros: big ones come from fresh mappings marked for
// huge pages, whose zeros cost no writing and few page faults. And a heap that every thread
// shares for the many buffers of results, which gives its memory back once they are freed.

#include <algorithm>
#include <cstddef>
#include <limits>
#include <new>
#include <vector>

namespace vk::util {

/// A fixed number of doubles, all 0.0 at first. Throws std::bad_alloc.
class ZeroedArray {
 public:
  ZeroedArray() = default;
  explicit ZeroedArray(std::size_t n);
  ZeroedArray(const ZeroedArray& other);
  ZeroedArray(ZeroedArray&& other) noexcept : data_(other.data_), size_(other.size_) {
    other.data_ = nullptr;
    other.size_ = 0;
  }
  ZeroedArray& operator=(ZeroedArray other) noexcept {
    swap(other);
    return *this;
  }
  ~ZeroedArray();

  void swap(ZeroedArray& other) noexcept;
  double* data() noexcept { return data_; }
  const double* data() const noexcept { return data_; }
  std::size_t size() const noexcept { return size_; }
  bool empty() const noexcept { return size_ == 0; }
  double* begin() noexcept { return data_; }
  double* end() noexcept { return data_ + size_; }
  const double* begin() const noexcept { return data_; }
  const double* end() const noexcept { return data_ + size_; }
  double& operator[](std::size_t i) noexcept { return data_[i]; }
  const double& operator[](std::size_t i) const noexcept { return data_[i]; }

 private:
  double* data_ = nullptr;
  std::size_t size_ = 0;
};

/// `bytes` (at least 1) from the shared heap, aligned to 16 bytes. Throws std::bad_alloc. The
/// malloc heap keeps what a thread frees for that thread's next use, so that buffers made by
/// many threads in turn add up; this heap serves every thread from the same memory, and
/// unmaps it once a stretch of it holds nothing. Safe to call from any thread.
void* shared_allocate(std::size_t bytes);
/// Returns a block of shared_allocate(bytes) (the same `bytes`). Null is ignored.
void shared_free(void* p, std::size_t bytes) noexcept;
/// The bytes the shared heap holds mapped, for tests and benchmarks.
std::size_t shared_mapped_bytes() noexcept;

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
