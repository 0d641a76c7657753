#pragma once
// The class layer: instance layout, type objects built from static tables, entry functions,
// borrows and object creation.
//
// Adding a class (see api/enums.cpp for a complete one):
//
//   struct Thing { std::shared_ptr<Record> rec; };            // the payload of each instance
//
//   Ref thing_len(PyObject* self) ...                         // implementations: throw on
//   Ref thing_get(PyObject* self, PyObject* const* args,      // failure (PythonError, Raise,
//                 Py_ssize_t nargs, PyObject* kwnames) {      // vk::Error); bodies that call
//     PyObject* a[1];                                         // the core run inside in_body()
//     parse_args(kGetSig, args, nargs, kwnames, a);           // (args.h)
//     auto self_ref = borrow_ref<Thing>(thing_type, self);     // receiver: type check + borrow
//     return in_body([&] { return to_py(self_ref->rec->get(extract_str(a[0], "key"))); });
//   }
//
//   PyMethodDef thing_methods[] = {method<&thing_get>("get", "get($self, key)\n--\n\n")};
//   PyType_Slot thing_slots[] = {slot<Py_tp_repr, &thing_repr>()};
//   const MethodBlock thing_block{thing_methods, {}, thing_slots, {}};
//   constinit TypeCell thing_type{{"PyThing", "PyThing(key)\n--\n\n", false,
//                                  sizeof(Object<Thing>), &dealloc<Thing>, &thing_block}};
//
// Operators: binary_slot<Py_nb_add, &fwd, &reflected>() (each answers NotImplemented for an
// operand it does not take); comparisons: slot<Py_tp_richcompare, &cmp>(); a class with a
// comparison and no Py_tp_hash is unhashable.
// Other files reach the class through `extern TypeCell thing_type;` in its api header.
// A class whose items live in several files lists its further blocks in its spec, each
// declared `extern const MethodBlock` by the file that defines it:
//   constexpr const MethodBlock* kThingMore[] = {&thing_print_block, &thing_views_block};
//   constinit TypeCell thing_type{{"PyThing", ..., &thing_block, kThingMore}};
// Instances come from create_object<Thing>(thing_type, Thing{...}); `__new__` implementations
// of subclassable classes use create_object_of_type with the subtype they are given. The module
// lists the class in its table of classes (module.cpp). A payload type with a
// `static constexpr const char* kThreadPath` is bound to the thread that created the object.
//
// A long call (its length is the caller's input: a loop over terms, samples, bytes):
//   - Polled for you: every entry runs as one job (boundary.h), so a loop of the core that
//     counts its work (error/interrupt.h: JobTick::tick per element, job_work per stretch,
//     checked_stable_sort for a big sort) asks the interrupt hook from the call's thread once
//     per kInterruptStride units, and a stop raises the handler's exception. A loop of your
//     own, in the core or here, counts its work the same way; work split over threads goes
//     through util/workers.h, which hands the job to its helpers.
//   - What a handler may do: at each question the interpreter runs pending signal handlers,
//     and other threads run while one waits; either may change any object, as may Python code
//     the call runs itself (a callback, a finaliser, an argument's __float__ or __fspath__).
//   - Pinned for you: the accessors that hand a method a record to read (model_of,
//     expression_of, solution_of, constraint_of, the classes' record_of, env_of, a
//     collection's collection_of, a view's sample; api/pins.h) return it as Held (HeldEnv,
//     HeldCollection, HeldSample), pinned with its environment until the borrow goes out of
//     scope, so any change to it meanwhile is refused with a RuntimeError. Hence: convert the
//     arguments whose conversion runs Python code (sequences, __index__, __float__, paths)
//     before borrowing, and end the borrow (a scope, or the *_unpinned accessor plus a Held of
//     its own) before calling code that is meant to change the record. Not pinned for you: the
//     operands of the operators (expression.h pins those of a product) and a list of records
//     (one ReadPin over all of them, as deep_clone_many and from_many make).
//   - A method that changes a record borrows its object with borrow_mut (or takes the record
//     from *_unpinned) and, where the change begins, makes a Changing of the record: the change
//     is refused while a call reads it, then the record is pinned until the Changing ends, so
//     that code run while the change polls cannot change it too (EnvironmentToo for a change
//     that adds or removes variables; `polls` false for a short one that cannot ask).
//     Nothing read from a record (a reference, a pointer into its store) is kept across a
//     call into Python code: take a copy first.
//   - A system call that may block runs in while_blocked(...) (other threads go on meanwhile).
//
// The other headers: args.h (parse_args against a Signature, extract_* conversions with the
// argument-error texts), convert.h (to_py, tuple_of, list_from, dict_from), capsule.h
// (make_capsule / capsule_handle of shared records), call.h (call, call_method,
// take_error_text), collect.h (try_collect, drain_iterable), release.h (release_later),
// boundary.h (PythonError, Raise, run_entry) and module_add.h (add_class).
#include <Python.h>

