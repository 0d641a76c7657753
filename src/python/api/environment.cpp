// PyEnvironment: construction, queries, comparison, encoding, capsules, the active-environment
// context and the variables it hands out.
#include "api/environment.h"

#include <string>
#include <utility>

#include "api/encoding.h"
#include "api/pins.h"
#include "api/variable.h"
#include "codec/convert.h"
#include "error/error.h"
#include "frame/args.h"
#include "frame/capsule.h"
#include "frame/convert.h"
#include "frame/exceptions.h"
#include "text/expr_print.h"

namespace vk::py {
namespace {

// Used both when making and when opening a capsule; the two must agree, or a capsule made here
// could not be opened again.
constexpr const char* kCapsuleName = "builtins.capsule.PyEnvironment";

// The per-thread slot; released with the thread.
thread_local std::optional<ArcEnv> t_active;

// The receiver's environment borrowed for reading.
HeldEnv env_of(PyObject* self) {
  return HeldEnv(self, borrow_ref<PyEnvData>(environment_type, self)->env);
}

// Fills a raw C slot, so run_entry has to stop C++ exceptions from crossing into the interpreter;
// on failure it returns the null given as its first argument. The signature has no parameters, so
// passing any argument is an error.
PyObject* environment_new(PyTypeObject*, PyObject* args, PyObject* kwargs) {
  return run_entry<PyObject*>(nullptr, [&] {
    static constexpr Signature kSig{"PyEnvironment", "__new__", {}, 0};
    parse_args_tuple(kSig, args, kwargs, nullptr);
    return new_environment(ArcEnv()).release();
  });
}

Ref environment_id(PyObject* self, void*) { return to_py(env_of(self)->id()); }
Ref environment_num_variables(PyObject* self, void*) {
  return to_py(env_of(self)->num_variables());
}

// A name that is not a str raises an error instead of answering False.
int environment_contains(PyObject* self, PyObject* name) {
  const std::string text = extract_str(name, "varname");
  return env_of(self)->contains_name(text) ? 1 : 0;
}

// Equality needs both the same id and equal contents; the cheap id test comes first and spares the
// contents comparison when it fails. An environment decoded from bytes gets a new id, so it is
// unequal to its source even if equal_contents() is true for the pair. Objects sharing one
// environment compare equal.
Ref environment_compare(PyObject* self, PyObject* other, int op) {
  if (op == Py_NE) return not_equal_via_eq(self, other);
  if (op != Py_EQ) return not_implemented();
  // NotImplemented lets Python settle a comparison with a foreign type, so env == 3 gives False
  // and no error.
  if (!is_instance(self, environment_type) || !is_instance(other, environment_type)) {
    return not_implemented();
  }
  const auto a = env_of(self);
  const auto b = env_of(other);
  return in_body([&] { return to_py(a->id() == b->id() && a->equal_contents(*b)); });
}

constexpr const char* kOtherParams[] = {"other"};

// Compares contents without looking at the ids, unlike ==. An argument that is no environment
// raises an error naming 'other' here, where == would return NotImplemented.
Ref environment_equal_contents(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                               PyObject* kwnames) {
  static constexpr Signature kSig{"PyEnvironment", "equal_contents", kOtherParams, 1};
  PyObject* a[1];
  parse_args(kSig, args, nargs, kwnames, a);
  const auto env = env_of(self);
  const HeldEnv other(environment_of(a[0], "other"));
  return in_body([&] { return to_py(env->equal_contents(*other)); });
}

// Serves encode and serialize; the name passed in is the one that argument errors report.
// Arguments are parsed before the receiver is borrowed, so a bad argument is reported first.
Ref encode_impl(const char* name, PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                PyObject* kwnames) {
  const codec::EncodeOptions options =
      parse_encode_args("PyEnvironment", name, args, nargs, kwnames);
  const auto env = env_of(self);
  return bytes_object(in_body([&] { return codec::encode(env->get(), options); }));
}

// The false means that no env argument is accepted, as the data itself describes the environment.
// decoding() sits inside in_body so that a decompression failure has already become an OSError
// when it leaves the decoder.
Ref decode_impl(const char* name, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  const DecodeArgs a = parse_decode_args("PyEnvironment", name, false, args, nargs, kwnames);
  return new_environment(
      in_body([&] { return decoding([&] { return codec::environment_from_bytes(a.data); }); }));
}

using Encoding = EncodeMethods<&encode_impl>;
using Decoding = DecodeMethods<&decode_impl>;

// The capsule gets its own handle on the heap, so the environment stays alive after the Python
// object it came from is gone.
Ref environment_to_capsule(PyObject* self, PyObject*) {
  ArcEnv env = environment_of(self, nullptr);
  return in_body([&] { return make_capsule(std::make_shared<ArcEnv>(env), kCapsuleName); });
}

// Wraps the handle from the capsule in a new Python object without copying the environment. The
// result has the same id as the object that made the capsule and compares equal to it.
Ref environment_from_capsule(PyObject*, PyObject* const* args, Py_ssize_t nargs,
                             PyObject* kwnames) {
  PyObject* capsule = checked_capsule(capsule_argument("PyEnvironment", args, nargs, kwnames));
  auto handle = capsule_handle<ArcEnv>(capsule, kCapsuleName);
  return new_environment(*handle);
}

Ref environment_str(PyObject* self) {
  const auto env = env_of(self);
  return to_py(in_body([&] { return text::environment_text(env->get()); }));
}

// Makes the environment active for the current thread; other threads do not see it. The value
// bound by "with env as e" is a new Python object on the same environment, so e == env holds but e
// is env does not.
Ref environment_enter(PyObject* self, PyObject*) {
  ArcEnv env = environment_of(self, nullptr);
  in_body([&] {
    // Tested before the assignment, so a refused nested with block leaves the outer environment
    // active. Entering the same environment twice is refused as well.
    if (t_active) {
      throw Raise{exception_type(ExcClass::MultipleActiveEnvironments),
                  "multiple active environments are not allowed"};
    }
    t_active = env;
  });
  return new_environment(std::move(env));
}

constexpr const char* kExitParams[] = {"_exc_type", "_exc_value", "_traceback"};

// Ends the activation made by __enter__. Returning None, which is false, lets an exception raised
// in the with block propagate, and the three exception arguments are parsed but not used.
Ref environment_exit(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr Signature kSig{"PyEnvironment", "__exit__", kExitParams, 3};
  PyObject* a[3];
  parse_args(kSig, args, nargs, kwnames, a);
  // The result is dropped: the call is made for the error it throws on a receiver that cannot be
  // borrowed, before the slot is touched.
  env_of(self);
  // Moved out first: the handle's release must not see a half-emptied slot.
  std::optional<ArcEnv> old = std::exchange(t_active, std::nullopt);
  return none();
}

// Gives code inside a with block the environment of that block. Outside one, or in another thread,
// it raises the error of active_env().
Ref environment_from_ctx(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr Signature kSig{"PyEnvironment", "_from_ctx", {}, 0};
  parse_args(kSig, args, nargs, kwnames, nullptr);
  return new_environment(in_body([] { return active_env(); }));
}

constexpr const char* kNameParams[] = {"name"};

Ref environment_get_variable(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                             PyObject* kwnames) {
  static constexpr Signature kSig{"PyEnvironment", "get_variable", kNameParams, 1};
  PyObject* a[1];
  parse_args(kSig, args, nargs, kwnames, a);
  // Held until the function returns, so the environment stays borrowed through the lookup and the
  // creation of the variable object.
  const auto env = env_of(self);
  const std::string name = extract_str(a[0], "name");
  return new_variable(in_body([&] { return env->get_variable(name); }));
}

Ref environment_variables(PyObject* self, PyObject*) {
  const auto env = env_of(self);
  // All references are collected before the first Python object is created, so no Python
  // allocation happens while the environment is being walked.
  std::vector<VarRef> vars = in_body([&] { return env->variables(); });
  // Moved into the objects: no count of the environment is taken and dropped per variable.
  return list_from(vars, [](VarRef& v) { return new_variable(std::move(v)); });
}

// The part of each text up to the "--" line is the signature that CPython strips from the
// docstring and shows through inspect. It has to begin with the method's own name, so renaming a
// method means changing both strings.
PyMethodDef environment_methods[] = {
    method<&environment_equal_contents>("equal_contents", "equal_contents($self, other)\n--\n\n"),
    method<&environment_get_variable>(
        "get_variable",
        "get_variable($self, name)\n--\n\n"
        "Look a variable up by its name.\n\n"
        "Parameters\n----------\nname : str\n    The variable's name.\n\n"
        "Returns\n-------\nPyVariable\n    The variable.\n\n"
        "Raises\n------\nPyVariableNotExistingError\n    If no variable has the name.\n"),
    method_noargs<&environment_variables>(
        "variables",
        "variables($self)\n--\n\n"
        "All variables of the environment in creation order.\n\n"
        "Returns\n-------\nlist[PyVariable]\n    The variables.\n"),
    method_noargs<&environment_enter>("__enter__", "__enter__($self)\n--\n\n"),
    method<&environment_exit>("__exit__",
                              "__exit__($self, _exc_type, _exc_value, _traceback)\n--\n\n"),
    class_method<&environment_from_ctx>("_from_ctx", "_from_ctx($cls)\n--\n\n"),
    method<&Encoding::encode>(
        "encode",
        "encode($self, compress=True, level=3)\n--\n\n"
        "Encode the environment into bytes.\n\n"
        "Parameters\n----------\ncompress : bool, optional\n    Whether to compress the "
        "payload (default True).\nlevel : int, optional\n    The compression level "
        "(default 3).\n\nReturns\n-------\nbytes\n    The encoded environment.\n"),
    method<&Encoding::serialize>("serialize",
                                 "serialize($self, compress=True, level=3)\n--\n\n"
                                 "Alias for `encode()`.\n\nSee `encode()` for full usage "
                                 "details."),
    class_method<&Decoding::decode>(
        "decode",
        "decode($cls, data)\n--\n\n"
        "Decode an environment from bytes.\n\n"
        "Parameters\n----------\ndata : bytes\n    The encoded environment.\n\n"
        "Returns\n-------\nPyEnvironment\n    A new environment with a new id.\n"),
    class_method<&Decoding::deserialize>("deserialize",
                                         "deserialize($cls, data)\n--\n\n"
                                         "Alias for `decode()`.\n\nSee `decode()` for full "
                                         "usage details."),
    method_noargs<&environment_to_capsule>(
        "_to_capsule",
        "_to_capsule($self)\n--\n\n"
        "Wrap the environment in a capsule for another extension module.\n\n"
        "Returns\n-------\nPyCapsule\n    A capsule sharing the environment.\n"),
    static_method<&environment_from_capsule>(
        "_from_capsule",
        "_from_capsule(capsule)\n--\n\n"
        "The environment held by a capsule of `_to_capsule`.\n\n"
        "Parameters\n----------\ncapsule : PyCapsule\n    The capsule.\n\n"
        "Returns\n-------\nPyEnvironment\n    The shared environment.\n"),
};
PyGetSetDef environment_properties[] = {
    property<&environment_id>("id"),
    property<&environment_num_variables>("num_variables"),
};
// environment_new is cast directly because it already has the C signature and its own run_entry.
// The other functions may throw, and some return Ref, so they must be registered through slot<>.
PyType_Slot environment_slots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&environment_new)},
    slot<Py_sq_contains, &environment_contains>(),
    slot<Py_tp_richcompare, &environment_compare>(),
    slot<Py_tp_str, &environment_str>(),
};
const MethodBlock environment_block{
    environment_methods, environment_properties, environment_slots, {}};

}  // namespace

