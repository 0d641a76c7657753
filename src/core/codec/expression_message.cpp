/*
 * Converts expressions between ExprContent and the bytes of the expression message. Reading goes
 * through ExprView::read, which sorts the wire fields into views, and then expression_content,
 * which walks those views with cursors, checks indices through has_index and merges repeated
 * terms. Writing takes one of two routes: expression_message fills a SerExpression for encode,
 * while encode_expression plans and writes straight from the content. Both message versions share
 * one reading path, and the version matters again only when the linear terms are built.
 */
#include "codec/expression_message.h"

#include <algorithm>
#include <map>

#include "codec/direct/content_source.h"
#include "codec/direct/expression.h"
#include "codec/direct/job.h"
#include "codec/tags.h"
#include "codec/wire.h"
#include "error/checked_sort.h"
#include "error/error.h"
#include "error/fault.h"

namespace vk::codec {

namespace {

constexpr wire::FieldNames kExpressionV0Names{tag::expr::kNumVariables,
                                              tag::expr::kActive,
                                              tag::expr::kOffset,
                                              tag::expr::kLinear,
                                              tag::expr::kQuadSize,
                                              tag::expr::kQuadNeighborhoodIndices,
                                              tag::expr::kQuadNeighborhoods,
                                              tag::expr::kQuadNeighborhoodsValues,
                                              tag::expr::kQuadNeighborhoodsLen,
                                              tag::expr::kHoSize,
                                              tag::expr::kHoValues,
                                              tag::expr::kHoIndices,
                                              tag::expr::kHoLens};
// Version 1 has linear_values where version 0 has linear, and adds linear_indices and is_new at
// the end.
constexpr wire::FieldNames kExpressionV1Names{tag::expr_v1::kNumVariables,
                                              tag::expr_v1::kActive,
                                              tag::expr_v1::kOffset,
                                              tag::expr_v1::kLinearValues,
                                              tag::expr_v1::kQuadSize,
                                              tag::expr_v1::kQuadNeighborhoodIndices,
                                              tag::expr_v1::kQuadNeighborhoods,
                                              tag::expr_v1::kQuadNeighborhoodsValues,
                                              tag::expr_v1::kQuadNeighborhoodsLen,
                                              tag::expr_v1::kHoSize,
                                              tag::expr_v1::kHoValues,
                                              tag::expr_v1::kHoIndices,
                                              tag::expr_v1::kHoLens,
                                              tag::expr_v1::kLinearIndices,
                                              tag::expr_v1::kIsNew};
const wire::MessageFields kV0Fields{"SerExpression", kExpressionV0Names.names};
const wire::MessageFields kV1Fields{"SerExpression", kExpressionV1Names.names};

// The field given becomes the last step of the error's path, so callers pass the list the index
// came from.
[[noreturn]] void bad_index(const char* field, std::uint32_t index) {
  throw from_decode_error({{"SerExpression", field}},
                          "variable index " + std::to_string(index) + " not in the environment");
}

// Sums the (key, bias) pairs of equal keys in the order met, as adding them one by one
// would; zero biases were dropped by the caller where the store ignores them.
template <class Key>
std::vector<std::pair<Key, double>> merge_sorted(std::vector<std::pair<Key, double>> items) {
  // Compares keys only, so equal keys tie and the stable sort keeps them in the order met. That
  // order matters for doubles: 1e16, 1.0, -1e16 sums to 0.0, but 1e16, -1e16, 1.0 sums to 1.0.
  auto by_key = [](const auto& a, const auto& b) { return a.first < b.first; };
  // Written lists come sorted; sorting only what is not keeps big reads linear.
  if (!std::is_sorted(items.begin(), items.end(), by_key)) {
    JobTick tick;
    checked_stable_sort(items, by_key, tick);
  }
  std::vector<std::pair<Key, double>> out;
  JobTick work;
  for (auto& item : items) {
    work.tick(1);
    // Equal keys are adjacent after sorting, so looking at the last output entry is enough: (2,
    // 1.5), (0, 1.0), (2, 0.5) becomes (0, 1.0), (2, 2.0). A sum that cancels to 0.0 stays as an
    // entry.
    if (!out.empty() && out.back().first == item.first) {
      out.back().second += item.second;
    } else {
      out.push_back(std::move(item));
    }
  }
  return out;
}

}  // namespace

std::string SerExpression::encode() const { return wire::encode_message(*this); }

// The version picks only the table of field names; the switch serves both versions because their
// shared fields have the same tags. Nothing here compares list lengths or checks indices, which is
// left to expression_content.
ExprView ExprView::read(std::string_view bytes, int version) {
  ExprView m;
  m.version = version;
  using namespace tag::expr;
  // Only the wire reader's own failure is turned into the library's error; other exceptions pass
  // through unchanged.
  try {
    wire::read_message(bytes, version == 1 ? kV1Fields : kV0Fields,
                       [&](std::uint32_t tag, wire::WireType t, wire::Reader& r) {
                         switch (tag) {
                           case kNumVariables:
                             m.num_variables = r.read_uint32(t);
                             break;
                           case kActive:
                             r.take_varints(t, m.active);
                             break;
                           case kOffset:
                             m.offset = r.read_double(t);
                             break;
                           case kLinear:  // tag::expr_v1::kLinearValues
                             r.take_doubles(t, m.linear);
                             break;
                           case kQuadSize:
                             m.quad_size = r.read_uint32(t);
                             break;
                           case kQuadNeighborhoodIndices:
                             r.take_varints(t, m.owners);
                             break;
                           case kQuadNeighborhoods:
                             r.take_varints(t, m.partners);
                             break;
                           case kQuadNeighborhoodsValues:
                             r.take_doubles(t, m.values);
                             break;
                           case kQuadNeighborhoodsLen:
                             r.take_varints(t, m.lens);
                             break;
                           case kHoSize:
                             m.ho_size = r.read_uint32(t);
                             break;
                           case kHoValues:
                             r.take_doubles(t, m.ho_values);
                             break;
                           case kHoIndices:
                             r.take_varints(t, m.ho_indices);
                             break;
                           case kHoLens:
                             r.take_varints(t, m.ho_lens);
                             break;
                           case tag::expr_v1::kLinearIndices:
                             r.take_varints(t, m.linear_indices);
                             break;
                           // Stored whichever version is read; expression_content looks at it only
                           // when the version is 1.
                           case tag::expr_v1::kIsNew:
                             m.is_new = r.read_bool(t);
                             break;
                         }
                       });
  } catch (const wire::DecodeFailure& failure) {
    throw wire::to_error(failure);
  }
  return m;
}

// Copies each list out of the views into vectors the result owns. Lists are taken as they stand,
// even if their lengths disagree.
SerExpression SerExpression::parse(std::string_view bytes, int version) {
  const ExprView v = ExprView::read(bytes, version);
  SerExpression m;
  m.num_variables = v.num_variables;
  wire::append(v.active, m.active);
  m.offset = v.offset;
  wire::append(v.linear, m.linear);
  m.quad_size = v.quad_size;
  wire::append(v.owners, m.quad_neighborhood_indices);
  wire::append(v.partners, m.quad_neighborhoods);
  wire::append(v.values, m.quad_neighborhoods_values);
  wire::append(v.lens, m.quad_neighborhoods_len);
  m.ho_size = v.ho_size;
  wire::append(v.ho_values, m.ho_values);
  wire::append(v.ho_indices, m.ho_indices);
  wire::append(v.ho_lens, m.ho_lens);
  wire::append(v.linear_indices, m.linear_indices);
  m.is_new = v.is_new;
  return m;
}

// Gives each variable once, in the order first met: linear terms, then each owner followed by its
// partners, then higher-order keys. Linear indices 2, 5 with owner 1 and partner 5 list as 2, 5,
// 1, 5 and come out as 2, 5, 1.
std::vector<std::uint32_t> content_variables(const ExprContent& content) {
  std::vector<std::uint32_t> all;
  for (const auto& [i, b] : content.linear) all.push_back(i);
  if (content.quadratic) {
    for (const auto& n : *content.quadratic) {
      // An owner without partners has no term, so it does not count as a variable of the
      // expression; expression_message skips it in the same way.
      if (n.partners.empty()) continue;
      all.push_back(n.owner);
      for (const auto& [j, b] : n.partners) all.push_back(j);
    }
  }
  if (content.higher_order) {
    for (const auto& term : *content.higher_order) {
      all.insert(all.end(), term.key.begin(), term.key.end());
    }
  }
  // First occurrence order, found in O(n log n).
  std::vector<std::size_t> order(all.size());
  for (std::size_t k = 0; k < order.size(); ++k) order[k] = k;
  // Sorts positions rather than values. Stability puts the earliest position first in each run of
  // equal values, which is the one the next loop keeps.
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return all[a] < all[b]; });
  std::vector<std::size_t> firsts;
  for (std::size_t k = 0; k < order.size(); ++k) {
    if (k == 0 || all[order[k]] != all[order[k - 1]]) firsts.push_back(order[k]);
  }
  // Back to ascending positions, which restores the order in which the variables were met.
  std::sort(firsts.begin(), firsts.end());
  std::vector<std::uint32_t> out;
  out.reserve(firsts.size());
  for (std::size_t k : firsts) out.push_back(all[k]);
  return out;
}

