#include "util/file.h"

#include <fcntl.h>
#include <linux/aio_abi.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <signal.h>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <optional>
#include <system_error>
#include <thread>

#include "error/error.h"
#include "error/interrupt.h"
#include "util/shared_heap.h"
#include "util/unicode.h"
#include "util/workers.h"

namespace vk::util {

namespace {

// A path as a message shows it: bytes that are no UTF-8 become U+FFFD.
std::string shown(std::string_view path) {
  if (valid_utf8(path)) return std::string(path);
  std::string out;
  for (std::size_t pos = 0; pos < path.size();) append_utf8(out, next_code_point(path, pos));
  return out;
}

Error io_error(const char* verb, std::string_view path, const std::string& reason) {
  return err::translation(std::string("cannot ") + verb + " '" + shown(path) + "': " + reason);
}

Error io_error(const char* verb, std::string_view path, int code) {
  return io_error(verb, path, std::generic_category().message(code));
}

constexpr const char* kNulInPath = "the path contains a NUL character";

// The permission bits a newly created file gets: 0666 less the process's umask, read from
// /proc so that the umask is never changed, not even for an instant.
mode_t new_file_mode() {
  mode_t mask = 022;
  if (std::FILE* f = std::fopen("/proc/self/status", "re")) {
    char line[256];
    while (std::fgets(line, sizeof line, f)) {
      unsigned value = 0;
      if (std::sscanf(line, "Umask: %o", &value) == 1) {
        mask = static_cast<mode_t>(value);
        break;
      }
    }
    std::fclose(f);
  }
  return static_cast<mode_t>(0666 & ~mask);
}

// A system call's result and, when it failed, its error number (read before the host's lock
// is taken back, which may change errno).
struct Sys {
  long result;
  int code;
};

// The call, with the host's other threads let run meanwhile.
template <class F>
Sys blocking(F&& call) {
  return while_blocked([&]() noexcept {
    const long result = static_cast<long>(call());
    return Sys{result, result < 0 ? errno : 0};
  });
}

// blocking(), again after each EINTR once the signal handlers ran: Interrupted when one asks
// to stop, as Python's own file calls do.
template <class F>
Sys retrying(F&& call) {
  for (;;) {
    const Sys sys = blocking(call);
    if (sys.result >= 0 || sys.code != EINTR) return sys;
    check_interrupt();
  }
}

// A wait for a pipe or device is a poll with a short timeout, the signal handlers run between
// two: a Ctrl-C that comes just before a blocking call begins would be seen by no EINTR, and
// the call would wait for good. The error number, or 0 once the descriptor is ready.
constexpr int kWaitSlice = 100;  // milliseconds

int wait_ready(int fd, short events) {
  for (;;) {
    pollfd one{fd, events, 0};
    const Sys sys = blocking([&] { return ::poll(&one, 1, kWaitSlice); });
    if (sys.result > 0) return 0;
    if (sys.result < 0 && sys.code != EINTR) return sys.code;
    check_interrupt();
  }
}

// Writes all of the text to an open descriptor; the error number, or 0. `Released`: on the
// calling thread, the host's threads let run meanwhile; else on a helper (signals blocked),
// which writes only the temporary file. On the calling thread a descriptor that is not
// blocking (a pipe's) waits for room in slices.
template <bool Released>
int write_all(int fd, std::string_view text) {
  for (std::size_t done = 0; done < text.size();) {
    const auto write = [&] { return ::write(fd, text.data() + done, text.size() - done); };
    Sys sys{0, 0};
    if constexpr (Released) {
      sys = retrying(write);
      if (sys.result < 0 && (sys.code == EAGAIN || sys.code == EWOULDBLOCK)) {
        if (const int code = wait_ready(fd, POLLOUT); code != 0) return code;
        continue;
      }
    } else {
      do {
        sys.result = static_cast<long>(write());
        sys.code = sys.result < 0 ? errno : 0;
      } while (sys.result < 0 && sys.code == EINTR);
    }
    if (sys.result < 0) return sys.code;
    done += static_cast<std::size_t>(sys.result);
  }
  return 0;
}

// Closes a descriptor on every way out.
class OpenFile {
 public:
  explicit OpenFile(int fd) noexcept : fd_(fd) {}
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;
  ~OpenFile() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const noexcept { return fd_; }
  // The error number of closing it, or 0. Not noexcept: taking the GIL back may end the
  // thread (an interpreter that is shutting down), by an unwind that must pass.
  int close() {
    const int fd = fd_;
    fd_ = -1;
    return blocking([&] { return ::close(fd); }).code;
  }

