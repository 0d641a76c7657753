#include "api/encoding.h"

#include "frame/args.h"

namespace vk::py {

namespace {
constexpr const char* kEncodeParams[] = {"compress", "level"};
}  // namespace

codec::EncodeOptions parse_encode_args(const char* cls, const char* name, PyObject* const* args,
                                       Py_ssize_t nargs, PyObject* kwnames) {
  const Signature sig{cls, name, kEncodeParams, 0};
  PyObject* a[2];
  parse_args(sig, args, nargs, kwnames, a);
  codec::EncodeOptions options;
  options.compress = a[0] == nullptr ? true : given(a[0]) && extract_bool(a[0], "compress");
  if (given(a[1])) options.level = extract_i32(a[1], "level");
  return options;
}

Ref bytes_object(const std::string& bytes) {
  return Ref::steal(
      check(PyBytes_FromStringAndSize(bytes.data(), static_cast<Py_ssize_t>(bytes.size()))));
}

}  // namespace vk::py