#include <atomic>
#include <concepts>
#include <cstdint>
#include <new>
#include <span>
#include <string>
#include <type_traits>
#include <utility>

#include "frame/boundary.h"
#include "frame/ref.h"
#include "frame/release.h"

namespace vk::py {

/// The head of every instance: the interpreter's header, the borrow flag, the owner thread.
struct ObjectHead {
  PyObject_HEAD Py_ssize_t borrow;  // 0 free, n > 0 shared borrows, -1 exclusive
  unsigned long owner_thread;       // the creating thread for thread-bound classes, else 0
};

/// An instance holding a payload of type T.
template <class T>
struct Object {
  ObjectHead head;
  T value;
};

/// A payload bound to its creating thread names its type path for the thread errors.
template <class T>
concept ThreadBound = requires {
  { T::kThreadPath } -> std::convertible_to<const char*>;
};

/// A class attribute: a name and the function that makes its value (throws on failure).
struct ClassAttr {
  const char* name;
  Ref (*make)(std::uintptr_t arg);
  std::uintptr_t arg;
};

/// One block of a class's items: methods, properties, type slots, class attributes. Tables
/// have no terminating rows. A getter and a setter of one name (even from two blocks) merge.
struct MethodBlock {
  std::span<const PyMethodDef> methods;
  std::span<const PyGetSetDef> properties;
  std::span<const PyType_Slot> slots;
  std::span<const ClassAttr> attributes;
};

/// The fixed description of a class.
struct ClassSpec {
  const char* name;  // "PyModel"; the type is "builtins.PyModel"
  const char* doc;   // "PyModel(name, sense, env)\n--\n\n", or nullptr for no doc
  bool subclassable;
  Py_ssize_t basicsize;          // sizeof(Object<Payload>)
  destructor dealloc;            // dealloc<Payload>
  const MethodBlock* intrinsic;  // may be null
  /// Blocks defined in other files, joined after `intrinsic` in this order (the order of the
  /// methods in the class's __dict__).
  std::span<const MethodBlock* const> further = {};
};

/// One class's type object, built on first request and kept for the life of the process.
class TypeCell {
 public:
  constexpr explicit TypeCell(ClassSpec spec) noexcept : spec_(spec) {}
  TypeCell(const TypeCell&) = delete;
  TypeCell& operator=(const TypeCell&) = delete;

  /// The type object (borrowed). A failure to build it is written as unraisable and becomes
  /// the fault "failed to create type object for `{name}`".
  PyTypeObject* get() {
    if (type_ && filled_) [[likely]]
      return type_;
    return get_slow();
  }
  /// As get(), but a failure is thrown as PythonError (RuntimeError "An error occurred while
  /// initializing class {name}" chained to its cause). For module initialisation.
  PyTypeObject* try_get();
  const ClassSpec& spec() const noexcept { return spec_; }
  const char* name() const noexcept { return spec_.name; }

 private:
  PyTypeObject* get_slow();
  PyTypeObject* build();
  void fill_attributes();

