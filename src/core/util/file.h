#pragma once

// Whole files in and out, for the text formats.

#include <cstddef>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace vk::util {

// The system calls below let the host's other threads run while they wait (a FIFO without
// its peer, a slow network file), and on EINTR run the host's signal handlers: the call
// retries, or ends with Interrupted when a handler asks to stop (error/interrupt.h).

/// How much more than its size at opening a file may give read_file: all of a pipe's or a
/// device's text, so that an endless one (/dev/zero) is refused, as decoding refuses more.
inline constexpr std::size_t kMaxReadGrowth = std::size_t{1} << 31;

/// A file's text: in the shared heap, whose big blocks serve the next read (a second read of a
/// big file finds its pages in place), or, from map_file, the file's own pages mapped. Move-only.
class FileText {
 public:
  FileText() noexcept = default;
  FileText(FileText&& other) noexcept
      : data_(std::exchange(other.data_, nullptr)),
        size_(std::exchange(other.size_, 0)),
        capacity_(std::exchange(other.capacity_, 0)),
        slot_(std::exchange(other.slot_, -1)) {}
  FileText& operator=(FileText&& other) noexcept {
    FileText old(std::move(*this));
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
    slot_ = std::exchange(other.slot_, -1);
    return *this;
  }
  ~FileText();

  const char* data() const noexcept { return data_; }
  std::size_t size() const noexcept { return size_; }
  std::string_view view() const noexcept { return {data_, size_}; }
  operator std::string_view() const noexcept { return view(); }
  /// The text is the file's pages, mapped.
  bool mapped() const noexcept { return slot_ >= 0; }
  /// Throws Translation "cannot read '{path}': the file shrank while it was read" when the
  /// mapped file lost pages under the mapping, which then read as NUL bytes.
  void check_whole(std::string_view path) const;

 private:
  friend FileText read_file(const std::string& path, std::size_t max_growth);
  friend FileText map_file(const std::string& path);
  // Room for `capacity` bytes, the first `size_` kept. Throws std::bad_alloc, and then keeps
  // the text it had.
  void reserve_exactly(std::size_t capacity);

  char* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
  // A mapped text's place in the table of mappings that the bus-error handler reads; -1 for a
  // text in the heap.
  int slot_ = -1;
};

/// The whole content of the file. Throws Translation "cannot read '{path}': {reason}" (the
/// path shown with U+FFFD for bytes that are no UTF-8), also "the text exceeds {n} bytes" for
/// more than `max_growth` bytes beyond the file's size at opening; OutOfMemory "cannot
/// read '{path}': out of memory after {n} bytes" (OutOfMemory); Interrupted. Linear in the file.
FileText read_file(const std::string& path, std::size_t max_growth = kMaxReadGrowth);

/// The whole content of the file as read_file gives it, but a big regular file is mapped in
/// place of a copy: no fresh page for every 4 KiB of its text. Mapped only where a bus error
/// of the mapping reaches this module's handler, which puts NUL bytes in place of pages the
/// file lost meanwhile (cut short by another process) and marks the text, so that the reader
/// ends by check_whole() instead of the process by the signal. Errors of read_file.
FileText map_file(const std::string& path);

/// f(text) over the whole content of the file, from map_file. Throws what f throws, and in
/// place of its result or error FileText::check_whole()'s when the file shrank meanwhile.
template <class F>
auto with_file_text(const std::string& path, F&& f) {
  const FileText text = map_file(path);
  try {
    auto result = f(text.view());
    text.check_whole(path);
    return result;
  } catch (...) {
    text.check_whole(path);
    throw;
  }
}

