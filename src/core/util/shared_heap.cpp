#include "util/shared_heap.h"

#include <bit>
#include <cstdint>
#include <limits>
#include <mutex>
#include <new>

#if defined(__linux__)
#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>
#endif

#include "util/page_mapping.h"

#if defined(__SANITIZE_ADDRESS__)
#define VK_HEAP_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VK_HEAP_ASAN 1
#endif
#endif

#if defined(VK_HEAP_ASAN)
#include <sanitizer/asan_interface.h>
#endif

namespace vk::util {

#if defined(__linux__)

namespace {

// The sanitizer's view of the blocks: free ones may not be read or written.
#if defined(VK_HEAP_ASAN)
void poison(void* p, std::size_t bytes) noexcept { ASAN_POISON_MEMORY_REGION(p, bytes); }
void unpoison(void* p, std::size_t bytes) noexcept { ASAN_UNPOISON_MEMORY_REGION(p, bytes); }
#else
void poison(void*, std::size_t) noexcept {}
void unpoison(void*, std::size_t) noexcept {}
#endif

constexpr std::size_t kPage = 4096;
// From here on a block's own mapping is made of huge pages.
constexpr std::size_t kLarge = std::size_t{4} << 20;

std::size_t round_up(std::size_t bytes, std::size_t unit) {
  return (bytes + unit - 1) / unit * unit;
}

// Blocks of one size class are cut from slabs of 4 MiB, each aligned to its size, so that a
// block's slab is found from its address. A slab goes back to the system once its last block
// is freed, but for a fixed reserve of empty ones kept for the next results: enough for a
// call's results to find pages ready, and the same whatever the threads held before.
// Larger blocks are mappings of their own.
constexpr std::size_t kSlab = std::size_t{4} << 20;
constexpr std::size_t kPooled = kSlab / 8;
constexpr std::size_t kHead = 64;  // the slab's own record, before its first block
constexpr std::size_t kKeptLimit = 16 * kSlab;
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

// Freed blocks of their own mapping are kept for the next big blocks, which would otherwise
// fault in every page again, up to a bound the process can afford: 1 GiB, or an eighth of the
// memory where that is less. Their pages go back to the kernel lazily (MADV_FREE): they stay
// in place and are written again without a fault, unless memory ran short meanwhile and the
// kernel took them.
//
// A kept block up to twice the size asked for is lent whole, its size noted until it comes
// back: cut to fit, its tail would be lost, and the next call, asking for the same blocks in
// the same order, would find the reserve a block short and fault one in again.
constexpr std::size_t kBigSlots = 64;
constexpr std::size_t kBigKeptCap = std::size_t{1} << 30;

struct BigBlock {
  void* p;
  std::size_t size;  // of the mapping
};

struct Heap {
  std::mutex m;
  Slab* open[kClasses] = {};  // per class, the slabs with room
  Slab* empty = nullptr;      // kept empty slabs, linked by next
  std::size_t kept = 0;       // bytes in kept empty slabs
  std::size_t mapped = 0;
  BigBlock big[kBigSlots] = {};  // kept big blocks, the oldest first
  std::size_t big_count = 0;
  BigBlock lent[kBigSlots] = {};  // kept blocks handed out whole for less than their size
  std::size_t lent_count = 0;
  std::size_t big_kept = 0;  // bytes in kept big blocks
};

std::size_t big_kept_limit() noexcept {
  static const std::size_t limit = [] {
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long page = sysconf(_SC_PAGESIZE);
    if (pages <= 0 || page <= 0) return kBigKeptCap / 8;
    return std::min(kBigKeptCap,
                    static_cast<std::size_t>(pages) * static_cast<std::size_t>(page) / 8);
  }();
  return limit;
}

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
  return bytes >= kLarge ? round_up(bytes, kHugePage) : round_up(bytes, kPage);
}

void* map_own(std::size_t bytes) noexcept {
  const std::size_t size = own_mapping(bytes);
  if (bytes < kLarge) {
    void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return p == MAP_FAILED ? nullptr : p;
  }
  return map_huge(size);
}

// The slab back to the system; its shadow is cleared first, as the addresses may next hold
// memory that nothing poisons.
void unmap_slab(Heap& h, Slab* s) noexcept {
  unpoison(s, kSlab);
  munmap(s, kSlab);
  h.mapped -= kSlab;
}

// A kept big block for a mapping of `size`, taken out of the reserve: the smallest that holds
// it and is at most twice as big, or else the biggest of at least half its size, to be grown.
BigBlock take_big(Heap& h, std::size_t size) noexcept {
  std::size_t pick = kBigSlots;
  for (std::size_t k = 0; k < h.big_count; ++k) {
    const std::size_t have = h.big[k].size;
    if (have >= size && have / 2 <= size && (pick == kBigSlots || have < h.big[pick].size)) {
      pick = k;
    }
  }
  if (pick == kBigSlots) {
    for (std::size_t k = 0; k < h.big_count; ++k) {
      const std::size_t have = h.big[k].size;
      if (have < size && have >= size / 2 && (pick == kBigSlots || have > h.big[pick].size)) {
        pick = k;
      }
    }
  }
  if (pick == kBigSlots) return {nullptr, 0};
  const BigBlock got = h.big[pick];
  for (std::size_t k = pick + 1; k < h.big_count; ++k) h.big[k - 1] = h.big[k];
  --h.big_count;
  h.big_kept -= got.size;
  return got;
}

// The kept block cut or grown to a mapping of `size`; null when it could not grow, and then
// it is gone. A grown block keeps its pages, which move to the new place without a fault.
void* fit_big(BigBlock b, std::size_t size) noexcept {
  if (b.size > size) {
    munmap(static_cast<char*>(b.p) + size, b.size - size);
    return b.p;
  }
  if (b.size == size) return b.p;
  void* target = size >= kLarge ? map_aligned(size, kHugePage) : nullptr;
  void* q = target != nullptr ? mremap(b.p, b.size, size, MREMAP_MAYMOVE | MREMAP_FIXED, target)
                              : mremap(b.p, b.size, size, MREMAP_MAYMOVE);
  if (q == MAP_FAILED) {
    if (target != nullptr) munmap(target, size);
    munmap(b.p, b.size);
    return nullptr;
  }
  if (size >= kLarge) madvise(q, size, MADV_HUGEPAGE);
  return q;
}

void* allocate_big(Heap& h, std::size_t bytes) {
  if (bytes > std::numeric_limits<std::size_t>::max() / 2) throw std::bad_alloc();
  const std::size_t size = own_mapping(bytes);
  BigBlock kept{nullptr, 0};
  {
    std::lock_guard lock(h.m);
    kept = take_big(h, size);
    if (kept.size > size && h.lent_count < kBigSlots) {
      h.lent[h.lent_count++] = kept;
      unpoison(kept.p, bytes);
      return kept.p;
    }
  }
  if (kept.p != nullptr) {
    unpoison(kept.p, kept.size);
    void* p = fit_big(kept, size);
    std::lock_guard lock(h.m);
    h.mapped -= kept.size;
    if (p != nullptr) {
      h.mapped += size;
      return p;
    }
  }
  void* p = map_own(bytes);
  if (p == nullptr) throw std::bad_alloc();
  std::lock_guard lock(h.m);
  h.mapped += size;
  return p;
}

void free_big(Heap& h, void* p, std::size_t bytes) noexcept {
  std::size_t size = own_mapping(bytes);
  {
    std::lock_guard lock(h.m);
    for (std::size_t k = 0; k < h.lent_count; ++k) {
      if (h.lent[k].p == p) {
        size = h.lent[k].size;
        h.lent[k] = h.lent[--h.lent_count];
        break;
      }
    }
  }
  if (size > big_kept_limit()) {
    munmap(p, size);
    std::lock_guard lock(h.m);
    h.mapped -= size;
    return;
  }
  madvise(p, size, MADV_FREE);
  poison(p, size);
  // The oldest blocks make room, and go back to the system outside the lock.
  BigBlock evicted[kBigSlots];
  std::size_t n_evicted = 0;
  {
    std::lock_guard lock(h.m);
    std::size_t drop = 0;
    std::size_t kept = h.big_kept;
    while (drop < h.big_count &&
           (kept + size > big_kept_limit() || h.big_count - drop == kBigSlots)) {
      kept -= h.big[drop].size;
      evicted[n_evicted++] = h.big[drop++];
    }
    for (std::size_t k = drop; k < h.big_count; ++k) h.big[k - drop] = h.big[k];
    h.big_count -= drop;
    h.big[h.big_count++] = {p, size};
    h.big_kept = kept + size;
    for (std::size_t k = 0; k < n_evicted; ++k) h.mapped -= evicted[k].size;
  }
  for (std::size_t k = 0; k < n_evicted; ++k) {
    unpoison(evicted[k].p, evicted[k].size);
    munmap(evicted[k].p, evicted[k].size);
  }
}

}  // namespace