 private:
  int fd_;
};

}  // namespace

namespace {

// ---- mapped texts

// A file mapped for reading can lose pages under the mapping when another process cuts it
// short; a read of one raises SIGBUS, which would end the process. The handler below puts
// zero pages in their place and marks the text, and the read then fails as a read error.
// Texts are mapped only while that handler is the one installed.

// The mappings the handler knows: set and cleared by the texts, read by the handler with no
// lock (it may run on any thread, at any instruction).
struct MappedRange {
  std::atomic<std::uintptr_t> begin{0};
  std::atomic<std::uintptr_t> end{0};
  std::atomic<bool> lost{false};
};
constexpr int kMappedRanges = 64;
MappedRange mapped_ranges[kMappedRanges];
std::uintptr_t page_size = 4096;
struct sigaction bus_before {};

void on_bus_error(int sig, siginfo_t* info, void* context) {
  const auto at = reinterpret_cast<std::uintptr_t>(info->si_addr);
  if (info->si_code > 0) {
    for (MappedRange& range : mapped_ranges) {
      const std::uintptr_t begin = range.begin.load(std::memory_order_acquire);
      const std::uintptr_t end = range.end.load(std::memory_order_acquire);
      if (begin == 0 || at < begin || at >= end) continue;
      const std::uintptr_t page = at & ~(page_size - 1);
      void* const zeros = ::mmap(reinterpret_cast<void*>(page), end - page, PROT_READ,
                                 MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
      if (zeros == MAP_FAILED) break;
      range.lost.store(true, std::memory_order_release);
      return;
    }
  }
  // Not a mapped text's: as the handler before would have it.
  if ((bus_before.sa_flags & SA_SIGINFO) != 0 && bus_before.sa_sigaction != nullptr) {
    bus_before.sa_sigaction(sig, info, context);
    return;
  }
  if (bus_before.sa_handler != SIG_DFL && bus_before.sa_handler != SIG_IGN) {
    bus_before.sa_handler(sig);
    return;
  }
  // The default action, back in place: a fault repeats on return, a signal sent is sent again.
  ::sigaction(SIGBUS, &bus_before, nullptr);
  if (info->si_code <= 0) ::raise(sig);
}

// True when the handler is the one installed now, installing it the first time.
bool bus_errors_handled() noexcept {
  static std::mutex lock;
  static bool installed = false;
  const std::lock_guard<std::mutex> hold(lock);
  if (!installed) {
    page_size = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    struct sigaction ours {};
    ours.sa_sigaction = on_bus_error;
    ours.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&ours.sa_mask);
    if (::sigaction(SIGBUS, &ours, &bus_before) != 0) return false;
    installed = true;
  }
  struct sigaction now {};
  if (::sigaction(SIGBUS, nullptr, &now) != 0) return false;
  return (now.sa_flags & SA_SIGINFO) != 0 && now.sa_sigaction == on_bus_error;
}

// A free place in mapped_ranges for [begin, end), or -1.
int claim_range(std::uintptr_t begin, std::uintptr_t end) noexcept {
  for (int i = 0; i < kMappedRanges; ++i) {
    std::uintptr_t free = 0;
    if (mapped_ranges[i].begin.compare_exchange_strong(free, begin, std::memory_order_acq_rel)) {
      mapped_ranges[i].lost.store(false, std::memory_order_relaxed);
      mapped_ranges[i].end.store(end, std::memory_order_release);
      return i;
    }
  }
  return -1;
}

// Below this a copy costs less than a mapping.
constexpr std::size_t kMapFrom = std::size_t{1} << 20;

}  // namespace

FileText::~FileText() {
  if (data_ == nullptr) return;
  if (slot_ < 0) {
    shared_free(data_, capacity_);
    return;
  }
  MappedRange& range = mapped_ranges[slot_];
  range.end.store(0, std::memory_order_release);
  range.begin.store(0, std::memory_order_release);
  ::munmap(data_, capacity_);
}

void FileText::check_whole(std::string_view path) const {
  if (slot_ >= 0 && mapped_ranges[slot_].lost.load(std::memory_order_acquire)) {
    throw io_error("read", path, "the file shrank while it was read");
  }
}

FileText map_file(const std::string& path) {
  if (path.find('\0') == std::string::npos) {
    const Sys opened =
        retrying([&] { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK); });
    if (opened.result >= 0) {
      OpenFile file(static_cast<int>(opened.result));
      struct stat info {};
      if (::fstat(file.get(), &info) == 0 && S_ISREG(info.st_mode) &&
          static_cast<std::uint64_t>(info.st_size) >= kMapFrom && bus_errors_handled()) {
        const auto size = static_cast<std::size_t>(info.st_size);
        // Populated at once: one call sets up every page instead of a fault for each few.
        void* at = nullptr;
        blocking([&] {
          at = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_POPULATE, file.get(), 0);
          return 0;
        });
        if (at != MAP_FAILED) {
          const auto begin = reinterpret_cast<std::uintptr_t>(at);
          const std::uintptr_t end = begin + ((size + page_size - 1) & ~(page_size - 1));
          FileText text;
          text.slot_ = claim_range(begin, end);
          if (text.slot_ >= 0) {
            text.data_ = static_cast<char*>(at);
            text.size_ = size;
            text.capacity_ = size;
            return text;
          }
          ::munmap(at, size);
        }
      }
    }
  }
  // Small, not regular, not to be mapped: read, with read_file's errors.
  return read_file(path);
}