/// What a writer hands its text to in pieces while it makes the rest, so that a long text is
/// never held whole.
class PieceSink {
 public:
  /// How long a writer lets its text grow before it hands it over.
  static constexpr std::size_t kPiece = std::size_t{1} << 20;
  /// The room a piece's buffer gets: the piece and the line that ends it.
  static constexpr std::size_t kRoom = kPiece + kPiece / 4;
  /// Takes the text in `piece` and leaves `piece` empty, with room for the next one.
  virtual void put(std::string& piece) = 0;
  /// Between two lines: hands the text over once it is a piece long (no sink: keeps it).
  static void hand_over(PieceSink* sink, std::string& text) {
    if (sink != nullptr && text.size() >= kPiece) sink->put(text);
  }
  /// A block's text after the document's `text`: handed over as it is once the two are a
  /// piece long, not copied once more. Leaves `block` empty.
  void give(std::string& text, std::string& block) {
    if (text.size() + block.size() < kPiece) {
      text += block;
    } else {
      if (!text.empty()) put(text);
      put(block);
    }
    block.clear();
  }
  /// Set while the writer runs helper threads of its own: put() then does its work on the
  /// calling thread, leaving the helpers' CPUs to the writer.
  bool put_here = false;

 protected:
  ~PieceSink() = default;
};

/// The blocks two threads make in one turn of a writer, handed over in the next turn while
/// both make more: the calling thread's writes then leave the helper no wait.
class TurnBlocks {
 public:
  std::string mine;    // the calling thread's block of this turn
  std::string theirs;  // the helper's, after it
  /// Ends a turn: its blocks are held for the next one.
  void hold() {
    mine.swap(held_mine_);
    theirs.swap(held_theirs_);
    mine.clear();
    theirs.clear();
  }
  /// The blocks of the turn before, after the document's `text`, as PieceSink::give hands
  /// them over.
  void give_held(PieceSink& sink, std::string& text) {
    for (std::string* block : {&held_mine_, &held_theirs_}) {
      if (!block->empty()) sink.give(text, *block);
    }
  }

 private:
  std::string held_mine_;
  std::string held_theirs_;
};

/// A text stored under the path as write_file stores it, handed over in pieces: each piece is
/// written to the temporary file on a helper thread while the writer makes the next, and the
/// kernel is asked, without a thread of ours, to store what is written so far, so that the
/// last fsync waits only for the tail. Nothing
/// at the path changes before commit(), and a FileOut dropped without it leaves no file of its
/// own behind. Failures to open or write are kept and thrown by commit(), so that a writer's
/// own failure, met earlier, is the one reported. A device or pipe gets the whole text at
/// commit().
class FileOut final : public PieceSink {
 public:
  explicit FileOut(const std::string& path);
  FileOut(const FileOut&) = delete;
  FileOut& operator=(const FileOut&) = delete;
  ~FileOut();
  void put(std::string& piece) override;
  /// Writes `rest` after the pieces and stores the file. Throws Translation "cannot write
  /// '{path}': {reason}".
  void commit(std::string_view rest);

 private:
  struct Pending;
  struct Syncer;
  void finish_pending() noexcept;
  // Waits for the sync under way; the error number of the syncs, or 0.
  int stop_syncer() noexcept;
  bool failed() const noexcept { return reason_ != nullptr || code_ != 0; }
  [[noreturn]] void fail();

  std::string path_;
  std::string target_;
  std::string temp_;
  std::string held_;  // a device's or pipe's text, written at commit
  std::unique_ptr<Pending> pending_;
  std::unique_ptr<Syncer> syncer_;
  bool sync_tried_ = false;
  const char* reason_ = nullptr;  // a failure of ours, or
  int code_ = 0;                  // the system's error number
  int fd_ = -1;
  unsigned mode_ = 0;
  bool in_place_ = false;
};

/// Stores the text under the path. A regular file (new or replaced) is written to a temporary
/// file beside it and renamed over it, so a failed write leaves the old content or no file,
/// never a cut-off text; a symbolic link stays and its target is replaced. Devices and pipes
/// are written in place. Throws Translation "cannot write '{path}': {reason}".
void write_file(std::string_view text, const std::string& path);

}  // namespace vk::util
