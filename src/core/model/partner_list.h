#pragma once

// The partner list of one quadratic owner: a vector of (index, bias) whose buffer is either its
// own or a slice of a block shared by many lists, so that a whole store can be laid out, copied
// and freed with one allocation instead of one per owner.

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <new>
#include <utility>
#include <vector>

namespace vk {

/// One (variable index, bias) entry: a linear term, or a partner in a neighbourhood.
struct OneVarTerm {
  std::uint32_t idx;
  double bias;
  friend bool operator==(const OneVarTerm&, const OneVarTerm&) = default;
};

namespace detail {
// A block of partners shared by slices; the count of lists pointing into it frees it at zero.
// The count is plain: lists are only changed, copied or dropped under the interpreter lock
// (worker threads only read them).
struct PartnerBlock {
  std::size_t lists;
  std::size_t bytes;  // of the block, the header included
  OneVarTerm* terms() noexcept { return reinterpret_cast<OneVarTerm*>(this + 1); }
};
/// Frees a block whose last list is gone.
void free_partner_block(PartnerBlock* block) noexcept;
}  // namespace detail

class PartnerLayout;

/// A contiguous list of OneVarTerm with the vector operations the stores use. A slice of a
/// shared block owns its part of the block exclusively; an operation that needs more room than
/// that part moves the list to a buffer of its own first. Sizes stay below 2^32.
class PartnerList {
 public:
  using value_type = OneVarTerm;
  using size_type = std::size_t;
  using difference_type = std::ptrdiff_t;
  using reference = OneVarTerm&;
  using const_reference = const OneVarTerm&;
  using pointer = OneVarTerm*;
  using const_pointer = const OneVarTerm*;
  using iterator = OneVarTerm*;
  using const_iterator = const OneVarTerm*;

  PartnerList() noexcept = default;
  /// An own buffer holding the entries.
  PartnerList(std::initializer_list<OneVarTerm> init);
  /// An own buffer of exactly other's size.
  PartnerList(const PartnerList& other);
  /// Takes other's buffer (and its hold on a shared block); other is left empty.
  PartnerList(PartnerList&& other) noexcept
      : data_(other.data_), size_(other.size_), cap_(other.cap_), block_(other.block_) {
    other.data_ = nullptr;
    other.size_ = other.cap_ = 0;
    other.block_ = nullptr;
  }
  PartnerList& operator=(const PartnerList& other);
  PartnerList& operator=(PartnerList&& other) noexcept {
    PartnerList taken(static_cast<PartnerList&&>(other));
    swap(taken);
    return *this;
  }
  ~PartnerList() { release(); }

  std::size_t size() const noexcept { return size_; }
  bool empty() const noexcept { return size_ == 0; }
  /// Entries that fit without a new buffer.
  std::size_t capacity() const noexcept { return cap_; }
  /// True while the buffer is a slice of a shared block.
  bool shared() const noexcept { return block_ != nullptr; }
  /// True when this list's entries start where prev's end in the same shared block.
  bool follows(const PartnerList& prev) const noexcept {
    return block_ != nullptr && block_ == prev.block_ && data_ == prev.data_ + prev.size_;
  }
  OneVarTerm* data() noexcept { return data_; }
  const OneVarTerm* data() const noexcept { return data_; }
  iterator begin() noexcept { return data_; }
  iterator end() noexcept { return data_ + size_; }
  const_iterator begin() const noexcept { return data_; }
  const_iterator end() const noexcept { return data_ + size_; }
  OneVarTerm& operator[](std::size_t i) noexcept { return data_[i]; }
  const OneVarTerm& operator[](std::size_t i) const noexcept { return data_[i]; }
  OneVarTerm& front() noexcept { return data_[0]; }
  const OneVarTerm& front() const noexcept { return data_[0]; }
  OneVarTerm& back() noexcept { return data_[size_ - 1]; }
  const OneVarTerm& back() const noexcept { return data_[size_ - 1]; }

