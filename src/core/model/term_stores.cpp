#include <algorithm>
#include <charconv>
#include <string>

#include "error/error.h"
#include "error/fault.h"
#include "model/expression.h"

namespace vk {

namespace {

// Up to this size an out-of-order add goes straight into the sorted list.
constexpr std::size_t kSmall = 64;

auto lower_idx(std::vector<OneVarTerm>& v, std::uint32_t idx) {
  return std::lower_bound(v.begin(), v.end(), idx,
                          [](const OneVarTerm& t, std::uint32_t i) { return t.idx < i; });
}

auto lower_idx(const std::vector<OneVarTerm>& v, std::uint32_t idx) {
  return std::lower_bound(v.begin(), v.end(), idx,
                          [](const OneVarTerm& t, std::uint32_t i) { return t.idx < i; });
}

// Stable LSD radix sort by index, 11 bits per pass; passes whose digit is the same for every
// key are skipped.
void radix_sort_by_idx(std::vector<OneVarTerm>& v) {
  if (v.size() < 256) {
    std::stable_sort(v.begin(), v.end(),
                     [](const OneVarTerm& a, const OneVarTerm& b) { return a.idx < b.idx; });
    return;
  }
  std::uint32_t all_or = 0;
  std::uint32_t all_and = 0xFFFFFFFFu;
  for (const OneVarTerm& t : v) {
    all_or |= t.idx;
    all_and &= t.idx;
  }
  std::vector<OneVarTerm> tmp(v.size());
  for (int shift = 0; shift < 32; shift += 11) {
    std::uint32_t mask = 0x7FFu << shift;
    if ((all_or & mask) == (all_and & mask)) continue;
    std::size_t count[2049] = {};
    for (const OneVarTerm& t : v) ++count[((t.idx >> shift) & 0x7FFu) + 1];
    for (std::size_t i = 1; i < 2049; ++i) count[i] += count[i - 1];
    for (const OneVarTerm& t : v) tmp[count[(t.idx >> shift) & 0x7FFu]++] = t;
    v.swap(tmp);
  }
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Linear

void Linear::add(std::uint32_t idx, double bias) {
  if (bias == 0.0) return;
  if (pending_.empty()) {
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
  pending_.push_back({idx, bias});
  if (pending_.size() > 4 * terms_.size() + 65536) flush();
}

void Linear::flush() const {
  if (pending_.empty()) return;
  radix_sort_by_idx(pending_);
  std::vector<OneVarTerm> merged;
  merged.reserve(terms_.size() + pending_.size());
  std::size_t i = 0;
  std::size_t k = 0;
  while (k < pending_.size()) {
    std::uint32_t idx = pending_[k].idx;
    while (i < terms_.size() && terms_[i].idx < idx) merged.push_back(terms_[i++]);
    double sum;
    if (i < terms_.size() && terms_[i].idx == idx) {
      sum = terms_[i++].bias + pending_[k++].bias;
    } else {
      sum = pending_[k++].bias;
    }
    while (k < pending_.size() && pending_[k].idx == idx) sum += pending_[k++].bias;
    merged.push_back({idx, sum});
  }
  while (i < terms_.size()) merged.push_back(terms_[i++]);
  terms_.swap(merged);
  pending_.clear();
  pending_.shrink_to_fit();
}

double Linear::get(std::uint32_t idx) const {
  flush();
  auto it = lower_idx(terms_, idx);
  return it != terms_.end() && it->idx == idx ? it->bias : 0.0;
}

Linear Linear::negated() const {
  flush();
  Linear out;
  out.terms_.reserve(terms_.size());
  for (const OneVarTerm& t : terms_) out.terms_.push_back({t.idx, -t.bias});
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
  std::vector<OneVarTerm> out;
  out.reserve(terms_.size() + b.size());
  std::size_t i = 0;
  for (const OneVarTerm& t : b) {
    while (i < terms_.size() && terms_[i].idx < t.idx) out.push_back(terms_[i++]);
    if (t.bias == 0.0) continue;
    if (i < terms_.size() && terms_[i].idx == t.idx) {
      out.push_back({t.idx, terms_[i].bias + t.bias});
      ++i;
    } else {
      out.push_back(t);
    }
  }
  while (i < terms_.size()) out.push_back(terms_[i++]);
  terms_.swap(out);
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

TwoVarTerm& Quadratic::owner_entry(std::uint32_t owner) {
  if (adj.empty() || adj.back().idx < owner) {
    adj.push_back({owner, {}});
    return adj.back();
  }
  auto it = std::lower_bound(adj.begin(), adj.end(), owner,
                             [](const TwoVarTerm& t, std::uint32_t i) { return t.idx < i; });
  if (it != adj.end() && it->idx == owner) return *it;
  return *adj.insert(it, TwoVarTerm{owner, {}});
}

double& Quadratic::entry(std::uint32_t a, std::uint32_t b) {
  std::uint32_t lo = std::min(a, b);
  std::uint32_t hi = std::max(a, b);
  std::vector<OneVarTerm>& n = owner_entry(lo).neighborhood.terms;
  if (n.empty() || n.back().idx < hi) {
    n.push_back({hi, 0.0});
    return n.back().bias;
  }
  auto it = lower_idx(n, hi);
  if (it != n.end() && it->idx == hi) return it->bias;
  return n.insert(it, OneVarTerm{hi, 0.0})->bias;
}

void Quadratic::add_entry(std::uint32_t a, std::uint32_t b, double bias) {
  if (bias == 0.0) return;
  entry(a, b) += bias;
}

double Quadratic::get(std::uint32_t a, std::uint32_t b) const {
  std::uint32_t lo = std::min(a, b);
  std::uint32_t hi = std::max(a, b);
  auto it = std::lower_bound(adj.begin(), adj.end(), lo,
                             [](const TwoVarTerm& t, std::uint32_t i) { return t.idx < i; });
  if (it == adj.end() || it->idx != lo) return 0.0;
  auto p = lower_idx(it->neighborhood.terms, hi);
  return p != it->neighborhood.terms.end() && p->idx == hi ? p->bias : 0.0;
}

std::size_t Quadratic::num_entries() const noexcept {
  std::size_t n = 0;
  for (const TwoVarTerm& t : adj) n += t.neighborhood.terms.size();
  return n;
}

void Quadratic::scale(double x) {
  for (TwoVarTerm& t : adj) {
    for (OneVarTerm& p : t.neighborhood.terms) p.bias *= x;
  }
}

void Quadratic::negate() {
  for (TwoVarTerm& t : adj) {
    for (OneVarTerm& p : t.neighborhood.terms) p.bias = -p.bias;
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
  std::uint64_t h = 0x9E3779B97F4A7C15ull ^ key.size();
  for (std::uint32_t i : key) {
    h ^= i;
    h *= 0xBF58476D1CE4E5B9ull;
    h ^= h >> 31;
  }
  h ^= h >> 29;
  h *= 0x94D049BB133111EBull;
  h ^= h >> 32;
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
    throw Error(ErrorKind::IndexOutOfBounds, "a higher-order term needs at least one variable");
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