SerExpression expression_message(const ExprContent& content, const VtypeOf& vtype_of) {
  SerExpression m;
  std::vector<std::uint32_t> variables = content_variables(content);
  std::uint32_t counted = 0;
  std::size_t active_len = 0;
  for (std::uint32_t v : variables) {
    // InvertedBinary variables are left out of the count but are still marked in active below.
    if (vtype_of(v) != Vtype::InvertedBinary) ++counted;
    // active is indexed by variable, so it must reach the largest index: variables 1 and 4 give 0,
    // 1, 0, 0, 1. Widening before adding 1 keeps index 2^32 - 1 from wrapping to 0.
    active_len = std::max(active_len, static_cast<std::size_t>(v) + 1);
  }
  m.num_variables = counted;
  m.offset = content.offset;
  m.active.assign(active_len, 0);
  for (std::uint32_t v : variables) m.active[v] = 1;
  if (!content.linear.empty()) {
    // The last entry sets the length, so content.linear must be in ascending index order or the
    // writes below would run past the end. The list may be shorter than active when a larger index
    // occurs only in other terms.
    m.linear.assign(static_cast<std::size_t>(content.linear.back().first) + 1, 0.0);
    for (const auto& [i, b] : content.linear) m.linear[i] = b;
  }
  if (content.quadratic) {
    // Counts every neighborhood, including those without partners that the loop skips, so it can
    // exceed the number of owners written. expression_content only tests it for zero.
    m.quad_size = static_cast<std::uint32_t>(content.quadratic->size());
    for (const auto& n : *content.quadratic) {
      if (n.partners.empty()) continue;
      m.quad_neighborhood_indices.push_back(n.owner);
      m.quad_neighborhoods_len.push_back(static_cast<std::uint32_t>(n.partners.size()));
      for (const auto& [j, b] : n.partners) {
        m.quad_neighborhoods.push_back(j);
        m.quad_neighborhoods_values.push_back(b);
      }
    }
  }
  if (content.higher_order) {
    m.ho_size = static_cast<std::uint32_t>(content.higher_order->size());
    // Keys are laid end to end and cut apart again by ho_lens: keys {1, 2, 3} and {4, 5, 6, 7}
    // give lengths 3, 4 and seven indices.
    for (const auto& term : *content.higher_order) {
      m.ho_values.push_back(term.bias);
      m.ho_lens.push_back(static_cast<std::uint32_t>(term.key.size()));
      m.ho_indices.insert(m.ho_indices.end(), term.key.begin(), term.key.end());
    }
  }
  return m;
}

