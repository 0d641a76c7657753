#include "codec/model_message.h"

#include <algorithm>
#include <memory>
#include <unordered_map>

#include "codec/wire.h"
#include "error/error.h"
#include "error/fault.h"

namespace vk::codec {

namespace {

const char* const kCollectionNames[] = {nullptr,       "lhsides", "rhsides",
                                        "comparators", "names",   "keys"};
const wire::MessageFields kCollectionFields{"SerConstraintCollection", kCollectionNames};
const char* const kModelNames[] = {nullptr,       "objective", "constraints",
                                   "environment", "name",      "sense"};
const wire::MessageFields kModelFields{"SerModel", kModelNames};

}  // namespace

std::uint32_t comparator_code(Comparator comparator) noexcept {
  switch (comparator) {
    case Comparator::Le:
      return 0;
    case Comparator::Eq:
      return 1;
    case Comparator::Ge:
      return 2;
  }
  return 1;
}

std::string SerConstraintCollection::encode() const { return wire::encode_message(*this); }

SerConstraintCollection SerConstraintCollection::parse(std::string_view bytes) {
  SerConstraintCollection m;
  try {
    wire::read_message(bytes, kCollectionFields,
                       [&](std::uint32_t tag, wire::WireType t, wire::Reader& r) {
                         switch (tag) {
                           case 1:
                             m.lhsides.emplace_back(r.read_bytes(t));
                             break;
                           case 2:
                             r.read_repeated_double(t, m.rhsides);
                             break;
                           case 3:
                             r.read_repeated_uint32(t, m.comparators);
                             break;
                           case 4:
                             m.names.emplace_back(r.read_string(t));
                             break;
                           case 5:
                             m.keys.emplace_back(r.read_string(t));
                             break;
                         }
                       });
  } catch (const wire::DecodeFailure& failure) {
    throw wire::to_error(failure);
  }
  return m;
}

std::string encode_constraints(std::span<const ConstraintContent> constraints,
                               const VtypeOf& vtype_of) {
  SerConstraintCollection m;
  for (const auto& c : constraints) {
    m.lhsides.push_back(encode_expression(c.lhs, vtype_of));
    m.rhsides.push_back(c.rhs);
    m.comparators.push_back(comparator_code(c.comparator));
    m.names.push_back(c.name);
  }
  // Keys travel only where some entry was replaced under a key not its name, so the bytes
  // of every other collection stay as they were.
  bool keyed = std::any_of(constraints.begin(), constraints.end(),
                           [](const ConstraintContent& c) { return c.key_or_name() != c.name; });
  if (keyed) {
    for (const auto& c : constraints) m.keys.push_back(c.key_or_name());
  }
  return m.encode();
}

std::vector<ConstraintContent> decode_constraints(std::string_view bytes,
                                                  const HasIndex& has_index) {
  SerConstraintCollection m = SerConstraintCollection::parse(bytes);
  std::size_t n =
      std::min({m.lhsides.size(), m.rhsides.size(), m.comparators.size(), m.names.size()});
  if (!m.keys.empty()) n = std::min(n, m.keys.size());
  std::vector<ConstraintContent> out;
  std::unordered_map<std::string, std::size_t> position;
  for (std::size_t k = 0; k < n; ++k) {
    ConstraintContent c;
    c.lhs = decode_expression(m.lhsides[k], 0, has_index);
    switch (m.comparators[k]) {
      case 0:
        c.comparator = Comparator::Le;
        break;
      case 1:
        c.comparator = Comparator::Eq;
        break;
      case 2:
        c.comparator = Comparator::Ge;
        break;
      default:
        throw Error(ErrorKind::Decoding,
                    "undefined comparator '" + std::to_string(m.comparators[k]) + "'");
    }
    c.rhs = m.rhsides[k];
    c.name = m.names[k];
    if (!m.keys.empty() && m.keys[k] != c.name) c.key = m.keys[k];
    auto [it, inserted] = position.try_emplace(c.key_or_name(), out.size());
    if (inserted) {
      out.push_back(std::move(c));
    } else {
      out[it->second] = std::move(c);
    }
  }
  return out;
}

std::string SerModel::encode() const { return wire::encode_message(*this); }

SerModel SerModel::parse(std::string_view bytes) {
  SerModel m;
  try {
    wire::read_message(bytes, kModelFields,
                       [&](std::uint32_t tag, wire::WireType t, wire::Reader& r) {
                         switch (tag) {
                           case 1:
                             m.objective = r.read_bytes(t);
                             break;
                           case 2:
                             m.constraints = r.read_bytes(t);
                             break;
                           case 3:
                             m.environment = r.read_bytes(t);
                             break;
                           case 4:
                             m.name = r.read_string(t);
                             break;
                           case 5:
                             m.sense = r.read_string(t);
                             break;
                         }
                       });
  } catch (const wire::DecodeFailure& failure) {
    throw wire::to_error(failure);
  }
  return m;
}

Sense parse_sense(std::string_view text) {
  if (text == "Minimize" || text == "Min") return Sense::Min;
  if (text == "Maximize" || text == "Max") return Sense::Max;
  throw Error(ErrorKind::Decoding, "Matching variant not found");
}

VtypeOf vtype_lookup(const EnvContent& environment) {
  std::uint32_t largest = 0;
  for (const auto& v : environment.variables) largest = std::max(largest, v.index);
  // A dense table when the indices are not far apart, as for environments the core builds.
  if (std::size_t{largest} < 4 * environment.variables.size() + 1024) {
    constexpr std::uint8_t kMissing = 0xff;
    auto types = std::make_shared<std::vector<std::uint8_t>>(std::size_t{largest} + 1, kMissing);
    for (const auto& v : environment.variables)
      (*types)[v.index] = static_cast<std::uint8_t>(v.vtype);
    return [types](std::uint32_t index) {
      if (index >= types->size() || (*types)[index] == kMissing) {
        fault("variable " + std::to_string(index) + " not in environment");
      }
      return static_cast<Vtype>((*types)[index]);
    };
  }
  auto types = std::make_shared<std::unordered_map<std::uint32_t, Vtype>>();
  for (const auto& v : environment.variables) types->emplace(v.index, v.vtype);
  return [types](std::uint32_t index) {
    auto it = types->find(index);
    if (it == types->end()) fault("variable " + std::to_string(index) + " not in environment");
    return it->second;
  };
}

std::string encode_model(const ModelContent& model) {
  VtypeOf vtype_of = vtype_lookup(model.environment);
  SerModel m;
  m.objective = encode_expression(model.objective, vtype_of);
  m.constraints = encode_constraints(model.constraints, vtype_of);
  m.environment = encode_environment(model.environment);
  m.name = model.name;
  m.sense = model.sense == Sense::Min ? "Minimize" : "Maximize";
  return m.encode();
}

ModelContent decode_model(std::string_view bytes) {
  SerModel m = SerModel::parse(bytes);
  ModelContent out;
  out.sense = parse_sense(m.sense);
  out.environment = decode_environment(m.environment, 0);
  // The decoded variables come in ascending index order.
  std::vector<std::uint32_t> held;
  held.reserve(out.environment.variables.size());
  for (const auto& v : out.environment.variables) held.push_back(v.index);
  HasIndex has_index = [&held](std::uint32_t i) {
    return std::binary_search(held.begin(), held.end(), i);
  };
  out.name = std::move(m.name);
  out.objective = decode_expression(m.objective, 0, has_index);
  out.constraints = decode_constraints(m.constraints, has_index);
  return out;
}

}  // namespace vk::codec
