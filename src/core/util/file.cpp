#include "util/file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <system_error>

#include "error/error.h"
#include "util/unicode.h"
#include "util/workers.h"

namespace vk::util {

namespace {

// A path as a message shows it: bytes that are no UTF-8 become U+FFFD.
std::string shown(std::string_view path) {
  if (valid_utf8(path)) return std::string(path);
  std::string out;
  for (std::size_t pos = 0; pos < path.size();) append_utf8(out, next_code_point(path, pos));
  return out;
}

Error io_error(const char* verb, std::string_view path, const std::string& reason) {
  return err::translation(std::string("cannot ") + verb + " '" + shown(path) + "': " + reason);
}

Error io_error(const char* verb, std::string_view path, int code) {
  return io_error(verb, path, std::generic_category().message(code));
}

constexpr const char* kNulInPath = "the path contains a NUL character";

// The permission bits a newly created file gets: 0666 less the process's umask, read from
// /proc so that the umask is never changed, not even for an instant.
mode_t new_file_mode() {
  mode_t mask = 022;
  if (std::FILE* f = std::fopen("/proc/self/status", "re")) {
    char line[256];
    while (std::fgets(line, sizeof line, f)) {
      unsigned value = 0;
      if (std::sscanf(line, "Umask: %o", &value) == 1) {
        mask = static_cast<mode_t>(value);
        break;
      }
    }
    std::fclose(f);
  }
  return static_cast<mode_t>(0666 & ~mask);
}

// Writes all of the text to an open descriptor; the error number, or 0.
int write_all(int fd, std::string_view text) {
  for (std::size_t done = 0; done < text.size();) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    done += static_cast<std::size_t>(n);
  }
  return 0;
}

}  // namespace

std::string read_file(const std::string& path) {
  if (path.find('\0') != std::string::npos) throw io_error("read", path, kNulInPath);
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw io_error("read", path, errno);
  std::string text;
  struct stat info {};
  std::size_t expected = 0;
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0) {
    expected = static_cast<std::size_t>(info.st_size);
  }
  // A regular file is read straight into its final place; anything else, or a file that
  // grows meanwhile, in blocks after it.
  text.resize(expected + 1);
  std::size_t got_total = 0;
  int code = 0;
  for (;;) {
    if (got_total == text.size()) text.resize(text.size() < 65536 ? 65536 : text.size() * 2);
    const ssize_t got = ::read(fd, text.data() + got_total, text.size() - got_total);
    if (got < 0) {
      if (errno == EINTR) continue;
      code = errno;
      break;
    }
    if (got == 0) break;
    got_total += static_cast<std::size_t>(got);
  }
  ::close(fd);
  if (code != 0) throw io_error("read", path, code);
  text.resize(got_total);
  return text;
}

// The piece on its way to the temporary file, written on a helper thread.
struct FileOut::Pending {
  int fd = -1;
  std::string text;
  int code = 0;
  std::optional<HelperRun> run;
  static void write(void* self) noexcept {
    auto* p = static_cast<Pending*>(self);
    p->code = write_all(p->fd, p->text);
  }
};

FileOut::FileOut(const std::string& path) : path_(path), pending_(std::make_unique<Pending>()) {
  if (path.find('\0') != std::string::npos) {
    reason_ = kNulInPath;
    return;
  }
  target_ = path;
  struct stat info {};
  if (::lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode)) {
    // The link stays; the file it points to is replaced.
    if (char* real = ::realpath(path.c_str(), nullptr)) {
      target_ = real;
      std::free(real);
    }
  }
  const bool exists = ::stat(target_.c_str(), &info) == 0;
  if (exists && !S_ISREG(info.st_mode)) {
    in_place_ = true;
    return;
  }
  // A file the caller may not write stays as it is, as an in-place write would leave it.
  if (exists && ::access(target_.c_str(), W_OK) != 0) {
    code_ = errno;
    return;
  }
  mode_ = exists ? static_cast<mode_t>(info.st_mode & 07777) : new_file_mode();
  const std::size_t slash = target_.rfind('/');
  const std::string folder = slash == std::string::npos ? std::string(".")
                             : slash == 0               ? std::string("/")
                                                        : target_.substr(0, slash);
  const std::string base = slash == std::string::npos ? target_ : target_.substr(slash + 1);
  // Cut so that the temporary name stays within the length a folder entry may have.
  std::string temp = folder + "/." + base.substr(0, 200) + ".XXXXXX";
  fd_ = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd_ < 0) {
    code_ = errno;
    return;
  }
  temp_ = std::move(temp);
  pending_->fd = fd_;
}

FileOut::~FileOut() {
  finish_pending();
  if (fd_ >= 0) ::close(fd_);
  if (!temp_.empty()) ::unlink(temp_.c_str());
}

void FileOut::finish_pending() noexcept {
  Pending& p = *pending_;
  p.run.reset();  // waits for the write
  if (p.code != 0 && code_ == 0) code_ = p.code;
  p.code = 0;
}

void FileOut::fail() {
  if (reason_ != nullptr) throw io_error("write", path_, reason_);
  throw io_error("write", path_, code_);
}

void FileOut::put(std::string& piece) {
  if (in_place_) {
    held_ += piece;
    piece.clear();
    return;
  }
  finish_pending();
  if (failed()) {
    piece.clear();
    return;
  }
  Pending& p = *pending_;
  // The piece goes; the buffer just written comes back for the next one.
  p.text.swap(piece);
  piece.clear();
  piece.reserve(kRoom);
  p.run.emplace(&Pending::write, &p);
  if (!p.run->started()) {
    p.run.reset();
    Pending::write(&p);
  }
}

void FileOut::commit(std::string_view rest) {
  finish_pending();
  if (failed()) fail();
  if (in_place_) {
    const int fd = ::open(target_.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd < 0) {
      code_ = errno;
      fail();
    }
    int code = write_all(fd, held_);
    if (code == 0) code = write_all(fd, rest);
    if (::close(fd) != 0 && code == 0) code = errno;
    held_.clear();
    code_ = code;
    if (code_ != 0) fail();
    return;
  }
  int code = write_all(fd_, rest);
  if (code == 0 && ::fchmod(fd_, static_cast<mode_t>(mode_)) != 0) code = errno;
  if (code == 0 && ::fsync(fd_) != 0) code = errno;
  const int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0 && code == 0) code = errno;
  if (code == 0 && ::rename(temp_.c_str(), target_.c_str()) != 0) code = errno;
  if (code == 0) {
    temp_.clear();
    return;
  }
  code_ = code;
  fail();  // the destructor removes the temporary file
}

void write_file(std::string_view text, const std::string& path) {
  FileOut out(path);
  out.commit(text);
}

}  // namespace vk::util