  ClassSpec spec_;
  PyTypeObject* type_ = nullptr;
  bool filled_ = false;
  bool filling_ = false;
};

// ---- casts and errors ----

/// The payload of an instance known to be of the class (no check, no borrow).
template <class T>
T& payload(PyObject* object) noexcept {
  return reinterpret_cast<Object<T>*>(object)->value;
}
inline ObjectHead& head_of(PyObject* object) noexcept {
  return *reinterpret_cast<ObjectHead*>(object);
}

/// Whether `object` is an instance of the class or of a subclass.
inline bool is_instance(PyObject* object, TypeCell& cell) {
  PyTypeObject* type = cell.get();
  return Py_TYPE(object) == type || PyType_IsSubtype(Py_TYPE(object), type);
}

/// Sets TypeError "'{type}' object cannot be cast as '{target}'" and throws PythonError; with
/// `param`, as an argument error ("argument '{param}': ...").
[[noreturn]] void cast_error(PyObject* object, const char* target, const char* param = nullptr);

/// Replaces a pending TypeError by "argument '{param}': {message}" (its cause carried over);
/// other errors stay. Then throws PythonError. `param` null: throws without change.
[[noreturn]] void argument_error(const char* param);

/// The fault for a thread-bound object used on another thread.
[[noreturn]] void unsendable(const char* path);

/// The current thread's id as recorded in thread-bound objects.
inline unsigned long current_thread() noexcept { return PyThread_get_thread_ident(); }

// ---- borrows ----

/// A shared borrow of an instance's payload, released at scope end.
template <class T>
class SharedRef {
 public:
  explicit SharedRef(PyObject* object) noexcept : object_(object) {}
  SharedRef(SharedRef&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
  SharedRef& operator=(SharedRef&&) = delete;
  ~SharedRef() {
    if (object_) --head_of(object_).borrow;
  }
  const T& operator*() const noexcept { return payload<T>(object_); }
  const T* operator->() const noexcept { return &payload<T>(object_); }
  PyObject* object() const noexcept { return object_; }

 private:
  PyObject* object_;
};

/// An exclusive borrow of an instance's payload, released at scope end.
template <class T>
class MutRef {
 public:
  explicit MutRef(PyObject* object) noexcept : object_(object) {}
  MutRef(MutRef&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
  MutRef& operator=(MutRef&&) = delete;
  ~MutRef() {
    if (object_) head_of(object_).borrow = 0;
  }
  T& operator*() const noexcept { return payload<T>(object_); }
  T* operator->() const noexcept { return &payload<T>(object_); }
  PyObject* object() const noexcept { return object_; }

 private:
  PyObject* object_;
};

namespace detail {
[[noreturn]] void borrow_failed(bool exclusive, const char* param);

template <class T>
void check_instance(TypeCell& cell, PyObject* object, const char* param) {
  if (!is_instance(object, cell)) cast_error(object, cell.name(), param);
  if constexpr (ThreadBound<T>) {
    if (head_of(object).owner_thread != current_thread()) unsendable(T::kThreadPath);
  }
}
}  // namespace detail

/// Checks the class (cast error, prefixed with `param` for an argument), the thread for
/// thread-bound classes, and takes a shared borrow (RuntimeError "Already mutably borrowed").
template <class T>
SharedRef<T> borrow_ref(TypeCell& cell, PyObject* object, const char* param = nullptr) {
  detail::check_instance<T>(cell, object, param);
  ObjectHead& head = head_of(object);
  if (head.borrow < 0) detail::borrow_failed(false, param);
  ++head.borrow;
  return SharedRef<T>(object);
}

/// As borrow_ref, exclusive (RuntimeError "Already borrowed" while any borrow is held).
template <class T>
MutRef<T> borrow_mut(TypeCell& cell, PyObject* object, const char* param = nullptr) {
  detail::check_instance<T>(cell, object, param);
  ObjectHead& head = head_of(object);
  if (head.borrow != 0) detail::borrow_failed(true, param);
  head.borrow = -1;
  return MutRef<T>(object);
}

// ---- object creation and release ----

/// A new instance of `type` (the class or a subclass) holding `value`. Throws PythonError.
template <class T>
Ref create_object_of_type(PyTypeObject* type, T value) {
  PyObject* object = type->tp_alloc(type, 0);
  if (!object) throw PythonError{};
  auto* o = reinterpret_cast<Object<T>*>(object);
  o->head.borrow = 0;
  o->head.owner_thread = 0;
  if constexpr (ThreadBound<T>) o->head.owner_thread = current_thread();
  new (&o->value) T(std::move(value));
  return Ref::steal(object);
}

/// A new instance of the class holding `value`. Throws PythonError.
template <class T>
Ref create_object(TypeCell& cell, T value) {
  return create_object_of_type<T>(cell.get(), std::move(value));
}

namespace detail {
void free_instance(PyObject* object) noexcept;
bool can_drop(PyObject* object, const char* path);
}  // namespace detail

/// The deallocator of a class with payload T: releases the payload, frees the memory through
/// the object's own type (a Python subclass's own free function) and drops the type reference.
/// What the payload held that waits for a frame the unwind passes is released last, here: the
/// interpreter calls this function from frames that let the unwind pass.
template <class T>
void dealloc(PyObject* object) {
  const std::size_t mark = deferred_mark();
  if constexpr (ThreadBound<T>) {
    // Reported, then released anyway: under the interpreter lock that is safe.
    detail::can_drop(object, T::kThreadPath);
  }
  if constexpr (!std::is_trivially_destructible_v<T>) payload<T>(object).~T();
  detail::free_instance(object);
  if (g_deferred_count.load(std::memory_order_relaxed) != 0) [[unlikely]] {
    release_deferred(mark);
  }
}

// ---- entry functions ----

namespace detail {
inline PyObject* to_c(Ref&& ref) noexcept { return ref.release(); }
inline int to_c(int value) noexcept { return value; }
inline Py_ssize_t to_c(Py_ssize_t value) noexcept { return value; }

template <class C>
constexpr C failure_value() noexcept {
  if constexpr (std::is_pointer_v<C>) {
    return nullptr;
  } else {
    return C(-1);
  }
}

template <auto Impl>
struct Entry;

template <class R, class... A, R (*Impl)(A...)>
struct Entry<Impl> {
  using C = decltype(to_c(std::declval<R>()));
  static C call(A... args) {
    if (g_has_pending_releases.load(std::memory_order_acquire)) [[unlikely]] {
      drain_pending_releases();
    }
    return run_entry<C>(failure_value<C>(), [&] { return to_c(Impl(args...)); });
  }
};
}  // namespace detail

/// The C entry function of an implementation: same parameters; Ref becomes a new reference or
/// null, int and Py_ssize_t stay (-1 on failure). Every exception becomes the Python error.
template <auto Impl>
constexpr auto entry = &detail::Entry<Impl>::call;

/// Runs a method body under the failure capture: a fault becomes PyInternalPanicError. Errors
/// leave as PythonError (the interpreter's error set).
template <class F>
VK_LETS_UNWIND_PASS auto in_body(F&& body) -> decltype(body()) {
  try {
    return std::forward<F>(body)();
  } catch (abi::__forced_unwind&) {
    throw;
  } catch (...) {
    translate_current_exception(true);
    throw PythonError{};
  }
}

template <auto Impl>
PyCFunction c_function() noexcept {
  return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(entry<Impl>));
}

/// An instance method Ref(self, args, nargs, kwnames), METH_FASTCALL | METH_KEYWORDS.
template <auto Impl>
PyMethodDef method(const char* name, const char* doc) noexcept {
  return {name, c_function<Impl>(), METH_FASTCALL | METH_KEYWORDS, doc};
}
/// An instance method without arguments Ref(self, unused), METH_NOARGS.
template <auto Impl>
PyMethodDef method_noargs(const char* name, const char* doc) noexcept {
  return {name, c_function<Impl>(), METH_NOARGS, doc};
}
/// A static method Ref(null, args, nargs, kwnames).
template <auto Impl>
PyMethodDef static_method(const char* name, const char* doc) noexcept {
  return {name, c_function<Impl>(), METH_FASTCALL | METH_KEYWORDS | METH_STATIC, doc};
}
/// A class method Ref(cls, args, nargs, kwnames).
template <auto Impl>
PyMethodDef class_method(const char* name, const char* doc) noexcept {
  return {name, c_function<Impl>(), METH_FASTCALL | METH_KEYWORDS | METH_CLASS, doc};
}
/// A type slot whose implementation has the slot's C parameters.
template <int Id, auto Impl>
PyType_Slot slot() noexcept {
  return {Id, reinterpret_cast<void*>(entry<Impl>)};
}
namespace detail {
template <auto Forward, auto Reflected>
Ref binary(PyObject* a, PyObject* b) {
  Ref result = Forward(a, b);
  if (result.get() != Py_NotImplemented) return result;
  return Reflected(b, a);
}
template <auto Forward, auto Reflected>
Ref ternary(PyObject* a, PyObject* b, PyObject* c) {
  Ref result = Forward(a, b, c);
  if (result.get() != Py_NotImplemented) return result;
  return Reflected(b, a, c);
}
}  // namespace detail

/// A binary number slot (nb_add, ...) from a forward Ref(self, other) and a reflected
/// Ref(self, other) implementation. The interpreter calls the slot with the class's instance on
/// either side: the forward one runs with the operands as given, and when it answers
/// NotImplemented (it must when `self` is not an instance) the reflected one runs with the
/// operands exchanged.
template <int Id, auto Forward, auto Reflected>
PyType_Slot binary_slot() noexcept {
  return slot<Id, &detail::binary<Forward, Reflected>>();
}
/// As binary_slot for nb_power, whose implementations take (self, other, modulo).
template <auto Forward, auto Reflected>
PyType_Slot power_slot() noexcept {
  return slot<Py_nb_power, &detail::ternary<Forward, Reflected>>();
}

/// A property row: getter Ref(self, closure) and/or setter int(self, value, closure).
template <auto Get, auto Set = nullptr>
PyGetSetDef property(const char* name, const char* doc = nullptr) noexcept {
  getter g = nullptr;
  setter s = nullptr;
  // By type, not by value: GCC's -fsanitize=null does not fold a function's address compared
  // with null into a constant.
  if constexpr (!std::is_null_pointer_v<decltype(Get)>) g = entry<Get>;
  if constexpr (!std::is_null_pointer_v<decltype(Set)>) s = entry<Set>;
  return {name, g, s, doc, nullptr};
}

/// The first check of a setter that cannot delete: AttributeError "can't delete attribute" for
/// a deletion (a null value).
inline void refuse_delete(PyObject* value) {
  if (!value) throw Raise{PyExc_AttributeError, "can't delete attribute"};
}

}  // namespace vk::py
