// Throughput of the codec on a model with 10^6 linear terms and 10^5 constraints.
// Run: build/<dir>/bench/codec_bench
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include "codec/codec.h"
#include "codec/content_image.h"

#include "bench_util.h"

using vk::bench::best_ms;

namespace {

// Megabytes are 10^6 bytes, so 8,000,000 bytes in 4 ms is 8 / 0.004 = 2000 MB/s. The encode and
// decode rows pass the uncompressed size even when compression is on, so their rates share one
// base.
void report(const char* what, double ms, std::size_t bytes) {
  std::printf("%-28s %9.2f ms %9.1f MB/s (%zu bytes)\n", what, ms,
              static_cast<double>(bytes) / 1e6 / (ms / 1e3), bytes);
}

}  // namespace

int main() {
  using namespace vk::codec;
  constexpr std::uint32_t kVars = 1000000;
  constexpr std::uint32_t kConstraints = 100000;
  ModelContent m;
  m.name = "bench";
  m.environment.variables.reserve(kVars);
  for (std::uint32_t i = 0; i < kVars; ++i) {
    m.environment.variables.push_back({i, "x" + std::to_string(i), vk::Vtype::Real,
                                       default_bounds(vk::Vtype::Real), std::nullopt});
  }
  // The variables were pushed straight into the list with indices 0 to kVars - 1, so this counter
  // has to be set by hand to one past the last.
  m.environment.next_idx = kVars;
  m.objective.linear.reserve(kVars);
  for (std::uint32_t i = 0; i < kVars; ++i) {
    m.objective.linear.emplace_back(i, 1.0 + static_cast<double>(i % 97));
  }
  // The constraints cycle through ten blocks of ten variables: c = 23 takes variables 30 to 39,
  // with coefficients 1 to 10.
  for (std::uint32_t c = 0; c < kConstraints; ++c) {
    ConstraintContent k;
    for (std::uint32_t t = 0; t < 10; ++t) {
      // The message keeps each left-hand side as a dense list up to its largest index, so
      // the constraints stay on the first 100 variables to keep the encoding small.
      k.lhs.linear.emplace_back((c % 10) * 10 + t, static_cast<double>(t + 1));
    }
    k.comparator = vk::Comparator::Le;
    k.rhs = 5.0;
    k.name = "c" + std::to_string(c);
    m.constraints.push_back(std::move(k));
  }

  const int reps = 3;
  std::string plain, packed;
  // The bytes of the last run stay in plain, which the memory copy and the first decode below take
  // as their input.
  double ms = best_ms(reps, [&] { plain = encode_model_object(m, {false, std::nullopt}); });
  report("encode, uncompressed", ms, plain.size());
  std::string copy(plain.size(), '\0');
  // Each run allocates a new string, as an encode has to for its result; the swap keeps the copied
  // bytes and leaves the previous buffer to be freed inside the timed run.
  ms = best_ms(reps, [&] {
    std::string fresh(plain.size(), '\0');
    std::memcpy(fresh.data(), plain.data(), plain.size());
    copy.swap(fresh);
  });
  report("memory copy, same size", ms, plain.size());
  ms = best_ms(reps, [&] { packed = encode_model_object(m, {true, std::nullopt}); });
  report("encode, compressed (3)", ms, plain.size());
  ModelContent back;
  ms = best_ms(reps, [&] { back = decode_model_object(plain); });
  report("decode, uncompressed", ms, plain.size());
  ms = best_ms(reps, [&] { back = decode_model_object(packed); });
  report("decode, compressed", ms, plain.size());
  std::uint64_t h = 0;
  ms = best_ms(reps, [&] { h = content_image::model_hash(m); });
  // The image is encoded once more outside the timing, only to learn its size for the rate.
  report("hash", ms, content_image::encode_model(m).size());
  std::printf("compressed size %zu, hash %llu\n", packed.size(),
              static_cast<unsigned long long>(h));
  return 0;
}
