// The LP reader against its plain reference reading (lp_reference.h): the fuzz corpus and
// random texts of every feature read alike, model for model bit for bit, refusal for refusal
// word for word. A fast road of the reader that changed a reading would show here.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "lp_reference.h"
#include "translate/lp/builder.h"

namespace vk {
namespace {

// The read runs inside outcome, so a refusal comes back as text starting with "refused" instead of
// leaving as an exception. This lets one string comparison cover both models and refusals.
std::string real_outcome(std::string_view text) {
  return lp_reference::outcome([&] { return lp::read_model(text); });
}

std::string reference_outcome(std::string_view text) {
  return lp_reference::outcome([&] { return lp_reference::read_model(text); });
}

TEST(LpReference, AgreesOnTheFuzzCorpus) {
  const char* dir = std::getenv("VK_LP_CORPUS");
  if (dir == nullptr) GTEST_SKIP() << "VK_LP_CORPUS names the corpus folder (ctest sets it)";
  std::size_t files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    // Binary mode hands both readers the stored bytes, carriage returns included, on platforms
    // that would otherwise translate line ends.
    std::ifstream in(entry.path(), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(real_outcome(text.str()), reference_outcome(text.str())) << entry.path();
    ++files;
  }
  // Guards against a wrong or emptied folder, where the loop would compare nothing and still pass.
  EXPECT_GE(files, 8u);
}

// Random LP texts of the features the reader reads, now and then with a fault.
class TextMaker {
 public:
  explicit TextMaker(std::uint64_t seed) : rng_(seed) {}

  // Builds one text section by section in the order the format expects. Rows, bounds and type
  // lists draw from the same small pool of names, so the sections often speak of the same
  // variable.
  std::string text() {
    std::string out;
    if (chance(4)) out += "\\ Problem name: " + pick({"m", "my model", "m:x"}) + "\n";
    if (chance(6)) out += "\\ a comment\n";
    out += keyword({"Minimize", "MAXIMIZE", "max", "minimise", "Maximum"}) + "\n";
    if (!chance(5)) out += (chance(2) ? " obj: " : " ") + sum(1 + below(6), true) + "\n";
    out += keyword({"Subject To", "ST", "s.t.", "such that", "subject  to"}) + "\n";
    const std::size_t rows = below(6);
    for (std::size_t i = 0; i < rows; ++i) out += row();
    if (chance(2)) {
      out += keyword({"Bounds", "bound"}) + "\n";
      for (std::size_t k = below(5); k > 0; --k) out += " " + bound() + "\n";
    }
    if (chance(3)) out += keyword({"Generals", "gen", "Integers"}) + "\n " + names() + "\n";
    if (chance(3)) out += keyword({"Binaries", "bin"}) + "\n " + names() + "\n";
    // One text in twenty loses its End line, which the reader refuses as a text cut short.
    if (!chance(20)) out += keyword({"End", "END", "end"}) + "\n";
    // The fault goes in before the line ends are changed, so a line feed it brings becomes CR LF
    // like the others.
    if (chance(10)) fault(out);
    if (chance(8)) {
      // CR LF line ends
      std::string crlf;
      for (const char c : out) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
      out = crlf;
    }
    return out;
  }