void FileText::reserve_exactly(std::size_t capacity) {
  if (capacity == 0) return;
  auto* grown = static_cast<char*>(shared_allocate(capacity));
  if (size_ != 0) std::memcpy(grown, data_, size_);
  if (data_ != nullptr) shared_free(data_, capacity_);
  data_ = grown;
  capacity_ = capacity;
}

FileText read_file(const std::string& path, std::size_t max_growth) {
  if (path.find('\0') != std::string::npos) throw io_error("read", path, kNulInPath);
  // Not blocking, so that a pipe's open returns at once and its waits go by wait_ready.
  const Sys opened =
      retrying([&] { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK); });
  if (opened.result < 0) throw io_error("read", path, opened.code);
  OpenFile file(static_cast<int>(opened.result));
  struct stat info {};
  std::size_t expected = 0;
  const bool stated = ::fstat(file.get(), &info) == 0;
  if (stated && S_ISREG(info.st_mode) && info.st_size > 0) {
    expected = static_cast<std::size_t>(info.st_size);
  }
  // A pipe with no writer yet reads as its end: wait for one, as a blocking open would. Until
  // a writer has come, poll reports nothing for it.
  if (stated && S_ISFIFO(info.st_mode)) {
    if (const int code = wait_ready(file.get(), POLLIN); code != 0) {
      throw io_error("read", path, code);
    }
  }
  const std::size_t limit = expected + std::min(max_growth, SIZE_MAX - expected);
  // A regular file is read straight into its final place; anything else, or a file that
  // grows meanwhile, in blocks after it, each twice as long as all before. The bytes are
  // never cleared first: the reads write each one.
  FileText text;
  const auto make_room = [&](std::size_t capacity) {
    try {
      text.reserve_exactly(capacity);
    } catch (const std::bad_alloc&) {
      throw OutOfMemory("cannot read '" + shown(path) + "': out of memory after " +
                        std::to_string(text.size_) + " bytes");
    }
  };
  make_room(std::min(limit, expected != 0 ? expected + 1 : 65536));
  for (;;) {
    char* into = text.data_ + text.size_;
    std::size_t room = text.capacity_ - text.size_;
    char probe = 0;
    if (room == 0 && text.size_ == limit) {
      // Full at the limit: one byte more would pass it.
      into = &probe;
      room = 1;
    } else if (room == 0) {
      make_room(std::min(limit, std::max<std::size_t>(65536, 2 * text.capacity_)));
      continue;
    }
    const Sys got = retrying([&] { return ::read(file.get(), into, room); });
    if (got.result < 0 && (got.code == EAGAIN || got.code == EWOULDBLOCK)) {
      if (const int code = wait_ready(file.get(), POLLIN); code != 0) {
        throw io_error("read", path, code);
      }
      continue;
    }
    if (got.result < 0) throw io_error("read", path, got.code);
    if (got.result == 0) break;
    if (into == &probe) {
      throw io_error("read", path, "the text exceeds " + std::to_string(limit) + " bytes");
    }
    text.size_ += static_cast<std::size_t>(got.result);
  }
  return text;
}

namespace {

// The asynchronous contexts of files written before, kept for the next: destroying one waits
// for a grace period of the kernel's, 30 ms and more, which every big file written would pay
// at its commit. A forked child has none of its parent's, so it makes its own.
class SyncContexts {
 public:
  bool take(aio_context_t& context) noexcept {
    const std::lock_guard<std::mutex> hold(lock_);
    if (owner_ != ::getpid() || count_ == 0) return false;
    context = kept_[--count_];
    return true;
  }
  // `context` has no request left in it.
  void give(aio_context_t context) noexcept {
    {
      const std::lock_guard<std::mutex> hold(lock_);
      if (const pid_t now = ::getpid(); owner_ != now) {
        owner_ = now;
        count_ = 0;
      }
      if (count_ < kKept) {
        kept_[count_++] = context;
        return;
      }
    }
    ::syscall(SYS_io_destroy, context);
  }