void* shared_allocate(std::size_t bytes) {
  Heap& h = heap();
  if (bytes > kPooled) return allocate_big(h, bytes);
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
      h.mapped += kSlab;
      poison(reinterpret_cast<char*>(s) + kHead, kSlab - kHead);
    }
    *s = Slab{nullptr, nullptr, nullptr, kHead, class_size(c), 0, c};
    link(h.open[c], s);
  }
  void* p = s->free;
  if (p != nullptr) {
    unpoison(p, sizeof(void*));
    s->free = *static_cast<void**>(p);
    poison(p, s->block);
  } else {
    p = reinterpret_cast<char*>(s) + s->unused;
    s->unused += s->block;
  }
  unpoison(p, bytes);
  ++s->live;
  if (s->full()) unlink(h.open[c], s);
  return p;
}

void shared_free(void* p, std::size_t bytes) noexcept {
  if (p == nullptr) return;
  Heap& h = heap();
  if (bytes > kPooled) {
    free_big(h, p, bytes);
    return;
  }
  auto* s = reinterpret_cast<Slab*>(reinterpret_cast<std::uintptr_t>(p) & ~(kSlab - 1));
  std::lock_guard lock(h.m);
  const bool was_full = s->full();
  unpoison(p, sizeof(void*));
  *static_cast<void**>(p) = s->free;
  poison(p, s->block);
  s->free = p;
  if (--s->live != 0) {
    if (was_full) link(h.open[s->cls], s);
    return;
  }
  if (!was_full) unlink(h.open[s->cls], s);
  if (h.kept + kSlab <= kKeptLimit) {
    s->next = h.empty;
    h.empty = s;
    h.kept += kSlab;
    return;
  }
  unmap_slab(h, s);
}

std::size_t shared_mapped_bytes() noexcept {
  Heap& h = heap();
  std::lock_guard lock(h.m);
  return h.mapped;
}

std::size_t shared_kept_bytes() noexcept {
  Heap& h = heap();
  std::lock_guard lock(h.m);
  return h.kept;
}

std::size_t shared_kept_limit() noexcept { return kKeptLimit; }

std::size_t shared_big_kept_bytes() noexcept {
  Heap& h = heap();
  std::lock_guard lock(h.m);
  return h.big_kept;
}

std::size_t shared_big_kept_limit() noexcept { return big_kept_limit(); }

#else

void* shared_allocate(std::size_t bytes) { return ::operator new(bytes); }
void shared_free(void* p, std::size_t) noexcept { ::operator delete(p); }
std::size_t shared_mapped_bytes() noexcept { return 0; }
std::size_t shared_kept_bytes() noexcept { return 0; }
std::size_t shared_kept_limit() noexcept { return 0; }
std::size_t shared_big_kept_bytes() noexcept { return 0; }
std::size_t shared_big_kept_limit() noexcept { return 0; }

#endif

}  // namespace vk::util
