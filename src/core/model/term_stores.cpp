#include <algorithm>
#include <bit>
#include <charconv>
#include <memory>
#include <span>
#include <string>

#include "error/error.h"
#include "error/fault.h"
#include "error/interrupt.h"
#include "model/expression.h"
#include "util/mix.h"

namespace vk {

namespace {

// Up to this size an out-of-order add goes straight into the sorted list.
constexpr std::size_t kSmall = 64;

template <typename List>
auto lower_idx(List& v, std::uint32_t idx) {
  // Branch-free halving: a probe's outcome picks the next base by a conditional move, so a
  // search into a long list does not stall on every mispredicted probe.
  std::size_t len = v.size();
  if (len == 0) return v.begin();
  const OneVarTerm* const first = v.data();
  const OneVarTerm* base = first;
  while (len > 1) {
    const std::size_t half = len / 2;
    base += base[half - 1].idx < idx ? half : 0;
    len -= half;
  }
  const std::size_t at = static_cast<std::size_t>(base - first) + (base->idx < idx ? 1 : 0);
  return v.begin() + static_cast<std::ptrdiff_t>(at);
}

// Stable LSD radix sort by key(t) - lo, every key within [lo, hi]; the passes split the bits
// of the range evenly, so a range of 2^20 takes two passes of 10 bits.
template <typename T, typename Key>
void radix_sort_by(std::vector<T>& v, std::uint32_t lo, std::uint32_t hi, Key key) {
  if (v.size() < 256) {
    std::stable_sort(v.begin(), v.end(), [&](const T& a, const T& b) { return key(a) < key(b); });
    return;
  }
  int bits = std::bit_width(hi - lo);
  int passes = (bits + 10) / 11;
  if (passes == 0) return;
  int width = (bits + passes - 1) / passes;
  std::uint32_t mask = (1u << width) - 1u;
  std::vector<std::size_t> count(static_cast<std::size_t>(passes) << width);
  for (const T& t : v) {
    std::uint32_t k = key(t) - lo;
    for (int p = 0; p < passes; ++p) {
      ++count[(static_cast<std::size_t>(p) << width) + ((k >> (p * width)) & mask)];
    }
  }
  std::vector<T> tmp(v.size());
  for (int p = 0; p < passes; ++p) {
    std::size_t* c = count.data() + (static_cast<std::size_t>(p) << width);
    std::size_t sum = 0;
    for (std::size_t d = 0; d <= mask; ++d) {
      std::size_t n = c[d];
      c[d] = sum;
      sum += n;
    }
    int shift = p * width;
    for (const T& t : v) tmp[c[((key(t) - lo) >> shift) & mask]++] = t;
    v.swap(tmp);
  }
}

void radix_sort_by_idx(std::vector<OneVarTerm>& v, std::uint32_t lo, std::uint32_t hi) {
  radix_sort_by(v, lo, hi, [](const OneVarTerm& t) { return t.idx; });
}

// A store longer than this is copied in stretches of it, with a question between two.
constexpr std::size_t kCopyStretch = kInterruptStride;

// Two term lists sorted by index merged into one: coefficients of one index added, zero terms
// of `b` left out (those of `a` kept).
template <typename Out>
Out merge_terms(std::span<const OneVarTerm> a, std::span<const OneVarTerm> b) {
  Out out;
  out.reserve(a.size() + b.size());
  std::size_t i = 0;
  for (const OneVarTerm& t : b) {
    while (i < a.size() && a[i].idx < t.idx) out.push_back(a[i++]);
    if (t.bias == 0.0) continue;
    if (i < a.size() && a[i].idx == t.idx) {
      out.push_back({t.idx, a[i].bias + t.bias});
      ++i;
    } else {
      out.push_back(t);
    }
  }
  while (i < a.size()) out.push_back(a[i++]);
  return out;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Linear

void Linear::add(std::uint32_t idx, double bias) {
  if (bias == 0.0) return;
  if (!pending_) {
    if (terms_.empty() || idx > terms_.back().idx) {
      terms_.push_back({idx, bias});
      return;
    }
    if (idx == terms_.back().idx) {
      terms_.back().bias += bias;
      return;
    }
    if (terms_.size() <= kSmall) {
      auto it = lower_idx(terms_, idx);
      if (it != terms_.end() && it->idx == idx) {
        it->bias += bias;
      } else {
        terms_.insert(it, {idx, bias});
      }
      return;
    }
  }
  // Buffered adds are folded in call order at the next read, so every sum is rounded as if
  // it had been added at once.
  if (!pending_) {
    pending_.emplace(Pending{{}, idx, idx});
  } else {
    pending_->lo = std::min(pending_->lo, idx);
    pending_->hi = std::max(pending_->hi, idx);
  }
  Pending& p = *pending_;
  p.adds.push_back({idx, bias});
  // The buffer is folded once it holds many repeats (more adds than indices in their range) or
  // grows well past the sorted list, so a shuffled run over a dense range waits for the read.
  // Each fold follows at least as many adds as the sorted list has entries.
  std::size_t n = p.adds.size();
  if (n > std::size_t{p.hi - p.lo} + std::max<std::size_t>(65536, terms_.size()) ||
      n > 4 * terms_.size() + (std::size_t{1} << 22)) {
    flush();
  }
}

void Linear::assign_terms(std::vector<OneVarTerm> terms) {
  clear();
  // Most rows of a model hold one or two terms.
  if (terms.size() <= 2) {
    if (terms.size() == 2) {
      const OneVarTerm a = terms[0];
      const OneVarTerm b = terms[1];
      if (a.bias == 0.0 || b.bias == 0.0) {
        terms.resize(a.bias == 0.0 && b.bias == 0.0 ? 0 : 1);
        if (a.bias == 0.0 && b.bias != 0.0) terms[0] = b;
      } else if (a.idx == b.idx) {
        terms.resize(1);
        terms[0].bias = a.bias + b.bias;
      } else if (b.idx < a.idx) {
        terms[0] = b;
        terms[1] = a;
      }
    } else if (terms.size() == 1 && terms[0].bias == 0.0) {
      terms.clear();
    }
    terms_ = std::move(terms);
    return;
  }
  std::erase_if(terms, [](const OneVarTerm& t) { return t.bias == 0.0; });
  bool ascending = true;
  for (std::size_t k = 1; k < terms.size() && ascending; ++k) {
    ascending = terms[k - 1].idx < terms[k].idx;
  }
  if (ascending) {
    terms_ = std::move(terms);
    return;
  }
  // A long shuffled list becomes the buffer, whose fold is linear in a dense range: the fold
  // sums each index's terms in list order, as add() of each would.
  if (terms.size() > kSmall) {
    std::uint32_t lo = terms.front().idx;
    std::uint32_t hi = lo;
    for (const OneVarTerm& t : terms) {
      lo = std::min(lo, t.idx);
      hi = std::max(hi, t.idx);
    }
    pending_.emplace(Pending{std::move(terms), lo, hi});
    return;
  }
  // Insertion sort keeps the terms of one index in list order; they are then summed in it.
  for (std::size_t i = 1; i < terms.size(); ++i) {
    const OneVarTerm t = terms[i];
    std::size_t j = i;
    for (; j > 0 && terms[j - 1].idx > t.idx; --j) terms[j] = terms[j - 1];
    terms[j] = t;
  }
  std::size_t kept = 0;
  for (std::size_t i = 0; i < terms.size(); ++i) {
    if (kept != 0 && terms[kept - 1].idx == terms[i].idx) {
      terms[kept - 1].bias += terms[i].bias;
    } else {
      terms[kept++] = terms[i];
    }
  }
  terms.resize(kept);
  terms_ = std::move(terms);
}

void Linear::flush() const {
  if (!pending_) return;
  std::uint32_t lo = pending_->lo;
  std::uint32_t hi = pending_->hi;
  std::size_t range = std::size_t{hi - lo} + 1;
  if (range / 2 <= pending_->adds.size()) {
    flush_dense(lo, range);
  } else {
    flush_sorted(lo, hi);
  }
  pending_.reset();
}

// Indices dense in their range: sum into a slot per index in call order, existing terms first,
// then read the slots out in index order.
void Linear::flush_dense(std::uint32_t lo, std::size_t range) const {
  // The slots outlive the call, up to a bound: fresh pages for every fold would cost more than
  // the sums.
  constexpr std::size_t kKeepSlots = std::size_t{1} << 21;
  thread_local std::unique_ptr<double[]> slots;
  thread_local std::size_t slots_size = 0;
  if (slots_size < range) {
    slots.reset();
    slots.reset(new double[range]);
    slots_size = range;
  }
  double* acc = slots.get();
  struct Release {
    ~Release() {
      if (slots_size > kKeepSlots) {
        slots.reset();
        slots_size = 0;
      }
    }
  } release;
  std::vector<std::uint64_t> seen((range + 63) / 64);
  auto first = lower_idx(terms_, lo);
  auto last = first;
  for (; last != terms_.end() && last->idx - lo < range; ++last) {
    std::size_t k = last->idx - lo;
    acc[k] = last->bias;
    seen[k >> 6] |= std::uint64_t{1} << (k & 63);
  }
  std::size_t fresh = 0;
  // The slots are hit in random order: fetch a few adds ahead so the misses overlap.
  constexpr std::size_t kAhead = 16;
  std::vector<OneVarTerm>& buffered = pending_->adds;
  const OneVarTerm* adds = buffered.data();
  std::size_t n = buffered.size();
  for (std::size_t i = 0; i < n; ++i) {
    if (i + kAhead < n) __builtin_prefetch(acc + (adds[i + kAhead].idx - lo), 1);
    const OneVarTerm& t = adds[i];
    std::size_t k = t.idx - lo;
    std::uint64_t bit = std::uint64_t{1} << (k & 63);
    if (seen[k >> 6] & bit) {
      acc[k] += t.bias;
    } else {
      acc[k] = t.bias;
      seen[k >> 6] |= bit;
      ++fresh;
    }
  }
  // The range's entries replace the existing ones inside it; the tail moves up to make room.
  std::size_t begin = static_cast<std::size_t>(first - terms_.begin());
  std::size_t end = static_cast<std::size_t>(last - terms_.begin());
  std::size_t tail = terms_.size() - end;
  std::size_t in_range = end - begin + fresh;
  std::size_t total = begin + in_range + tail;
  OneVarTerm* out;
  if (buffered.capacity() >= total && terms_.size() < buffered.size()) {
    // The adds are all in the slots now, so their buffer takes the result without a new
    // allocation.
    buffered.resize(total);
    std::copy(terms_.begin(), first, buffered.begin());
    std::copy(last, terms_.end(), buffered.end() - static_cast<std::ptrdiff_t>(tail));
    terms_.swap(buffered);
  } else {
    terms_.resize(total);
    std::move_backward(terms_.begin() + static_cast<std::ptrdiff_t>(end),
                       terms_.begin() + static_cast<std::ptrdiff_t>(end + tail), terms_.end());
  }
  out = terms_.data() + begin;
  for (std::size_t w = 0; w < seen.size(); ++w) {
    std::uint64_t bits = seen[w];
    while (bits != 0) {
      std::size_t k = (w << 6) + static_cast<std::size_t>(std::countr_zero(bits));
      *out++ = {lo + static_cast<std::uint32_t>(k), acc[k]};
      bits &= bits - 1;
    }
  }
}

// Sparse indices: a stable sort of the adds, then one merge with the existing terms.
void Linear::flush_sorted(std::uint32_t lo, std::uint32_t hi) const {
  std::vector<OneVarTerm>& adds = pending_->adds;
  radix_sort_by_idx(adds, lo, hi);
  std::vector<OneVarTerm> merged;
  merged.reserve(terms_.size() + adds.size());
  std::size_t i = 0;
  std::size_t k = 0;
  while (k < adds.size()) {
    std::uint32_t idx = adds[k].idx;
    while (i < terms_.size() && terms_[i].idx < idx) merged.push_back(terms_[i++]);
    double sum;
    if (i < terms_.size() && terms_[i].idx == idx) {
      sum = terms_[i++].bias + adds[k++].bias;
    } else {
      sum = adds[k++].bias;
    }
    while (k < adds.size() && adds[k].idx == idx) sum += adds[k++].bias;
    merged.push_back({idx, sum});
  }
  while (i < terms_.size()) merged.push_back(terms_[i++]);
  terms_.swap(merged);
}

double Linear::get(std::uint32_t idx) const {
  flush();
  auto it = lower_idx(terms_, idx);
  return it != terms_.end() && it->idx == idx ? it->bias : 0.0;
}

Linear::Linear(const Linear& other) : pending_(other.pending_) {
  const std::vector<OneVarTerm>& from = other.terms_;
  if (from.size() <= kCopyStretch) {
    terms_ = from;
    return;
  }
  terms_.reserve(from.size());
  for (std::size_t done = 0; done < from.size();) {
    const std::size_t n = std::min(from.size() - done, kCopyStretch);
    const auto first = from.begin() + static_cast<std::ptrdiff_t>(done);
    terms_.insert(terms_.end(), first, first + static_cast<std::ptrdiff_t>(n));
    done += n;
    job_work(n);
  }
}

Linear& Linear::operator=(const Linear& other) {
  if (this == &other) return *this;
  if (other.terms_.size() <= kCopyStretch) {
    // Short: in place, the buffers' capacity kept, as a reused record expects.
    terms_ = other.terms_;
    pending_ = other.pending_;
    return *this;
  }
  Linear copy(other);
  *this = std::move(copy);
  return *this;
}

Linear Linear::negated() const {
  flush();
  Linear out;
  out.terms_.reserve(terms_.size());
  for (std::size_t done = 0; done < terms_.size();) {
    const std::size_t n = std::min(terms_.size() - done, kCopyStretch);
    for (std::size_t k = done; k < done + n; ++k) {
      out.terms_.push_back({terms_[k].idx, -terms_[k].bias});
    }
    done += n;
    if (n == kCopyStretch) job_work(n);
  }
  return out;
}

void Linear::merge_add(const Linear& other) {
  const std::vector<OneVarTerm>& b = other.biases();
  if (&other == this) {
    Linear copy = other;
    merge_add(copy);
    return;
  }
  flush();
  if (b.empty()) return;
  // Appending past the end is the common case of building up a sum.
  if (terms_.empty() || b.front().idx > terms_.back().idx) {
    for (const OneVarTerm& t : b) {
      if (t.bias != 0.0) terms_.push_back(t);
    }
    return;
  }
  terms_ = merge_terms<std::vector<OneVarTerm>>(terms_, b);
}

void Linear::scale(double x) {
  flush();
  for (OneVarTerm& t : terms_) t.bias *= x;
}

// ---------------------------------------------------------------------------------------------
// Quadratic

bool Neighborhood::is_zero() const noexcept {
  return std::all_of(terms.begin(), terms.end(), [](const OneVarTerm& t) { return t.bias == 0.0; });
}

namespace {

auto lower_owner(std::vector<TwoVarTerm>& adj, std::vector<TwoVarTerm>::iterator from,
                 std::uint32_t owner) {
  return std::lower_bound(from, adj.end(), owner,
                          [](const TwoVarTerm& t, std::uint32_t i) { return t.idx < i; });
}

std::size_t count_entries(const std::vector<TwoVarTerm>& adj) noexcept {
  std::size_t n = 0;
  for (const TwoVarTerm& t : adj) n += t.neighborhood.terms.size();
  return n;
}

// Whether the store holds more than `limit` entries; stops counting there, so a small
// operand added to a large target costs in proportion to the operand.
bool more_entries_than(const std::vector<TwoVarTerm>& adj, std::size_t limit) noexcept {
  std::size_t n = 0;
  for (const TwoVarTerm& t : adj) {
    n += t.neighborhood.terms.size();
    if (n > limit) return true;
  }
  return false;
}

// Below this ratio of operand to target size, adding entry by entry beats a full merge.
constexpr std::size_t kMergeRatio = 16;

// The buffer holds at least this many changes before a fold that no read asked for.
constexpr std::size_t kFoldMin = std::size_t{1} << 20;

}  // namespace

Quadratic::Quadratic(const Quadratic& other)
    : pending_(other.pending_), pending_pairs_(other.pending_pairs_), fold_at_(other.fold_at_) {
  const std::vector<TwoVarTerm>& from = other.adj_;
  PartnerLayout layout(count_entries(from));
  adj_.reserve(from.size());
  JobTick count;
  // Lists back to back in one block of the source (a decoded or copied store) are copied in
  // one go, then handed out one by one.
  for (std::size_t k = 0; k < from.size();) {
    std::size_t end = k + 1;
    std::size_t run = from[k].neighborhood.terms.size();
    while (end < from.size() &&
           from[end].neighborhood.terms.follows(from[end - 1].neighborhood.terms)) {
      run += from[end++].neighborhood.terms.size();
    }
    // In stretches, each counted for this thread's job: one run may hold every entry.
    const OneVarTerm* source = from[k].neighborhood.terms.data();
    for (std::size_t done = 0; done < run;) {
      const std::size_t n = std::min(run - done, kCopyStretch);
      layout.append(source + done, n);
      done += n;
      count.tick(n);
    }
    for (; k < end; ++k) {
      count.tick(1);
      adj_.push_back(
          TwoVarTerm{from[k].idx, Neighborhood{layout.take(from[k].neighborhood.terms.size())}});
    }
  }
}

Quadratic& Quadratic::operator=(const Quadratic& other) {
  if (this != &other) {
    Quadratic copy(other);
    *this = std::move(copy);
  }
  return *this;
}

TwoVarTerm& Quadratic::owner_entry(std::uint32_t owner) {
  fold();
  if (adj_.empty() || adj_.back().idx < owner) {
    adj_.push_back({owner, {}});
    return adj_.back();
  }
  auto it = lower_owner(adj_, adj_.begin(), owner);
  if (it != adj_.end() && it->idx == owner) return *it;
  return *adj_.insert(it, TwoVarTerm{owner, {}});
}

double& Quadratic::entry(std::uint32_t a, std::uint32_t b) {
  std::uint32_t lo = std::min(a, b);
  std::uint32_t hi = std::max(a, b);
  PartnerList& n = owner_entry(lo).neighborhood.terms;
  if (n.empty() || n.back().idx < hi) {
    n.push_back({hi, 0.0});
    return n.back().bias;
  }
  auto it = lower_idx(n, hi);
  if (it != n.end() && it->idx == hi) return it->bias;
  return n.insert(it, OneVarTerm{hi, 0.0})->bias;
}

double* Quadratic::cheap_slot(std::uint32_t lo, std::uint32_t hi) {
  // Only with an empty buffer may a change go straight into the sorted lists.
  if (!pending_.empty()) return nullptr;
  TwoVarTerm* o;
  if (adj_.empty() || adj_.back().idx < lo) {
    adj_.push_back({lo, {}});
    o = &adj_.back();
  } else if (adj_.back().idx == lo) {
    o = &adj_.back();
  } else {
    auto it = lower_owner(adj_, adj_.begin(), lo);
    if (it != adj_.end() && it->idx == lo) {
      o = &*it;
    } else if (adj_.size() <= kSmall) {
      o = &*adj_.insert(it, TwoVarTerm{lo, {}});
    } else {
      return nullptr;
    }
  }
  PartnerList& n = o->neighborhood.terms;
  if (n.empty() || n.back().idx < hi) {
    n.push_back({hi, 0.0});
    return &n.back().bias;
  }
  auto p = lower_idx(n, hi);
  if (p->idx == hi) return &p->bias;
  if (n.size() <= kSmall) return &n.insert(p, OneVarTerm{hi, 0.0})->bias;
  return nullptr;
}

void Quadratic::push(std::uint32_t owner, std::uint32_t partner, double bias, Op op) {
  if (pending_.empty()) {
    // Each fold follows at least as many changes as the store has entries, so its merge
    // costs O(1) per change.
    fold_at_ = std::max(kFoldMin, count_entries(adj_));
  }
  pending_.push_back({owner, partner, bias, op});
  if (op != Op::Owner) pending_pairs_ = true;
  if (pending_.size() > fold_at_) fold();
}

void Quadratic::add_entry(std::uint32_t a, std::uint32_t b, double bias) {
  if (bias == 0.0) return;
  std::uint32_t lo = std::min(a, b);
  std::uint32_t hi = std::max(a, b);
  if (double* slot = cheap_slot(lo, hi)) {
    *slot += bias;
    return;
  }
  push(lo, hi, bias, Op::Add);
}

void Quadratic::set_entry(std::uint32_t a, std::uint32_t b, double bias) {
  std::uint32_t lo = std::min(a, b);
  std::uint32_t hi = std::max(a, b);
  if (double* slot = cheap_slot(lo, hi)) {
    *slot = bias;
    return;
  }
  push(lo, hi, bias, Op::Set);
}

void Quadratic::add_owner(std::uint32_t owner) {
  if (pending_.empty()) {
    if (adj_.empty() || adj_.back().idx < owner) {
      adj_.push_back({owner, {}});
      return;
    }
    auto it = lower_owner(adj_, adj_.begin(), owner);
    if (it != adj_.end() && it->idx == owner) return;
    if (adj_.size() <= kSmall) {
      adj_.insert(it, TwoVarTerm{owner, {}});
      return;
    }
  }
  push(owner, owner, 0.0, Op::Owner);
}

// The buffered changes are sorted stably by (owner, partner), so each pair's changes keep
// their call order, and merged into the sorted lists. Everything that can fail happens before
// the store changes, so a failed fold leaves the store as it was and the same changes buffered.
void Quadratic::fold() const {
  if (pending_.empty()) return;
  std::uint32_t owner_lo = pending_.front().owner;
  std::uint32_t owner_hi = owner_lo;
  std::uint32_t partner_lo = pending_.front().partner;
  std::uint32_t partner_hi = partner_lo;
  for (const Pending& c : pending_) {
    owner_lo = std::min(owner_lo, c.owner);
    owner_hi = std::max(owner_hi, c.owner);
    partner_lo = std::min(partner_lo, c.partner);
    partner_hi = std::max(partner_hi, c.partner);
  }
  // A sort that fails halfway leaves the buffer in another order of pairs, but each pair's
  // changes still in call order, which folds to the same result.
  radix_sort_by(pending_, partner_lo, partner_hi, [](const Pending& c) { return c.partner; });
  radix_sort_by(pending_, owner_lo, owner_hi, [](const Pending& c) { return c.owner; });

  struct Update {
    std::size_t pos;
    PartnerList terms;
  };
  std::vector<Update> updates;
  std::vector<TwoVarTerm> fresh;
  auto cursor = adj_.begin();
  const std::size_t n = pending_.size();
  for (std::size_t k = 0; k < n;) {
    const std::uint32_t owner = pending_[k].owner;
    std::size_t end = k;
    while (end < n && pending_[end].owner == owner) ++end;
    cursor = lower_owner(adj_, cursor, owner);
    const bool exists = cursor != adj_.end() && cursor->idx == owner;
    const std::span<const OneVarTerm> old =
        exists ? std::span<const OneVarTerm>(cursor->neighborhood.terms)
               : std::span<const OneVarTerm>();
    PartnerList out;
    out.reserve(old.size() + (end - k));
    std::size_t i = 0;
    while (k < end) {
      const std::uint32_t partner = pending_[k].partner;
      while (i < old.size() && old[i].idx < partner) out.push_back(old[i++]);
      bool present = false;
      double value = 0.0;
      if (i < old.size() && old[i].idx == partner) {
        present = true;
        value = old[i++].bias;
      }
      for (; k < end && pending_[k].partner == partner; ++k) {
        switch (pending_[k].op) {
          case Op::Add:
            value += pending_[k].bias;
            present = true;
            break;
          case Op::Set:
            value = pending_[k].bias;
            present = true;
            break;
          case Op::Owner:
            break;
        }
      }
      if (present) out.push_back({partner, value});
    }
    while (i < old.size()) out.push_back(old[i++]);
    if (exists) {
      updates.push_back({static_cast<std::size_t>(cursor - adj_.begin()), std::move(out)});
    } else {
      fresh.push_back({owner, Neighborhood{std::move(out)}});
    }
  }
  std::vector<TwoVarTerm> merged;
  if (!fresh.empty()) merged.reserve(adj_.size() + fresh.size());
  std::vector<Pending> spent;
  if (pending_.capacity() <= 4096) spent.reserve(pending_.capacity());

  // From here on nothing allocates.
  for (Update& u : updates) adj_[u.pos].neighborhood.terms.swap(u.terms);
  if (!fresh.empty()) {
    std::size_t i = 0;
    for (TwoVarTerm& f : fresh) {
      while (i < adj_.size() && adj_[i].idx < f.idx) merged.push_back(std::move(adj_[i++]));
      merged.push_back(std::move(f));
    }
    while (i < adj_.size()) merged.push_back(std::move(adj_[i++]));
    adj_.swap(merged);
  }
  // A small buffer is kept for the next run of changes; a large one goes back.
  pending_.swap(spent);
  pending_pairs_ = false;
}

void Quadratic::merge_add(const Quadratic& other) {
  if (&other == this) {
    Quadratic copy = other;
    merge_add(copy);
    return;
  }
  const std::vector<TwoVarTerm>& theirs = other.adj();
  std::size_t m = count_entries(theirs);
  if (pending_.size() > m * kMergeRatio || more_entries_than(adj_, m * kMergeRatio)) {
    other.for_each([&](std::uint32_t a, std::uint32_t p, double b) { add_entry(a, p, b); });
    return;
  }
  fold();
  // The lists of other's owners first, merged with ours where both have the owner, the store
  // untouched: a stop (counted for this thread's job) or a failed allocation leaves it as it
  // was. Then they take their places, which neither allocates nor asks.
  std::vector<TwoVarTerm> made;
  made.reserve(theirs.size());
  JobTick count;
  std::size_t i = 0;
  std::size_t fresh = 0;  // owners of other's alone
  for (const TwoVarTerm& o : theirs) {
    count.tick(1 + o.neighborhood.terms.size());
    while (i < adj_.size() && adj_[i].idx < o.idx) ++i;
    if (i < adj_.size() && adj_[i].idx == o.idx) {
      PartnerList merged =
          merge_terms<PartnerList>(adj_[i].neighborhood.terms, o.neighborhood.terms);
      made.push_back(TwoVarTerm{o.idx, Neighborhood{std::move(merged)}});
      ++i;
    } else {
      Neighborhood nb;
      for (const OneVarTerm& t : o.neighborhood.terms) {
        if (t.bias != 0.0) nb.terms.push_back(t);
      }
      if (!nb.terms.empty()) {
        made.push_back(TwoVarTerm{o.idx, std::move(nb)});
        ++fresh;
      }
    }
  }
  if (fresh == 0) {
    // Every owner of other is ours: the merged lists go into their places.
    i = 0;
    for (TwoVarTerm& list : made) {
      while (adj_[i].idx < list.idx) ++i;
      adj_[i++].neighborhood.terms.swap(list.neighborhood.terms);
    }
    return;
  }
  std::vector<TwoVarTerm> out;
  out.reserve(adj_.size() + made.size());
  i = 0;
  for (TwoVarTerm& list : made) {
    while (i < adj_.size() && adj_[i].idx < list.idx) out.push_back(std::move(adj_[i++]));
    // Ours, merged into the list already.
    if (i < adj_.size() && adj_[i].idx == list.idx) ++i;
    out.push_back(std::move(list));
  }
  while (i < adj_.size()) out.push_back(std::move(adj_[i++]));
  adj_.swap(out);
}

double Quadratic::get(std::uint32_t a, std::uint32_t b) const {
  fold();
  std::uint32_t lo = std::min(a, b);
  std::uint32_t hi = std::max(a, b);
  auto it = lower_owner(adj_, adj_.begin(), lo);
  if (it == adj_.end() || it->idx != lo) return 0.0;
  auto p = lower_idx(it->neighborhood.terms, hi);
  return p != it->neighborhood.terms.end() && p->idx == hi ? p->bias : 0.0;
}

std::size_t Quadratic::num_entries() const {
  fold();
  return count_entries(adj_);
}

bool Quadratic::has_entries() const noexcept {
  if (pending_pairs_) return true;
  return std::any_of(adj_.begin(), adj_.end(),
                     [](const TwoVarTerm& t) { return !t.neighborhood.terms.empty(); });
}

void Quadratic::scale(double x) {
  fold();
  for (TwoVarTerm& t : adj_) {
    for (OneVarTerm& p : t.neighborhood.terms) p.bias *= x;
  }
}

void Quadratic::negate() {
  fold();
  // Counted for this thread's job; on a stop the lists done are negated back, exactly, so
  // that the store is as it was.
  JobTick count;
  std::size_t done = 0;
  try {
    for (; done < adj_.size(); ++done) {
      PartnerList& terms = adj_[done].neighborhood.terms;
      for (OneVarTerm& p : terms) p.bias = -p.bias;
      count.tick(1 + terms.size());
    }
  } catch (...) {
    for (std::size_t k = 0; k <= done && k < adj_.size(); ++k) {
      for (OneVarTerm& p : adj_[k].neighborhood.terms) p.bias = -p.bias;
    }
    throw;
  }
}

// ---------------------------------------------------------------------------------------------
// HigherOrder

HigherOrder HigherOrder::with_capacity(std::size_t n) {
  HigherOrder h;
  h.entries_.reserve(n);
  return h;
}

HoKey HigherOrder::make_key(std::span<const std::uint32_t> indices) {
  HoKey key(indices.begin(), indices.end());
  std::sort(key.begin(), key.end());
  return key;
}

std::string HigherOrder::key_text(std::span<const std::uint32_t> key) {
  std::string out;
  for (std::size_t i = 0; i < key.size(); ++i) {
    if (i != 0) out += '-';
    out += std::to_string(key[i]);
  }
  return out;
}

HoKey HigherOrder::key_indices(std::string_view text) {
  HoKey out;
  std::size_t start = 0;
  while (true) {
    std::size_t end = text.find('-', start);
    std::string_view piece =
        text.substr(start, end == std::string_view::npos ? text.npos : end - start);
    std::uint32_t value = 0;
    auto [ptr, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
    if (piece.empty() || ec != std::errc() || ptr != piece.data() + piece.size()) {
      fault("cannot parse higher-order key \"" + std::string(text) + "\" as indices");
    }
    out.push_back(value);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return out;
}

std::uint64_t HigherOrder::hash_key(std::span<const std::uint32_t> key) noexcept {
  // Two indices a word; the length keeps {a} apart from {a, 0}.
  std::uint64_t h = util::mix64(key.size());
  std::size_t i = 0;
  for (; i + 1 < key.size(); i += 2) h = util::mix64(h ^ key[i] ^ std::uint64_t{key[i + 1]} << 32);
  if (i < key.size()) h = util::mix64(h ^ key[i]);
  return h;
}

std::size_t HigherOrder::probe(std::span<const std::uint32_t> key, std::uint64_t h) const noexcept {
  std::size_t mask = slots_.size() - 1;
  std::size_t s = static_cast<std::size_t>(h) & mask;
  while (true) {
    std::uint32_t pos = slots_[s];
    if (pos == kEmpty) return s;
    const HoKey& k = entries_[pos].key;
    if (k.size() == key.size() && std::equal(k.begin(), k.end(), key.begin())) return s;
    s = (s + 1) & mask;
  }
}

void HigherOrder::grow() {
  std::size_t size = slots_.empty() ? 16 : slots_.size() * 2;
  while (size < 2 * (entries_.size() + 1)) size *= 2;
  slots_.assign(size, kEmpty);
  for (std::size_t p = 0; p < entries_.size(); ++p) {
    slots_[probe(entries_[p].key, hash_key(entries_[p].key))] = static_cast<std::uint32_t>(p);
  }
}

double& HigherOrder::entry_by_key(const HoKey& key) {
  if (2 * (entries_.size() + 1) > slots_.size()) grow();
  std::size_t s = probe(key, hash_key(key));
  if (slots_[s] == kEmpty) {
    slots_[s] = static_cast<std::uint32_t>(entries_.size());
    entries_.push_back({key, 0.0});
  }
  return entries_[slots_[s]].bias;
}

double& HigherOrder::entry(std::span<const std::uint32_t> indices) {
  if (indices.empty()) {
    throw err::index_out_of_bounds("a higher-order term needs at least one variable");
  }
  return entry_by_key(make_key(indices));
}

void HigherOrder::add(std::span<const std::uint32_t> indices, double bias) {
  entry(indices) += bias;
}

double HigherOrder::get_by_key(std::span<const std::uint32_t> key) const {
  if (slots_.empty()) return 0.0;
  std::size_t s = probe(key, hash_key(key));
  return slots_[s] == kEmpty ? 0.0 : entries_[slots_[s]].bias;
}

double HigherOrder::get(std::span<const std::uint32_t> indices) const {
  if (std::is_sorted(indices.begin(), indices.end())) return get_by_key(indices);
  return get_by_key(make_key(indices));
}

void HigherOrder::scale(double x) {
  if (x == 0.0) {
    entries_.clear();
    slots_.clear();
    return;
  }
  for (HigherOrderEntry& e : entries_) e.bias *= x;
}

void HigherOrder::negate() {
  for (HigherOrderEntry& e : entries_) e.bias = -e.bias;
}

bool HigherOrder::eq(const HigherOrder& a, const HigherOrder& b) {
  for (const HigherOrderEntry& e : a.entries_) {
    if (!(e.bias == b.get_by_key(e.key))) return false;
  }
  for (const HigherOrderEntry& e : b.entries_) {
    if (!(a.get_by_key(e.key) == e.bias)) return false;
  }
  return true;
}

std::size_t HigherOrder::max_key_length() const noexcept {
  std::size_t n = 0;
  for (const HigherOrderEntry& e : entries_) n = std::max(n, e.key.size());
  return n;
}

bool HigherOrder::any_nonzero() const noexcept {
  return std::any_of(entries_.begin(), entries_.end(),
                     [](const HigherOrderEntry& e) { return e.bias != 0.0; });
}

}  // namespace vk
