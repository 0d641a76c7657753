/*
 * Checks the solutions that vk::from_random draws for the variables of an environment. One test
 * replays the draws by hand from the same seed, which pins both the order of the columns and how
 * each type uses the generator. Others cover repeatability, merging of equal rows, the ranges that
 * can be drawn and the errors for those that cannot. The interrupt hook is state shared by the
 * whole process, so the test that sets it clears it again.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <set>
#include <string>
#include <vector>

#include "error/error.h"
#include "error/interrupt.h"
#include "model/environment.h"
#include "solution/random.h"
#include "test_support.h"
#include "util/chacha.h"
#include "util/random_uniform.h"

namespace {

using vk::ArcEnv;
using vk::BoundSideSpec;
using vk::BoundSpec;
using vk::Solution;
using vk::Vtype;
using vk::test_support::range;

// Expects sampling from env to fail and returns the displayed error. If nothing is thrown it
// records a failure and returns an empty string, so the caller's comparison still runs.
std::string error_display(const ArcEnv& env) {
  try {
    (void)vk::from_random(3, 1, env);
  } catch (const vk::Error& e) {
    EXPECT_EQ(e.kind(), vk::ErrorKind::RandomSampling);
    return e.display();
  }
  ADD_FAILURE() << "no error";
  return "";
}

TEST(Random, DrawOrderAndGenerator) {
  // Columns are drawn whole, in registry order, from one generator of the seed.
  ArcEnv env;
  // The order of registration decides where each column's draws sit in the stream; swapping two of
  // these lines would change the values of both columns.
  env.add_variable("b", Vtype::Binary, BoundSpec::absent());
  env.add_variable("s", Vtype::Spin, BoundSpec::absent());
  env.add_variable("i", Vtype::Integer, range(-3, 3));
  env.add_variable("r", Vtype::Real, range(0, 1));
  const Solution sol = vk::from_random(50, 5, env, vk::Sense::Max);

  // One generator serves all four loops, so they must run in column order and draw exactly 50
  // values each.
  vk::ChaChaRng rng = vk::ChaChaRng::from_seed(5);
  std::vector<double> b, s, i, r;
  // Binary and spin each use one 32-bit word per value and keep its top bit: the shift leaves 0 or
  // 1, which spin maps to -1 or 1.
  for (int k = 0; k < 50; ++k) b.push_back(rng.next_u32() >> 31);
  for (int k = 0; k < 50; ++k) s.push_back(rng.next_u32() >> 31 ? 1 : -1);
  const auto ints = vk::UniformInt::inclusive(-3, 3);
  for (int k = 0; k < 50; ++k) i.push_back(static_cast<double>(ints.sample(rng)));
  const auto reals = vk::UniformReal::inclusive(0, 1);
  for (int k = 0; k < 50; ++k) r.push_back(reals.sample(rng));

  EXPECT_EQ(sol.variable_names(), (std::vector<std::string>{"b", "s", "i", "r"}));
  EXPECT_EQ(sol.samples.find("b")->float_values(), b);
  EXPECT_EQ(sol.samples.find("s")->float_values(), s);
  EXPECT_EQ(sol.samples.find("i")->float_values(), i);
  EXPECT_EQ(sol.samples.find("r")->float_values(), r);
  EXPECT_EQ(sol.samples.find("i")->kind(), vk::ColKind::Integer);
  // Equal rows would be merged into one with a higher count; the real column keeps these 50 rows
  // distinct, so each count stays 1.
  EXPECT_EQ(sol.counts, std::vector<std::uint64_t>(50, 1));
  EXPECT_EQ(sol.sense, vk::Sense::Max);
  ASSERT_TRUE(sol.timing);
  EXPECT_FALSE(sol.timing->qpu);
  EXPECT_FALSE(sol.obj_values || sol.raw_energies || sol.feasible);
  EXPECT_TRUE(sol.constraints.empty() && sol.variable_bounds.empty());
  // Both ends of the range are included, and 50 draws with this seed reach all seven values.
  EXPECT_EQ(std::set<double>(i.begin(), i.end()), (std::set<double>{-3, -2, -1, 0, 1, 2, 3}));
}

TEST(Random, SeedReproduces) {
  ArcEnv env;
  env.add_variable("r", Vtype::Real, range(-1, 1));
  const Solution a = vk::from_random(20, 99, env);
  Solution b = vk::from_random(20, 99, env);
  // The timing is measured anew by each call, so it is copied over to keep the comparison to what
  // the seed determines.
  b.timing = a.timing;
  EXPECT_TRUE(a == b);
  // Without a seed each call starts from a different state, so two calls must not repeat each
  // other.
  const Solution c = vk::from_random(20, std::nullopt, env);
  const Solution d = vk::from_random(20, std::nullopt, env);
  EXPECT_NE(c.samples.find("r")->float_values(), d.samples.find("r")->float_values());
}

TEST(Random, Aggregates) {
  ArcEnv env;
  env.add_variable("x", Vtype::Binary, BoundSpec::absent());
  const auto x = env.add_variable("y", Vtype::Binary, BoundSpec::absent());
  // The handle belongs to the variable named "y". Inverting it adds a complement to the
  // environment, which must not show up as a column of its own.
  env->invert(x.index());
  // Two binary columns allow four distinct rows, so 1000 draws collapse into 4 samples whose
  // counts still add up to 1000.
  const Solution sol = vk::from_random(1000, 3, env);
  EXPECT_EQ(sol.variable_names(), (std::vector<std::string>{"x", "y"}));
  EXPECT_EQ(sol.num_samples(), 4u);
  EXPECT_EQ(sol.total_count(), 1000u);

  // Drawing nothing is valid and keeps the columns, each without rows.
  const Solution none = vk::from_random(0, 3, env);
  EXPECT_EQ(none.num_variables(), 2u);
  EXPECT_EQ(none.num_samples(), 0u);
  EXPECT_TRUE(none.counts.empty());
}

TEST(Random, Ranges) {
  ArcEnv point;
  // Equal bounds are a valid range. The five identical rows merge, which leaves a single 2.
  point.add_variable("r", Vtype::Real, range(2, 2));
  EXPECT_EQ(vk::from_random(5, 1, point).samples.find("r")->float_values(), std::vector<double>{2});

  ArcEnv wide;
  wide.add_variable("i", Vtype::Integer,
                    BoundSpec::of(BoundSideSpec::unbounded(), BoundSideSpec::unbounded()));
  const Solution drawn = vk::from_random(100, 1, wide);
  const auto& v = drawn.samples.find("i")->float_values();
  // Beyond 2^53 a double cannot hold every integer; a draw of that size shows that unbounded
  // integers are not confined to the exact range.
  EXPECT_TRUE(std::any_of(v.begin(), v.end(), [](double x) { return std::fabs(x) > 0x1p53; }));

  const char* nonfinite = "random sampling failed due to: Non-finite range in uniform distribution";
  const char* empty =
      "random sampling failed due to: low > high (or equal if exclusive) in uniform distribution";
  struct Case {
    Vtype vtype;
    BoundSpec bounds;
    const char* display;
  };
  // A real range needs two finite ends, and neither type accepts a low end above the high end. For
  // integers, 1e19 lies outside the 64-bit range, which ends near 9.22e18, and gets its own
  // message.
  const Case cases[] = {
      {Vtype::Real, BoundSpec::absent(), nonfinite},  // 0 and unbounded
      {Vtype::Real, BoundSpec::of(BoundSideSpec::unbounded(), BoundSideSpec::of(0)), nonfinite},
      {Vtype::Real, range(1, 0), empty},
      {Vtype::Integer, range(0, 1e19), "random sampling failed due to: unexpected bounds."},
      {Vtype::Integer, range(-1e19, 0), "random sampling failed due to: unexpected bounds."},
      {Vtype::Integer, range(3, 2), empty},
  };
  for (const auto& c : cases) {
    ArcEnv env;
    // A valid column comes first, so the failure arises with other variables already in the
    // environment.
    env.add_variable("ok", Vtype::Binary, BoundSpec::absent());
    env.add_variable("v", c.vtype, c.bounds);
    EXPECT_EQ(error_display(env), c.display);
  }
}

bool always_stop() { return true; }

TEST(Random, LongDrawsAskToBeInterrupted) {
  ArcEnv env;
  env.add_variable("r", Vtype::Real, range(0, 1));
  // The hook stays installed until it is replaced. It has to be cleared below, or later jobs in
  // this process would be stopped too; a failed EXPECT_THROW does not leave the test, so the reset
  // is still reached.
  vk::set_interrupt_hook(&always_stop);
  EXPECT_THROW(vk::as_job([&] { (void)vk::from_random(5000, 1, env); }), vk::Interrupted);
  vk::set_interrupt_hook(nullptr);
  EXPECT_EQ(vk::from_random(5000, 1, env).num_samples(), 5000u);
}

TEST(Random, DrawRanges) {
  // A missing bound becomes the limit of the number type: the 64-bit extremes for integers, the
  // largest finite doubles for reals.
  const vk::Bounds unbounded{vk::Bound::unbounded(), vk::Bound::unbounded()};
  EXPECT_EQ(vk::integer_draw_range(unbounded), std::make_pair(INT64_MIN, INT64_MAX));
  EXPECT_EQ(vk::real_draw_range(unbounded), std::make_pair(-DBL_MAX, DBL_MAX));
  // Fractions are cut toward zero, so -2.7 becomes -2, and -2^63 is accepted because it is exactly
  // INT64_MIN. The ends come back reversed here: this function does not compare them.
  const vk::Bounds fractional{vk::Bound::of(-2.7), vk::Bound::of(-0x1p63)};
  EXPECT_EQ(vk::integer_draw_range(fractional), std::make_pair(std::int64_t{-2}, INT64_MIN));
  EXPECT_THROW((void)vk::integer_draw_range({vk::Bound::of(NAN), vk::Bound::of(0)}), vk::Error);
  // 2^63 is one more than INT64_MAX, so unlike its negative it does not fit.
  EXPECT_THROW((void)vk::integer_draw_range({vk::Bound::of(0), vk::Bound::of(0x1p63)}), vk::Error);
}

}  // namespace