 private:
  // True once in one_in draws on average. Here and in below the argument must not be 0, as it is
  // the divisor.
  bool chance(std::uint64_t one_in) { return rng_() % one_in == 0; }
  std::size_t below(std::size_t n) { return static_cast<std::size_t>(rng_() % n); }
  // Options are equally likely, so repeating one raises its share: blank() gives a single blank
  // three times in five.
  std::string pick(std::initializer_list<const char*> options) {
    return *(options.begin() + below(options.size()));
  }
  // One keyword in four has the case of each letter drawn anew, and one in eight gets blanks
  // around it. The options must stay ASCII, since std::toupper and std::tolower aren't defined for
  // negative char values.
  std::string keyword(std::initializer_list<const char*> options) {
    std::string k = pick(options);
    if (chance(4)) {
      for (char& c : k) c = static_cast<char>(chance(2) ? std::toupper(c) : std::tolower(c));
    }
    return chance(8) ? "  " + k + " " : k;
  }
  std::string name() {
    // Now and then a name the reader reads and the model refuses.
    if (chance(40)) return pick({"a.b", "x`y", "x[1]", "_y"});
    return pick({"x", "y", "z", "x1", "x10", "x2", "y_a", "b", "i", "e5", "x(1,2)", "Ab", "c0", "w",
                 "a_long_name_of_a_long_model_x(1,(2),3)"});
  }
  std::string names() {
    std::string out = name();
    for (std::size_t k = below(3); k > 0; --k) out += pick({" ", "  ", "\t"}) + name();
    return out;
  }
  // No number here carries a sign, so callers can put their own "-" in front. The list includes a
  // subnormal (1e-310) and integers with more digits than a double holds exactly.
  std::string number() {
    return pick({"2", "3", "0", "2.5", ".5", "5.", "1e3", "1E-2", "2.5e+1", "0.000123",
                 "0.12345678901234567", "123456789012345678", "7", "1", "1e-310", "10"});
  }
  std::string blank() { return pick({" ", " ", " ", "  ", "\t"}); }
  // Joins terms of random shape. Case 8, a bracket group of two products halved, can come up only
  // for an objective, where below(9) reaches it; in a row the draw ends at 7. The default then
  // takes 5 to 7, the plain terms.
  std::string sum(std::size_t terms, bool objective) {
    std::string out;
    for (std::size_t k = 0; k < terms; ++k) {
      // Every term after the first needs a sign, because two terms side by side are refused. Signs
      // such as "- -" multiply, so they are still a legal join.
      if (k > 0 || chance(3)) out += pick({"+", "-", "+", "- -", "+ -"}) + blank();
      switch (below(objective ? 9 : 8)) {
        case 0:
          out += number();
          break;
        case 1:
          out += number() + blank() + "*" + blank() + name();
          break;
        case 2:
          out += "[ " + number() + " " + name() + " * " + name() + " ]";
          break;
        case 3:
          out += "[ " + name() + " ^ 2 ]" + (chance(2) ? " / 2" : "");
          break;
        case 4:
          out += number() + blank() + "(" + name() + " + " + name() + ")";
          break;
        case 8:
          out += "[ " + number() + " " + name() + " * " + name() + " + " + name() + " ^ 2 ] / 2";
          break;
        default:
          out += (chance(2) ? number() + blank() : "") + name();
          break;
      }
      // A break after the last term moves a row's comparator to the next line, so rows over
      // several lines arise here too.
      out += chance(6) ? "\n " : blank();
    }
    return out;
  }
  std::string rhs() {
    // Values of 1e20 and more read as infinite, and an infinity on the side a row can't reach, as
    // in "<= -inf", is refused. Some of these rows therefore test the refusal.
    if (chance(10)) return pick({"inf", "-inf", "1e30", "- 1e30", "+infinity", "-Infinity"});
    return pick({"", "", "-", "- ", "+ ", "+"}) + pick({"1", "0", "2.5", "1e3", "7", ".5", "12"});
  }
  std::string row() {
    std::string out = " ";
    // Names like "c0" and "c1" are also what unnamed rows are given, so the builder has to pass
    // over those in use. The same name drawn twice makes a duplicate, which is refused.
    if (!chance(3)) out += pick({"c0", "c1", "c2", "r", "r_1", "c10", "cap"}) + ":" + blank();
    out += sum(1 + below(4), false);
    out += chance(8) ? "\n" : "";
    out += pick({"<=", ">=", "=", "==", "<", ">", "=<", "=>"});
    out += chance(8) ? "\n " : blank();
    out += rhs();
    if (chance(8)) out += " \\ note";
    return out + "\n";
  }
  // Writes one bound line with the value before, after or on both sides of the name. The sides may
  // cross, as in "1 < x < 0"; the test asks only that both readings agree on it.
  std::string bound() {
    const std::string x = name();
    switch (below(12)) {
      case 0:
        return x + " <= " + number();
      case 1:
        return "-" + number() + " <= " + x + " <= " + number();
      case 2:
        return x + " >= -" + number();
      case 3:
        return x + " = " + number();
      case 4:
        return x + pick({" free", " FREE", "\tFree"});
      case 5:
        return number() + " >= " + x;
      case 6:
        return x + " < " + number();
      case 7:
        return x + " > " + number();
      case 8:
        return "1 < " + x + " < " + number();
      case 9:
        return "-inf <= " + x + " <= " + rhs();
      case 10:
        return x + " <= 1e30";
      default:
        return number() + " <= " + x;
    }
  }
  void fault(std::string& out) {
    const std::string piece = pick({")", "]", "[", "(", "$", "1e400", "1e-400", "x y", "2 3",
                                    "<=", "->", "::", " \\ c\n", "\n", "SOS\n s: x:1\n"});
    // The + 1 allows the place after the last byte. A piece need not spoil the text: a line feed
    // between two terms, for one, still reads.
    out.insert(below(out.size() + 1), piece);
  }

