#pragma once

// An optional value held behind one pointer, for the stores that most of their holders leave
// empty: a row of a million-row model pays one pointer for each, not the store's whole size.
// Each thread keeps one freed block of each size for the next value, so a loop that fills and
// empties a box goes to the heap once.

#include <cstddef>
#include <new>
#include <optional>
#include <utility>

#if defined(__SANITIZE_ADDRESS__)
#define VK_BOX_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VK_BOX_ASAN 1
#endif
#endif

#if defined(VK_BOX_ASAN)
#include <sanitizer/asan_interface.h>
#endif

namespace vk::util {

namespace detail {

// A kept block is as good as freed to the sanitizer: a read of it through a stale pointer is
// reported.
#if defined(VK_BOX_ASAN)
inline void poison_block(void* p, std::size_t bytes) noexcept {
  ASAN_POISON_MEMORY_REGION(p, bytes);
}
inline void unpoison_block(void* p, std::size_t bytes) noexcept {
  ASAN_UNPOISON_MEMORY_REGION(p, bytes);
}
#else
inline void poison_block(void*, std::size_t) noexcept {}
inline void unpoison_block(void*, std::size_t) noexcept {}
#endif

// Each thread keeps at most one freed block of each size, in a slot read off the thread pointer
// (initial-exec, constant-initialised: no call, no guard), as every emplace and reset asks.
template <std::size_t Size>
constinit thread_local void* t_spare [[gnu::tls_model("initial-exec")]] = nullptr;

enum class SpareState : unsigned char { Unarmed, Armed, Closed };
template <std::size_t Size>
constinit thread_local SpareState t_spare_state [[gnu::tls_model("initial-exec")]] =
    SpareState::Unarmed;

// Frees the thread's kept block when the thread ends; from then on blocks go straight back to
// the heap.
template <std::size_t Size>
struct SpareRelease {
  ~SpareRelease() {
    t_spare_state<Size> = SpareState::Closed;
    void* p = std::exchange(t_spare<Size>, nullptr);
    if (p == nullptr) return;
    unpoison_block(p, Size);
    ::operator delete(p);
  }
};

// Once a thread: a function's thread_local, as GCC runs no destructor of a constant-initialised
// thread_local variable template.
template <std::size_t Size>
[[gnu::noinline]] void arm_spare() noexcept {
  static thread_local SpareRelease<Size> release;
  t_spare_state<Size> = SpareState::Armed;
}

template <std::size_t Size>
void* take_block() {
  if (void* p = t_spare<Size>) {
    t_spare<Size> = nullptr;
    unpoison_block(p, Size);
    return p;
  }
  return ::operator new(Size);
}

template <std::size_t Size>
void give_block(void* p) noexcept {
  if (t_spare<Size> == nullptr && t_spare_state<Size> != SpareState::Closed) {
    if (t_spare_state<Size> == SpareState::Unarmed) arm_spare<Size>();
    poison_block(p, Size);
    t_spare<Size> = p;
    return;
  }
  ::operator delete(p);
}

}  // namespace detail

/// std::optional's interface (the parts the stores use) over a pointer to a value of its own:
/// a copy copies the value, a move takes the pointer and leaves the source empty.
template <typename T>
class OptionalBox {
  static_assert(alignof(T) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__);

 public:
  using value_type = T;

  constexpr OptionalBox() noexcept = default;
  constexpr OptionalBox(std::nullopt_t) noexcept {}
  OptionalBox(const T& value) : p_(make(value)) {}
  OptionalBox(T&& value) : p_(make(std::move(value))) {}
  OptionalBox(const OptionalBox& other) : p_(other.p_ != nullptr ? make(*other.p_) : nullptr) {}
  OptionalBox(OptionalBox&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
  ~OptionalBox() {
    if (p_ != nullptr) destroy(p_);
  }

  OptionalBox& operator=(std::nullopt_t) noexcept {
    reset();
    return *this;
  }
  /// As std::optional: the value's own assignment when both hold one.
  OptionalBox& operator=(const OptionalBox& other) {
    if (other.p_ == nullptr) {
      reset();
    } else if (p_ != nullptr) {
      *p_ = *other.p_;
    } else {
      p_ = make(*other.p_);
    }
    return *this;
  }
  OptionalBox& operator=(OptionalBox&& other) noexcept {
    if (this != &other) {
      T* old = std::exchange(p_, std::exchange(other.p_, nullptr));
      if (old != nullptr) destroy(old);
    }
    return *this;
  }
  OptionalBox& operator=(const T& value) {
    if (p_ != nullptr) {
      *p_ = value;
    } else {
      p_ = make(value);
    }
    return *this;
  }
  OptionalBox& operator=(T&& value) {
    if (p_ != nullptr) {
      *p_ = std::move(value);
    } else {
      p_ = make(std::move(value));
    }
    return *this;
  }

  /// A new value in place of the old one, empty when it throws. The old block goes to the
  /// thread's spare where that is free, and make() takes the spare first.
  template <typename... Args>
  T& emplace(Args&&... args) {
    reset();
    p_ = make(std::forward<Args>(args)...);
    return *p_;
  }
  void reset() noexcept {
    if (p_ != nullptr) destroy(std::exchange(p_, nullptr));
  }
  void swap(OptionalBox& other) noexcept { std::swap(p_, other.p_); }

  bool has_value() const noexcept { return p_ != nullptr; }
  explicit operator bool() const noexcept { return p_ != nullptr; }
  T& operator*() noexcept { return *p_; }
  const T& operator*() const noexcept { return *p_; }
  T* operator->() noexcept { return p_; }
  const T* operator->() const noexcept { return p_; }
  T& value() {
    if (p_ == nullptr) throw std::bad_optional_access();
    return *p_;
  }
  const T& value() const {
    if (p_ == nullptr) throw std::bad_optional_access();
    return *p_;
  }

  friend bool operator==(const OptionalBox& a, const OptionalBox& b) {
    if (a.p_ == nullptr || b.p_ == nullptr) return a.p_ == b.p_;
    return *a.p_ == *b.p_;
  }
  friend bool operator==(const OptionalBox& a, std::nullopt_t) noexcept { return a.p_ == nullptr; }

 private:
  template <typename... Args>
  static T* make(Args&&... args) {
    void* block = detail::take_block<sizeof(T)>();
    try {
      return ::new (block) T(std::forward<Args>(args)...);
    } catch (...) {
      detail::give_block<sizeof(T)>(block);
      throw;
    }
  }
  // Out of line: the holders of empty boxes, destroyed by the million, inline only the test.
  [[gnu::noinline]] static void destroy(T* p) noexcept {
    p->~T();
    detail::give_block<sizeof(T)>(p);
  }

  T* p_ = nullptr;
};

}  // namespace vk::util
