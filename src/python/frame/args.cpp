/*
 * Turns the arguments of a Python call into C++ values. The two parsers fill a slot array, one
 * borrowed pointer or null per parameter, through the same place_keyword and check_missing steps;
 * callers then pass the slots to the extract functions. A failure sets the interpreter's error
 * first and then throws PythonError, which carries no data itself. For arguments with several
 * accepted forms, take_error and field_error collect each form's exception, and
 * enum_extraction_error joins them into one TypeError.
 */
#include "frame/args.h"

#include <cstring>
#include <limits>
#include <string>

#include "frame/exceptions.h"
#include "frame/messages.h"

namespace vk::py {
namespace {

constexpr const char* kOutOfRange = "out of range integral type conversion attempted";

std::string function_text(const Signature& sig) {
  std::string out;
  if (sig.cls) {
    out = sig.cls;
    out += '.';
  }
  out += sig.name;
  out += "()";
  return out;
}

// 'a'; 'a' and 'b'; 'a', 'b', and 'c'
std::string name_list(const std::vector<const char*>& names) {
  std::string out;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i != 0) {
      if (names.size() > 2) out += ',';
      out += i + 1 == names.size() ? " and " : " ";
    }
    out += '\'';
    out += names[i];
    out += '\'';
  }
  return out;
}

[[noreturn]] void type_error(const std::string& text) {
  set_error(PyExc_TypeError, text);
  throw PythonError{};
}

// The result is also the index of the first keyword-only parameter, which check_missing relies on.
// With three parameters, -1 gives 3, while a positional of 2 leaves params[2] keyword-only.
int positional_count(const Signature& sig) {
  return sig.positional < 0 ? static_cast<int>(sig.params.size()) : sig.positional;
}

void too_many(const Signature& sig, Py_ssize_t given_count) {
  const int max = positional_count(sig);
  std::string text = function_text(sig) + " takes ";
  // With required 2 and max 2 the text reads "takes 2 positional arguments"; with required 1 and
  // max 2 it reads "takes from 1 to 2 positional arguments".
  if (sig.required == max) {
    text += std::to_string(max);
  } else {
    text += "from " + std::to_string(sig.required) + " to " + std::to_string(max);
  }
  text += " positional arguments but " + std::to_string(given_count) +
          (given_count == 1 ? " was" : " were") + " given";
  type_error(text);
}

void place_keyword(const Signature& sig, PyObject* key, PyObject* value, PyObject** out,
                   std::vector<const char*>& positional_only_hits) {
  const int count = static_cast<int>(sig.params.size());
  for (int i = 0; i < count; ++i) {
    if (PyUnicode_CompareWithASCIIString(key, sig.params[static_cast<std::size_t>(i)]) != 0) {
      continue;
    }
    // The name is collected rather than raised at once, so that one error can list every such
    // name. The slot stays null, as the value is not accepted.
    if (i < sig.positional_only) {
      positional_only_hits.push_back(sig.params[static_cast<std::size_t>(i)]);
      return;
    }
    // A filled slot means the parameter already came by position or by an earlier keyword, as in
    // f(1, a=2) where a is the first parameter.
    if (out[i]) {
      type_error(function_text(sig) + " got multiple values for argument '" +
                 sig.params[static_cast<std::size_t>(i)] + "'");
    }
    out[i] = value;
    return;
  }
  const char* text = PyUnicode_Check(key) ? PyUnicode_AsUTF8(key) : nullptr;
  if (!text) {
    PyErr_Clear();
    text = "?";
  }
  type_error(function_text(sig) + " got an unexpected keyword argument '" + text + "'");
}

