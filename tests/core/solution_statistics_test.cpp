/*
 * Checks the statistics of vk::Solution against small hand-computed series: mean, feasibility
 * ratio, Boltzmann-style weighting, tail mean, most violated constraint and best samples. Most
 * tests fill the fields of a Solution directly or through with_series, call one method and compare
 * doubles with exact equality, so the order of arithmetic in an expected value can matter. Error
 * cases run through error_text, which turns a thrown vk::Error into its display text. NaN stands
 * for a mean over zero total weight, while a missing input is an error.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "error/error.h"
#include "solution/solution.h"

namespace {

using vk::Error;
using vk::Solution;
using vk::ValueSource;
using Reals = std::vector<double>;
using Indices = std::vector<std::uint64_t>;

// Only vk::Error is caught; another exception type escapes to gtest and fails the test. The kind
// check is non-fatal, so the text is still returned and compared.
template <class F>
std::string error_text(F&& f) {
  try {
    f();
  } catch (const Error& e) {
    EXPECT_EQ(e.kind(), vk::ErrorKind::Computation);
    return e.display();
  }
  ADD_FAILURE() << "no error";
  return "";
}

// The two lists may differ in length, since nothing here checks them; the ExpectationValue test
// relies on that.
Solution with_series(const Reals& obj, std::vector<std::uint64_t> counts) {
  Solution s;
  s.obj_values = obj;
  s.counts = std::move(counts);
  return s;
}

TEST(Statistics, ExpectationValue) {
  // Counts act as weights: (2*1 + 4*3) / 4 = 3.5. With a shorter count list only the paired
  // entries take part, and with no pairs the mean is NaN.
  EXPECT_EQ(with_series({2, 4}, {1, 3}).expectation_value(), 3.5);
  EXPECT_EQ(with_series({2, 4}, {1}).expectation_value(), 2.0);
  EXPECT_TRUE(std::isnan(with_series({2, 4}, {}).expectation_value()));
  Solution raw;
  raw.raw_energies = Reals{1, 3};
  raw.counts = {1, 1};
  EXPECT_EQ(raw.expectation_value(ValueSource::Raw), 2.0);
  // Without an argument the objective values are read; there is no fall-back to the raw energies
  // that are present.
  EXPECT_EQ(error_text([&] { (void)raw.expectation_value(); }),
            "error during computation: Field 'obj_values' not evaluated.");
  EXPECT_EQ(error_text([&] { (void)Solution().expectation_value(ValueSource::Raw); }),
            "error during computation: Field 'raw_energies' not evaluated.");
}

TEST(Statistics, FeasibilityRatio) {
  Solution s = with_series({0, 0}, {3, 1});
  EXPECT_EQ(error_text([&] { (void)s.feasibility_ratio(); }),
            "error during computation: feasible is not set.");
  s.feasible = std::vector<bool>{true, false};
  // Counts weigh the flags: 3 feasible shots out of 3 + 1 give 0.75.
  EXPECT_EQ(s.feasibility_ratio(), 0.75);
  s.counts = {0, 0};
  EXPECT_TRUE(std::isnan(s.feasibility_ratio()));
}

TEST(Statistics, TemperatureWeighted) {
  const Solution s = with_series({1, 2, 5}, {2, 1, 1});
  // At beta 0 each exponential factor is 1, so the counts alone remain as weights. Negative zero
  // must pass the range check too.
  EXPECT_EQ(s.temperature_weighted(std::nullopt, 0.0), s.expectation_value());
  EXPECT_EQ(s.temperature_weighted(std::nullopt, -0.0), s.expectation_value());
  const double w1 = std::exp(-1.0) * 2, w2 = std::exp(-2.0), w5 = std::exp(-5.0);
  EXPECT_EQ(s.temperature_weighted(std::nullopt, 1.0), (1 * w1 + 2 * w2 + 5 * w5) / (w1 + w2 + w5));
  struct Case {
    double beta;
    const char* shown;
  };
  // Infinity is rejected although it satisfies the ">= 0" of the message.
  for (const Case& c : {Case{-1.0, "-1"}, Case{INFINITY, "inf"}, Case{NAN, "NaN"}}) {
    EXPECT_EQ(error_text([&] { (void)s.temperature_weighted(std::nullopt, c.beta); }),
              std::string("error during computation: beta needs to be >= 0, is ") + c.shown);
  }
  // The beta check comes before the series check.
  EXPECT_NE(
      error_text([&] { (void)Solution().temperature_weighted(std::nullopt, -1); }).find("beta"),
      std::string::npos);
}

TEST(Statistics, Cvar) {
  const Solution s = with_series({3, -1, 2}, {1, 1, 1});
  EXPECT_EQ(s.cvar(std::nullopt, 1.0), (1.0 / 3) * 4);
  EXPECT_EQ(s.cvar(std::nullopt, 0.5), 0.5);  // ceil(1.5) = 2 smallest: -1 and 2
  EXPECT_EQ(with_series({1, 5}, {100, 1}).cvar(std::nullopt, 0.5), 1.0);
  EXPECT_TRUE(std::isnan(with_series({}, {}).cvar(std::nullopt, 0.5)));
  // The total order puts NaN above infinity.
  EXPECT_EQ(with_series({NAN, INFINITY, 1}, {1, 1, 1}).cvar(std::nullopt, 0.5), INFINITY);
  // The interval is open at 0 and closed at 1, so both zeros and a value just above 1 must fail,
  // as must NaN, which compares false with everything.
  for (double alpha : std::initializer_list<double>{0.0, -0.0, 1.0000001, NAN}) {
    EXPECT_NE(error_text([&] {
                (void)s.cvar(std::nullopt, alpha);
              }).find("error during computation: alpha not in (0, 1], is "),
              std::string::npos);
  }
  EXPECT_EQ(error_text([&] { (void)s.cvar(std::nullopt, 2.5); }),
            "error during computation: alpha not in (0, 1], is 2.5");
}

TEST(Statistics, HighestConstraintViolation) {
  Solution s;
  // An empty constraint table counts as not set.
  EXPECT_EQ(error_text([&] { (void)s.highest_constraint_violation(); }),
            "error during computation: constraints is not set.");
  s.constraints.insert_or_assign("c1", {false, false, true});
  s.constraints.insert_or_assign("c2", {false, true, true});
  // c1 is false for two samples and c2 for one. No counts are set, so the flags alone decide.
  EXPECT_EQ(s.highest_constraint_violation(), "c1");
  // Ties go to the last name in table order, which is insertion order.
  s.constraints.insert_or_assign("c3", {true, false, false});
  EXPECT_EQ(s.highest_constraint_violation(), "c3");
  Solution ok;
  ok.constraints.insert_or_assign("a", {true});
  ok.constraints.insert_or_assign("b", {true});
  // A name comes back even when nothing is violated; both tie at zero and the later one wins.
  EXPECT_EQ(ok.highest_constraint_violation(), "b");
}

TEST(Statistics, Best) {
  struct Case {
    vk::Sense sense;
    Reals obj;
    std::vector<bool> feasible;
    std::optional<Indices> best;
  };
  // An empty optional means no feasible sample, whereas an empty list means feasible samples whose
  // objectives are all NaN. Doubles near 1e16 lie 2 apart, so that row accepts the next double as
  // equal to the best and refuses the one 4 away.
  const Case cases[] = {
      {vk::Sense::Min, {2, 1, 1}, {true, true, true}, Indices{1, 2}},
      {vk::Sense::Min, {2, 1, 1}, {true, false, true}, Indices{2}},
      {vk::Sense::Max, {2, 1, 2}, {true, true, true}, Indices{0, 2}},
      {vk::Sense::Min, {1e16, 1e16 + 2, 1e16 + 4}, {true, true, true}, Indices{0, 1}},
      {vk::Sense::Min, {1, 2}, {false, false}, std::nullopt},
      // Infinite best values match themselves; NaN is passed over.
      {vk::Sense::Max, {INFINITY, 1, INFINITY}, {true, true, true}, Indices{0, 2}},
      {vk::Sense::Min, {1, INFINITY, -INFINITY, 1}, {true, true, false, true}, Indices{0, 3}},
      {vk::Sense::Min, {NAN, 3, 3}, {true, true, true}, Indices{1, 2}},
      {vk::Sense::Max, {3, NAN}, {true, true}, Indices{0}},
      {vk::Sense::Min, {NAN}, {true}, Indices{}},
      {vk::Sense::Min, {0.0, -0.0}, {true, true}, Indices{0, 1}},
      // Lists of different lengths pair up to the shorter one.
      {vk::Sense::Min, {5, 1}, {true}, Indices{0}},
  };
  for (const auto& c : cases) {
    Solution s(c.sense);
    s.obj_values = c.obj;
    s.feasible = c.feasible;
    // The failure message reads the first objective, so each case needs at least one.
    EXPECT_EQ(s.best(), c.best) << c.obj[0];
  }
  Solution unevaluated;
  unevaluated.obj_values = Reals{1};
  EXPECT_FALSE(unevaluated.best());
}

}  // namespace