 private:
  static constexpr std::size_t kKept = 4;  // files written at once by the host's threads
  std::mutex lock_;
  pid_t owner_ = 0;
  aio_context_t kept_[kKept]{};
  std::size_t count_ = 0;
};

constinit SyncContexts sync_contexts;

}  // namespace

// Asks the disk to store the bytes written so far each time some megabytes more are written,
// by an asynchronous fdatasync of the kernel's (no thread of ours): the fsync at commit, which
// alone makes the file safe, then finds little left to wait for. The file and its safety are
// the same. Called by one thread at a time: the one that writes the pieces.
struct FileOut::Syncer {
  static constexpr std::size_t kStep = std::size_t{4} << 20;
  aio_context_t context = 0;
  iocb request{};
  std::size_t unsynced = 0;
  bool in_flight = false;
  bool usable = true;
  bool lost = false;  // a request of unknown fate: the context is not given back
  int code = 0;       // the first failed sync's error number: the next sync may not report it

  // False where the kernel offers no asynchronous calls: the fsync at commit does all.
  bool start(int fd) noexcept {
    if (!sync_contexts.take(context) && ::syscall(SYS_io_setup, 1, &context) != 0) return false;
    request.aio_fildes = static_cast<std::uint32_t>(fd);
    request.aio_lio_opcode = IOCB_CMD_FDSYNC;
    return true;
  }
  void wrote(std::size_t bytes) noexcept {
    unsynced += bytes;
    reap(false);
    if (in_flight || !usable || unsynced < kStep) return;
    iocb* one[1] = {&request};
    if (::syscall(SYS_io_submit, context, 1, one) == 1) {
      in_flight = true;
      unsynced = 0;
    } else {
      usable = false;  // a file system without it
    }
  }
  // Takes the sync's result when it is done, or waits for it.
  void reap(bool wait) noexcept {
    while (in_flight) {
      io_event done{};
      timespec zero{};
      const long got =
          ::syscall(SYS_io_getevents, context, wait ? 1 : 0, 1, &done, wait ? nullptr : &zero);
      if (got == 1) {
        in_flight = false;
        if (done.res < 0 && code == 0) code = static_cast<int>(-done.res);
        return;
      }
      if (got < 0 && errno == EINTR && wait) continue;
      if (got < 0 && errno != EINTR) {
        in_flight = usable = false;  // no request to wait for
        lost = true;
      }
      return;
    }
  }
  int stop() noexcept {
    reap(true);
    if (in_flight || lost) {
      ::syscall(SYS_io_destroy, context);  // cancels or waits for what the kernel still has
    } else {
      sync_contexts.give(context);
    }
    return code;
  }
};

// The piece on its way to the temporary file, written on a helper thread.
struct FileOut::Pending {
  int fd = -1;
  std::string text;
  int code = 0;
  std::optional<HelperRun> run;
  FileOut::Syncer* syncer = nullptr;
  static void write(void* self) noexcept {
    auto* p = static_cast<Pending*>(self);
    p->code = write_all<false>(p->fd, p->text);
    if (p->code == 0 && p->syncer != nullptr) p->syncer->wrote(p->text.size());
  }
};

FileOut::FileOut(const std::string& path) : path_(path), pending_(std::make_unique<Pending>()) {
  if (path.find('\0') != std::string::npos) {
    reason_ = kNulInPath;
    return;
  }
  target_ = path;
  struct stat info {};
  if (blocking([&] { return ::lstat(path.c_str(), &info); }).result == 0 && S_ISLNK(info.st_mode)) {
    // The link stays; the file it points to is replaced.
    if (char* real = while_blocked([&]() noexcept { return ::realpath(path.c_str(), nullptr); })) {
      target_ = real;
      std::free(real);
    }
  }
  const bool exists = blocking([&] { return ::stat(target_.c_str(), &info); }).result == 0;
  if (exists && !S_ISREG(info.st_mode)) {
    in_place_ = true;
    return;
  }
  // A file the caller may not write stays as it is, as an in-place write would leave it.
  if (exists) {
    if (const Sys access = blocking([&] { return ::access(target_.c_str(), W_OK); });
        access.result != 0) {
      code_ = access.code;
      return;
    }
  }
  mode_ = exists ? static_cast<mode_t>(info.st_mode & 07777) : new_file_mode();
  const std::size_t slash = target_.rfind('/');
  const std::string folder = slash == std::string::npos ? std::string(".")
                             : slash == 0               ? std::string("/")
                                                        : target_.substr(0, slash);
  const std::string base = slash == std::string::npos ? target_ : target_.substr(slash + 1);
  // Cut so that the temporary name stays within the length a folder entry may have.
  std::string temp = folder + "/." + base.substr(0, 200) + ".XXXXXX";
  const Sys made = blocking([&] { return ::mkostemp(temp.data(), O_CLOEXEC); });
  if (made.result < 0) {
    code_ = made.code;
    return;
  }
  fd_ = static_cast<int>(made.result);
  temp_ = std::move(temp);
  pending_->fd = fd_;
}

