// Summary figures over the samples of a solution.

#include <algorithm>
#include <bit>
#include <cmath>
#include <string>

#include "error/error.h"
#include "solution/solution.h"
#include "util/number_text.h"

namespace vk {

namespace {

constexpr double kEpsilon = 0x1p-52;

// Returns a reference into the solution, not a copy, so it must not outlive the solution or a
// change to that list.
const std::vector<double>& series(const Solution& s, std::optional<ValueSource> source) {
  const ValueSource which = source.value_or(ValueSource::Obj);
  const auto& list = which == ValueSource::Raw ? s.raw_energies : s.obj_values;
  if (!list) {
    throw err::computation("Field '" + std::string(value_source_text(which)) + "' not evaluated.");
  }
  return *list;
}

// The mean of the values weighted by weight(value, count), over the samples that have both, in
// sample order; NaN for none.
template <class W>
double weighted_mean(const std::vector<double>& v, const std::vector<std::uint64_t>& counts,
                     W&& weight) {
  const std::size_t n = std::min(v.size(), counts.size());
  // Values 1 and 3 with weights 3 and 1 give (3 + 3) / 4 = 1.5. If all weights are zero, finite
  // values end in 0 / 0, which is NaN too.
  if (n == 0) return NAN;
  double total = 0.0;
  double weighted = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    const double w = weight(v[i], static_cast<double>(counts[i]));
    total += w;
    weighted += v[i] * w;
  }
  return weighted / total;
}

// The total order of floats: -NaN < -inf < ... < -0 < +0 < ... < +inf < +NaN.
inline std::int64_t total_key(double v) noexcept {
  const auto bits = std::bit_cast<std::int64_t>(v);
  // For a negative number the shifted sign gives a mask of every bit but the top one, so the XOR
  // reverses the order of magnitudes; other numbers are unchanged. Thus -0 becomes -1, just below
  // the 0 of +0.
  return bits ^ static_cast<std::int64_t>(static_cast<std::uint64_t>(bits >> 63) >> 1);
}

// The relative tolerance alone would call every infinity close to every number, since
// inf <= inf times epsilon; an infinity matches only itself.
bool approx_equal(double v, double b) noexcept {
  if (v == b) return true;
  if (!std::isfinite(v) || !std::isfinite(b)) return false;
  const double diff = std::fabs(v - b);
  // The absolute bound decides for magnitudes up to 1, the relative one above. Near 1000 a
  // difference of about 2.2e-13 still counts as equal.
  return diff <= kEpsilon || diff <= std::fmax(std::fabs(v), std::fabs(b)) * kEpsilon;
}

}  // namespace

double Solution::expectation_value(std::optional<ValueSource> source) const {
  return weighted_mean(series(*this, source), counts, [](double, double c) { return c; });
}

double Solution::feasibility_ratio() const {
  if (!feasible) throw err::computation("feasible is not set.");
  const std::size_t n = std::min(feasible->size(), counts.size());
  if (n == 0) return NAN;
  std::uint64_t good = 0;
  std::uint64_t all = 0;
  for (std::size_t i = 0; i < n; ++i) {
    // Counts 3 and 1 with flags true and false give 3 / 4 = 0.75. The sums stay integers until the
    // final division.
    if ((*feasible)[i]) good += counts[i];
    all += counts[i];
  }
  return static_cast<double>(good) / static_cast<double>(all);
}

double Solution::temperature_weighted(std::optional<ValueSource> source, double beta) const {
  // Tested before the series is fetched, so a bad beta is reported even when the series is absent.
  // A beta of 0 makes every exponential 1 and gives the plain count-weighted mean.
  if (!(std::isfinite(beta) && beta >= 0.0)) {
    throw err::computation("beta needs to be >= 0, is " + util::number_text(beta));
  }
  return weighted_mean(series(*this, source), counts,
                       [beta](double v, double c) { return std::exp(-beta * v) * c; });
}

double Solution::cvar(std::optional<ValueSource> source, double alpha) const {
  // Written as a negated range so that NaN, which fails every comparison, is refused too.
  if (!(alpha > 0.0 && alpha <= 1.0)) {
    throw err::computation("alpha not in (0, 1], is " + util::number_text(alpha));
  }
  // A copy, because the selection below reorders it. Counts are not read: each sample weighs the
  // same.
  std::vector<double> v = series(*this, source);
  const std::size_t n = v.size();
  if (n == 0) return NAN;
  // With alpha in (0, 1] and n at least 1, k lies in 1..n, so kth - 1 is a valid position. For n =
  // 10 and alpha = 0.25, k is 3.
  const auto k = static_cast<std::size_t>(std::ceil(alpha * static_cast<double>(n)));
  // Plain < is no valid ordering for the standard algorithms once a NaN is present; the total
  // order is.
  auto less = [](double a, double b) { return total_key(a) < total_key(b); };
  const auto kth = v.begin() + static_cast<std::ptrdiff_t>(k);
  std::nth_element(v.begin(), kth - 1, v.end(), less);
  // Summing the selection in ascending order fixes the last bits of the result.
  std::sort(v.begin(), kth, less);
  double sum = 0.0;
  for (auto it = v.begin(); it != kth; ++it) sum += *it;
  return (1.0 / static_cast<double>(k)) * sum;
}

std::optional<std::string> Solution::highest_constraint_violation() const {
  if (constraints.empty()) throw err::computation("constraints is not set.");
  const std::string* best_name = nullptr;
  std::size_t best_count = 0;
  for (const auto& [name, flags] : constraints) {
    const auto violated = static_cast<std::size_t>(std::count(flags.begin(), flags.end(), false));
    // The first constraint is taken even with no violations, so a name is returned when every flag
    // is true.
    if (best_name == nullptr || violated >= best_count) {
      best_name = &name;
      best_count = violated;
    }
  }
  return *best_name;
}

std::optional<std::vector<std::uint64_t>> Solution::best(std::size_t limit) const {
  if (!obj_values || !feasible) return std::nullopt;
  const std::size_t n = std::min({obj_values->size(), feasible->size(), limit});
  const auto& v = *obj_values;
  bool any_feasible = false;
  std::optional<double> b;
  for (std::size_t i = 0; i < n; ++i) {
    if (!(*feasible)[i]) continue;
    any_feasible = true;
    if (std::isnan(v[i])) continue;  // NaN is never the best value
    if (!b) {
      b = v[i];
    } else if (sense == Sense::Min ? total_key(v[i]) < total_key(*b)
                                   : total_key(v[i]) >= total_key(*b)) {
      b = v[i];
    }
  }
  if (!any_feasible) return std::nullopt;
  std::vector<std::uint64_t> out;
  // Feasible samples whose values are all NaN give an empty list, not an absent one.
  if (!b) return out;
  // A second pass is needed because samples before the best one can lie within tolerance of it.
  // Minimising feasible values 2, 1, 1 gives indices 1 and 2.
  for (std::size_t i = 0; i < n; ++i) {
    if ((*feasible)[i] && approx_equal(v[i], *b)) out.push_back(i);
  }
  return out;
}

}  // namespace vk