  // All helpers draw from this one generator, so adding or removing a single draw changes all the
  // texts that follow for the same seed.
  std::mt19937_64 rng_;
};

TEST(LpReference, AgreesOnRandomTexts) {
  TextMaker maker(52);
  int read = 0;
  constexpr int kTexts = 4000;
  for (int k = 0; k < kTexts; ++k) {
    const std::string text = maker.text();
    const std::string real = real_outcome(text);
    EXPECT_EQ(real, reference_outcome(text)) << text;
    read += real.starts_with("refused") ? 0 : 1;
  }
  // Both readings and refusals were compared.
  EXPECT_GT(read, kTexts / 4);
  // With 4000 texts, more than 1000 and fewer than 3600 must read. A change to the odds in
  // TextMaker can push the count out of this range though both readers still agree.
  EXPECT_LT(read, kTexts * 9 / 10);
}

// Bounds sections that go over the row's names in order, every one or every k-th, and leave
// that order now and then: a name out of turn, one given twice (its entries in line order), one
// the rows never met, a step that changes.
TEST(LpReference, AgreesOnBoundsInTheRowsOrder) {
  std::mt19937_64 rng(54);
  const auto below = [&](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
  constexpr std::size_t kNames = 40;
  for (int k = 0; k < 600; ++k) {
    // The objective names x0 and the row then goes from x0 to x39, so the names are first met in
    // the order of their numbers.
    std::string text = "Minimize\n obj: x0\nSubject To\n all:";
    for (std::size_t j = 0; j < kNames; ++j)
      text += " + " + std::to_string(1 + j % 7) + " x" + std::to_string(j);
    text += " <= 100\nBounds\n";
    std::size_t at = below(3);
    std::size_t step = 1 + below(3);
    for (std::size_t line = 0; line < 30; ++line) {
      // The modulus brings the walk back to the start: 30 lines of step 3 pass the 40 names twice,
      // and 42 gives x2.
      std::string x = "x" + std::to_string(at % kNames);
      switch (below(14)) {
        case 0:
          x = "x" + std::to_string(below(kNames));
          break;
        case 1:
          x = "fresh" + std::to_string(below(3));
          break;
        case 2:
          // The name of this line is already made, so the new step first shows in the name of the
          // next line.
          step = 1 + below(3);
          break;
        case 3:
          // The at += step below cancels this, so the next line starts from the same name. For at
          // = 0 the unsigned value wraps and the addition brings it back to 0; nothing reads it in
          // between.
          at -= step;  // the same name again
          break;
        default:
          break;
      }
      at += step;
      // Lower sides lie in 0 to 4 and upper sides in 5 to 9, so no mix of lines for one name can
      // cross. The second section's x3 <= 4 at most meets a lower side of 4. This keeps the texts
      // readable, as the check for "refused" below demands.
      const std::string lo = std::to_string(below(5));
      const std::string up = std::to_string(5 + below(5));
      switch (below(5)) {
        case 0:
          text += " " + x + " <= " + up + "\n";
          break;
        case 1:
          text += " " + x + " >= " + lo + "\n";
          break;
        case 2:
          text += " " + x + " free\n";
          break;
        default:
          text += " " + lo + " <= " + x + " <= " + up + "\n";
          break;
      }
    }
    text += below(8) == 0 ? "Bounds\n x3 <= 4\nEnd\n" : "End\n";
    const std::string real = real_outcome(text);
    ASSERT_FALSE(real.starts_with("refused")) << real << "\n" << text;
    ASSERT_EQ(real, reference_outcome(text)) << text;
  }
}

// Names of one stem and numbers, which the builder may order without a sort, and their near
// misses: each model's variables in the reference's byte order.
TEST(LpReference, AgreesOnNumberedNames) {
  std::mt19937_64 rng(55);
  // Gives n names counting up from lo, so ("x", 5, 3) is x5, x6, x7. With shuffle set they are met
  // out of order, and the builder can't lean on the order of the text.
  const auto numbered = [&](std::string stem, std::size_t lo, std::size_t n, bool shuffle) {
    std::vector<std::string> names;
    for (std::size_t k = lo; k < lo + n; ++k) names.push_back(stem + std::to_string(k));
    if (shuffle) std::shuffle(names.begin(), names.end(), rng);
    return names;
  };
  // Byte order isn't number order: x10 comes before x2, and x1000000000 before x999999999. Runs
  // that cross a digit count therefore need more than counting up.
  std::vector<std::vector<std::string>> cases = {
      numbered("x", 0, 2, false),
      numbered("x", 0, 1234, false),
      numbered("x_", 1, 1001, true),
      numbered("y1_", 7, 9, true),
      numbered("v", 0, 120, true),
      numbered("x", 3, 3, false),
      numbered("x", 5, 3, false),  // lo past n: sorted
      {"x0", "x1", "x3"},          // a gap
      {"x1", "x01", "x2"},         // a leading zero
      {"x1", "x2", "y3"},          // another stem
      {"x", "x1", "x2"},           // the stem alone
      {"x9", "x10", "x11", "x8"},
      {"x999999999", "x1000000000", "x1000000001"},
      {"x2", "x1", "x0", "x1_"},
  };
  for (const std::vector<std::string>& names : cases) {
    std::string text = "Minimize\n obj:";
    for (const std::string& x : names) text += " + " + x;
    text += "\nEnd\n";
    const std::string real = real_outcome(text);
    // Two equal refusals would also compare equal, so the text must first be known to read.
    ASSERT_FALSE(real.starts_with("refused")) << real;
    EXPECT_EQ(real, reference_outcome(text)) << text;
  }
}

}  // namespace
}  // namespace vk
