#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "error/error.h"
#include "test_support.h"
#include "util/file.h"
#include "util/shared_heap.h"

#if defined(__SANITIZE_ADDRESS__)
#define VK_FILE_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VK_FILE_TEST_ASAN 1
#endif
#endif

using vk::test_support::catch_error;

namespace vk {
namespace {

namespace fs = std::filesystem;

struct TempDir {
  fs::path dir = fs::temp_directory_path() / ("util_file_test_" + std::to_string(::getpid()));
  TempDir() { fs::create_directories(dir); }
  ~TempDir() { fs::remove_all(dir); }
  std::string operator/(const char* name) const { return (dir / name).string(); }
};

std::string content(const std::string& path) {
  std::stringstream got;
  got << std::ifstream(path, std::ios::binary).rdbuf();
  return got.str();
}

void put(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

TEST(UtilFile, WritesReplacesAndReadsBack) {
  TempDir t;
  const std::string path = t / "m.txt";
  util::write_file("first", path);
  EXPECT_EQ(util::read_file(path).view(), "first");
  put(path, std::string(5000, '#'));
  ::chmod(path.c_str(), 0640);
  util::write_file(std::string("a\0b", 3), path);  // a longer old text leaves nothing behind
  EXPECT_EQ(util::read_file(path).view(), std::string("a\0b", 3));
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0640u);  // a replaced file keeps its permissions
  util::write_file("", path);
  EXPECT_EQ(util::read_file(path).view(), "");
  // Bigger than one read block.
  const std::string big(300000, 'x');
  util::write_file(big, path);
  EXPECT_EQ(util::read_file(path).view(), big);
  // No temporary file stays in the folder.
  EXPECT_EQ(std::distance(fs::directory_iterator(t.dir), fs::directory_iterator()), 1);
}

long minor_faults() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_minflt;
}

// The text of one read is kept for the next: a second read of a big file writes into the
// pages the first left, where a fresh buffer would fault in every one (4096 here).
TEST(UtilFile, ASecondBigReadFindsThePagesOfTheFirst) {
  TempDir t;
  const std::string path = t / "big.txt";
  std::string text(std::size_t{16} << 20, 'x');
  for (std::size_t k = 0; k < text.size(); k += 4099) text[k] = static_cast<char>('a' + k % 26);
  put(path, text);
  const void* first = util::read_file(path).data();
  const long before = minor_faults();
  const util::FileText again = util::read_file(path);
  const long faults = minor_faults() - before;
  EXPECT_TRUE(again.view() == text);
  if (util::shared_mapped_bytes() == 0) GTEST_SKIP() << "the shared heap is the ordinary one here";
  EXPECT_EQ(static_cast<const void*>(again.data()), first);
#if !defined(VK_FILE_TEST_ASAN)  // the sanitizer's own shadow pages fault in on its side
  EXPECT_LT(faults, 256);
#else
  (void)faults;
#endif
}

// A big file's text is mapped, not copied; a small one's is read. The bytes are the same.
TEST(UtilFile, BigFilesAreMappedAndReadTheSame) {
  TempDir t;
  for (const std::size_t size :
       {std::size_t{100}, std::size_t{2} << 20, (std::size_t{2} << 20) + 123}) {
    const std::string path = t / "m.txt";
    std::string text(size, 'x');
    for (std::size_t k = 0; k < size; k += 977) text[k] = static_cast<char>('a' + k % 26);
    put(path, text);
    const util::FileText got = util::map_file(path);
    EXPECT_TRUE(got.view() == text) << size;
    EXPECT_EQ(got.mapped(), size >= (std::size_t{1} << 20)) << size;
    EXPECT_EQ(util::with_file_text(path, [](std::string_view v) { return v.size(); }), size);
  }
  const Error e = catch_error([&] { util::map_file(t / "none.txt"); });
  EXPECT_EQ(e.message(), "cannot read '" + t / "none.txt" + "': No such file or directory");
}

// Another process cutting the file short under the mapping: the lost pages read as NUL bytes
// and the read fails, whether the reader returned or threw meanwhile.
TEST(UtilFile, AMappedFileCutShortFailsTheRead) {
  TempDir t;
  const std::string path = t / "m.txt";
  const std::size_t size = std::size_t{3} << 20;
  put(path, std::string(size, 'x'));
  if (!util::map_file(path).mapped()) GTEST_SKIP() << "no mapping here";
  const std::string shrank = "cannot read '" + path + "': the file shrank while it was read";
  std::size_t zeros = 0;
  const auto cut_and_read = [&](std::string_view text) {
    EXPECT_EQ(::truncate(path.c_str(), 1 << 20), 0);
    zeros = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\0'));
    return text.size();
  };
  Error e = catch_error([&] { util::with_file_text(path, cut_and_read); });
  EXPECT_EQ(e.kind(), ErrorKind::Translation);
  EXPECT_EQ(e.message(), shrank);
  EXPECT_EQ(zeros, size - (1 << 20));
  put(path, std::string(size, 'x'));
  e = catch_error([&] {
    util::with_file_text(path, [&](std::string_view text) -> int {
      cut_and_read(text);
      throw err::translation("a NUL byte");
    });
  });
  EXPECT_EQ(e.message(), shrank);
  // A file left whole reads as before, and other processes' files are not watched.
  put(path, std::string(size, 'y'));
  EXPECT_EQ(util::with_file_text(path, [](std::string_view v) { return v.back(); }), 'y');
}

// A bus error that is no mapped text's ends the process as it would have; a handler put in
// place of this module's turns mapping off.
TEST(UtilFile, OtherBusErrorsStayFatal) {
  TempDir t;
  const std::string path = t / "m.txt";
  put(path, std::string(std::size_t{2} << 20, 'x'));
  if (!util::map_file(path).mapped()) GTEST_SKIP() << "no mapping here";
#if defined(VK_FILE_TEST_ASAN)  // the handler before this module's was the sanitizer's
  const auto ends = testing::ExitedWithCode(1);
  const char* const says = "AddressSanitizer: BUS";
#else
  const auto ends = testing::KilledBySignal(SIGBUS);
  const char* const says = "";
#endif
  // The outcome is chosen above: a directive among a macro's arguments is not portable.
  EXPECT_EXIT(
      {
        const int fd = ::open(path.c_str(), O_RDONLY);
        const auto* p = static_cast<const volatile char*>(
            ::mmap(nullptr, std::size_t{2} << 20, PROT_READ, MAP_PRIVATE, fd, 0));
        (void)::truncate(path.c_str(), 0);
        std::_Exit(p[1 << 20]);
      },
      ends, says);
  struct sigaction theirs {};
  struct sigaction before {};
  theirs.sa_handler = [](int) {};
  ::sigaction(SIGBUS, &theirs, &before);
  put(path, std::string(std::size_t{2} << 20, 'x'));
  EXPECT_FALSE(util::map_file(path).mapped());
  ::sigaction(SIGBUS, &before, nullptr);
  EXPECT_TRUE(util::map_file(path).mapped());
}

TEST(UtilFile, ALinkStaysAndItsTargetIsReplaced) {
  TempDir t;
  const std::string target = t / "target.txt";
  const std::string link = t / "link.txt";
  put(target, "old");
  fs::create_symlink(target, link);
  util::write_file("new", link);
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(content(target), "new");
}

TEST(UtilFile, FailuresNameThePathAndTheReason) {
  TempDir t;
  const auto message = [](auto f) {
    const Error e = catch_error(f);
    EXPECT_EQ(e.kind(), ErrorKind::Translation);
    return e.message();
  };
  const std::string missing = t / "no/m.txt";
  EXPECT_EQ(message([&] { util::write_file("x", missing); }),
            "cannot write '" + missing + "': No such file or directory");
  EXPECT_EQ(message([&] { util::read_file(missing); }),
            "cannot read '" + missing + "': No such file or directory");
  EXPECT_EQ(message([&] { util::read_file(t.dir.string()); }),
            "cannot read '" + t.dir.string() + "': Is a directory");
  EXPECT_EQ(message([&] { util::read_file(std::string("a\0b", 3)); }),
            std::string("cannot read 'a\0b': the path contains a NUL character", 52));
  // Bytes of the path that are no UTF-8 show as U+FFFD.
  EXPECT_EQ(message([&] { util::read_file(t / "\xff.txt"); }),
            "cannot read '" + t.dir.string() + "/\xEF\xBF\xBD.txt': No such file or directory");
  if (::geteuid() != 0) {
    const std::string locked = t / "locked.txt";
    put(locked, "kept");
    ::chmod(locked.c_str(), 0444);
    EXPECT_EQ(message([&] { util::write_file("x", locked); }),
              "cannot write '" + locked + "': Permission denied");
    EXPECT_EQ(content(locked), "kept");
  }
}

TEST(UtilFile, AReadStopsPastItsBound) {
  TempDir t;
  const std::string file = t / "m.txt";
  put(file, std::string(100000, 'x'));
  // A regular file's own size always; what a device gives only up to the bound.
  EXPECT_EQ(util::read_file(file, 0).size(), 100000u);
  if (!fs::exists("/dev/zero")) GTEST_SKIP();
  const Error e = catch_error([] { util::read_file("/dev/zero", 1 << 20); });
  EXPECT_EQ(e.message(), "cannot read '/dev/zero': the text exceeds 1048576 bytes");
  EXPECT_EQ(util::kMaxReadGrowth, std::size_t{1} << 31);
}

// Runs f while no file may grow past 64 bytes, as on a full disk.
template <class F>
void with_files_cut_at_64_bytes(F&& f) {
  struct rlimit old_limit {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old_limit), 0);
  void (*old_handler)(int) = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = old_limit;
  small.rlim_cur = 64;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  f();
  ::setrlimit(RLIMIT_FSIZE, &old_limit);
  std::signal(SIGXFSZ, old_handler);
}

