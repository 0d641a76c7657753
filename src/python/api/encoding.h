#pragma once
// What every encode/serialize and decode/deserialize method shares.
#include <Python.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "codec/codec.h"
#include "codec/envelope.h"
#include "error/interrupt.h"
#include "frame/boundary.h"
#include "frame/ref.h"
#include "model/environment.h"

namespace vk::py {

/// The arguments (compress=True, level=None) of `cls.name`: compress None means false, level
/// None the default. Throws PythonError with the argument-error texts.
codec::EncodeOptions parse_encode_args(const char* cls, const char* name, PyObject* const* args,
                                       Py_ssize_t nargs, PyObject* kwnames);

/// The encoded bytes as a Python bytes object.
Ref bytes_object(const std::string& bytes);

/// The methods encode and serialize, one behaviour under two names, over
/// `Impl(name, self, args, nargs, kwnames)`.
template <auto Impl>
struct EncodeMethods {
  static Ref encode(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return Impl("encode", self, args, nargs, kwnames);
  }
  static Ref serialize(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return Impl("serialize", self, args, nargs, kwnames);
  }
};

/// The class methods decode and deserialize, one behaviour under two names, over
/// `Impl(name, args, nargs, kwnames)`.
template <auto Impl>
struct DecodeMethods {
  static Ref decode(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return Impl("decode", args, nargs, kwnames);
  }
  static Ref deserialize(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return Impl("deserialize", args, nargs, kwnames);
  }
};

/// Runs a decoder; a failed decompression becomes OSError with the compressor's text.
template <class F>
auto decoding(F&& decode) {
  try {
    return std::forward<F>(decode)();
  } catch (const codec::IoError& e) {
    throw Raise{PyExc_OSError, e.what()};
  }
}

/// The `env` argument of a decode method: an environment, or the bytes of an encoded one.
struct DecodeEnv {
  std::optional<ArcEnv> env;
  std::string bytes;
  /// The given environment, or the one the bytes decode to (decoder errors as thrown).
  ArcEnv resolve() const;
};

/// Converts the `env` argument; the argument-enum TypeError naming `param` for anything else.
DecodeEnv decode_env_arg(PyObject* object, const char* param);

/// The arguments of a decode method: the encoded bytes and, where the method takes one, the
/// environment.
struct DecodeArgs {
  std::string_view data;  // the bytes of the argument, which the call holds
  DecodeEnv env;          // empty unless the method takes an env
};

/// The arguments (data) of `cls.name`, with `with_env` (data, env). Throws PythonError with the
/// argument-error texts: the cast error naming 'bytes' for data, as decode_env_arg for env.
DecodeArgs parse_decode_args(const char* cls, const char* name, bool with_env,
                             PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);

}  // namespace vk::py
