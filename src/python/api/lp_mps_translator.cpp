// PyLpTranslator and PyMpsTranslator: LP and MPS text, from a file or a string, to new models;
// models to text, returned or stored in a file.
#include <Python.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "api/model.h"
#include "error/error.h"
#include "frame/args.h"
#include "frame/convert.h"
#include "frame/module_add.h"
#include "model/model.h"
#include "translate/lp/builder.h"
#include "translate/lp/writer.h"
#include "translate/mps/mps.h"
#include "util/unicode.h"

namespace vk::py {
namespace {

// ---- text and paths ----

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool valid_utf8(std::string_view s) noexcept {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const std::size_t n = s.size();
  std::size_t i = 0;
  while (i < n) {
    const unsigned char c = p[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    std::size_t len;
    unsigned char lo = 0x80, hi = 0xBF;  // the allowed range of the second byte
    if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      if (c == 0xE0) lo = 0xA0;
      if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;
    } else {
      return false;
    }
    if (n - i < len) return false;
    if (p[i + 1] < lo || p[i + 1] > hi) return false;
    for (std::size_t k = 2; k < len; ++k) {
      if (p[i + k] < 0x80 || p[i + k] > 0xBF) return false;
    }
    i += len;
  }
  return true;
}

// A path as a message shows it: bytes that are no UTF-8 become U+FFFD.
std::string shown(std::string_view path) {
  if (valid_utf8(path)) return std::string(path);
  std::string out;
  for (std::size_t pos = 0; pos < path.size();)
    util::append_utf8(out, util::next_code_point(path, pos));
  return out;
}

Error io_error(const char* verb, std::string_view path, const std::string& reason) {
  return Error(ErrorKind::Translation,
               std::string("cannot ") + verb + " '" + shown(path) + "': " + reason);
}

Error io_error(const char* verb, std::string_view path, int code) {
  return io_error(verb, path, std::generic_category().message(code));
}

constexpr const char* kNulInPath = "the path contains a NUL character";

// Whether the file system has an entry of that name (symbolic links followed).
bool names_entry(const std::string& path) {
  if (path.find('\0') != std::string::npos) return false;
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;
}

// The whole file as text; Translation for a file that cannot be read or is no UTF-8.
std::string read_text_file(const std::string& path) {
  if (path.find('\0') != std::string::npos) throw io_error("read", path, kNulInPath);
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw io_error("read", path, errno);
  std::string text;
  struct stat info {};
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0) {
    text.reserve(static_cast<std::size_t>(info.st_size));
  }
  char buffer[1 << 16];
  int code = 0;
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      code = errno;
      break;
    }
    if (got == 0) break;
    text.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(fd);
  if (code != 0) throw io_error("read", path, code);
  if (!valid_utf8(text)) throw Error(ErrorKind::Translation, "stream did not contain valid UTF-8");
  return text;
}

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