void check_missing(const Signature& sig, PyObject** out, const std::vector<const char*>& pos_only) {
  // This test must come first: a required positional-only parameter passed by keyword has a null
  // slot and would otherwise be reported as missing.
  if (!pos_only.empty()) {
    type_error(
        function_text(sig) +
        " got some positional-only arguments passed as keyword arguments: " + name_list(pos_only));
  }
  std::vector<const char*> missing;
  for (int i = 0; i < sig.required; ++i) {
    if (!out[i]) missing.push_back(sig.params[static_cast<std::size_t>(i)]);
  }
  const char* kind = "positional";
  // Keyword-only parameters are looked at only once no positional one is missing, so one message
  // never mixes the two kinds. With positional 2 and required_keyword 1, only out[2] is tested
  // here.
  if (missing.empty()) {
    const int first = positional_count(sig);
    for (int i = first; i < first + sig.required_keyword; ++i) {
      if (!out[i]) missing.push_back(sig.params[static_cast<std::size_t>(i)]);
    }
    kind = "keyword";
  }
  if (missing.empty()) return;
  type_error(function_text(sig) + " missing " + std::to_string(missing.size()) + " required " +
             kind + (missing.size() == 1 ? " argument" : " arguments") + ": " + name_list(missing));
}

}  // namespace

void parse_args(const Signature& sig, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
                PyObject** out) {
  const std::size_t count = sig.params.size();
  // Callers may pass an uninitialised array, and null is what later marks a slot as free or an
  // argument as absent.
  for (std::size_t i = 0; i < count; ++i) out[i] = nullptr;
  // Must precede the copy: surplus arguments would land in keyword-only slots or run past the end
  // of out.
  if (nargs > positional_count(sig)) too_many(sig, nargs);
  for (Py_ssize_t i = 0; i < nargs; ++i) out[i] = args[i];
  std::vector<const char*> pos_only;
  if (kwnames) {
    const Py_ssize_t nkw = PyTuple_GET_SIZE(kwnames);
    for (Py_ssize_t k = 0; k < nkw; ++k) {
      // In the vectorcall layout the keyword values follow the positional ones in args, in the
      // order of kwnames: with nargs 2, the first keyword's value is args[2].
      place_keyword(sig, PyTuple_GET_ITEM(kwnames, k), args[nargs + k], out, pos_only);
    }
  }
  check_missing(sig, out, pos_only);
}

// The slots borrow from args and kwargs, so the caller must keep both alive while it uses them.
void parse_args_tuple(const Signature& sig, PyObject* args, PyObject* kwargs, PyObject** out) {
  const std::size_t count = sig.params.size();
  for (std::size_t i = 0; i < count; ++i) out[i] = nullptr;
  const Py_ssize_t nargs = PyTuple_GET_SIZE(args);
  if (nargs > positional_count(sig)) too_many(sig, nargs);
  for (Py_ssize_t i = 0; i < nargs; ++i) out[i] = PyTuple_GET_ITEM(args, i);
  std::vector<const char*> pos_only;
  if (kwargs) {
    Py_ssize_t pos = 0;
    PyObject *key, *value;
    while (PyDict_Next(kwargs, &pos, &key, &value)) place_keyword(sig, key, value, out, pos_only);
  }
  check_missing(sig, out, pos_only);
}

std::string extract_str(PyObject* object, const char* param) {
  if (!PyUnicode_Check(object)) cast_error(object, "str", param);
  Py_ssize_t size = 0;
  const char* text = PyUnicode_AsUTF8AndSize(object, &size);
  if (!text) argument_error(param);
  // Taking the reported size keeps text after an embedded NUL, which a plain C string copy would
  // cut off.
  return std::string(text, static_cast<std::size_t>(size));
}

std::string extract_bytes(PyObject* object, const char* param) {
  return std::string(bytes_view(object, param));
}

std::string_view bytes_view(PyObject* object, const char* param) {
  if (!PyBytes_Check(object)) cast_error(object, "bytes", param);
  return {PyBytes_AS_STRING(object), static_cast<std::size_t>(PyBytes_GET_SIZE(object))};
}

