#include "solution/random.h"

#include <algorithm>
#include <cfloat>
#include <new>
#include <string>
#include <vector>

#include "error/error.h"
#include "error/interrupt.h"
#include "model/environment.h"
#include "solution/timer.h"
#include "util/chacha.h"
#include "util/random_uniform.h"

namespace vk {

namespace {

constexpr double kTwo63 = 9223372036854775808.0;
constexpr std::size_t kChunk = 1024;  // values drawn per step of a column

std::int64_t integer_side(const Bound& side, std::int64_t unbounded) {
  if (side.is_unbounded()) return unbounded;
  if (!(side.value >= -kTwo63 && side.value < kTwo63)) {
    throw err::random_sampling("unexpected bounds.");
  }
  return static_cast<std::int64_t>(side.value);
}

SampleCol draw_column(ColKind kind, std::uint64_t n, const Bounds* bounds, ChaChaRng& rng) {
  SampleCol col(kind);
  // Set-up errors come before any allocation; a count beyond memory fails as bad_alloc.
  auto reserve = [&col, n] {
    col.visit_mutable([n](auto& values) {
      if (n > values.max_size()) throw std::bad_alloc();
      values.reserve(static_cast<std::size_t>(n));
    });
  };
  // Words come from the generator a chunk at a time, in the order single draws take them, and
  // the column grows a chunk at a time while that chunk is in cache.
  std::uint32_t words[2 * kChunk];
  auto chunks = [n](auto& values, auto&& fill) {
    for (std::uint64_t done = 0; done < n;) {
      check_interrupt();
      const auto m = static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, n - done));
      const std::size_t old = values.size();
      values.resize(old + m);
      fill(values.mutable_data() + old, m);
      done += m;
    }
  };
  switch (kind) {
    case ColKind::Binary:
      reserve();
      chunks(col.mutable_bytes(), [&rng, &words](std::int8_t* out, std::size_t m) {
        rng.fill_u32(words, m);
        for (std::size_t j = 0; j < m; ++j) out[j] = static_cast<std::int8_t>(words[j] >> 31);
      });
      break;
    case ColKind::Spin:
      reserve();
      chunks(col.mutable_bytes(), [&rng, &words](std::int8_t* out, std::size_t m) {
        rng.fill_u32(words, m);
        for (std::size_t j = 0; j < m; ++j) out[j] = words[j] >> 31 ? 1 : -1;
      });
      break;
    case ColKind::Integer: {
      const auto [lower, upper] = integer_draw_range(*bounds);
      const auto uniform = UniformInt::inclusive(lower, upper);
      reserve();
      // Each value takes two words or more: a refill never takes more than two words for the
      // value in progress and each one after it, so no word is drawn that single draws would
      // leave to the next column.
      std::size_t pos = 0;
      std::size_t avail = 0;
      std::uint64_t k = 0;
      auto next = [&]() noexcept {
        if (pos == avail) {
          avail = 2 * static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, n - k));
          rng.fill_u32(words, avail);
          pos = 0;
        }
        const std::uint64_t bits = words[pos] | std::uint64_t{words[pos + 1]} << 32;
        pos += 2;
        return bits;
      };
      chunks(col.mutable_floats(), [&](double* out, std::size_t m) {
        for (std::size_t j = 0; j < m; ++j, ++k)
          out[j] = static_cast<double>(uniform.sample_from(next));
      });
      break;
    }
    case ColKind::Real: {
      const auto [lower, upper] = real_draw_range(*bounds);
      const auto uniform = UniformReal::inclusive(lower, upper);
      reserve();
      chunks(col.mutable_floats(), [&rng, &words, &uniform](double* out, std::size_t m) {
        rng.fill_u32(words, 2 * m);
        for (std::size_t j = 0; j < m; ++j) {
          const std::uint64_t bits = words[2 * j] | std::uint64_t{words[2 * j + 1]} << 32;
          out[j] = uniform.from_bits(bits);
        }
      });
      break;
    }
  }
  return col;
}

}  // namespace

std::pair<std::int64_t, std::int64_t> integer_draw_range(const Bounds& bounds) {
  return {integer_side(bounds.lower, INT64_MIN), integer_side(bounds.upper, INT64_MAX)};
}

std::pair<double, double> real_draw_range(const Bounds& bounds) noexcept {
  return {bounds.lower.is_unbounded() ? -DBL_MAX : bounds.lower.value,
          bounds.upper.is_unbounded() ? DBL_MAX : bounds.upper.value};
}

Solution from_random(std::uint64_t n_samples, std::optional<std::uint64_t> seed, const ArcEnv& env,
                     Sense sense) {
  const Instant start = Timer::start();
  ChaChaRng rng = seed ? ChaChaRng::from_seed(*seed) : ChaChaRng::from_entropy();
  Solution out(sense);
  for (const VarRef& var : env.variables()) {
    std::string name = var.name();
    const Vtype vtype = var.vtype();
    if (vtype == Vtype::InvertedBinary) continue;
    std::optional<Bounds> bounds;
    if (vtype == Vtype::Integer || vtype == Vtype::Real) bounds = var.bounds();
    SampleCol col = draw_column(col_kind_of(vtype), n_samples, bounds ? &*bounds : nullptr, rng);
    out.samples.insert_or_assign(std::move(name), std::move(col));
  }
  out.counts.assign(n_samples, 1);
  out.timing = Timer::stop(start);
  out.aggregate();
  return out;
}

}  // namespace vk
