// Costs of the printers on large inputs: str of a solution with many samples (only the first
// lines are ordered) and the listing of a model with many constraints (linear in its size).

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "model/constraint.h"
#include "model/model.h"
#include "solution/solution.h"
#include "text/model_listing.h"
#include "text/options.h"
#include "text/solution_print.h"

#include "bench_util.h"

using vk::bench::best_ms;

namespace {

// The generator has a fixed seed, and the NaN is written after all the draws, so both settings of
// with_nan give the same solution except for one objective value. n must be at least 1 when
// with_nan is set, since obj[n / 2] is written.
vk::Solution big_solution(std::size_t n, bool with_nan) {
  std::mt19937_64 rng(1);
  vk::Solution s;
  for (int v = 0; v < 20; ++v) {
    std::vector<double> values(n);
    for (auto& x : values) x = static_cast<double>(rng() & 1);
    s.add_binary_column("x" + std::to_string(v), values);
  }
  std::vector<double> obj(n);
  std::vector<bool> feasible(n);
  for (std::size_t i = 0; i < n; ++i) {
    // There are 100,000 possible objective values, from 0 to about 14285.57, so with 10^6 samples
    // many of them tie.
    obj[i] = static_cast<double>(rng() % 100000) / 7.0;
    // About two samples in three come out feasible.
    feasible[i] = (rng() % 3) != 0;
  }
  // A NaN compares false with every number, so a plain less-than no longer orders the list; this
  // input makes the printer face that case.
  if (with_nan) obj[n / 2] = std::numeric_limits<double>::quiet_NaN();
  s.obj_values = obj;
  s.feasible = feasible;
  s.counts.assign(n, 1);
  return s;
}

// 100,000 constraints get 10,003 variables. The added 3 keeps the list from being empty when
// constraints is below 10, as the remainder below divides by its size.
vk::Model big_model(std::size_t constraints) {
  vk::Model m = vk::Model::new_with_new_environment("big", vk::Sense::Min);
  std::vector<vk::VarRef> vars;
  for (std::size_t i = 0; i < constraints / 10 + 3; ++i) {
    vars.push_back(
        m.add_variable("v" + std::to_string(i), vk::Vtype::Integer, vk::BoundSpec::absent()));
  }
  vk::Expression obj(m.environment);
  for (const auto& v : vars) obj.linear.add(v.index(), 1.5);
  m.set_objective_expression(std::move(obj), std::nullopt);
  for (std::size_t c = 0; c < constraints; ++c) {
    vk::Expression lhs(m.environment);
    // The three terms lie 7 apart and wrap around: with 10,003 variables, c = 10,000 uses 10,000,
    // 4 and 11. They are distinct once there are at least 15 variables.
    for (std::size_t k = 0; k < 3; ++k)
      lhs.linear.add(vars[(c + k * 7) % vars.size()].index(), 2.0);
    m.add_constraint(vk::Constraint::make(lhs, vk::Comparator::Le, 4.0, "c" + std::to_string(c)));
  }
  return m;
}

}  // namespace

int main() {
  for (std::size_t n : {100000u, 1000000u}) {
    vk::Solution s = big_solution(n, false);
    std::size_t size = 0;
    double ms =
        best_ms(5, [&] { size = vk::text::solution_table(s, vk::text::plain_options()).size(); });
    // Asking for the order of all n samples shows what the table would cost if it sorted
    // everything.
    double full = best_ms(3, [&] { size += vk::text::solution_sample_order(s, n).size(); });
    vk::Solution sn = big_solution(n, true);
    double nan_ms =
        best_ms(3, [&] { size += vk::text::solution_table(sn, vk::text::plain_options()).size(); });
    std::printf("str of a solution, %zu samples: %.2f ms (full order %.2f ms, with NaN %.2f ms)\n",
                n, ms, full, nan_ms);
  }
  {
    // print of 3,000 variables by 10 samples, one line per variable against one per sample.
    vk::Solution s = big_solution(10, false);
    std::mt19937_64 rng(2);
    // big_solution has already made x0 to x19, so the new names start at x20 and the total reaches
    // 3000. Each column has 10 values to match the samples in place.
    for (int v = 20; v < 3000; ++v) {
      std::vector<double> values(10);
      for (auto& x : values) x = static_cast<double>(rng() & 1);
      s.add_binary_column("x" + std::to_string(v), values);
    }
    std::size_t bytes[2] = {0, 0};
    double ms[2];
    const vk::text::PrintSelector layouts[2] = {vk::text::PrintSelector::Row,
                                                vk::text::PrintSelector::Column};
    // The two runs differ only in the layout, so the gap in time and bytes comes from that alone.
    for (int k = 0; k < 2; ++k) {
      const vk::text::SolutionPrintOptions options{
          1u << 20, 5, 1u << 20, 10, vk::text::MetadataPosition::After, layouts[k]};
      ms[k] = best_ms(5, [&] { bytes[k] = vk::text::solution_table(s, options).size(); });
    }
    std::printf(
        "print of 3000 variables x 10 samples: row %.2f ms (%zu bytes), column %.2f ms "
        "(%zu bytes)\n",
        ms[0], bytes[0], ms[1], bytes[1]);
  }
  // The second model is twice the first, so a listing that is linear in its size shows about the
  // same ns/byte on both lines.
  for (std::size_t c : {100000u, 200000u}) {
    vk::Model m = big_model(c);
    std::size_t size = 0;
    double ms = best_ms(3, [&] { size = vk::text::model_listing(m).size(); });
    // The factor 1e6 turns milliseconds into nanoseconds: 50 ms over 10,000,000 bytes is 5
    // ns/byte.
    std::printf("listing of a model, %zu constraints: %.2f ms, %zu bytes (%.2f ns/byte)\n", c, ms,
                size, ms * 1e6 / static_cast<double>(size));
  }
  return 0;
}
