#pragma once
// The replay driver of a fuzz target (VK_FUZZ_DRIVER): inputs mutated from the target's seeds
// for a bounded number of rounds, so that any compiler can run the target under the sanitizers.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <span>
#include <string>
#include <string_view>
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

/// The mutations the replays share. Each draws from the generator in the order its steps are
/// written, so that a seed replays the same inputs whatever the compiler.
namespace mutate {

/// Replaces up to three bytes, each by a byte() drawn before its place.
template <class Byte>
void replace_bytes(std::string& input, std::mt19937_64& rng, Byte&& byte) {
  for (int k = 0; k < 3 && !input.empty(); ++k) {
    const char c = byte();
    input[rng() % input.size()] = c;
  }
}

/// A byte of any value.
inline auto any_byte(std::mt19937_64& rng) {
  return [&rng] { return static_cast<char>(rng()); };
}

/// Cuts the input short at a random length below its own.
inline void cut_short(std::string& input, std::mt19937_64& rng) {
  if (!input.empty()) input.resize(rng() % input.size());
}

/// Inserts a run of 1 to 8 copies of a byte() at a random place.
template <class Byte>
void insert_run(std::string& input, std::mt19937_64& rng, Byte&& byte) {
  const char c = byte();
  const std::size_t n = 1 + rng() % 8;
  input.insert(rng() % (input.size() + 1), n, c);
}

/// Inserts one of the words at a random place.
inline void insert_word(std::string& input, std::mt19937_64& rng,
                        std::span<const std::string_view> words) {
  const std::size_t at = rng() % (input.size() + 1);
  input.insert(at, words[rng() % words.size()]);
}

/// Drops `least` bytes and up to `spread - 1` more from a random place.
inline void drop(std::string& input, std::mt19937_64& rng, std::size_t least, std::size_t spread) {
  if (input.empty()) return;
  const std::size_t at = rng() % input.size();
  input.erase(at, least + rng() % spread);
}

/// Appends the start, up to `longest - 1` bytes, of an input of the corpus.
inline void splice(std::string& input, std::mt19937_64& rng, const std::vector<std::string>& corpus,
                   std::size_t longest) {
  const std::string& other = corpus[rng() % corpus.size()];
  input += other.substr(0, rng() % longest);
}

}  // namespace mutate

}  // namespace vk::fuzz
