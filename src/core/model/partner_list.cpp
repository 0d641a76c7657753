#include "model/partner_list.h"

#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>

#include "util/shared_heap.h"

namespace vk {

namespace {

constexpr std::size_t kMaxPartners = std::numeric_limits<std::uint32_t>::max();

OneVarTerm* allocate(std::size_t n) {
  return static_cast<OneVarTerm*>(::operator new(n * sizeof(OneVarTerm)));
}

}  // namespace

void PartnerList::too_many() {
  throw std::length_error("a partner list holds fewer than 2^32 entries");
}

PartnerList::PartnerList(std::initializer_list<OneVarTerm> init) {
  if (init.size() == 0) return;
  regrow(init.size());
  std::memcpy(data_, init.begin(), init.size() * sizeof(OneVarTerm));
  size_ = static_cast<std::uint32_t>(init.size());
}

PartnerList::PartnerList(const PartnerList& other) {
  if (other.size_ == 0) return;
  data_ = allocate(other.size_);
  std::memcpy(data_, other.data_, other.size_ * sizeof(OneVarTerm));
  size_ = cap_ = other.size_;
}

PartnerList& PartnerList::operator=(const PartnerList& other) {
  if (this == &other) return *this;
  if (block_ == nullptr && other.size_ <= cap_) {
    // The own buffer is reused, as a vector's would be.
    if (other.size_ != 0) std::memcpy(data_, other.data_, other.size_ * sizeof(OneVarTerm));
    size_ = other.size_;
    return *this;
  }
  PartnerList copy(other);
  swap(copy);
  return *this;
}

void PartnerList::regrow(std::size_t n) {
  if (n > kMaxPartners) too_many();
  OneVarTerm* fresh = allocate(n);
  if (size_ != 0) std::memcpy(fresh, data_, size_ * sizeof(OneVarTerm));
  release();
  data_ = fresh;
  cap_ = static_cast<std::uint32_t>(n);
  block_ = nullptr;
}

void PartnerList::grow_one() {
  if (size_ == kMaxPartners) too_many();
  // Doubling, as a vector grows, so n appends cost O(n).
  std::size_t n = size_ == 0 ? 1 : 2 * std::size_t{size_};
  regrow(n < kMaxPartners ? n : kMaxPartners);
}

void PartnerList::push_grown(OneVarTerm t) {
  // t was taken by value: it may have been an entry of the old buffer.
  grow_one();
  data_[size_++] = t;
}

PartnerList::iterator PartnerList::insert(const_iterator pos, const OneVarTerm& t) {
  const std::size_t at = static_cast<std::size_t>(pos - data_);
  // t may be an entry of this list: read before the buffer moves.
  const OneVarTerm value = t;
  if (size_ == cap_) grow_one();
  std::memmove(data_ + at + 1, data_ + at, (size_ - at) * sizeof(OneVarTerm));
  data_[at] = value;
  ++size_;
  return data_ + at;
}

PartnerList::iterator PartnerList::erase(const_iterator first, const_iterator last) noexcept {
  const std::size_t from = static_cast<std::size_t>(first - data_);
  const std::size_t to = static_cast<std::size_t>(last - data_);
  if (from != to) {
    std::memmove(data_ + from, data_ + to, (size_ - to) * sizeof(OneVarTerm));
    size_ -= static_cast<std::uint32_t>(to - from);
  }
  return data_ + from;
}

void PartnerList::resize(std::size_t n) {
  if (n > cap_) regrow(n);
  for (std::size_t i = size_; i < n; ++i) data_[i] = OneVarTerm{0, 0.0};
  size_ = static_cast<std::uint32_t>(n);
}

bool PartnerList::equal(const PartnerList& a, const OneVarTerm* b, std::size_t n) noexcept {
  if (a.size_ != n) return false;
  for (std::size_t i = 0; i < n; ++i) {
    if (!(a.data_[i] == b[i])) return false;
  }
  return true;
}

PartnerLayout::PartnerLayout(std::size_t total) {
  if (total == 0) return;
  if (total > (std::numeric_limits<std::size_t>::max() - sizeof(detail::PartnerBlock)) /
                  sizeof(OneVarTerm)) {
    throw std::bad_alloc();
  }
  // From the shared heap, which keeps a big block for the next one when it is freed: the
  // partners of a big store decoded again and again fault their pages in once.
  const std::size_t bytes = sizeof(detail::PartnerBlock) + total * sizeof(OneVarTerm);
  block_ = ::new (util::shared_allocate(bytes)) detail::PartnerBlock{1, bytes};
  open_ = end_ = block_->terms();
}

PartnerLayout::~PartnerLayout() {
  if (block_ != nullptr && --block_->lists == 0) detail::free_partner_block(block_);
}

void detail::free_partner_block(PartnerBlock* block) noexcept {
  util::shared_free(block, block->bytes);
}

void PartnerLayout::append(const OneVarTerm* from, std::size_t n) noexcept {
  if (n == 0) return;
  std::memcpy(end_, from, n * sizeof(OneVarTerm));
  end_ += n;
}

}  // namespace vk
