/*
 * Builds the byte image a model content is hashed from, and the 64-bit hash of it. The image fills
 * the same Ser structs as the messages but follows its own rules: expressions are cut to what
 * decoding restores, higher-order terms are sorted, and environment variables carry their position
 * instead of their index. encode_model makes one type lookup, images objective, constraints and
 * environment into strings and nests them in a SerModel; image_hash then hashes those bytes behind
 * their length.
 */
#include "codec/hashing.h"

#include <algorithm>

#include "codec/wire.h"
#include "util/siphash.h"

namespace vk::codec::hashing {

namespace {

// What a decoded copy holds: entries whose bias is 0 are dropped by decoding, and so is a
// quadratic store without a non-zero entry.
ExprContent restorable(const ExprContent& content) {
  ExprContent out;
  out.offset = content.offset;
  for (const auto& t : content.linear) {
    if (t.second != 0.0) out.linear.push_back(t);
  }
  // A quadratic store with only the pair (2, 5) at bias 0 leaves nothing in `kept`, so
  // out.quadratic stays unset and the image is that of a content without one.
  if (content.quadratic) {
    std::vector<ExprContent::Neighborhood> kept;
    for (const auto& n : *content.quadratic) {
      ExprContent::Neighborhood k{n.owner, {}};
      for (const auto& p : n.partners) {
        if (p.second != 0.0) k.partners.push_back(p);
      }
      if (!k.partners.empty()) kept.push_back(std::move(k));
    }
    if (!kept.empty()) out.quadratic = std::move(kept);
  }
  // Unlike the quadratic store, this one stays set when all its terms are dropped; the message
  // fields still come out as if it were absent, with size 0 and empty lists.
  if (content.higher_order) {
    out.higher_order.emplace();
    for (const auto& t : *content.higher_order) {
      if (t.bias != 0.0) out.higher_order->push_back(t);
    }
  }
  return out;
}

}  // namespace

std::string encode_expression(const ExprContent& full, const VtypeOf& vtype_of) {
  // Equal contents hash equal: only what survives an encode and decode is imaged.
  const ExprContent content = restorable(full);
  SerExpression m;
  std::vector<std::uint32_t> variables = content_variables(content);
  std::size_t len = 0;
  for (std::uint32_t v : variables) {
    if (vtype_of(v) != Vtype::InvertedBinary) ++m.num_variables;
    // The tables run to the largest index plus one. Linear terms on variables 0 and 3 give len 4
    // and active 1, 0, 0, 1. An InvertedBinary variable is not counted in num_variables but still
    // lengthens the tables.
    len = std::max(len, static_cast<std::size_t>(v) + 1);
  }
  m.offset = content.offset;
  m.active.assign(len, 0);
  m.linear.assign(len, 0.0);
  for (const auto& [i, b] : content.linear) {
    m.active[i] = 1;
    m.linear[i] = b;
  }
  if (content.quadratic) {
    // The length of the variable table, not the number of neighbourhoods.
    m.quad_size = static_cast<std::uint32_t>(len);
    for (const auto& n : *content.quadratic) {
      if (n.partners.empty()) continue;
      m.active[n.owner] = 1;
      m.quad_neighborhood_indices.push_back(n.owner);
      // Partner lists are laid end to end and cut by these lengths: owner 0 with partners 1 and 2,
      // then owner 1 with partner 2, gives lengths 2, 1 and partners 1, 2, 2.
      m.quad_neighborhoods_len.push_back(static_cast<std::uint32_t>(n.partners.size()));
      for (const auto& [j, b] : n.partners) {
        m.active[j] = 1;
        m.quad_neighborhoods.push_back(j);
        m.quad_neighborhoods_values.push_back(b);
      }
    }
  }
  if (content.higher_order) {
    const auto& terms = *content.higher_order;
    m.ho_size = static_cast<std::uint32_t>(terms.size());
    // A fixed order, so that equal models hash equal whatever order their terms came in.
    std::vector<const ExprContent::HigherOrderTerm*> sorted;
    // Pointers are sorted, so no term is copied; they point into the local `content`, which must
    // not change until the loop below is done.
    sorted.reserve(terms.size());
    for (const auto& t : terms) sorted.push_back(&t);
    std::sort(sorted.begin(), sorted.end(),
              [](const auto* a, const auto* b) { return a->key < b->key; });
    for (const auto* t : sorted) {
      m.ho_values.push_back(t->bias);
      m.ho_lens.push_back(static_cast<std::uint32_t>(t->key.size()));
      for (std::uint32_t v : t->key) {
        m.active[v] = 1;
        m.ho_indices.push_back(v);
      }
    }
  }
  return m.encode();
}

std::string encode_constraints(std::span<const ConstraintContent> constraints,
                               const VtypeOf& vtype_of) {
  SerConstraintCollection m;
  for (const auto& c : constraints) {
    // The qualifier matters: vk::codec has a function of the same name and parameters that writes
    // the wire message. Constraints keep their given order, so reordering them changes the image.
    m.lhsides.push_back(hashing::encode_expression(c.lhs, vtype_of));
    m.rhsides.push_back(c.rhs);
    m.comparators.push_back(comparator_code(c.comparator));
    // The key, which contents compare; it is the name unless the entry was replaced.
    m.names.push_back(c.key_or_name());
  }
  return m.encode();
}

namespace {

// Tags 2 to 18 of the environment message only.
struct EnvironmentImage {
  const SerEnvironment& m;
  template <class Sink>
  void emit(Sink& out) const {
    m.emit_range(out, 2, 18);
  }
};

}  // namespace

std::string encode_environment(const EnvContent& environment) {
  EnvContent positioned;
  // Only the variables are carried over; other fields, such as next_idx, keep their defaults and
  // so cannot alter the hash.
  positioned.variables.reserve(environment.variables.size());
  std::uint32_t position = 0;
  for (const auto& v : environment.variables) {
    EnvVariable p = v;
    // Positions count InvertedBinary variables too, though these are left out: indices 3, 7
    // (inverted) and 9 become 0 and 2.
    p.index = position++;
    if (p.vtype != Vtype::InvertedBinary) positioned.variables.push_back(std::move(p));
  }
  SerEnvironment m = environment_message(positioned);
  // Set after the message is built, since that saw only the shortened list; here the inverted
  // variables count.
  m.varcount = static_cast<std::uint32_t>(environment.variables.size());
  return wire::encode_message(EnvironmentImage{m});
}

std::string encode_model(const ModelContent& model) {
  VtypeOf vtype_of = vtype_lookup(model.environment);
  SerModel m;
  m.objective = hashing::encode_expression(model.objective, vtype_of);
  m.constraints = hashing::encode_constraints(model.constraints, vtype_of);
  m.environment = hashing::encode_environment(model.environment);
  m.name = model.name;
  m.sense = model.sense == Sense::Min ? "Minimize" : "Maximize";
  return m.encode();
}

std::uint64_t image_hash(std::string_view image) {
  // The length goes first as 8 little-endian bytes, whatever the machine's byte order: an image of
  // 258 bytes starts 2, 1, then six zeros. model_hash in model_roads.cpp lays out its input the
  // same way, so the two must change together.
  std::string message(8 + image.size(), '\0');
  std::uint64_t n = image.size();
  for (int i = 0; i < 8; ++i)
    message[static_cast<std::size_t>(i)] = static_cast<char>(n >> (8 * i));
  if (!image.empty()) std::copy(image.begin(), image.end(), message.begin() + 8);
  return util::siphash13(0, 0, message);
}

std::uint64_t model_hash(const ModelContent& model) {
  return image_hash(hashing::encode_model(model));
}

}  // namespace vk::codec::hashing
