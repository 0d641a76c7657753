// Timing of model evaluation on a big model: 10^5 quadratic objective terms, 10^3 constraints of
// 10 linear terms, 10^4 samples. Run: build/<dir>/bench/evaluation_bench
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <vector>

#include "evaluation/evaluation.h"

#include "bench_util.h"

using vk::bench::best_ms;

int main() {
  constexpr std::uint32_t kVars = 1000;
  constexpr std::size_t kQuadratic = 100000;
  constexpr std::size_t kConstraints = 1000;
  constexpr std::size_t kPerConstraint = 10;
  constexpr std::size_t kSamples = 10000;

  vk::Model m = vk::Model::make(std::nullopt, vk::Sense::Min, vk::ArcEnv());
  std::vector<vk::VarRef> vars;
  for (std::uint32_t i = 0; i < kVars; ++i) {
    vars.push_back(
        m.add_variable("x" + std::to_string(i), vk::Vtype::Real,
                       vk::BoundSpec::of(vk::BoundSideSpec::of(-1.0), vk::BoundSideSpec::of(1.0))));
  }
  std::mt19937_64 rng(11);
  std::uniform_int_distribution<std::uint32_t> pick(0, kVars - 1);
  std::uniform_real_distribution<double> coef(-1.0, 1.0);

  vk::Expression obj(m.environment);
  obj.quadratic.emplace();
  // The loop counts stored entries and not draws, so a repeated pair that adds no entry just costs
  // another draw. Even with each unordered pair counted once, 1000 variables allow 500,500 pairs,
  // so 100,000 can be reached.
  while (obj.quadratic->num_entries() < kQuadratic) {
    obj.quadratic->add_entry(pick(rng), pick(rng), coef(rng));
  }
  m.set_objective_expression(std::move(obj), std::nullopt);
  for (std::size_t c = 0; c < kConstraints; ++c) {
    vk::Expression lhs(m.environment);
    // The ten draws can name the same variable twice, which is why the terms are counted from the
    // stored rows further down.
    for (std::size_t k = 0; k < kPerConstraint; ++k) lhs.linear.add(pick(rng), coef(rng));
    m.add_constraint(vk::Constraint::make(std::move(lhs), vk::Comparator::Le, 0.5));
  }

  vk::Solution s(vk::Sense::Min);
  std::vector<double> col(kSamples);
  for (std::uint32_t i = 0; i < kVars; ++i) {
    // One buffer serves all the columns and is refilled before each call. The values lie in [-1,
    // 1), inside the bounds given to the variables, and the column names repeat the variable
    // names.
    for (double& x : col) x = coef(rng);
    s.add_real_column("x" + std::to_string(i), col);
  }
  s.counts.assign(kSamples, 1);

  // With no index repeated inside a row this comes to 100,000 + 1000 * 10 = 110,000 terms.
  std::size_t terms = kQuadratic;
  for (const vk::ConstraintEntry& e : m.constraints.entries()) {
    terms += e.constraint.lhs.linear.size();
  }
  std::size_t feasible = 0;
  // The count of feasible samples and the release of the result both fall inside the timed run.
  const double ms = best_ms(3, [&] {
    vk::Solution out = vk::evaluate(m, s);
    feasible =
        static_cast<std::size_t>(std::count(out.feasible->begin(), out.feasible->end(), true));
  });
  // For example, 10^4 samples over 110,000 terms in 500 ms give 1.1e9 / 0.5 = 2.2e9
  // samples*terms/s.
  const double rate = static_cast<double>(kSamples) * static_cast<double>(terms) / (ms / 1000.0);
  std::printf(
      "model evaluate: %zu samples x %zu terms (+%u variables filled): %.1f ms, %.3g "
      "samples*terms/s (%zu feasible)\n",
      kSamples, terms, kVars, ms, rate, feasible);

  // Only the objective is evaluated here, so the rate below uses kQuadratic alone and leaves the
  // constraint terms out.
  const double expr_ms = best_ms(3, [&] { vk::evaluate(m.objective, s); });
  std::printf("expression evaluate: %zu samples x %zu terms: %.1f ms, %.3g samples*terms/s\n",
              kSamples, kQuadratic, expr_ms,
              static_cast<double>(kSamples) * static_cast<double>(kQuadratic) / (expr_ms / 1000.0));
  return 0;
}
