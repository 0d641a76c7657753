/*
 * Builds the errors thrown when the bytes of an encoding could not be allocated. Both throwing
 * functions add up the dense linear lists of the expressions concerned through one shared helper
 * and put that sum beside the total size in the text. The model's total comes from the caller,
 * while the collection's is found by planning its encoding a second time.
 */
#include "codec/out_of_memory.h"

#include <algorithm>
#include <string>
#include <vector>

#include "codec/convert.h"
#include "codec/direct/model.h"
#include "codec/direct/store.h"
#include "codec/envelope.h"

namespace vk::codec {

// Relies on the linear terms being sorted by index, as back() is taken for the largest. Linear
// terms up to index 9 and a quadratic one reaching variable 11 give 8 * 10 + 12 = 92 bytes. An
// expression without variables adds nothing.
std::size_t dense_linear_bytes(const Expression& expression) {
  std::size_t bytes = 0;
  const TermList& linear = expression.linear.biases();
  if (!linear.empty()) bytes += 8 * (std::size_t{linear.back().idx} + 1);
  const std::vector<std::uint32_t> variables = expression.variables();
  if (!variables.empty()) {
    bytes += std::size_t{*std::max_element(variables.begin(), variables.end())} + 1;
  }
  return bytes;
}

void fail_model_memory(const Model& model, std::size_t bytes) {
  std::size_t dense = dense_linear_bytes(model.objective);
  for (const ConstraintEntry& entry : model.constraints.entries()) {
    dense += dense_linear_bytes(entry.constraint.lhs);
  }
  throw EncodingOutOfMemory(
      "not enough memory to encode the model: it takes " + std::to_string(bytes) +
      " bytes before any compression, " + std::to_string(dense) +
      " of them for the dense linear lists (the objective and every constraint write one "
      "coefficient of 8 bytes and one flag of 1 byte for each variable index up to the "
      "largest they use)");
}

void fail_collection_memory(const ConstraintCollection& collection, const ArcEnv& environment) {
  direct::Marks marks;
  const direct::CollectionPlan plan = direct::plan_collection<direct::Target::Message>(
      direct::StoreConstraints{collection.entries()}, vtype_lookup(environment), marks);
  std::size_t dense = 0;
  for (const ConstraintEntry& entry : collection.entries()) {
    dense += dense_linear_bytes(entry.constraint.lhs);
  }
  throw EncodingOutOfMemory(
      "not enough memory to encode the constraint collection: it takes " +
      std::to_string(plain_envelopes_size(plan.size, 0)) + " bytes before any compression, " +
      std::to_string(dense) +
      " of them for the dense linear lists (every constraint writes one coefficient of 8 bytes "
      "and one flag of 1 byte for each variable index up to the largest it uses)");
}

}  // namespace vk::codec
