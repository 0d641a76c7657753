/*
 * Writes and reads the constraint collection and model messages. Writing goes in two passes over a
 * source that wraps the content: a plan is made first, then the bytes are written by that plan
 * with the same marks. Reading first splits a message into views of its bytes, turning wire
 * failures into vk::Error, and then builds content from the views. The environment has to be
 * decoded before any expression, because the index test made from it decides which variables the
 * objective and constraints may mention.
 */
#include "codec/model_message.h"

#include <algorithm>
#include <memory>
#include <unordered_map>

#include "codec/direct/content_source.h"
#include "codec/direct/job.h"
#include "codec/direct/model.h"
#include "codec/tags.h"
#include "codec/wire.h"
#include "error/error.h"
#include "error/fault.h"
#include "error/interrupt.h"
#include "model/constraint.h"

namespace vk::codec {

namespace {

constexpr wire::FieldNames kCollectionNames{tag::collection::kLhsides, tag::collection::kRhsides,
                                            tag::collection::kComparators, tag::collection::kNames,
                                            tag::collection::kKeys};
const wire::MessageFields kCollectionFields{"SerConstraintCollection", kCollectionNames.names};
constexpr wire::FieldNames kModelNames{tag::model::kObjective, tag::model::kConstraints,
                                       tag::model::kEnvironment, tag::model::kName,
                                       tag::model::kSense};
const wire::MessageFields kModelFields{"SerModel", kModelNames.names};

}  // namespace

std::string SerConstraintCollection::encode() const { return wire::encode_message(*this); }

CollectionView CollectionView::read(std::string_view bytes) {
  // The lists are filled independently and may end up with different lengths; nothing here pairs
  // them up, which decode_constraints does.
  CollectionView m;
  try {
    wire::read_message(bytes, kCollectionFields,
                       [&](std::uint32_t tag, wire::WireType t, wire::Reader& r) {
                         switch (tag) {
                           case tag::collection::kLhsides:
                             m.lhsides.push_back(r.read_bytes(t));
                             break;
                           case tag::collection::kRhsides:
                             r.read_repeated_double(t, m.rhsides);
                             break;
                           case tag::collection::kComparators:
                             r.read_repeated_uint32(t, m.comparators);
                             break;
                           case tag::collection::kNames:
                             m.names.push_back(r.read_string(t));
                             break;
                           case tag::collection::kKeys:
                             m.keys.push_back(r.read_string(t));
                             break;
                         }
                       });
  } catch (const wire::DecodeFailure& failure) {
    // Wire failures are turned into vk::Error here, so callers need to handle one error type for
    // both reading and building.
    throw wire::to_error(failure);
  }
  return m;
}

SerConstraintCollection SerConstraintCollection::parse(std::string_view bytes) {
  CollectionView v = CollectionView::read(bytes);
  SerConstraintCollection m;
  // The strings are copied out of the views, so the result, unlike the CollectionView, does not
  // depend on `bytes` staying alive. The number lists are already owned and are moved.
  m.lhsides.assign(v.lhsides.begin(), v.lhsides.end());
  m.rhsides = std::move(v.rhsides);
  m.comparators = std::move(v.comparators);
  m.names.assign(v.names.begin(), v.names.end());
  m.keys.assign(v.keys.begin(), v.keys.end());
  return m;
}

std::string encode_constraints(std::span<const ConstraintContent> constraints,
                               const VtypeOf& vtype_of) {
  // Shared by both passes: the write must get the same source, lookup and marks that the plan was
  // made with, and the constraints must not change in between.
  direct::Marks marks;
  const direct::ContentConstraints source{constraints};
  const direct::CollectionPlan plan =
      direct::plan_collection<direct::Target::Message>(source, vtype_of, marks);
  return direct::written(plan, [&](char*& out) {
    direct::write_collection<direct::Target::Message>(out, source, vtype_of, plan, marks);
  });
}

namespace {

// A collection files a constraint only under a key that keeps the name rules, so a key that
// breaks them comes from no collection: the message is corrupt.
void check_key(const std::string& key) {
  // Rewords the error of the name rules as a Decoding error that quotes the key and keeps the
  // original text. Exceptions other than Error pass through unchanged.
  try {
    validate_constraint_name(key);
  } catch (const Error& e) {
    throw err::decoding("constraint key '" + key + "' is not a constraint name: " + e.message());
  }
}

}  // namespace

std::vector<ConstraintContent> decode_constraints(std::string_view bytes,
                                                  const HasIndex& has_index) {
  const CollectionView m = CollectionView::read(bytes);
  // The minimum keeps every m.x[k] below in range. With 3 left-hand sides, right-hand sides and
  // names but 2 comparators, n is 2 and the third entry is not decoded.
  std::size_t n =
      std::min({m.lhsides.size(), m.rhsides.size(), m.comparators.size(), m.names.size()});
  // An empty key list means that each key equals its name, so it must not pull n down to 0.
  if (!m.keys.empty()) n = std::min(n, m.keys.size());
  std::vector<ConstraintContent> out;
  std::unordered_map<std::string, std::size_t> position;
  JobTick work;
  for (std::size_t k = 0; k < n; ++k) {
    // Work is counted by size, so one long expression weighs as much as many short ones: a
    // left-hand side of 800 bytes counts 101.
    work.tick(1 + m.lhsides[k].size() / 8);
    ConstraintContent c;
    // Decoded before the comparator is looked at, so an entry with both at fault reports its
    // expression.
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
    c.name = std::string(m.names[k]);
    // A key is stored and checked only where it differs from the name; otherwise c.key stays empty
    // and the entry is filed under its name.
    if (!m.keys.empty() && m.keys[k] != c.name) {
      c.key = std::string(m.keys[k]);
      check_key(c.key);
    }
    // out.size() is the position the entry will take if its key is new; for a repeated key
    // try_emplace leaves the earlier position alone. Keys a, b, a give two constraints: the third
    // entry's content at position 0 and b at position 1. The lookup has to come before the moves,
    // which empty c.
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

SerModelView SerModelView::read(std::string_view bytes) {
  // A field absent from the message leaves its view empty. For the sense this ends in an error, as
  // parse_sense accepts no empty text; a field met again replaces the earlier view.
  SerModelView m;
  try {
    wire::read_message(bytes, kModelFields,
                       [&](std::uint32_t tag, wire::WireType t, wire::Reader& r) {
                         switch (tag) {
                           case tag::model::kObjective:
                             m.objective = r.read_bytes(t);
                             break;
                           case tag::model::kConstraints:
                             m.constraints = r.read_bytes(t);
                             break;
                           case tag::model::kEnvironment:
                             m.environment = r.read_bytes(t);
                             break;
                           case tag::model::kName:
                             m.name = r.read_string(t);
                             break;
                           case tag::model::kSense:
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
  // The comparison is exact and case-sensitive, so "minimize" is refused.
  if (text == "Minimize" || text == "Min") return Sense::Min;
  if (text == "Maximize" || text == "Max") return Sense::Max;
  throw err::decoding("Matching variant not found");
}

VtypeOf vtype_lookup(const EnvContent& environment) {
  // An empty environment leaves this at 0 and takes the dense branch with a single missing entry,
  // so every lookup faults.
  std::uint32_t largest = 0;
  for (const auto& v : environment.variables) largest = std::max(largest, v.index);
  // A dense table when the indices are not far apart, as for environments the core builds.
  if (std::size_t{largest} < 4 * environment.variables.size() + 1024) {
    // Marks the gaps in the table, so no Vtype may ever have this value. The dense branch is taken
    // while the largest index is below four times the variable count plus 1024: with 1000
    // variables, up to index 5023, which costs 5024 bytes.
    constexpr std::uint8_t kMissing = 0xff;
    auto types = std::make_shared<std::vector<std::uint8_t>>(std::size_t{largest} + 1, kMissing);
    for (const auto& v : environment.variables)
      (*types)[v.index] = static_cast<std::uint8_t>(v.vtype);
    // The table is held by shared pointer: copies of the lookup share it, and the lookup stays
    // valid after the environment is gone. The bounds test must come first, as it guards the read
    // beside it.
    return [types](std::uint32_t index) {
      if (index >= types->size() || (*types)[index] == kMissing) {
        fault("variable " + std::to_string(index) + " not in environment");
      }
      return static_cast<Vtype>((*types)[index]);
    };
  }
  // Widely spread indices go into a map instead, whose size follows the number of variables and
  // not the largest index. An index it lacks faults with the same words as in the dense branch.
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
  // The same two passes as in encode_constraints. Target::Message selects the wire form;
  // model_hash in model_roads.cpp plans with Target::Image instead.
  direct::Marks marks;
  const direct::ContentModel source{model};
  const direct::ModelPlan plan =
      direct::plan_model<direct::Target::Message>(source, vtype_of, marks);
  return direct::written(plan, [&](char*& out) {
    direct::write_model<direct::Target::Message>(out, source, vtype_of, plan, marks);
  });
}

HasIndex index_set(const EnvContent& environment) {
  std::uint32_t largest = 0;
  for (const auto& v : environment.variables) largest = std::max(largest, v.index);
  // One 64-bit word per 64 indices: with 70 as the largest index there are 2 words, and index 70
  // is bit 6 of word 1. An empty environment gets no words, so every index is refused.
  auto bits = std::make_shared<std::vector<std::uint64_t>>(
      environment.variables.empty() ? 0 : std::size_t{largest} / 64 + 1, 0);
  for (const auto& v : environment.variables)
    (*bits)[v.index >> 6] |= std::uint64_t{1} << (v.index & 63);
  // An index past the last word answers false and does not fault, unlike vtype_lookup; the
  // decoders word the error. The bits are shared, so the test does not depend on the environment
  // staying alive.
  return [bits](std::uint32_t i) {
    return (i >> 6) < bits->size() && (((*bits)[i >> 6] >> (i & 63)) & 1u) != 0;
  };
}

ModelContent decode_model(std::string_view bytes) {
  SerModelView m = SerModelView::read(bytes);
  ModelContent out;
  // The order of these steps decides which fault is reported when a message has several.
  // model_from_bytes in model_roads.cpp reports in the same order, so change both together.
  out.sense = parse_sense(m.sense);
  out.environment = decode_environment(m.environment, 0);
  HasIndex has_index = index_set(out.environment);
  out.name = std::string(m.name);
  out.objective = decode_expression(m.objective, 0, has_index);
  out.constraints = decode_constraints(m.constraints, has_index);
  return out;
}

}  // namespace vk::codec
