#pragma once
// The replay driver of a fuzz target (VK_FUZZ_DRIVER): inputs mutated from the target's seeds
// for a bounded number of rounds, so that any compiler can run the target under the sanitizers.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace vk::fuzz {

/// How the corpus grows: one mutated input in `keep_one_in` joins it while shorter than
/// `keep_below` bytes.
struct Growth {
  unsigned keep_one_in;
  std::size_t keep_below;
};

/// Runs argv[1] rounds (20000 by default) from the generator seed argv[2] (1 by default): each
/// round draws an input from the corpus, changes it by mutate(input, rng, corpus) and feeds it
/// to the target. Prints the count of rounds; returns main's exit code.
template <class Mutate>
int replay(int argc, char** argv, std::vector<std::string> corpus, Growth growth, Mutate&& mutate) {
  long rounds = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 20000;
  std::mt19937_64 rng(argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 1);
  for (long r = 0; r < rounds; ++r) {
    std::string input = corpus[rng() % corpus.size()];
    mutate(input, rng, corpus);
    LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(input.data()), input.size());
    if (rng() % growth.keep_one_in == 0 && input.size() < growth.keep_below) {
      corpus.push_back(input);
    }
  }
  std::printf("%ld rounds\n", rounds);
  return 0;
}

}  // namespace vk::fuzz
