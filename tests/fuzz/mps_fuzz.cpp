// Fuzz target of the MPS reader. Built as a libFuzzer target with clang (-fsanitize=fuzzer),
// or with the replay driver below (VK_FUZZ_DRIVER) that mutates the seed texts for a bounded
// number of rounds, so that any compiler can run it under the sanitizers. The reader may
// refuse its input only as its format prescribes (guard.h), never crash, hang or exhaust
// memory; what it reads must write and read back to the same text.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "error/error.h"
#include "error/fault.h"
#include "guard.h"
#include "model/model.h"
#include "translate/mps/builder.h"
#include "translate/mps/reader.h"
#include "translate/mps/writer.h"

namespace {

// The reader and the writer refuse with Translation; the refusals of the core objects the
// builder makes pass unchanged: column and row names, lookups of quadratic entries.
const vk::fuzz::Refusals kParse{{vk::ErrorKind::Translation}};
const vk::fuzz::Refusals kRefusals{{
    vk::ErrorKind::Translation,
    vk::ErrorKind::VariableNameInvalid,
    vk::ErrorKind::VariableNotExisting,
    vk::ErrorKind::ConstraintNameInvalid,
}};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Refused input, or a model the writer refuses (a row named OBJ, say). The writer refuses
  // what would not read back: written text reads back, and its model writes the same text once
  // more.
  vk::fuzz::read_write_read(
      std::string_view(reinterpret_cast<const char*>(data), size), kParse, kRefusals,
      [](std::string_view input) { (void)vk::mps::parse(input); },
      [](std::string_view input) { return vk::mps::write_model(vk::mps::read_model(input)); },
      [](const std::string& text) {
        vk::Model again = vk::mps::read_model(text);
        std::string second = vk::mps::write_model(again);
        vk::Model third = vk::mps::read_model(second);
        if (vk::mps::write_model(third) != second) {
          vk::fuzz::finding("written text changes on a second round");
        }
      });
  return 0;
}

#ifdef VK_FUZZ_DRIVER

#include <iterator>
#include <random>
#include <vector>

#include "replay.h"

namespace {

std::vector<std::string> seeds() {
  return {
      "NAME          demo\nOBJSENSE\n MIN\nROWS\n N  OBJ\n L  c1\n G  c2\n E  c3\nCOLUMNS\n"
      "    b  c3  1.0\n    x  OBJ  2.0\n    x  c1  1.0\n    x  c2  1.0\n"
      "    MARK0000  'MARKER'                 'INTORG'\n    y  OBJ  3.0\n    y  c1  1.0\n"
      "    y  c3  1.0\n    MARK0000  'MARKER'                 'INTEND'\n    z  c2  -1.0\nRHS\n"
      "    RHS1      c1  10.0\n    RHS1      c2  -2.5\n    RHS1      c3  1.0\n"
      "    RHS1      OBJ  -4.0\nBOUNDS\n LI BND1      y  0.0\n UI BND1      y  10.0\n"
      " LO BND1      z  -5.0\n UP BND1      z  8.0\n BV BND1      b\nQUADOBJ\n    x  x  2.0\n"
      "    x  y  1.5\nQCMATRIX   c3\n    x  z  0.5\n    z  x  0.5\nENDATA",
      "* comment\r\nname m\r\nobjsense max\r\nrows\r\n n obj\r\n e r\r\ncolumns\r\n"
      " x obj 1e3 r -inf\r\n y r nan\r\nrhs\r\n rhs r 2 obj 1\r\nbound\r\n fr b x\r\n"
      " mi b y\r\n pl b y\r\n fx b z 3\r\nendata\r\n",
      "ROWS\n N obj\n L r\nCOLUMNS\n MARKER 'MARKER' 'INTORG'\n i obj 1\n j r 2\n"
      " MARKER 'MARKER' 'INTEND'\nBOUNDS\n UI B i 5\n LI B j -3\nQCMATRIX r\n i j 1\n j i 1\n"
      "QUADOBJ\n i i 4\nENDATA\n",
      "\xEF\xBB\xBFROWS\n N obj\n L r\nCOLUMNS\n x obj 1\n y r 1\nQUADOBJ\n x y 2 y 3\n"
      "QCMATRIX r\n y x 1 x 2\nBOUNDS\n UP b y 4\nENDATA",
      // names as other writers make them, tabs, and a sign apart from nothing
      "NAME\tp\nROWS\n N\tOBJ\n L\tr1\nCOLUMNS\n\tx_(1,_2)\tr1\t1.0e+00\tOBJ\t-2.5e-01\n"
      "    y_A  OBJ  3\nRHS\n    RHS  r1  4.0\nBOUNDS\n LO BND x_(1,_2) -5\n FR BND y_A\nENDATA",
  };
}

}  // namespace

int main(int argc, char** argv) {
  using namespace std::literals;
  // Words that make mutations reach deep into the reader.
  // As views, so that the NUL word is a byte and not an empty C string.
  const std::string_view words[] = {
      "ROWS",     "COLUMNS", "RHS",  "BOUNDS", "QUADOBJ",  "QCMATRIX", "ENDATA",       "NAME",
      "OBJSENSE", "MAX",     " N ",  " L ",    "'MARKER'", "'INTORG'", "BV",           "UP",
      "FR",       "1e308",   "-0.5", "\n",     "\r\n",     " x ",      " obj ",        "*",
      "\t",       "nan",     "ı",    "ſ",      "OBJ",      "MARKER",   "\xEF\xBB\xBF", "RANGES",
      "QMATRIX",  "1e400",   "\0"sv};
  return vk::fuzz::replay(
      argc, argv, seeds(), {32, 8192},
      [&](std::string& input, std::mt19937_64& rng, const std::vector<std::string>& corpus) {
        namespace mutate = vk::fuzz::mutate;
        switch (rng() % 5) {
          case 0:
            mutate::replace_bytes(input, rng, mutate::any_byte(rng));
            break;
          case 1:
            mutate::cut_short(input, rng);
            break;
          case 2:
            mutate::insert_word(input, rng, words);
            break;
          case 3:
            mutate::drop(input, rng, 1, 24);
            break;
          default:
            mutate::splice(input, rng, corpus, 64);
            break;
        }
      });
}

#endif
