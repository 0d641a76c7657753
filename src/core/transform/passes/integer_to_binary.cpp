/*
 * Rewrites bounded integer variables as a constant plus weighted binary variables, and later turns
 * samples over those binaries back into integer values. The forward run visits the variables
 * twice: once to count the binaries and reserve room, once to check bounds, create the binaries
 * and queue a replacement for each integer. The queued replacements are applied together at the
 * end. The weights and offsets recorded on the way are returned with the model, and the backward
 * step needs them in the cache under the pass's name to rebuild each integer column.
 */
#include "transform/passes/integer_to_binary.h"

#include <bit>
#include <cmath>
#include <optional>
#include <string_view>

#include "error/interrupt.h"
#include "solution/solution.h"
#include "transform/passes/substitution.h"

namespace vk::transform {

namespace {

// Exclusive limit: a range below it has a bit width of at most 62, so the shifts in binary_weights
// stay within 64 bits.
constexpr double kMaxRange = 4611686018427387904.0;  // 2^62

// The range of an Integer the pass can replace, or nothing (the pass's loop says why not).
std::optional<std::uint64_t> replaceable_range(const VariableEntry& entry) {
  if (entry.bounds.lower.is_unbounded() || entry.bounds.upper.is_unbounded()) return std::nullopt;
  const double lower = entry.bounds.lower.value;
  const double range = entry.bounds.upper.value - lower;
  // The comparisons are negated so that a NaN, for which each of them is false, is rejected too.
  // The limits on lower are those of int64, which the pass casts it to.
  if (!(range >= 0.0) || !(range < kMaxRange) || !(lower >= -9223372036854775808.0) ||
      !(lower < 9223372036854775808.0)) {
    return std::nullopt;
  }
  return static_cast<std::uint64_t>(range);
}

}  // namespace

// Weights whose subset sums reach every integer from 0 to range and none above it. All but the
// last are powers of two; the last is what remains to make the total equal range. For 10 the bit
// width is 4, giving 1, 2, 4 and 10 - 8 + 1 = 3. A range of 0 gives no weights.
std::vector<std::uint64_t> binary_weights(std::uint64_t range) {
  std::vector<std::uint64_t> out;
  if (range == 0) return out;
  const int k = static_cast<int>(std::bit_width(range));
  for (int i = 0; i + 1 < k; ++i) out.push_back(std::uint64_t{1} << i);
  out.push_back(range - (std::uint64_t{1} << (k - 1)) + 1);
  return out;
}

std::unique_ptr<TransformationPass> IntegerToBinaryPass::clone_box() const {
  return std::make_unique<IntegerToBinaryPass>();
}

TransformationOutcome IntegerToBinaryPass::run(Model model, const AnalysisCache&) const {
  IntegerToBinaryInfo info;
  const ArcEnv env = model.environment;
  // A copy of the indices, since the loop below adds variables to the same environment; the new
  // binaries are not visited.
  const std::vector<std::uint32_t> snapshot(env->indices().begin(), env->indices().end());
  SubstitutionBatch batch(model);
  // The model is the caller's copy: a stop leaves it half rewritten, and the caller drops it.
  JobTick poll;
  // Room for every new variable up front: millions of them would otherwise grow the registry
  // and its name index step by step, each step one long copy that cannot stop.
  std::size_t added = 0;
  std::size_t integers = 0;
  for (std::uint32_t index : snapshot) {
    poll.tick();
    const VariableEntry& entry = env->variable_entry(index);
    if (entry.vtype != Vtype::Integer) continue;
    ++integers;
    if (const std::optional<std::uint64_t> r = replaceable_range(entry); r && *r != 0) {
      // The bit width equals the number of weights binary_weights returns for a nonzero range.
      added += static_cast<std::size_t>(std::bit_width(*r));
    }
  }
  if (added != 0) env->reserve_answering(env->size() + added);
  batch.reserve(integers);
  info.varmap.reserve(integers);
  info.offsetmap.reserve(integers);
  for (std::uint32_t index : snapshot) {
    poll.tick();
    // Copied, not referenced as in the counting loop: the entry's name is still needed after
    // add_variable has changed the environment.
    const VariableEntry entry = env->variable_entry(index);
    if (entry.vtype != Vtype::Integer) continue;
    const bool lo_open = entry.bounds.lower.is_unbounded();
    const bool up_open = entry.bounds.upper.is_unbounded();
    if (lo_open || up_open) {
      const char* side = lo_open && up_open ? "lower and upper" : (lo_open ? "lower" : "upper");
      throw err::internal("Integer variable '" + entry.name + "' cannot be unbounded at " + side +
                          " for this pass.");
    }
    const double lower = entry.bounds.lower.value;
    const double range = entry.bounds.upper.value - lower;
    // An empty range leaves nothing a sample could take; a huge one has no exact weights.
    if (!(range >= 0.0)) {
      throw err::internal("Integer variable '" + entry.name +
                          "' has an upper bound below its lower bound.");
    }
    if (!(range < kMaxRange) || !(lower >= -9223372036854775808.0) ||
        !(lower < 9223372036854775808.0)) {
      throw err::internal("Integer variable '" + entry.name +
                          "' has a range too large for this pass.");
    }
    const auto r = static_cast<std::uint64_t>(range);
    const auto c = static_cast<std::int64_t>(lower);
    const std::vector<std::uint64_t> weights = binary_weights(r);
    const std::string prefix = entry.name + "_b";
    std::vector<std::string> names;
    names.reserve(weights.size());
    for (std::size_t i = 0; i < weights.size(); ++i) names.push_back(prefix + std::to_string(i));
    poll.tick(names.size());
    batch.make_room(names);

    // Builds lower + sum of weight * binary. An integer in [-3, 7] becomes -3 + b0 + 2 b1 + 4 b2 +
    // 3 b3; one with equal bounds becomes just the constant.
    Expression replacement = Expression::constant(env, static_cast<double>(c));
    util::OrderedMap<std::uint64_t> inner;
    for (std::size_t i = 0; i < weights.size(); ++i) {
      VarRef b = env.add_variable(names[i], Vtype::Binary, BoundSpec::absent());
      inner.insert_or_assign(names[i], weights[i]);
      replacement.linear.add(b.index(), static_cast<double>(weights[i]));
    }
    batch.add(Replacement{VarRef(env, index), std::move(replacement)}, entry.name);
    info.varmap.insert_or_assign(entry.name, std::move(inner));
    info.offsetmap.insert_or_assign(entry.name, c);
  }
  batch.apply();
  // An integer with equal bounds also has an entry here, with no binaries, so an empty map means
  // no Integer variable was found.
  if (info.varmap.empty()) {
    return TransformationOutcome{std::move(model), ActionType::DidNothing, std::nullopt};
  }
  return TransformationOutcome{std::move(model), ActionType::DidTransform,
                               AnalysisValue(std::move(info))};
}

Solution IntegerToBinaryPass::backwards(Solution solution, const AnalysisCache& cache) const {
  const auto* info = cache.get_as<IntegerToBinaryInfo>(name());
  if (info == nullptr) return solution;
  const std::size_t n = solution.num_samples();
  JobTick poll;
  for (const auto& [var, inner] : info->varmap) {
    poll.tick(1 + n * inner.size());
    const std::int64_t* offset = info->offsetmap.find(var);
    if (offset == nullptr) {
      throw error("no constant recorded for integer variable '" + var + "'");
    }
    // Every sample starts at the offset and gains the weight of each set binary: offset -3 with
    // weights 1, 2, 4, 3 and bits 1, 0, 1, 1 gives 5.
    std::vector<double> values(n, static_cast<double>(*offset));
    for (const auto& [bin, weight] : inner) {
      std::optional<SampleCol> col = solution.remove_column(bin);
      if (!col) throw error("the solution has no column for binary variable '" + bin + "'");
      // The loop below indexes the column up to n, so its length must match first.
      if (col->size() != n) {
        throw error("the column of binary variable '" + bin + "' has " +
                    std::to_string(col->size()) + " values, expected " + std::to_string(n));
      }
      const double w = static_cast<double>(weight);
      col->visit([&values, n, w](const auto& v) {
        for (std::size_t s = 0; s < n; ++s) values[s] += static_cast<double>(v[s]) * w;
      });
    }
    solution.add_integer_column(var, values);
  }
  // Different bit patterns can give the same integer, as 3 is both 1 + 2 and the last weight 3
  // above, so samples may coincide only once the binary columns are gone.
  solution.aggregate();
  return solution;
}

}  // namespace vk::transform
