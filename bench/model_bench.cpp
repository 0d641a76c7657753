// Timings of the expression stores on big inputs. Run: build/<dir>/bench/model_bench
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <numeric>
#include <random>
#include <utility>
#include <vector>

#include "model/expression.h"
#include "model/operand.h"

#include "bench_util.h"

using vk::bench::best_ms;

// The sections share one environment and one generator. The pairs drawn near the end continue the
// sequence that the shuffle began, so adding or removing a draw in between changes the later
// inputs.
int main() {
  using vk::Expression;
  using vk::VarRef;
  constexpr std::uint32_t kN = 1000000;
  vk::ArcEnv env;
  std::vector<VarRef> vars;
  vars.reserve(kN);
  for (std::uint32_t i = 0; i < kN; ++i) {
    vars.push_back(
        env.add_variable("x" + std::to_string(i), vk::Vtype::Real, vk::BoundSpec::absent()));
  }
  // Both orders hold the same indices 0 to kN - 1, so a difference in time comes from the order of
  // the adds and not from the terms.
  std::vector<std::uint32_t> ascending(kN);
  std::iota(ascending.begin(), ascending.end(), 0u);
  std::vector<std::uint32_t> shuffled = ascending;
  std::mt19937_64 rng(7);
  std::shuffle(shuffled.begin(), shuffled.end(), rng);

  // The terms in hand in both orders, as a loop over a list of variables has them.
  std::vector<VarRef> shuffled_vars;
  // The handles themselves are laid out in shuffled order, so the timed loop walks its input list
  // from front to back and only the store sees random indices.
  shuffled_vars.reserve(kN);
  for (std::uint32_t i : shuffled) shuffled_vars.push_back(vars[i]);
  // Each call builds its own expression, so every run starts from an empty store, and the release
  // of that store is part of the time.
  auto add_all = [&](const std::vector<VarRef>& terms) {
    Expression e(env);
    for (const VarRef& v : terms) e.add_assign_var(v);
    return e.linear.size();
  };
  double asc = best_ms(5, [&] { add_all(vars); });
  double rnd = best_ms(5, [&] { add_all(shuffled_vars); });
  std::printf("1e6 linear adds, ascending:            %8.2f ms\n", asc);
  std::printf("1e6 linear adds, random order:         %8.2f ms (%.2fx)\n", rnd, rnd / asc);

  // The operator paths of sums built term by term: in-place adds of a variable, a number and a
  // one-term expression, and c * x written over one reused record, each beside the store calls
  // it comes down to.
  {
    using vk::ArithOp;
    using vk::Operand;
    // This is the loop of add_all over the ascending variables with the operand layer put in
    // front, so asc is the baseline for its ratio.
    auto via_operands = [&] {
      Expression e(env);
      for (const VarRef& v : vars) vk::ops::apply_in_place(e, ArithOp::Add, Operand(v));
      return e.linear.size();
    };
    double op_var = best_ms(5, [&] { via_operands(); });
    std::printf("1e6 e += x through operands:           %8.2f ms (%.2fx the store adds)\n", op_var,
                op_var / asc);
    // The same 10^6 additions go straight to the expression here, as the baseline for the operand
    // version that follows.
    double scalars_direct = best_ms(5, [&] {
      Expression e(env);
      for (std::uint32_t i = 0; i < kN; ++i) e.add_assign_scalar(0.5);
    });
    double scalars = best_ms(5, [&] {
      Expression e(env);
      for (std::uint32_t i = 0; i < kN; ++i) vk::ops::apply_in_place(e, ArithOp::Add, Operand(0.5));
    });
    std::printf("1e6 e += 0.5 through operands:         %8.2f ms (direct %.2f ms)\n", scalars,
                scalars_direct);
    // The record lives outside the lambda and is overwritten for each term, so no new expression
    // is made per term in either branch.
    Expression record(env);
    auto terms = [&](bool operands) {
      Expression e(env);
      for (std::uint32_t i = 0; i < kN; ++i) {
        if (operands) {
          vk::ops::apply(Operand(vars[i]), ArithOp::Multiply, Operand(2.5), record);
          vk::ops::apply_in_place(e, ArithOp::Add, Operand(record));
        } else {
          // This branch spells out the store calls behind 2.5 * x: check the variable, scale its
          // zero offset, leave one term in the record. The offset has to be written each time
          // because the record is reused.
          vars[i].check_exists();
          record.offset = 2.5 * 0.0;
          record.linear.assign_one(i, 2.5);
          e.add_assign(record);
        }
      }
      return e.linear.size();
    };
    double terms_direct = best_ms(5, [&] { terms(false); });
    double terms_ops = best_ms(5, [&] { terms(true); });
    std::printf("1e6 e += 2.5 * x through operands:     %8.2f ms (%.2fx the store calls)\n",
                terms_ops, terms_ops / terms_direct);
  }

  // The bare linear store takes plain indices here, with no variable handle or expression around
  // it, which separates the cost of the store from the cost of the layers above it.
  auto add_raw = [&](const std::vector<std::uint32_t>& order) {
    vk::Linear l;
    for (std::uint32_t i : order) l.add(i, 1.0);
    return l.size();
  };
  double raw_asc = best_ms(5, [&] { add_raw(ascending); });
  double raw_rnd = best_ms(5, [&] { add_raw(shuffled); });
  std::printf("1e6 Linear::add, ascending:            %8.2f ms\n", raw_asc);
  std::printf("1e6 Linear::add, random order:         %8.2f ms (%.2fx)\n", raw_rnd,
              raw_rnd / raw_asc);

  // The two operands share no index: one holds 0, 2, 4 and so on, the other 1, 3, 5. Their sum
  // therefore has 10^6 linear terms that interleave all the way, and no coefficients to combine.
  Expression even(env);
  Expression odd(env);
  for (std::uint32_t i = 0; i < kN; i += 2) even.linear.add(i, 1.0);
  for (std::uint32_t i = 1; i < kN; i += 2) odd.linear.add(i, 2.0);
  // The quadratic part is optional and must be created before the arrow calls below can add to it.
  even.quadratic.emplace();
  odd.quadratic.emplace();
  // The pairs are disjoint as well: (0,1), (2,3) and so on here, (1,2), (3,4) and so on in the
  // next loop. The test on i + 1 keeps the partner index below kN, which gives 500,000 pairs here
  // and 499,999 there.
  for (std::uint32_t i = 0; i + 1 < kN; i += 2) even.quadratic->add_entry(i, i + 1, 1.0);
  for (std::uint32_t i = 1; i + 1 < kN; i += 2) odd.quadratic->add_entry(i, i + 1, 1.0);
  // add_assign changes its target, so each run needs a new copy of even; a second run on the same
  // target would find the odd terms already there. The copy is timed alone afterwards so that its
  // share can be judged.
  double merge = best_ms(5, [&] {
    Expression sum = even;
    sum.add_assign(odd);
  });
  double copy = best_ms(5, [&] { Expression sum = even; });
  std::printf("add_assign, 5e5+5e5 linear and quadratic: %8.2f ms (copy alone %.2f ms)\n", merge,
              copy);

  // The factors use indices 0 to 999 and 1000 to 1999, so no two of the 1000 * 1000 products fall
  // on the same pair of variables.
  Expression left(env);
  Expression right(env);
  for (std::uint32_t i = 0; i < 1000; ++i) left.linear.add(i, 1.0 + i);
  for (std::uint32_t i = 1000; i < 2000; ++i) right.linear.add(i, 2.0 + i);
  std::size_t entries = 0;
  double product = best_ms(3, [&] {
    Expression p = left.mul_ref(right);
    entries = p.quadratic->num_entries();
  });
  std::printf("1000 x 1000 linear product (%zu quadratic entries): %8.2f ms\n", entries, product);
  // Multiplying an expression by itself makes (i, j) and (j, i) meet. Counted as unordered pairs,
  // squares included, that is 1000 * 1001 / 2 = 500,500.
  Expression shared(env);
  for (std::uint32_t i = 0; i < 1000; ++i) shared.linear.add(i, 1.0 + i);
  double square = best_ms(3, [&] {
    Expression p = shared.mul_ref(shared);
    entries = p.quadratic->num_entries();
  });
  std::printf("square of 1000-term linear (%zu quadratic entries): %8.2f ms\n", entries, square);

  // A sparse quadratic model built term by term: 1e6 pairs over 1e5 owners, in ascending
  // order and in random order, through the store and through one-term expressions.
  {
    constexpr std::uint32_t kOwners = 100000;
    constexpr std::size_t kPairs = 1000000;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> pairs;
    pairs.reserve(kPairs);
    std::uniform_int_distribution<std::uint32_t> pick(0, kOwners - 1);
    // Equal draws are skipped, so no squares occur, and the smaller index is put first. A pair may
    // be drawn more than once and stays in the list, so the number of stored entries can be lower
    // than kPairs.
    while (pairs.size() < kPairs) {
      std::uint32_t a = pick(rng);
      std::uint32_t b = pick(rng);
      if (a != b) pairs.emplace_back(std::min(a, b), std::max(a, b));
    }
    // Sorting a copy keeps the same pairs, repeats included, and groups them by their first index.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> sorted_pairs = pairs;
    std::sort(sorted_pairs.begin(), sorted_pairs.end());
    std::size_t stored = 0;
    auto store_adds = [&](const std::vector<std::pair<std::uint32_t, std::uint32_t>>& list) {
      vk::Quadratic q;
      for (const auto& [a, b] : list) q.add_entry(a, b, 1.5);
      stored = q.num_entries();
    };
    double q_asc = best_ms(3, [&] { store_adds(sorted_pairs); });
    double q_rnd = best_ms(3, [&] { store_adds(pairs); });
    std::printf("1e6 Quadratic::add_entry over 1e5 owners, ascending:    %8.2f ms\n", q_asc);
    std::printf(
        "1e6 Quadratic::add_entry over 1e5 owners, random order: %8.2f ms (%.2fx, %zu "
        "entries)\n",
        q_rnd, q_rnd / q_asc, stored);
    // Each pair is wrapped in an expression with a quadratic store of its own, so the time covers
    // building and dropping 10^6 small expressions as well as merging them.
    auto expr_adds = [&](const std::vector<std::pair<std::uint32_t, std::uint32_t>>& list) {
      Expression e(env);
      for (const auto& [a, b] : list) {
        Expression term(env);
        term.quadratic.emplace();
        term.quadratic->add_entry(a, b, 1.5);
        e.add_assign(term);
      }
      stored = e.quadratic->num_entries();
    };
    double e_asc = best_ms(3, [&] { expr_adds(sorted_pairs); });
    double e_rnd = best_ms(3, [&] { expr_adds(pairs); });
    std::printf("1e6 e += q*x*y over 1e5 owners, ascending:              %8.2f ms\n", e_asc);
    std::printf("1e6 e += q*x*y over 1e5 owners, random order:           %8.2f ms (%.2fx)\n", e_rnd,
                e_rnd / e_asc);
  }

  // The key is kept outside the loop so that assigning three indices reuses its storage. Three
  // neighbours of a permutation are always distinct, and the largest position read, 300,001, is
  // well inside kN.
  std::vector<std::uint32_t> key(3);
  double cubic = best_ms(3, [&] {
    vk::HigherOrder h;
    for (std::uint32_t i = 0; i < 300000; ++i) {
      key = {shuffled[i], shuffled[i + 1], shuffled[i + 2]};
      h.add(key, 1.0);
    }
  });
  std::printf("3e5 higher-order adds:                 %8.2f ms\n", cubic);
  return 0;
}