// Only the two singletons and NumPy's scalar pass; an int such as 1 gets the cast error, even
// though Python would treat it as true.
bool extract_bool(PyObject* object, const char* param, const char* target) {
  if (object == Py_True) return true;
  if (object == Py_False) return false;
  PyTypeObject* type = Py_TYPE(object);
  // NumPy's bool scalar, recognised by name so that NumPy need not be imported.
  const char* name = type->tp_name;
  if (std::strcmp(name, "numpy.bool_") == 0 || std::strcmp(name, "numpy.bool") == 0) {
    PyNumberMethods* number = type->tp_as_number;
    if (!number || !number->nb_bool) {
      PyObject* qualname = PyType_GetQualName(type);
      const char* q = qualname ? PyUnicode_AsUTF8(qualname) : nullptr;
      // The text copies q before the release below, because q points into storage owned by
      // qualname.
      std::string text = std::string("object of type '") + (q ? q : name) +
                         "' does not define a '__bool__' conversion";
      Py_XDECREF(qualname);
      PyErr_Clear();
      set_error(PyExc_TypeError, text);
      argument_error(param);
    }
    const int truth = number->nb_bool(object);
    // A negative result means the conversion raised, so it must not be read as true.
    if (truth < 0) argument_error(param);
    return truth != 0;
  }
  cast_error(object, target, param);
}

std::int64_t extract_i64(PyObject* object, const char* param) {
  const long long value = PyLong_AsLongLong(object);
  // -1 is both a valid value and the failure marker; only a pending error tells them apart. The
  // other numeric conversions test the same way.
  if (value == -1 && PyErr_Occurred()) argument_error(param);
  return value;
}

std::int32_t extract_i32(PyObject* object, const char* param) {
  const long value = PyLong_AsLong(object);
  if (value == -1 && PyErr_Occurred()) argument_error(param);
  // Where long has 64 bits, 2147483648 converts without error and is refused here; where it has
  // 32, the conversion itself has already failed.
  if (value < std::numeric_limits<std::int32_t>::min() ||
      value > std::numeric_limits<std::int32_t>::max()) {
    set_error(PyExc_OverflowError, kOutOfRange);
    argument_error(param);
  }
  return static_cast<std::int32_t>(value);
}

std::uint64_t extract_u64(PyObject* object, const char* param) {
  // PyLong_AsUnsignedLongLong takes only int objects, so __index__ has to be applied beforehand.
  // Negative values then fail in that call with OverflowError.
  Ref index = Ref::steal(PyNumber_Index(object));
  if (!index) argument_error(param);
  const unsigned long long value = PyLong_AsUnsignedLongLong(index.get());
  if (value == static_cast<unsigned long long>(-1) && PyErr_Occurred()) argument_error(param);
  return value;
}

std::uint32_t extract_u32(PyObject* object, const char* param) {
  const std::uint64_t value = extract_u64(object, param);
  // 4294967296 fits in 64 bits and is refused here, while 4294967295 passes.
  if (value > std::numeric_limits<std::uint32_t>::max()) {
    set_error(PyExc_OverflowError, kOutOfRange);
    argument_error(param);
  }
  return static_cast<std::uint32_t>(value);
}

std::int64_t extract_non_negative(PyObject* object, const char* param) {
  const std::int64_t value = extract_i64(object, param);
  if (value < 0) {
    set_error(PyExc_ValueError, negative_number_text(std::to_string(value)));
    throw PythonError{};
  }
  return value;
}

double extract_f64(PyObject* object, const char* param) {
  // An exact float is read directly; subclasses and other types go through the general conversion,
  // which may run Python code.
  if (PyFloat_CheckExact(object)) return PyFloat_AS_DOUBLE(object);
  const double value = PyFloat_AsDouble(object);
  if (value == -1.0 && PyErr_Occurred()) argument_error(param);
  return value;
}

PyObject* extract_tuple(PyObject* object, Py_ssize_t length, const char* param) {
  // The type test comes first because PyTuple_GET_SIZE does not check its argument. Tuple
  // subclasses pass.
  if (!PyTuple_Check(object)) cast_error(object, "tuple", param);
  const Py_ssize_t size = PyTuple_GET_SIZE(object);
  if (size != length) {
    set_error(PyExc_ValueError, "expected tuple of length " + std::to_string(length) +
                                    ", but got tuple of length " + std::to_string(size));
    throw PythonError{};
  }
  return object;
}

PyObject* extract_dict(PyObject* object, const char* param) {
  if (!PyDict_Check(object)) cast_error(object, "dict", param);
  return object;
}

