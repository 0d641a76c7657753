#include <atomic>
#include <memory>
#include <optional>
#include <thread>

#include "codec/direct/out.h"
#include "util/workers.h"

namespace vk::codec::direct {

// A ring of runs to hash, in order: the writer's own pieces (buffers it fills in turn) and
// kept bytes lent where they lie. The writer waits only when the ring or every buffer is
// full; the hashing thread waits only when the ring is empty. A lent run of megabytes keeps
// the hashing thread busy for a millisecond or so: the buffers hold about as much, so that the
// writer goes on meanwhile rather than waiting for it and then leaving it idle.
struct HashOut::Pipe {
  static constexpr std::size_t kPiece = std::size_t{1} << 16;
  static constexpr std::uint32_t kBuffers = 32;
  static constexpr std::uint32_t kRuns = 64;
  static constexpr std::uint32_t kDone = std::uint32_t{1} << 31;
  struct Run {
    const char* data;
    std::size_t size;
  };
  std::unique_ptr<char[]> memory{new char[kBuffers * (kPiece + kRoom)]};
  Run runs[kRuns] = {};
  // Per buffer, how many runs must be hashed before it is free again (0: free).
  std::uint32_t held_until[kBuffers] = {};
  std::uint32_t buffer = 0;                 // the one being filled
  std::uint32_t handed = 0;                 // runs handed on; the writer's alone
  std::atomic<std::uint32_t> published{0};  // runs handed on, with kDone once there are no more
  std::atomic<std::uint32_t> consumed{0};   // runs hashed
  util::SipHash13* sip = nullptr;
  std::optional<util::HelperRun> helper;  // the hashing thread, while it runs

  char* buffer_at(std::uint32_t b) noexcept {
    return memory.get() + std::size_t{b} * (kPiece + kRoom);
  }
  void wait_consumed(std::uint32_t at_least) noexcept {
    for (;;) {
      const std::uint32_t done = consumed.load(std::memory_order_acquire);
      if (done >= at_least) return;
      consumed.wait(done, std::memory_order_acquire);
    }
  }
  void publish(const char* data, std::size_t size, bool last = false) noexcept {
    if (handed >= kRuns) wait_consumed(handed - kRuns + 1);
    runs[handed % kRuns] = {data, size};
    ++handed;
    published.store(last ? handed | kDone : handed, std::memory_order_release);
    published.notify_one();
  }
  // Hands the buffer being filled on and returns the next one, once it is free.
  char* hand(std::size_t bytes) noexcept {
    publish(buffer_at(buffer), bytes);
    held_until[buffer] = handed;
    buffer = (buffer + 1) % kBuffers;
    if (held_until[buffer] != 0) wait_consumed(held_until[buffer]);
    return buffer_at(buffer);
  }
  void close(std::size_t bytes) noexcept {
    publish(buffer_at(buffer), bytes, true);
    helper.reset();
  }
  void run() noexcept {
    std::uint32_t next = 0;
    for (;;) {
      const std::uint32_t seen = published.load(std::memory_order_acquire);
      const std::uint32_t count = seen & ~kDone;
      if (next == count) {
        if ((seen & kDone) != 0) return;
        published.wait(seen, std::memory_order_acquire);
        continue;
      }
      for (; next != count; ++next) {
        const Run r = runs[next % kRuns];
        sip->update(r.data, r.size);
        consumed.store(next + 1, std::memory_order_release);
        consumed.notify_one();
      }
    }
  }
};

HashOut::HashOut(std::uint64_t k0, std::uint64_t k1) : sip_(k0, k1) { start(buf_, kMaxRoom); }

HashOut::HashOut(std::uint64_t k0, std::uint64_t k1, std::size_t expected) : sip_(k0, k1) {
  start(buf_, kMaxRoom);
  // Below a few megabytes the thread's start costs more than it saves; far above, the run
  // counts could wrap. On one core it would only take turns with the writer.
  constexpr std::size_t kFrom = std::size_t{1} << 22;
  constexpr std::size_t kUpTo = std::size_t{1} << 40;
  if (expected < kFrom || expected > kUpTo || util::thread_limit() < 2) return;
  auto pipe = std::make_unique<Pipe>();
  pipe->sip = &sip_;
  pipe->helper.emplace([](void* self) noexcept { static_cast<Pipe*>(self)->run(); }, pipe.get());
  if (!pipe->helper->started()) return;
  char* first = pipe->buffer_at(0);
  pipe_ = std::move(pipe);
  start(first, Pipe::kPiece);
}

HashOut::~HashOut() {
  if (pipe_ != nullptr && pipe_->helper.has_value()) pipe_->close(0);
}

void HashOut::hand_piece() noexcept {
  const auto bytes = static_cast<std::size_t>(p - base_);
  handed_ += bytes;
  start(pipe_->hand(bytes), Pipe::kPiece);
}

void HashOut::lend(const void* data, std::size_t n) noexcept {
  if (p != base_) hand_piece();
  pipe_->publish(static_cast<const char*>(data), n);
  handed_ += n;
}

char* HashOut::keep(std::size_t n) noexcept {
  try {
    kept_.push_back(std::make_unique_for_overwrite<char[]>(n));
    return kept_.back().get();
  } catch (...) {
    return nullptr;
  }
}

std::uint64_t HashOut::finish() noexcept {
  if (pipe_ != nullptr) {
    handed_ += static_cast<std::size_t>(p - base_);
    pipe_->close(static_cast<std::size_t>(p - base_));
    p = base_;
  } else {
    flush();
  }
  return sip_.finish();
}

}  // namespace vk::codec::direct