TEST(UtilFile, ACutOffWriteLeavesTheOldTextOrNoFile) {
  TempDir t;
  const std::string fresh = t / "fresh.txt";
  const std::string old = t / "old.txt";
  put(old, "old text");
  std::optional<Error> fresh_error, old_error;
  with_files_cut_at_64_bytes([&] {
    fresh_error.emplace(catch_error([&] { util::write_file(std::string(1000, 'x'), fresh); }));
    old_error.emplace(catch_error([&] { util::write_file(std::string(1000, 'x'), old); }));
  });
  ASSERT_TRUE(fresh_error && old_error);
  EXPECT_EQ(fresh_error->kind(), ErrorKind::Translation);
  EXPECT_EQ(old_error->kind(), ErrorKind::Translation);
  EXPECT_FALSE(fs::exists(fresh));
  EXPECT_EQ(content(old), "old text");
  EXPECT_EQ(std::distance(fs::directory_iterator(t.dir), fs::directory_iterator()), 1);
}

std::size_t entries(const fs::path& dir) {
  return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir), {}));
}

// Pieces of all sizes, the rest after them: the file is their text in order, and each put
// leaves its buffer empty for the next piece.
TEST(UtilFile, PiecesAndTheRestMakeTheFile) {
  TempDir t;
  const std::string path = t / "m.txt";
  put(path, "old");
  std::string expected;
  {
    util::FileOut out(path);
    std::string piece;
    for (std::size_t k = 0; k < 40; ++k) {
      piece.assign(k * 7919 % 100000, static_cast<char>('a' + k % 26));
      expected += piece;
      out.put(piece);
      EXPECT_TRUE(piece.empty());
      EXPECT_EQ(content(path), "old");  // nothing shows before the commit
    }
    expected += "the rest";
    out.commit("the rest");
  }
  EXPECT_EQ(util::read_file(path).view(), expected);
  EXPECT_EQ(entries(t.dir), 1u);
}

