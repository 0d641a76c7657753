#include "util/large_buffer.h"

#include <atomic>
#include <bit>
#include <cstdint>
#include <cstring>
#include <limits>
#include <mutex>
#include <new>
#include <utility>

#if defined(__linux__)
#include <pthread.h>
#include <sys/mman.h>
#endif

namespace vk::util {

namespace {

#if defined(__linux__)
constexpr std::size_t kPage = 4096;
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

// Under the address sanitizer the shared heap is the ordinary one, which it watches.
#if defined(__SANITIZE_ADDRESS__)
#define VK_SHARED_HEAP 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VK_SHARED_HEAP 0
#endif
#endif
#if !defined(VK_SHARED_HEAP) && defined(__linux__)
#define VK_SHARED_HEAP 1
#endif

#if VK_SHARED_HEAP

namespace {

// Blocks of one size class are cut from slabs of 4 MiB, each aligned to its size, so that a
// block's slab is found from its address. A slab goes back to the system once its last block
// is freed, but for some kept for the next results: as many as the live blocks would fill, and
// 16 more, so that a call that copies a result it holds finds its pages ready, while the heap
// holds at most about twice its live data. Larger blocks are mappings of their own.
constexpr std::size_t kSlab = std::size_t{4} << 20;
constexpr std::size_t kPooled = kSlab / 8;
constexpr std::size_t kHead = 64;  // the slab's own record, before its first block
constexpr std::size_t kKeptAlways = 16 * kSlab;
// 16 bytes apart up to 128, then eight sizes to each doubling: at most 1/8 is lost.
constexpr std::size_t kClasses = 8 + 8 * (std::bit_width(kPooled) - 8);

std::size_t class_of(std::size_t bytes) noexcept {
  if (bytes <= 128) return bytes == 0 ? 0 : (bytes - 1) / 16;
  const auto e = static_cast<std::size_t>(std::bit_width(bytes - 1) - 1);  // 2^e < bytes
  const std::size_t step = std::size_t{1} << (e - 3);
  const std::size_t k = (bytes - (std::size_t{1} << e) + step - 1) / step;  // 1 to 8
  return 8 + (e - 7) * 8 + (k - 1);
}

std::size_t class_size(std::size_t c) noexcept {
  if (c < 8) return (c + 1) * 16;
  const std::size_t e = 7 + (c - 8) / 8;
  return (std::size_t{1} << e) + ((c - 8) % 8 + 1) * (std::size_t{1} << (e - 3));
}

struct Slab {
  Slab* prev;
  Slab* next;
  void* free;          // freed blocks, each holding the address of the next
  std::size_t unused;  // offset of the first block never handed out
  std::size_t block;
  std::size_t live;
  std::size_t cls;
  bool full() const noexcept { return free == nullptr && unused + block > kSlab; }
};
static_assert(sizeof(Slab) <= kHead);

struct Heap {
  std::mutex m;
  Slab* open[kClasses] = {};   // per class, the slabs with room
  Slab* empty = nullptr;       // kept empty slabs, linked by next
  std::size_t kept = 0;        // bytes in kept empty slabs
  std::size_t live_bytes = 0;  // bytes in blocks handed out from slabs
  std::atomic<std::size_t> mapped{0};
};

void heap_lock();
void heap_unlock();

Heap* make_heap() {
  auto* h = new Heap;
  // A child of fork() finds the lock free whatever another thread was doing.
  pthread_atfork([] { heap_lock(); }, [] { heap_unlock(); }, [] { heap_unlock(); });
  return h;
}

// Never destroyed: blocks may be freed by destructors that run at exit.
Heap& heap() {
  static Heap* const h = make_heap();
  return *h;
}

void heap_lock() { heap().m.lock(); }
void heap_unlock() { heap().m.unlock(); }

void link(Slab*& head, Slab* s) noexcept {
  s->prev = nullptr;
  s->next = head;
  if (head != nullptr) head->prev = s;
  head = s;
}

void unlink(Slab*& head, Slab* s) noexcept {
  if (s->prev != nullptr)
    s->prev->next = s->next;
  else
    head = s->next;
  if (s->next != nullptr) s->next->prev = s->prev;
}

std::size_t own_mapping(std::size_t bytes) noexcept {
  return mapped(bytes) ? mapped_size(bytes) : round_up(bytes, kPage);
}

}  // namespace

void* shared_allocate(std::size_t bytes) {
  Heap& h = heap();
  if (bytes > kPooled) {
    if (bytes > std::numeric_limits<std::size_t>::max() / 2) throw std::bad_alloc();
    void* p = nullptr;
    if (mapped(bytes)) {
      p = map_large(bytes);
    } else {
      p = mmap(nullptr, own_mapping(bytes), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1,
               0);
      if (p == MAP_FAILED) p = nullptr;
    }
    if (p == nullptr) throw std::bad_alloc();
    h.mapped.fetch_add(own_mapping(bytes), std::memory_order_relaxed);
    return p;
  }
  const std::size_t c = class_of(bytes);
  std::lock_guard lock(h.m);
  Slab* s = h.open[c];
  if (s == nullptr) {
    if (h.empty != nullptr) {
      s = h.empty;
      h.empty = s->next;
      h.kept -= kSlab;
    } else {
      s = static_cast<Slab*>(map_aligned(kSlab, kSlab));
      if (s == nullptr) throw std::bad_alloc();
      h.mapped.fetch_add(kSlab, std::memory_order_relaxed);
    }
    *s = Slab{nullptr, nullptr, nullptr, kHead, class_size(c), 0, c};
    link(h.open[c], s);
  }
  void* p = s->free;
  if (p != nullptr) {
    s->free = *static_cast<void**>(p);
  } else {
    p = reinterpret_cast<char*>(s) + s->unused;
    s->unused += s->block;
  }
  ++s->live;
  h.live_bytes += s->block;
  if (s->full()) unlink(h.open[c], s);
  return p;
}

void shared_free(void* p, std::size_t bytes) noexcept {
  if (p == nullptr) return;
  Heap& h = heap();
  if (bytes > kPooled) {
    munmap(p, own_mapping(bytes));
    h.mapped.fetch_sub(own_mapping(bytes), std::memory_order_relaxed);
    return;
  }
  auto* s = reinterpret_cast<Slab*>(reinterpret_cast<std::uintptr_t>(p) & ~(kSlab - 1));
  std::lock_guard lock(h.m);
  const bool was_full = s->full();
  *static_cast<void**>(p) = s->free;
  s->free = p;
  h.live_bytes -= s->block;
  // One kept slab beyond what the live blocks now allow goes back with each free.
  if (h.empty != nullptr && h.kept > h.live_bytes + kKeptAlways) {
    Slab* spare = h.empty;
    h.empty = spare->next;
    h.kept -= kSlab;
    munmap(spare, kSlab);
    h.mapped.fetch_sub(kSlab, std::memory_order_relaxed);
  }
  if (--s->live != 0) {
    if (was_full) link(h.open[s->cls], s);
    return;
  }
  if (!was_full) unlink(h.open[s->cls], s);
  if (h.kept + kSlab <= h.live_bytes + kKeptAlways) {
    s->next = h.empty;
    h.empty = s;
    h.kept += kSlab;
    return;
  }
  munmap(s, kSlab);
  h.mapped.fetch_sub(kSlab, std::memory_order_relaxed);
}

std::size_t shared_mapped_bytes() noexcept { return heap().mapped.load(std::memory_order_relaxed); }

#else

void* shared_allocate(std::size_t bytes) { return ::operator new(bytes); }
void shared_free(void* p, std::size_t) noexcept { ::operator delete(p); }
std::size_t shared_mapped_bytes() noexcept { return 0; }

#endif

}  // namespace vk::util
