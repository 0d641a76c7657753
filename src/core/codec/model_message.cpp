#include "codec/model_message.h"

#include <algorithm>
#include <memory>
#include <unordered_map>

#include "codec/direct/content.h"
#include "codec/direct/model.h"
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
  return direct::comparator_wire_code(comparator);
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
  direct::Marks marks;
  const direct::ContentConstraints source{constraints};
  const direct::CollectionPlan plan =
      direct::plan_collection<direct::Form::Message>(source, vtype_of, marks);
  return direct::written(plan, [&](char*& out) {
    direct::write_collection<direct::Form::Message>(out, source, vtype_of, plan, marks);
  });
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
        throw err::decoding("undefined comparator '" + std::to_string(m.comparators[k]) + "'");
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

SerModelView SerModelView::parse(std::string_view bytes) {
  SerModelView m;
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

SerModel SerModel::parse(std::string_view bytes) {
  SerModelView v = SerModelView::parse(bytes);
  return SerModel{std::string(v.objective), std::string(v.constraints), std::string(v.environment),
                  std::string(v.name), std::string(v.sense)};
}

Sense parse_sense(std::string_view text) {
  if (text == "Minimize" || text == "Min") return Sense::Min;
  if (text == "Maximize" || text == "Max") return Sense::Max;
  throw err::decoding("Matching variant not found");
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
  direct::Marks marks;
  const direct::ContentModel source{model};
  const direct::ModelPlan plan = direct::plan_model<direct::Form::Message>(source, vtype_of, marks);
  return direct::written(plan, [&](char*& out) {
    direct::write_model<direct::Form::Message>(out, source, vtype_of, plan, marks);
  });
}

HasIndex index_set(const EnvContent& environment) {
  std::uint32_t largest = 0;
  for (const auto& v : environment.variables) largest = std::max(largest, v.index);
  auto bits = std::make_shared<std::vector<std::uint64_t>>(
      environment.variables.empty() ? 0 : std::size_t{largest} / 64 + 1, 0);
  for (const auto& v : environment.variables)
    (*bits)[v.index >> 6] |= std::uint64_t{1} << (v.index & 63);
  return [bits](std::uint32_t i) {
    return (i >> 6) < bits->size() && (((*bits)[i >> 6] >> (i & 63)) & 1u) != 0;
  };
}

ModelContent decode_model(std::string_view bytes) {
  SerModelView m = SerModelView::parse(bytes);
  ModelContent out;
  out.sense = parse_sense(m.sense);
  out.environment = decode_environment(m.environment, 0);
  HasIndex has_index = index_set(out.environment);
  out.name = std::string(m.name);
  out.objective = decode_expression(m.objective, 0, has_index);
  out.constraints = decode_constraints(m.constraints, has_index);
  return out;
}

}  // namespace vk::codec