// The size and the deallocator must name the same payload type, because the deallocator has to
// destroy exactly what the object was allocated to hold.
constinit TypeCell environment_type{{"PyEnvironment", "PyEnvironment()\n--\n\n", false,
                                     sizeof(Object<PyEnvData>), &dealloc<PyEnvData>,
                                     &environment_block}};

// Takes the handle by value and moves it in, so a caller passing a temporary or a moved handle
// adds no reference count. The environment is shared with other holders of the handle, not
// duplicated.
Ref new_environment(ArcEnv env) {
  return create_object(environment_type, PyEnvData{std::move(env)});
}

// Returns a handle of its own, so the result stays usable after the borrow has ended and after the
// Python object is gone. Use env_of() where reading during the call is enough.
ArcEnv environment_of(PyObject* object, const char* param) {
  return borrow_ref<PyEnvData>(environment_type, object, param)->env;
}

// For callers that can go on without an active environment: the result is empty where active_env()
// would throw.
std::optional<ArcEnv> active_env_if_any() { return t_active; }

// Throws a Raise rather than returning an empty handle, so the callers in this code run it inside
// in_body. The returned copy remains valid after the with block ends.
ArcEnv active_env() {
  if (!t_active) {
    throw Raise{exception_type(ExcClass::NoActiveEnvironmentFound), "no active environment found."};
  }
  return *t_active;
}

// An environment passed explicitly wins over the active one, and the thread's slot is then not
// consulted, so the call works outside a with block. An omitted argument and None both fall back
// to the active environment, and fail if there is none.
ArcEnv env_or_active(PyObject* env, const char* param) {
  if (given(env)) return environment_of(env, param);
  return in_body([] { return active_env(); });
}

}  // namespace vk::py