namespace detail {

void check_sequence(PyObject* object, const char* param) {
  // A str is itself a sequence and would pass the next test, then be split into its characters.
  if (PyUnicode_Check(object)) {
    set_error(PyExc_TypeError, "Can't extract `str` to `Vec`");
    argument_error(param);
  }
  // The cheap test settles most types that support indexing; the abstract class is consulted only
  // for the rest, such as a dict, which this test rejects.
  if (PySequence_Check(object)) return;
  static PyObject* abc_sequence = nullptr;  // kept for the life of the process
  // After a failed import or lookup the pointer is still null, so the next call tries again.
  if (!abc_sequence) {
    Ref module = Ref::steal(PyImport_ImportModule("collections.abc"));
    if (!module) throw PythonError{};
    abc_sequence = PyObject_GetAttrString(module.get(), "Sequence");
    if (!abc_sequence) throw PythonError{};
  }
  const int is = PyObject_IsInstance(object, abc_sequence);
  if (is < 0) throw PythonError{};
  if (!is) cast_error(object, "Sequence", param);
}

}  // namespace detail

Ref take_error() {
  // May throw with the error still set, so nothing is fetched before it.
  pass_through_non_exceptions();
  PyObject *type, *value, *trace;
  PyErr_Fetch(&type, &value, &trace);
  if (!type) return Ref();
  // The fetched value may be null or not yet an exception instance; normalising makes it one, so
  // that callers can read its type, text and cause.
  PyErr_NormalizeException(&type, &value, &trace);
  // Only value is returned, so the traceback has to be attached to it before trace is released.
  if (trace && value) PyException_SetTraceback(value, trace);
  Py_XDECREF(type);
  Py_XDECREF(trace);
  return Ref::steal(value);
}

Ref field_error(const char* form) {
  // The pending error is taken before the new exception is built, since Python calls should not
  // start with an error set.
  Ref cause = take_error();
  const std::string text = field_text(form, "0");
  Ref error = Ref::steal(PyObject_CallFunction(PyExc_TypeError, "s", text.c_str()));
  if (!error) throw PythonError{};
  // PyException_SetCause steals its reference, hence the release.
  if (cause) PyException_SetCause(error.get(), cause.release());
  return error;
}

namespace {
// "TypeError: text", the way an error and its causes are listed in an enum failure.
std::string describe(PyObject* error) {
  std::string out;
  PyObject* qualname = PyType_GetQualName(Py_TYPE(error));
  const char* name = qualname ? PyUnicode_AsUTF8(qualname) : nullptr;
  out += name ? name : kUnknownTypeName;
  Py_XDECREF(qualname);
  Ref text = Ref::steal(PyObject_Str(error));
  const char* t = text ? PyUnicode_AsUTF8(text.get()) : nullptr;
  // Drops an error left by a failed name lookup or __str__; the fallback texts stand in for it.
  // The text t stays valid, as its owner lives until the return.
  PyErr_Clear();
  out += ": ";
  out += t ? t : kStrFailed;
  return out;
}
}  // namespace

[[noreturn]] void enum_extraction_error(const char* name, std::span<const char* const> forms,
                                        std::span<Ref> errors, const char* param) {
  std::string text = std::string("failed to extract enum ") + name + " ('";
  for (std::size_t i = 0; i < forms.size(); ++i) {
    if (i) text += " | ";
    text += forms[i];
  }
  text += "')";
  // Stops at the shorter of the two spans, so forms without a matching error get no line.
  for (std::size_t i = 0; i < forms.size() && i < errors.size(); ++i) {
    text += std::string("\n- variant ") + forms[i] + " (" + forms[i] + "): ";
    PyObject* error = errors[i].get();
    text += error ? describe(error) : "<no error>";
    Ref cause = error ? Ref::steal(PyException_GetCause(error)) : Ref();
    // Follows the chain of causes until one has none. A form wrapped by field_error thus reads
    // "TypeError: failed to extract field ..., caused by" and then the original error.
    while (cause) {
      text += ", caused by " + describe(cause.get());
      cause = Ref::steal(PyException_GetCause(cause.get()));
    }
  }
  set_error(PyExc_TypeError, text);
  argument_error(param);
}

}  // namespace vk::py