FileOut::~FileOut() {
  finish_pending();
  stop_syncer();
  if (fd_ >= 0) ::close(fd_);
  if (!temp_.empty()) ::unlink(temp_.c_str());
}

void FileOut::finish_pending() noexcept {
  Pending& p = *pending_;
  p.run.reset();  // waits for the write
  if (p.code != 0 && code_ == 0) code_ = p.code;
  p.code = 0;
}

int FileOut::stop_syncer() noexcept {
  if (syncer_ == nullptr) return 0;
  pending_->syncer = nullptr;
  const int code = syncer_->stop();
  syncer_.reset();
  return code;
}

void FileOut::fail() {
  if (reason_ != nullptr) throw io_error("write", path_, reason_);
  throw io_error("write", path_, code_);
}

void FileOut::put(std::string& piece) {
  if (in_place_) {
    held_ += piece;
    piece.clear();
    return;
  }
  finish_pending();
  if (failed()) {
    piece.clear();
    return;
  }
  Pending& p = *pending_;
  if (!sync_tried_) {
    sync_tried_ = true;
    // A text of more than one piece: worth syncing as it goes.
    auto syncer = std::make_unique<Syncer>();
    if (syncer->start(fd_)) {
      syncer_ = std::move(syncer);
      p.syncer = syncer_.get();
    }
  }
  // The piece goes; the buffer just written comes back for the next one.
  p.text.swap(piece);
  piece.clear();
  piece.reserve(kRoom);
  if (!put_here) p.run.emplace(&Pending::write, &p);
  if (!p.run || !p.run->started()) {
    p.run.reset();
    Pending::write(&p);
  }
}

void FileOut::commit(std::string_view rest) {
  // The writer is done with what it read: other threads may run while the last piece goes.
  while_blocked([&]() noexcept {
    finish_pending();
    return 0;
  });
  if (failed()) fail();
  if (in_place_) {
    // A pipe waits here for its reader, in slices (a pipe with none refuses a non-blocking
    // open); a device may take its time.
    struct stat info {};
    const bool fifo = blocking([&] { return ::stat(target_.c_str(), &info); }).result == 0 &&
                      S_ISFIFO(info.st_mode);
    Sys opened{0, 0};
    for (;;) {
      opened = retrying(
          [&] { return ::open(target_.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC | O_NONBLOCK); });
      if (!(fifo && opened.result < 0 && opened.code == ENXIO)) break;
      blocking([] { return ::poll(nullptr, 0, kWaitSlice / 2); });
      check_interrupt();
    }
    if (opened.result < 0) {
      code_ = opened.code;
      fail();
    }
    OpenFile file(static_cast<int>(opened.result));
    int code = write_all<true>(file.get(), held_);
    if (code == 0) code = write_all<true>(file.get(), rest);
    if (const int closed = file.close(); closed != 0 && code == 0) code = closed;
    held_.clear();
    code_ = code;
    if (code_ != 0) fail();
    return;
  }
  int code = write_all<true>(fd_, rest);
  if (code == 0) code = blocking([&] { return ::fchmod(fd_, static_cast<mode_t>(mode_)); }).code;
  // A sync that failed may leave the last one nothing to report.
  const int synced = while_blocked([&]() noexcept { return stop_syncer(); });
  if (code == 0 && synced != 0) code = synced;
  if (code == 0) code = retrying([&] { return ::fsync(fd_); }).code;
  OpenFile file(fd_);
  fd_ = -1;
  if (const int closed = file.close(); closed != 0 && code == 0) code = closed;
  if (code == 0) code = blocking([&] { return ::rename(temp_.c_str(), target_.c_str()); }).code;
  if (code == 0) {
    temp_.clear();
    return;
  }
  code_ = code;
  fail();  // the destructor removes the temporary file
}

void write_file(std::string_view text, const std::string& path) {
  FileOut out(path);
  out.commit(text);
}

}  // namespace vk::util
