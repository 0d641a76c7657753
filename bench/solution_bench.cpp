// Timings of aggregation and random solutions on big inputs.
// Run: build/<dir>/bench/solution_bench
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "model/environment.h"
#include "solution/random.h"
#include "solution/solution.h"
#include "util/chacha.h"

#include "bench_util.h"

using vk::bench::best_ms;

int main() {
  constexpr std::size_t kSamples = 1000000;

  // 10^6 samples of 50 binary variables drawn from 1000 distinct rows.
  {
    constexpr std::size_t kVars = 50, kDistinct = 1000;
    vk::ChaChaRng rng = vk::ChaChaRng::from_seed(1);
    std::vector<std::vector<double>> pool(kDistinct, std::vector<double>(kVars));
    // The shift keeps only the top bit of the 32, so each value is 0 or 1.
    for (auto& row : pool)
      for (auto& v : row) v = rng.next_u32() >> 31;
    std::vector<std::size_t> pick(kSamples);
    for (auto& p : pick) p = rng.next_u32() % kDistinct;
    vk::Solution base;
    for (std::size_t c = 0; c < kVars; ++c) {
      std::vector<double> col(kSamples);
      // Samples with the same pick copy the same pool row in all 50 columns, so they are exact
      // duplicates for aggregate to join. At most 1000 distinct rows can remain out of the 10^6.
      for (std::size_t i = 0; i < kSamples; ++i) col[i] = pool[pick[i]][c];
      base.add_binary_column("x" + std::to_string(c), col);
    }
    // The columns are added directly, so the counts are filled in here, one occurrence for each
    // sample.
    base.counts.assign(kSamples, 1);
    std::size_t rows = 0;
    const double ms = best_ms(5, [&] {
      // aggregate works in place, so each run starts from a new copy; otherwise the later runs
      // would time a solution that is already aggregated. The copy is measured separately below.
      vk::Solution s = base;
      s.aggregate();
      rows = s.num_samples();
    });
    vk::Solution copy_only = base;
    const double copy_ms = best_ms(5, [&] { copy_only = base; });
    std::printf("aggregate 1e6 samples x 50 binary (%zu distinct): %.1f ms (copy alone %.1f ms)\n",
                rows, ms, copy_ms);
  }

  // 10^6 random samples over 100 variables: all binary, and a mix of the four types.
  for (bool mixed : {false, true}) {
    vk::ArcEnv env;
    for (int v = 0; v < 100; ++v) {
      const std::string name = "v" + std::to_string(v);
      // In the mixed case the remainder of v by 4 picks the type, which gives 25 variables of
      // each: v4 is binary, v5 spin, v6 integer and v7 real. Without mixing, all 100 are binary.
      if (!mixed || v % 4 == 0) {
        env.add_variable(name, vk::Vtype::Binary, vk::BoundSpec::absent());
      } else if (v % 4 == 1) {
        env.add_variable(name, vk::Vtype::Spin, vk::BoundSpec::absent());
      } else if (v % 4 == 2) {
        env.add_variable(name, vk::Vtype::Integer,
                         vk::BoundSpec::of(vk::BoundSideSpec::of(-10), vk::BoundSideSpec::of(10)));
      } else {
        env.add_variable(name, vk::Vtype::Real,
                         vk::BoundSpec::of(vk::BoundSideSpec::of(0), vk::BoundSideSpec::of(1)));
      }
    }
    std::size_t rows = 0;
    // Only the row count leaves the lambda, so releasing the generated solution is timed too.
    const double ms = best_ms(3, [&] { rows = vk::from_random(kSamples, 7, env).num_samples(); });
    std::printf("from_random 1e6 samples x 100 %s variables (%zu rows): %.1f ms\n",
                mixed ? "mixed" : "binary", rows, ms);
  }
  return 0;
}
