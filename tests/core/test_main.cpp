// The main of an area's test program, which holds the tests of all the area's files:
// `--file=<name>` runs only the tests defined in <name>_test.cpp, so that each file stays a
// test of its own for ctest. Without it, every test of the program runs.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <string_view>

namespace {

bool defined_in(std::string_view path, std::string_view file) {
  const std::string name = "/" + std::string(file) + "_test.cpp";
  return path.size() >= name.size() && path.substr(path.size() - name.size()) == name;
}

}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleMock(&argc, argv);
  std::string_view file;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg.starts_with("--file=")) {
      file = arg.substr(7);
    } else {
      std::fprintf(stderr, "%s: unknown argument %s (give --file=<name> or gtest's flags)\n",
                   argv[0], argv[i]);
      return 2;
    }
  }
  // A death test's child runs again with the filter of its one test.
  if (file.empty() || !GTEST_FLAG_GET(internal_run_death_test).empty()) return RUN_ALL_TESTS();

  // A filter of its own would leave this one no meaning; gtest has no way to meet both.
  if (GTEST_FLAG_GET(filter) != "*") {
    std::fprintf(stderr, "%s: give --file or --gtest_filter, not both\n", argv[0]);
    return 2;
  }
  std::string filter;
  const testing::UnitTest& unit = *testing::UnitTest::GetInstance();
  for (int s = 0; s < unit.total_test_suite_count(); ++s) {
    const testing::TestSuite& suite = *unit.GetTestSuite(s);
    for (int t = 0; t < suite.total_test_count(); ++t) {
      const testing::TestInfo& test = *suite.GetTestInfo(t);
      if (!defined_in(test.file(), file)) continue;
      if (!filter.empty()) filter += ':';
      filter += std::string(test.test_suite_name()) + "." + test.name();
    }
  }
  if (filter.empty()) {
    // A misspelt name, or a file whose tests went elsewhere, must not pass as zero tests.
    std::fprintf(stderr, "%s: no test is defined in %.*s_test.cpp\n", argv[0],
                 static_cast<int>(file.size()), file.data());
    return 2;
  }
  GTEST_FLAG_SET(filter, filter);
  return RUN_ALL_TESTS();
}
