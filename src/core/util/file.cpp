#include "util/file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <system_error>

#include "error/error.h"
#include "util/unicode.h"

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

void write_file(std::string_view text, const std::string& path) {
  if (path.find('\0') != std::string::npos) throw io_error("write", path, kNulInPath);
  std::string target = path;
  struct stat info {};
  if (::lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode)) {
    // The link stays; the file it points to is replaced.
    if (char* real = ::realpath(path.c_str(), nullptr)) {
      target = real;
      std::free(real);
    }
  }
  const bool exists = ::stat(target.c_str(), &info) == 0;
  if (exists && !S_ISREG(info.st_mode)) {
    const int fd = ::open(target.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd < 0) throw io_error("write", path, errno);
    int code = write_all(fd, text);
    if (::close(fd) != 0 && code == 0) code = errno;
    if (code != 0) throw io_error("write", path, code);
    return;
  }
  // A file the caller may not write stays as it is, as an in-place write would leave it.
  if (exists && ::access(target.c_str(), W_OK) != 0) throw io_error("write", path, errno);
  const mode_t mode = exists ? static_cast<mode_t>(info.st_mode & 07777) : new_file_mode();

  const std::size_t slash = target.rfind('/');
  const std::string folder = slash == std::string::npos ? std::string(".")
                             : slash == 0               ? std::string("/")
                                                        : target.substr(0, slash);
  const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
  // Cut so that the temporary name stays within the length a folder entry may have.
  std::string temp = folder + "/." + base.substr(0, 200) + ".XXXXXX";
  const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) throw io_error("write", path, errno);
  int code = write_all(fd, text);
  if (code == 0 && ::fchmod(fd, mode) != 0) code = errno;
  if (code == 0 && ::fsync(fd) != 0) code = errno;
  if (::close(fd) != 0 && code == 0) code = errno;
  if (code == 0 && ::rename(temp.c_str(), target.c_str()) != 0) code = errno;
  if (code != 0) {
    ::unlink(temp.c_str());
    throw io_error("write", path, code);
  }
}

}  // namespace vk::util