  /// Room for n entries. Throws std::length_error from 2^32 entries on.
  void reserve(std::size_t n) {
    if (n > cap_) regrow(n);
  }
  void push_back(const OneVarTerm& t) {
    if (size_ == cap_) {
      push_grown(t);
      return;
    }
    data_[size_++] = t;
  }
  OneVarTerm& emplace_back(std::uint32_t idx, double bias) {
    push_back(OneVarTerm{idx, bias});
    return back();
  }
  OneVarTerm& emplace_back(const OneVarTerm& t) {
    push_back(t);
    return back();
  }
  /// Inserts t before pos; returns its place.
  iterator insert(const_iterator pos, const OneVarTerm& t);
  /// Removes [first, last); returns the place after the removed ones.
  iterator erase(const_iterator first, const_iterator last) noexcept;
  iterator erase(const_iterator pos) noexcept { return erase(pos, pos + 1); }
  /// Removes every entry; the buffer stays.
  void clear() noexcept { size_ = 0; }
  /// n entries; new ones are {0, 0.0}.
  void resize(std::size_t n);
  void swap(PartnerList& other) noexcept {
    std::swap(data_, other.data_);
    std::swap(size_, other.size_);
    std::swap(cap_, other.cap_);
    std::swap(block_, other.block_);
  }

  friend bool operator==(const PartnerList& a, const PartnerList& b) noexcept {
    return equal(a, b.data_, b.size_);
  }
  friend bool operator==(const PartnerList& a, const std::vector<OneVarTerm>& b) noexcept {
    return equal(a, b.data(), b.size());
  }

 private:
  friend class PartnerLayout;
  static bool equal(const PartnerList& a, const OneVarTerm* b, std::size_t n) noexcept;
  [[noreturn]] static void too_many();
  void grow_one();
  void push_grown(OneVarTerm t);
  void regrow(std::size_t n);
  // Inline: a store's destruction runs it once per owner.
  void release() noexcept {
    if (block_ != nullptr) {
      if (--block_->lists == 0) detail::free_partner_block(block_);
    } else if (data_ != nullptr) {
      ::operator delete(data_);
    }
  }

  OneVarTerm* data_ = nullptr;
  std::uint32_t size_ = 0;
  std::uint32_t cap_ = 0;
  detail::PartnerBlock* block_ = nullptr;  // nullptr for an own buffer
};

/// Lays out lists one after another in one shared block: entries are pushed into the open list,
/// close() hands it out as a slice. The block lives while the layout or any slice points into it.
class PartnerLayout {
 public:
  /// A block with room for total entries (none is made for 0). Throws std::bad_alloc.
  explicit PartnerLayout(std::size_t total);
  PartnerLayout(const PartnerLayout&) = delete;
  PartnerLayout& operator=(const PartnerLayout&) = delete;
  ~PartnerLayout();

  /// Appends to the open list; the caller keeps the total within the block's room.
  void push_back(const OneVarTerm& t) noexcept { *end_++ = t; }
  /// Appends n entries to the open list.
  void append(const OneVarTerm* from, std::size_t n) noexcept;
  /// Number of entries in the open list.
  std::size_t open_size() const noexcept { return static_cast<std::size_t>(end_ - open_); }
  /// The open list's last entry; the open list is not empty.
  OneVarTerm& back() noexcept { return end_[-1]; }
  /// The open list as a slice (an empty list without a buffer when it has no entries); the next
  /// list opens after it. Throws std::length_error for 2^32 entries or more.
  PartnerList close() { return take(open_size()); }
  /// The open list's first n entries as a slice (n <= open_size()); the rest stay open.
  /// Throws std::length_error for 2^32 entries or more.
  PartnerList take(std::size_t n) {
    PartnerList out;
    if (n == 0) return out;
    if (n > 0xFFFFFFFFu) PartnerList::too_many();
    out.data_ = open_;
    out.size_ = out.cap_ = static_cast<std::uint32_t>(n);
    out.block_ = block_;
    ++block_->lists;
    open_ += n;
    return out;
  }

 private:
  detail::PartnerBlock* block_ = nullptr;
  OneVarTerm* open_ = nullptr;
  OneVarTerm* end_ = nullptr;
};

}  // namespace vk
