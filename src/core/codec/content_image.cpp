/*
 * Turns content structs into byte images for hashing. Each encoder wraps its content in a source
 * that only refers to it, plans the message for the image target, then passes the plan and a write
 * callback to `direct::written`. Plan and write must see the same source and, where marks are
 * used, the same marks object. The model hash encodes the whole model before hashing.
 */
#include "codec/content_image.h"

#include "codec/direct/content_source.h"
#include "codec/direct/model.h"
#include "codec/model_message.h"
#include "util/siphash.h"

namespace vk::codec::content_image {

using direct::Target;

std::string encode_expression(const ExprContent& content, const VtypeOf& vtype_of) {
  direct::Marks marks;
  const direct::ContentTerms terms{content};
  const direct::ExprPlan plan = direct::plan_expression<Target::Image>(terms, vtype_of, marks);
  return direct::written(
      plan, [&](char*& out) { direct::write_expression<Target::Image>(out, terms, plan, marks); });
}

std::string encode_constraints(std::span<const ConstraintContent> constraints,
                               const VtypeOf& vtype_of) {
  direct::Marks marks;
  const direct::ContentConstraints source{constraints};
  const direct::CollectionPlan plan =
      direct::plan_collection<Target::Image>(source, vtype_of, marks);
  return direct::written(plan, [&](char*& out) {
    direct::write_collection<Target::Image>(out, source, vtype_of, plan, marks);
  });
}

// Only the variables reach the writer, so neither the next index nor the inverse links affect the
// image. Binary, InvertedBinary, Binary gives a variable count of 3 and the packed Binary indices
// 0 and 2.
std::string encode_environment(const EnvContent& environment) {
  const direct::ContentVariables source{environment.variables};
  const direct::EnvPlan plan = direct::plan_environment<Target::Image>(source);
  return direct::written(
      plan, [&](char*& out) { direct::write_environment<Target::Image>(out, source, plan); });
}

std::string encode_model(const ModelContent& model) {
  VtypeOf vtype_of = vtype_lookup(model.environment);
  direct::Marks marks;
  const direct::ContentModel source{model};
  const direct::ModelPlan plan = direct::plan_model<Target::Image>(source, vtype_of, marks);
  return direct::written(plan, [&](char*& out) {
    direct::write_model<Target::Image>(out, source, vtype_of, plan, marks);
  });
}

std::uint64_t image_hash(std::string_view image) {
  std::string message(8 + image.size(), '\0');
  std::uint64_t n = image.size();
  // Shifting yields the same bytes whatever the host's byte order: a length of 300 becomes 0x2C,
  // 0x01 and six zeros.
  for (int i = 0; i < 8; ++i)
    message[static_cast<std::size_t>(i)] = static_cast<char>(n >> (8 * i));
  if (!image.empty()) std::copy(image.begin(), image.end(), message.begin() + 8);
  return util::siphash13(0, 0, message);
}

std::uint64_t model_hash(const ModelContent& model) {
  return image_hash(content_image::encode_model(model));
}

}  // namespace vk::codec::content_image