std::string encode_expression(const ExprContent& content, const VtypeOf& vtype_of) {
  direct::Marks marks;
  const direct::ContentTerms terms{content};
  // The plan comes before any writing, and the writer must get the same terms and marks the plan
  // was made with.
  const direct::ExprPlan plan =
      direct::plan_expression<direct::Target::Message>(terms, vtype_of, marks);
  return direct::written(plan, [&](char*& out) {
    direct::write_expression<direct::Target::Message>(out, terms, plan, marks);
  });
}

// Builds content with linear terms ascending by index and quadratic terms ascending by owner, then
// partner. Zero linear and quadratic biases are dropped before their indices are checked, so an
// unknown index there is refused only if its bias is nonzero.
ExprContent expression_content(const ExprView& m, const HasIndex& has_index) {
  ExprContent out;
  out.offset = m.offset;

  std::vector<std::pair<std::uint32_t, double>> linear;
  wire::DoubleCursor values(m.linear);
  // Sparse form: each value is paired with an explicit index, in any order and possibly repeated.
  // A version 1 message without is_new uses the dense form below.
  if (m.version == 1 && m.is_new) {
    wire::RunCursor indices(m.linear_indices);
    // Entries of the longer list beyond the shorter one are ignored.
    const std::size_t n = std::min(m.linear.count(), m.linear_indices.count());
    JobTick work;
    for (std::size_t k = 0; k < n; ++k) {
      work.tick(1);
      const double bias = values.next();
      const auto index = static_cast<std::uint32_t>(indices.next());
      if (bias == 0.0) continue;
      if (!has_index(index)) bad_index("linear_indices", index);
      linear.emplace_back(index, bias);
    }
  } else {
    const char* linear_field = m.version == 1 ? "linear_values" : "linear";
    wire::RunCursor active(m.active);
    const std::size_t n = std::min(m.active.count(), m.linear.count());
    JobTick work;
    for (std::size_t i = 0; i < n; ++i) {
      work.tick(1);
      // Both cursors must advance on every pass, before any skip, or later biases would land on
      // the wrong index. Active 1, 0, 1 with values 0.5, 9, 2 gives (0, 0.5) and (2, 2).
      const bool on = active.next() != 0;
      const double bias = values.next();
      if (!on || bias == 0.0) continue;
      auto index = static_cast<std::uint32_t>(i);
      if (!has_index(index)) bad_index(linear_field, index);
      linear.emplace_back(index, bias);
    }
  }
  out.linear = merge_sorted(std::move(linear));

  if (m.quad_size != 0) {
    std::vector<std::pair<std::pair<std::uint32_t, std::uint32_t>, double>> pairs;
    const std::size_t n = std::min(m.lens.count(), m.owners.count());
    const std::size_t listed = std::min(m.partners.count(), m.values.count());
    wire::RunCursor owners(m.owners), lens(m.lens), partners(m.partners);
    wire::DoubleCursor biases(m.values);
    std::size_t p = 0;
    JobTick work;
    for (std::size_t i = 0; i < n; ++i) {
      const auto owner = static_cast<std::uint32_t>(owners.next());
      const auto len = static_cast<std::uint32_t>(lens.next());
      work.tick(1 + std::size_t{len});
      for (std::uint32_t k = 0; k < len; ++k, ++p) {
        // p runs on across all owners, and the test comes before either cursor is read, so neither
        // goes past the shorter list. Partners left over after the last length are ignored.
        if (p >= listed) fault("quadratic partner list shorter than its lengths");
        const auto partner = static_cast<std::uint32_t>(partners.next());
        const double bias = biases.next();
        if (bias == 0.0) continue;
        if (!has_index(owner)) bad_index("quad_neighborhood_indices", owner);
        if (!has_index(partner)) bad_index("quad_neighborhoods", partner);
        // The smaller index goes first, so owner 4 with partner 1 and owner 1 with partner 4 share
        // the key (1, 4) and their biases add up.
        pairs.push_back({{std::min(owner, partner), std::max(owner, partner)}, bias});
      }
    }
    // Set even if every pair was dropped, so a nonzero quad_size always yields a quadratic part,
    // possibly empty.
    out.quadratic.emplace();
    for (auto& [key, bias] : merge_sorted(std::move(pairs))) {
      work.tick(1);
      // Keys arrive sorted, so an owner's pairs are adjacent: (1, 2), (1, 4), (3, 5) gives owner 1
      // with partners 2 and 4, then owner 3 with partner 5.
      if (out.quadratic->empty() || out.quadratic->back().owner != key.first) {
        out.quadratic->push_back({key.first, {}});
      }
      out.quadratic->back().partners.emplace_back(key.second, bias);
    }
  }

  if (m.ho_size != 0) {
    out.higher_order.emplace();
    // Never reserve from the declared size: it is bounded only by the real terms.
    const std::size_t n = std::min(m.ho_values.count(), m.ho_lens.count());
    out.higher_order->reserve(std::min<std::size_t>(n, m.ho_size));
    // Maps each sorted key to its place in higher_order, so repeats add to the first term and
    // terms keep the order in which they first appeared.
    std::map<std::vector<std::uint32_t>, std::size_t> position;
    wire::DoubleCursor biases(m.ho_values);
    wire::RunCursor lens(m.ho_lens), indices(m.ho_indices);
    std::size_t p = 0;
    JobTick work;
    for (std::size_t i = 0; i < n; ++i) {
      const std::size_t len = static_cast<std::uint32_t>(lens.next());
      work.tick(1 + len);
      const double bias = biases.next();
      // p advances only after this test, so it never exceeds the count and the subtraction cannot
      // wrap. The test also precedes the key's allocation, which keeps a declared length from
      // asking for more indices than the message holds.
      if (len > m.ho_indices.count() - p) fault("higher-order index list shorter than its lengths");
      if (len == 0) {
        throw from_decode_error({{"SerExpression", "ho_lens"}}, "empty higher-order term");
      }
      std::vector<std::uint32_t> key(len);
      for (std::uint32_t& v : key) v = static_cast<std::uint32_t>(indices.next());
      p += len;
      // Checked whatever the bias: unlike linear and quadratic terms, a higher-order term with
      // zero bias is kept.
      for (std::uint32_t v : key) {
        if (!has_index(v)) bad_index("ho_indices", v);
      }
      // Makes the key independent of listing order, so {3, 1, 2} and {1, 2, 3} are one term. A
      // repeated index stays in the key.
      std::sort(key.begin(), key.end());
      // The map takes a copy of the key, which leaves the original free to be moved into the new
      // term.
      auto [it, inserted] = position.try_emplace(key, out.higher_order->size());
      if (inserted) {
        // A new entry starts at 0.0 and takes the bias as a sum, so -0.0 arrives as 0.0.
        out.higher_order->push_back({std::move(key), 0.0 + bias});
      } else {
        (*out.higher_order)[it->second].bias += bias;
      }
    }
  }
  return out;
}

ExprContent decode_expression(std::string_view bytes, int version, const HasIndex& has_index) {
  // The view lives only for this call, and the content holds its own values, so the bytes are not
  // needed afterwards.
  return expression_content(ExprView::read(bytes, version), has_index);
}

}  // namespace vk::codec
