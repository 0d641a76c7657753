/*
 * Converts the Python arguments of encode and decode methods into C++ values, and encoded bytes
 * back into a Python object. Decode parsing settles which form env has, but bytes given for it
 * stay undecoded until the caller runs resolve(), so decoder errors surface there and not during
 * argument parsing.
 */
#include "api/encoding.h"

#include <span>

#include "api/environment.h"
#include "codec/convert.h"
#include "frame/args.h"
#include "frame/class.h"

namespace vk::py {

namespace {
constexpr const char* kEncodeParams[] = {"compress", "level"};
constexpr const char* kDecodeParams[] = {"data", "env"};
}  // namespace

codec::EncodeOptions parse_encode_args(const char* cls, const char* name, PyObject* const* args,
                                       Py_ssize_t nargs, PyObject* kwnames) {
  const Signature sig{cls, name, kEncodeParams, 0};
  PyObject* a[2];
  parse_args(sig, args, nargs, kwnames, a);
  codec::EncodeOptions options;
  // A null slot means the argument was omitted: encode() compresses, while encode(None) and
  // encode(False) do not.
  options.compress = a[0] == nullptr ? true : given(a[0]) && extract_bool(a[0], "compress", "bool");
  if (given(a[1])) options.level = extract_i32(a[1], "level");
  return options;
}

ArcEnv DecodeEnv::resolve() const { return env ? *env : codec::environment_from_bytes(bytes); }

DecodeEnv decode_env_arg(PyObject* object, const char* param) {
  DecodeEnv out;
  // An environment with a negative borrow count skips this path, fails the bytes test and gets its
  // error from the retries below.
  if (Py_TYPE(object) == environment_type.get() && head_of(object).borrow >= 0) {
    out.env = environment_of(object, nullptr);
    return out;
  }
  if (PyBytes_Check(object)) {
    out.bytes = extract_bytes(object, nullptr);
    return out;
  }
  static constexpr const char* kForms[] = {"Env", "Bytes"};
  // Both conversions run again just to collect their errors, in the order of kForms.
  Ref errors[] = {
      form_error("DecodeEnvData::Env", [&] { environment_of(object, nullptr); }),
      form_error("DecodeEnvData::Bytes", [&] { extract_bytes(object, nullptr); }),
  };
  enum_extraction_error("DecodeEnvData", kForms, errors, param);
}

DecodeArgs parse_decode_args(const char* cls, const char* name, bool with_env,
                             PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  const int count = with_env ? 2 : 1;
  // The count is also the number of required arguments, so env cannot be omitted where it exists.
  const Signature sig{cls, name, std::span(kDecodeParams).first(static_cast<std::size_t>(count)),
                      count};
  PyObject* a[2];
  parse_args(sig, args, nargs, kwnames, a);
  DecodeArgs out;
  out.data = bytes_view(a[0], "data");
  if (with_env) out.env = decode_env_arg(a[1], "env");
  return out;
}

Ref bytes_object(const std::string& bytes) {
  return Ref::steal(
      check(PyBytes_FromStringAndSize(bytes.data(), static_cast<Py_ssize_t>(bytes.size()))));
}

}  // namespace vk::py