// Stores the text under the path. A regular file (new or replaced) is written to a temporary
// file beside it and renamed over it, so a failed write leaves the old content or no file,
// never a cut-off text. Devices and pipes are written in place. Throws Translation.
void store_text(std::string_view text, const std::string& path) {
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

// An os.PathLike object (or str) whose path is a str, as file-system bytes (surrogate escapes
// become the bytes they stand for). Throws PythonError; a TypeError names `param`.
std::string fs_path(PyObject* object, const char* param) {
  Ref path = Ref::steal(PyOS_FSPath(object));
  if (!path) argument_error(param);
  if (!PyUnicode_Check(path.get())) cast_error(path.get(), "str", param);
  Ref bytes = Ref::steal(PyUnicode_EncodeFSDefault(path.get()));
  if (!bytes) argument_error(param);
  return std::string(PyBytes_AS_STRING(bytes.get()),
                     static_cast<std::size_t>(PyBytes_GET_SIZE(bytes.get())));
}

// ---- the two translators ----

struct Format {
  const char* cls;
  const char* input_enum;  // the name of the accepted forms of `file`
  const char* str_field;
  const char* buf_field;
  Model (*read)(std::string_view text);
  std::string (*write)(const Model& model);
};

constexpr Format kLp{"PyLpTranslator",
                     "PyLpTranslatorToVkInput",
                     "PyLpTranslatorToVkInput::Str",
                     "PyLpTranslatorToVkInput::Buf",
                     &lp::read_model,
                     &lp::write_model};
constexpr Format kMps{"PyMpsTranslator",
                      "PyMpsTranslatorToVkInput",
                      "PyMpsTranslatorToVkInput::Str",
                      "PyMpsTranslatorToVkInput::Buf",
                      &mps::read_model,
                      &mps::write_model};

constexpr const char* kToVkParams[] = {"file"};
constexpr const char* kFromVkParams[] = {"model", "filepath"};

// What `file` stands for: the text itself, or the path of a file to read.
struct Source {
  std::string content;
  bool is_path;
};

Source source_of(const Format& format, PyObject* file) {
  if (PyUnicode_Check(file)) {
    Py_ssize_t size = 0;
    if (const char* utf8 = PyUnicode_AsUTF8AndSize(file, &size)) {
      std::string text(utf8, static_cast<std::size_t>(size));
      const bool is_path = names_entry(text);
      return Source{std::move(text), is_path};
    }
    // A str with surrogate escapes is no text, but may still name a file.
    PyErr_Clear();
  }
  Ref errors[2];
  try {
    return Source{fs_path(file, nullptr), true};
  } catch (const PythonError&) {
    errors[1] = field_error(format.buf_field);
  }
  try {
    extract_str(file, nullptr);
  } catch (const PythonError&) {
  }
  errors[0] = field_error(format.str_field);
  static constexpr const char* kForms[] = {"Str", "Buf"};
  enum_extraction_error(format.input_enum, kForms, errors, "file");
}

template <const Format& F>
Ref to_vk(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr Signature kSig{F.cls, "to_vk", kToVkParams, 1};
  PyObject* a[1];
  parse_args(kSig, args, nargs, kwnames, a);
  Source source = source_of(F, a[0]);
  Model model = in_body([&] {
    if (!source.is_path) return F.read(source.content);
    const std::string text = read_text_file(source.content);
    return F.read(text);
  });
  return new_model(std::move(model));
}

template <const Format& F>
Ref from_vk(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr Signature kSig{F.cls, "from_vk", kFromVkParams, 1};
  PyObject* a[2];
  parse_args(kSig, args, nargs, kwnames, a);
  Model model = model_snapshot(a[0], "model");
  std::optional<std::string> path;
  if (given(a[1])) path = fs_path(a[1], "filepath");
  std::string text = in_body([&] { return F.write(model); });
  if (!path) return to_py(text);
  in_body([&] { store_text(text, *path); });
  return none();
}

// The translators hold nothing.
struct Stateless {};

PyMethodDef lp_methods[] = {
    static_method<&to_vk<kLp>>("to_vk", "to_vk(file)\n--\n\n"),
    static_method<&from_vk<kLp>>("from_vk", "from_vk(model, filepath=None)\n--\n\n"),
};
PyMethodDef mps_methods[] = {
    static_method<&to_vk<kMps>>("to_vk", "to_vk(file)\n--\n\n"),
    static_method<&from_vk<kMps>>("from_vk", "from_vk(model, filepath=None)\n--\n\n"),
};
const MethodBlock lp_block{lp_methods, {}, {}, {}};
const MethodBlock mps_block{mps_methods, {}, {}, {}};

constinit TypeCell lp_translator_type{
    {"PyLpTranslator", nullptr, false, sizeof(Object<Stateless>), &dealloc<Stateless>, &lp_block}};
constinit TypeCell mps_translator_type{{"PyMpsTranslator", nullptr, false,
                                        sizeof(Object<Stateless>), &dealloc<Stateless>,
                                        &mps_block}};

const ClassPlace kPlaces[] = {{25, lp_translator_type}, {26, mps_translator_type}};

}  // namespace
}  // namespace vk::py
