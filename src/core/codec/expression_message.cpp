#include "codec/expression_message.h"

#include <algorithm>
#include <map>

#include "codec/direct/content.h"
#include "codec/direct/expression.h"
#include "codec/wire.h"
#include "error/error.h"
#include "error/fault.h"

namespace vk::codec {

namespace {

const char* const kExpressionV0Names[] = {nullptr,
                                          "num_variables",
                                          "active",
                                          "offset",
                                          "linear",
                                          "quad_size",
                                          "quad_neighborhood_indices",
                                          "quad_neighborhoods",
                                          "quad_neighborhoods_values",
                                          "quad_neighborhoods_len",
                                          "ho_size",
                                          "ho_values",
                                          "ho_indices",
                                          "ho_lens"};
const char* const kExpressionV1Names[] = {nullptr,
                                          "num_variables",
                                          "active",
                                          "offset",
                                          "linear_values",
                                          "quad_size",
                                          "quad_neighborhood_indices",
                                          "quad_neighborhoods",
                                          "quad_neighborhoods_values",
                                          "quad_neighborhoods_len",
                                          "ho_size",
                                          "ho_values",
                                          "ho_indices",
                                          "ho_lens",
                                          "linear_indices",
                                          nullptr,
                                          nullptr,
                                          nullptr,
                                          nullptr,
                                          "is_new"};
const wire::MessageFields kV0Fields{"SerExpression", kExpressionV0Names};
const wire::MessageFields kV1Fields{"SerExpression", kExpressionV1Names};

[[noreturn]] void bad_index(const char* field, std::uint32_t index) {
  throw from_decode_error({{"SerExpression", field}},
                          "variable index " + std::to_string(index) + " not in the environment");
}

// Sums the (key, bias) pairs of equal keys in the order met, as adding them one by one
// would; zero biases were dropped by the caller where the store ignores them.
template <class Key>
std::vector<std::pair<Key, double>> merge_sorted(std::vector<std::pair<Key, double>> items) {
  auto by_key = [](const auto& a, const auto& b) { return a.first < b.first; };
  // Written lists come sorted; sorting only what is not keeps big reads linear.
  if (!std::is_sorted(items.begin(), items.end(), by_key)) {
    std::stable_sort(items.begin(), items.end(), by_key);
  }
  std::vector<std::pair<Key, double>> out;
  for (auto& item : items) {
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

SerExpression SerExpression::parse(std::string_view bytes, int version) {
  SerExpression m;
  const auto& fields = version == 1 ? kV1Fields : kV0Fields;
  try {
    wire::read_message(bytes, fields, [&](std::uint32_t tag, wire::WireType t, wire::Reader& r) {
      switch (tag) {
        case 1:
          m.num_variables = r.read_uint32(t);
          break;
        case 2:
          r.read_repeated_bool(t, m.active);
          break;
        case 3:
          m.offset = r.read_double(t);
          break;
        case 4:
          r.read_repeated_double(t, m.linear);
          break;
        case 5:
          m.quad_size = r.read_uint32(t);
          break;
        case 6:
          r.read_repeated_uint32(t, m.quad_neighborhood_indices);
          break;
        case 7:
          r.read_repeated_uint32(t, m.quad_neighborhoods);
          break;
        case 8:
          r.read_repeated_double(t, m.quad_neighborhoods_values);
          break;
        case 9:
          r.read_repeated_uint32(t, m.quad_neighborhoods_len);
          break;
        case 10:
          m.ho_size = r.read_uint32(t);
          break;
        case 11:
          r.read_repeated_double(t, m.ho_values);
          break;
        case 12:
          r.read_repeated_uint32(t, m.ho_indices);
          break;
        case 13:
          r.read_repeated_uint32(t, m.ho_lens);
          break;
        case 14:
          r.read_repeated_uint32(t, m.linear_indices);
          break;
        case 19:
          m.is_new = r.read_bool(t);
          break;
      }
    });
  } catch (const wire::DecodeFailure& failure) {
    throw wire::to_error(failure);
  }
  return m;
}

std::vector<std::uint32_t> content_variables(const ExprContent& content) {
  std::vector<std::uint32_t> all;
  for (const auto& [i, b] : content.linear) all.push_back(i);
  if (content.quadratic) {
    for (const auto& n : *content.quadratic) {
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
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return all[a] < all[b]; });
  std::vector<std::size_t> firsts;
  for (std::size_t k = 0; k < order.size(); ++k) {
    if (k == 0 || all[order[k]] != all[order[k - 1]]) firsts.push_back(order[k]);
  }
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
    if (vtype_of(v) != Vtype::InvertedBinary) ++counted;
    active_len = std::max(active_len, static_cast<std::size_t>(v) + 1);
  }
  m.num_variables = counted;
  m.offset = content.offset;
  m.active.assign(active_len, 0);
  for (std::uint32_t v : variables) m.active[v] = 1;
  if (!content.linear.empty()) {
    m.linear.assign(static_cast<std::size_t>(content.linear.back().first) + 1, 0.0);
    for (const auto& [i, b] : content.linear) m.linear[i] = b;
  }
  if (content.quadratic) {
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
  const direct::ExprPlan plan =
      direct::plan_expression<direct::Form::Message>(terms, vtype_of, marks);
  return direct::written(plan, [&](char*& out) {
    direct::write_expression<direct::Form::Message>(out, terms, plan, marks);
  });
}

ExprContent expression_content(const SerExpression& m, int version, const HasIndex& has_index) {
  ExprContent out;
  out.offset = m.offset;

  std::vector<std::pair<std::uint32_t, double>> linear;
  const char* linear_field = version == 1 ? "linear_values" : "linear";
  if (version == 1 && m.is_new) {
    std::size_t n = std::min(m.linear.size(), m.linear_indices.size());
    for (std::size_t k = 0; k < n; ++k) {
      if (m.linear[k] == 0.0) continue;
      if (!has_index(m.linear_indices[k])) bad_index("linear_indices", m.linear_indices[k]);
      linear.emplace_back(m.linear_indices[k], m.linear[k]);
    }
  } else {
    std::size_t n = std::min(m.active.size(), m.linear.size());
    for (std::size_t i = 0; i < n; ++i) {
      if (m.active[i] == 0 || m.linear[i] == 0.0) continue;
      auto index = static_cast<std::uint32_t>(i);
      if (!has_index(index)) bad_index(linear_field, index);
      linear.emplace_back(index, m.linear[i]);
    }
  }
  out.linear = merge_sorted(std::move(linear));

  if (m.quad_size != 0) {
    std::vector<std::pair<std::pair<std::uint32_t, std::uint32_t>, double>> pairs;
    std::size_t n = std::min(m.quad_neighborhoods_len.size(), m.quad_neighborhood_indices.size());
    std::size_t p = 0;
    for (std::size_t i = 0; i < n; ++i) {
      std::uint32_t owner = m.quad_neighborhood_indices[i];
      for (std::uint32_t k = 0; k < m.quad_neighborhoods_len[i]; ++k, ++p) {
        if (p >= m.quad_neighborhoods.size() || p >= m.quad_neighborhoods_values.size()) {
          fault("quadratic partner list shorter than its lengths");
        }
        std::uint32_t partner = m.quad_neighborhoods[p];
        double bias = m.quad_neighborhoods_values[p];
        if (bias == 0.0) continue;
        if (!has_index(owner)) bad_index("quad_neighborhood_indices", owner);
        if (!has_index(partner)) bad_index("quad_neighborhoods", partner);
        pairs.push_back({{std::min(owner, partner), std::max(owner, partner)}, bias});
      }
    }
    out.quadratic.emplace();
    for (auto& [key, bias] : merge_sorted(std::move(pairs))) {
      if (out.quadratic->empty() || out.quadratic->back().owner != key.first) {
        out.quadratic->push_back({key.first, {}});
      }
      out.quadratic->back().partners.emplace_back(key.second, bias);
    }
  }

  if (m.ho_size != 0) {
    out.higher_order.emplace();
    // Never reserve from the declared size: it is bounded only by the real terms.
    std::size_t n = std::min(m.ho_values.size(), m.ho_lens.size());
    out.higher_order->reserve(std::min<std::size_t>(n, m.ho_size));
    std::map<std::vector<std::uint32_t>, std::size_t> position;
    std::size_t p = 0;
    for (std::size_t i = 0; i < n; ++i) {
      std::size_t len = m.ho_lens[i];
      if (len > m.ho_indices.size() - p) fault("higher-order index list shorter than its lengths");
      if (len == 0) {
        throw from_decode_error({{"SerExpression", "ho_lens"}}, "empty higher-order term");
      }
      std::vector<std::uint32_t> key(m.ho_indices.begin() + static_cast<std::ptrdiff_t>(p),
                                     m.ho_indices.begin() + static_cast<std::ptrdiff_t>(p + len));
      p += len;
      for (std::uint32_t v : key) {
        if (!has_index(v)) bad_index("ho_indices", v);
      }
      std::sort(key.begin(), key.end());
      auto [it, inserted] = position.try_emplace(key, out.higher_order->size());
      if (inserted) {
        // A new entry starts at 0.0 and takes the bias as a sum, so -0.0 arrives as 0.0.
        out.higher_order->push_back({std::move(key), 0.0 + m.ho_values[i]});
      } else {
        (*out.higher_order)[it->second].bias += m.ho_values[i];
      }
    }
  }
  return out;
}

ExprContent decode_expression(std::string_view bytes, int version, const HasIndex& has_index) {
  return expression_content(SerExpression::parse(bytes, version), version, has_index);
}

}  // namespace vk::codec
