// PyLpTranslator and PyMpsTranslator: LP and MPS text, from a file or a string, to new models;
// models to text, returned or stored in a file.
#include "api/lp_mps_translator.h"

#include <Python.h>
#include <sys/stat.h>

#include <climits>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "api/model.h"
#include "api/pins.h"
#include "error/error.h"
#include "error/interrupt.h"
#include "frame/args.h"
#include "frame/convert.h"
#include "model/model.h"
#include "translate/lp/builder.h"
#include "translate/lp/writer.h"
#include "translate/mps/builder.h"
#include "translate/mps/writer.h"
#include "util/file.h"
#include "util/unicode.h"

namespace vk::py {
namespace {

// ---- text and paths ----

// Whether the file system has an entry of that name (symbolic links followed). A text too
// long for a path names none; a path is looked up in a copy of its own, other threads
// running meanwhile.
bool names_entry(std::string_view text) {
  if (text.size() >= PATH_MAX || text.find('\0') != std::string_view::npos) return false;
  const std::string path(text);
  struct stat info {};
  return while_blocked([&]() noexcept { return ::stat(path.c_str(), &info); }) == 0;
}

// A model of a file's bytes; Translation for bytes that are no UTF-8, before any other error.
// The MPS reader checks them as it reads them; the LP text is checked first.
Model lp_read_bytes(std::string_view bytes) {
  if (!util::valid_utf8(bytes)) throw err::translation("stream did not contain valid UTF-8");
  return lp::read_model(bytes);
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
  Model (*read_bytes)(std::string_view bytes);  // of a file, not known to be UTF-8
  std::string (*write)(const Model& model, util::PieceSink* sink);
};

constexpr Format kLp{"PyLpTranslator",
                     "PyLpTranslatorToVkInput",
                     "PyLpTranslatorToVkInput::Str",
                     "PyLpTranslatorToVkInput::Buf",
                     &lp::read_model,
                     &lp_read_bytes,
                     &lp::write_model};
constexpr Format kMps{"PyMpsTranslator",
                      "PyMpsTranslatorToVkInput",
                      "PyMpsTranslatorToVkInput::Str",
                      "PyMpsTranslatorToVkInput::Buf",
                      &mps::read_model,
                      &mps::read_model_bytes,
                      &mps::write_model};

constexpr const char* kToVkParams[] = {"file"};
constexpr const char* kFromVkParams[] = {"model", "filepath"};

// What `file` stands for: the text itself, or the path of a file to read. A text is viewed in
// the str's own UTF-8, which the argument keeps alive for the call.
struct Source {
  std::string path;
  std::string_view text;
  bool is_path;
};

Source source_of(const Format& format, PyObject* file) {
  if (PyUnicode_Check(file)) {
    Py_ssize_t size = 0;
    if (const char* utf8 = PyUnicode_AsUTF8AndSize(file, &size)) {
      const std::string_view text(utf8, static_cast<std::size_t>(size));
      if (!names_entry(text)) return Source{{}, text, false};
      return Source{std::string(text), {}, true};
    }
    // A str with surrogate escapes is no text, but may still name a file.
    PyErr_Clear();
  }
  Ref errors[2];
  try {
    return Source{fs_path(file, nullptr), {}, true};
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
    if (!source.is_path) return F.read(source.text);
    return util::with_file_text(source.path,
                                [&](std::string_view text) { return F.read_bytes(text); });
  });
  return new_model(std::move(model));
}

template <const Format& F>
Ref from_vk(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr Signature kSig{F.cls, "from_vk", kFromVkParams, 1};
  PyObject* a[2];
  parse_args(kSig, args, nargs, kwnames, a);
  std::shared_ptr<Model> record = model_unpinned(a[0], "model");
  // A path object's __fspath__ is Python code that could change the model, and the text is of
  // the model as the call found it: such a call writes a copy. Otherwise the writers read the
  // model where it is, pinned from the borrow below on, rather than a copy of every term.
  if (given(a[1]) && !PyUnicode_CheckExact(a[1])) {
    const Held<Model> found(std::move(record));
    record = in_body([&] { return std::make_shared<Model>(*found); });
  }
  std::optional<std::string> path;
  if (given(a[1])) path = fs_path(a[1], "filepath");
  if (!path) {
    const Held<Model> source(std::move(record));
    return to_py(in_body([&] { return F.write(*source, nullptr); }));
  }
  // The file is written in pieces while the rest of the text is made. The model is pinned
  // only while it is read: opening and committing the file let other threads run.
  in_body([&] {
    util::FileOut file(*path);
    const std::string rest = [&] {
      const Held<Model> source(std::move(record));
      return F.write(*source, &file);
    }();
    file.commit(rest);
  });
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

}  // namespace

constinit TypeCell lp_translator_type{
    {"PyLpTranslator", nullptr, false, sizeof(Object<Stateless>), &dealloc<Stateless>, &lp_block}};
constinit TypeCell mps_translator_type{{"PyMpsTranslator", nullptr, false,
                                        sizeof(Object<Stateless>), &dealloc<Stateless>,
                                        &mps_block}};

}  // namespace vk::py