// Many megabytes: the file is synced as it grows, and the text is the same, committed or
// dropped.
TEST(UtilFile, ALongTextSyncedAsItGoesIsTheSame) {
  TempDir t;
  const std::string path = t / "long.txt";
  put(path, "old");
  for (const bool commit : {false, true}) {
    std::string expected;
    util::FileOut out(path);
    std::string piece;
    for (std::size_t k = 0; k < 24; ++k) {
      piece.assign((std::size_t{1} << 20) + k, static_cast<char>('a' + k));
      expected += piece;
      out.put(piece);
    }
    if (!commit) continue;
    out.commit("end");
    EXPECT_EQ(util::read_file(path).view(), expected + "end");
  }
  EXPECT_EQ(entries(t.dir), 1u);
}

// The syncs' kernel contexts serve one file after another, files written at once, and a forked
// child, which has none of its parent's.
TEST(UtilFile, LongTextsInTurnAtOnceAndInAChildAreTheSame) {
  TempDir t;
  const auto piece_of = [](std::size_t file, std::size_t k) {
    return std::string((std::size_t{1} << 20) + 17 * k, static_cast<char>('a' + (file + k) % 26));
  };
  const auto write_at_once = [&](std::initializer_list<std::size_t> files) {
    std::vector<std::unique_ptr<util::FileOut>> outs;
    for (std::size_t f : files) {
      outs.push_back(std::make_unique<util::FileOut>(t / ("f" + std::to_string(f)).c_str()));
    }
    for (std::size_t k = 0; k < 10; ++k) {
      std::size_t i = 0;
      for (std::size_t f : files) {
        std::string piece = piece_of(f, k);
        outs[i++]->put(piece);
      }
    }
    for (auto& out : outs) out->commit("end");
  };
  const auto same = [&](std::size_t f) {
    std::string expected;
    for (std::size_t k = 0; k < 10; ++k) expected += piece_of(f, k);
    return util::read_file(t / ("f" + std::to_string(f)).c_str()).view() == expected + "end";
  };
  for (std::size_t f = 0; f < 3; ++f) write_at_once({f});
  write_at_once({3, 4, 5, 6, 7, 8});
  for (std::size_t f = 0; f < 9; ++f) EXPECT_TRUE(same(f)) << f;
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    write_at_once({9, 10});
    ::_exit(same(9) && same(10) ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  write_at_once({11});
  EXPECT_TRUE(same(11));
  EXPECT_EQ(entries(t.dir), 12u);
}

TEST(UtilFile, NoCommitLeavesTheOldTextOrNoFile) {
  TempDir t;
  const std::string old = t / "old.txt";
  put(old, "old text");
  for (const std::string& path : {old, t / "fresh.txt"}) {
    util::FileOut out(path);
    std::string piece(300000, 'x');
    out.put(piece);
    piece.assign(300000, 'y');
    out.put(piece);
  }
  EXPECT_EQ(content(old), "old text");
  EXPECT_EQ(entries(t.dir), 1u);
}

// Failures to open or to write show at the commit, never before, so that a writer's own
// failure comes first.
TEST(UtilFile, PiecesThatCannotBeStoredFailAtTheCommit) {
  TempDir t;
  const std::string missing = t / "no/m.txt";
  util::FileOut nowhere(missing);
  std::string piece = "x";
  nowhere.put(piece);
  EXPECT_EQ(catch_error([&] { nowhere.commit("y"); }).message(),
            "cannot write '" + missing + "': No such file or directory");

  const std::string old = t / "old.txt";
  put(old, "old text");
  std::string message;
  with_files_cut_at_64_bytes([&] {
    util::FileOut out(old);
    for (int k = 0; k < 3; ++k) {
      piece.assign(1000, 'x');
      out.put(piece);  // the first fails on the helper; the others are dropped
    }
    message = catch_error([&] { out.commit("rest"); }).message();
  });
  EXPECT_EQ(message, "cannot write '" + old + "': File too large");
  EXPECT_EQ(content(old), "old text");
  EXPECT_EQ(entries(t.dir), 1u);
}

TEST(UtilFile, ADeviceIsWrittenInPlace) {
  if (!fs::exists("/dev/full")) GTEST_SKIP();
  const Error e = catch_error([] { util::write_file("x", "/dev/full"); });
  EXPECT_EQ(e.message(), "cannot write '/dev/full': No space left on device");
  EXPECT_TRUE(fs::exists("/dev/full"));
  util::write_file("x", "/dev/null");
  // Pieces for a device wait for the commit.
  util::FileOut out("/dev/full");
  std::string piece = "x";
  out.put(piece);
  EXPECT_EQ(catch_error([&] { out.commit(""); }).message(),
            "cannot write '/dev/full': No space left on device");
}

}  // namespace
}  // namespace vk
