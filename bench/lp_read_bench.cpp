// The LP and MPS readers' two steps timed apart on files of the caller's (or on a made LP text
// of short rows when none is given), with the allocations and the page faults of one read.
//   lp_read_bench [--reps N] [file.lp|file.mps ...]
// "allocs/row" counts the calls of operator new of one read_model, over its constraints (the
// text read is not counted); "flt" is the minor page faults of one later read, the result of
// the read before dropped.

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "translate/lp/builder.h"
#include "translate/lp/reader.h"
#include "translate/mps/builder.h"
#include "translate/mps/reader.h"
#include "util/file.h"

namespace {

std::atomic<std::size_t> g_news{0};

long minor_faults() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_minflt;
}

double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// 300,000 rows of two terms over as many variables, an objective over all of them and a bound
// line for every third, in the layout of the benchmark's short-row shape.
std::string short_rows(std::size_t n) {
  std::string t = "Minimize\n obj:";
  unsigned seed = 12;
  const auto next = [&](unsigned m) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 8) % m;
  };
  for (std::size_t j = 0; j < n; ++j) {
    t += " + " + std::to_string(1 + next(9)) + " x" + std::to_string(j);
    if (j % 10 == 9) t += "\n";
  }
  t += "\nSubject To\n";
  for (std::size_t i = 0; i < n; ++i) {
    t += " c" + std::to_string(i) + ": " + std::to_string(1 + next(9)) + " x" +
         std::to_string(next(static_cast<unsigned>(n))) + " + " + std::to_string(1 + next(9)) +
         " x" + std::to_string(next(static_cast<unsigned>(n))) +
         " >= " + std::to_string(1 + next(20)) + "\n";
  }
  t += "Bounds\n";
  for (std::size_t j = 0; j < n; j += 3) {
    t += " x" + std::to_string(j) + " <= " + std::to_string(5 + next(45)) + "\n";
  }
  t += "End\n";
  return t;
}

template <bool Mps>
void measure(const std::string& label, const std::string& text, int reps) {
  std::vector<double> parse, build, drop;
  std::vector<long> faults;
  std::size_t news = 0, rows = 0;
  for (int r = 0; r < reps; ++r) {
    const long f0 = minor_faults();
    const std::size_t n0 = g_news.load();
    auto t0 = std::chrono::steady_clock::now();
    std::unique_ptr<vk::Model> model;
    if constexpr (Mps) {
      vk::mps::MpsParseResult parsed = vk::mps::parse(text);
      parse.push_back(seconds_since(t0));
      t0 = std::chrono::steady_clock::now();
      model = std::make_unique<vk::Model>(vk::mps::build_model(std::move(parsed)));
    } else {
      vk::lp::LpProblem problem = vk::lp::parse_problem(text);
      parse.push_back(seconds_since(t0));
      t0 = std::chrono::steady_clock::now();
      model = std::make_unique<vk::Model>(vk::lp::build_model(std::move(problem)));
    }
    build.push_back(seconds_since(t0));
    news = g_news.load() - n0;
    rows = model->constraints.size();
    t0 = std::chrono::steady_clock::now();
    model.reset();
    drop.push_back(seconds_since(t0));
    faults.push_back(minor_faults() - f0);
  }
  const auto median = [](auto v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };
  std::printf(
      "%-28s %7.1f %8.3f %8.3f %8.3f %8.3f %10.2f %9ld\n", label.c_str(),
      static_cast<double>(text.size()) / 1e6, median(parse), median(build), median(drop),
      median(parse) + median(build),
      rows ? static_cast<double>(news) / static_cast<double>(rows) : 0.0,
      faults.size() > 1 ? median(std::vector<long>(faults.begin() + 1, faults.end())) : faults[0]);
}

}  // namespace

void* operator new(std::size_t n) {
  g_news.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

int main(int argc, char** argv) {
  int reps = 5;
  std::vector<std::string> files;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--reps" && i + 1 < argc) {
      reps = std::max(1, std::atoi(argv[++i]));
    } else {
      files.push_back(a);
    }
  }
  std::printf("%-28s %7s %8s %8s %8s %8s %10s %9s\n", "text", "MB", "parse s", "build s", "drop s",
              "read s", "allocs/row", "flt");
  if (files.empty()) measure<false>("300k rows x 2 (made)", short_rows(300000), reps);
  for (const std::string& f : files) {
    const std::string text(vk::util::read_file(f).view());
    const std::string label = f.substr(f.find_last_of('/') + 1);
    if (label.size() > 4 && label.compare(label.size() - 4, 4, ".mps") == 0) {
      measure<true>(label, text, reps);
    } else {
      measure<false>(label, text, reps);
    }
  }
  return 0;
}
