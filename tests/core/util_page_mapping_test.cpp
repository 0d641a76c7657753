#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "util/page_mapping.h"

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace vk::util {
namespace {

#if defined(__linux__)
using Ranges = std::vector<std::pair<std::uintptr_t, std::uintptr_t>>;

// The mappings of this process marked for huge pages that overlap [lo, hi).
Ranges marked_huge(std::uintptr_t lo, std::uintptr_t hi) {
  std::ifstream smaps("/proc/self/smaps");
  Ranges out;
  std::uintptr_t start = 0;
  std::uintptr_t end = 0;
  std::string line;
  while (std::getline(smaps, line)) {
    const std::string first = line.substr(0, line.find(' '));
    if (first == "VmFlags:") {
      std::istringstream flags(line.substr(first.size()));
      bool huge = false;
      for (std::string f; flags >> f;) huge = huge || f == "hg";
      if (huge && start < hi && end > lo) out.emplace_back(start, end);
    } else if (const std::size_t dash = first.find('-');
               dash != std::string::npos && first.find(':') == std::string::npos) {
      start = std::stoull(first.substr(0, dash), nullptr, 16);
      end = std::stoull(first.substr(dash + 1), nullptr, 16);
    }
  }
  return out;
}

TEST(PageMapping, AdvisesOnlyTheWholeHugePagesWithinABlock) {
  if (!std::filesystem::exists("/sys/kernel/mm/transparent_hugepage")) {
    GTEST_SKIP() << "no transparent huge pages";
  }
  constexpr std::uintptr_t kPage = 4096;
  void* base = map_aligned(4 * kHugePage, kHugePage);
  ASSERT_NE(base, nullptr);
  const auto b = reinterpret_cast<std::uintptr_t>(base);
  // A page short at both ends: the middle two huge pages are whole within the block.
  advise_huge_within(reinterpret_cast<void*>(b + kPage), 4 * kHugePage - 2 * kPage);
  const Ranges middle{{b + kHugePage, b + 3 * kHugePage}};
  EXPECT_EQ(marked_huge(b, b + 4 * kHugePage), middle);
  // Blocks that hold no whole huge page, one across a huge page's boundary, change nothing.
  advise_huge_within(reinterpret_cast<void*>(b + 3 * kHugePage + kPage), kHugePage - kPage);
  advise_huge_within(reinterpret_cast<void*>(b + kHugePage / 2), kHugePage);
  EXPECT_EQ(marked_huge(b, b + 4 * kHugePage), middle);
  munmap(base, 4 * kHugePage);
}
#endif

}  // namespace
}  // namespace vk::util
