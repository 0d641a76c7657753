// Fuzz target for the LP reader. Built as a libFuzzer target with clang (-fsanitize=fuzzer), or
// with the replay driver below (VK_FUZZ_DRIVER) that mutates the seed texts for a bounded
// number of rounds, so that any compiler can run it under the sanitizers. The reader may refuse
// its input only as its format prescribes (guard.h), never crash, hang or exhaust memory; what
// it reads must write and read again, and every input must read as its plain reference reading
// (tests/core/lp_reference.h) reads it, model for model, refusal for refusal.

#include <cstddef>
#include <cstdint>
#include <new>
#include <string>
#include <string_view>

#include "../core/lp_reference.h"
#include "error/error.h"
#include "error/fault.h"
#include "guard.h"
#include "model/model.h"
#include "translate/lp/builder.h"
#include "translate/lp/tokenizer.h"
#include "translate/lp/writer.h"

namespace {

// The reader and the writer refuse with Translation; the refusals of the core objects the
// builder makes pass unchanged: names, bounds, lookups, constraint keys.
const vk::fuzz::Refusals kRefusals{{
    vk::ErrorKind::Translation,
    vk::ErrorKind::VariableNameInvalid,
    vk::ErrorKind::InvalidBounds,
    vk::ErrorKind::VariableNotExisting,
    vk::ErrorKind::ConstraintNameInvalid,
    vk::ErrorKind::DuplicateConstraintName,
}};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const std::string real = vk::lp_reference::outcome([&] { return vk::lp::read_model(bytes); });
  const std::string plain =
      vk::lp_reference::outcome([&] { return vk::lp_reference::read_model(bytes); });
  if (real != plain) {
    vk::fuzz::finding("the reader and its reference read differently:\n" + real + "\n---\n" +
                      plain);
  }
  // Higher-order products, say: the writer refuses them.
  vk::fuzz::read_write_read(
      bytes, kRefusals, kRefusals, [](std::string_view input) { (void)vk::lp::tokenize(input); },
      [](std::string_view input) { return vk::lp::write_model(vk::lp::read_model(input)); },
      [](const std::string& text) { (void)vk::lp::read_model(text); });
  return 0;
}

#ifdef VK_FUZZ_DRIVER

#include <random>
#include <vector>

#include "replay.h"

std::vector<std::string> seeds() {
  return {
      "\\ Model example\n\\ Problem name: example\n\nMinimize\n"
      " [ 4 x * y ] / 2 + 3 x - 2 y + 0 b + 0 z + 0 i + 0 w + 5\nSubject To\n"
      " c1: 1 x + 1 y + 1 b <= 10\n c2: - 1 z + 1 i >= -3\n c3: [ 1 x * x ] + 1 w = 4\n"
      "Bounds\n x >= 0\n -5 <= y <= 5\n z <= 10\n w free\n 0 <= i <= 10\n"
      "Binaries\n b\nGenerals\n i\nEnd",
      "Maximize\n obj: 2 (a + b + c) + d - x ^ 2 + 2 ^ 3 y\nST\n r: a + b\n  >= 1e3\n"
      " a - b == -inf\nBounds\n a = 2\n b <= 1\nBIN\n b\nGEN\n a\nEND",
      "Minimize\n x\nSubject To\n 0 <= x <= 1\n y < 2\nSOS\nEnd",
      // names, bounds, signs and sections as other writers write them
      "\\* p *\\\nMaximize\nOBJ: 2 x_(1,_2) - - 3 x(A) + f(a,b) - 1.5e-3 y_A\nSubject To\n"
      "r1:\tx_(1,_2) + x(A) =< 4\nr2: 2 (x(A) - y_A) => - 1\nBounds\n -5 <= x_(1,_2)\n"
      " 3 >= x(A)\n f(a,b) >= - 2\n y_A free\nBinary\n b\nInteger\n x_(1,_2)\nEnd",
      // a product with an empty factor: 0, without the others multiplied out
      "Minimize\n obj: (a0 + b0) (a1 + b1) (a2 + b2) (a3 + b3) (a4 + b4) (a5 + b5) (a6 + b6)"
      " (a7 + b7) (a8 + b8) (a9 + b9) (a10 + b10) (a11 + b11) (a12 + b12) (a13 + b13)"
      " (a14 + b14) (a15 + b15) (a16 + b16) (a17 + b17) (a18 + b18) (a19 + b19) (a20 + b20)"
      " (a21 + b21) ()\nSubject To\n c: a0 >= 0\nEnd",
  };
}

int main(int argc, char** argv) {
  // Bytes that matter to the format, drawn more often than others.
  const std::string_view format_bytes = "[]()^*+-:<=>\\/.\n 0123456789eExyEndFREE,_\t";
  return vk::fuzz::replay(
      argc, argv, seeds(), {64, 4096},
      [&](std::string& input, std::mt19937_64& rng, const std::vector<std::string>& corpus) {
        namespace mutate = vk::fuzz::mutate;
        const auto byte = [&] {
          return rng() % 2 ? format_bytes[rng() % format_bytes.size()] : static_cast<char>(rng());
        };
        switch (rng() % 5) {
          case 0:
            mutate::replace_bytes(input, rng, byte);
            break;
          case 1:
            mutate::cut_short(input, rng);
            break;
          case 2:
            mutate::insert_run(input, rng, byte);
            break;
          case 3:
            mutate::drop(input, rng, 0, 16);
            break;
          default:
            mutate::splice(input, rng, corpus, 64);
            break;
        }
      });
}

#endif
