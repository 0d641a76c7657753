// PyConstraintCollection: editing, iteration, equality, encoding, capsules and text, on an own
// collection or on the constraints of a model; and its iterator.
#include "api/constraint_collection.h"

#include <new>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "api/constraint.h"
#include "api/encoding.h"
#include "api/enums.h"
#include "api/environment.h"
#include "api/messages.h"
#include "api/pins.h"
#include "codec/convert.h"
#include "codec/out_of_memory.h"
#include "error/error.h"
#include "error/fault.h"
#include "frame/args.h"
#include "frame/capsule.h"
#include "frame/convert.h"
#include "text/expr_print.h"

namespace vk::py {
namespace {

// Gives Python a keyed collection of constraints that either stands alone or edits the constraints
// of a model in place. CollectionData hides which of the two it is; readers reach it through
// collection_of, which pins it, and edits hold a mutable borrow and a Changing guard while they
// run. Constraints that are added or assigned are copied in, and iteration walks a snapshot.
// Encoding also needs an environment, taken from the model or from the constraints themselves.
constexpr const char* kOwnCapsule = "builtins.capsule.PyConstraintCollectionContent.Cc";
// The two names record which kind of handle a capsule carries, and collection_from_capsule tells
// them apart by it.
constexpr const char* kModelCapsule = "builtins.capsule.PyConstraintCollectionContent.Model";

// What a collection object stands for: its own record, or the record of a model whose
// constraints it edits in place. Exactly one handle is set.
struct CollectionData {
  std::shared_ptr<ConstraintCollection> own;
  std::shared_ptr<Model> model;

  // When own is null the model is dereferenced unchecked, so an object must never be created with
  // both handles empty.
  const ConstraintCollection& get() const { return own ? *own : model->constraints; }

  void add(Constraint con, std::optional<std::string> name) const {
    if (own) return own->add_constraint(std::move(con), std::move(name));
    // Adding is left to the model's own method, whereas set_item and remove work directly on its
    // constraints.
    model->add_constraint(std::move(con), std::move(name));
  }

  // The environment check comes before the replacement, so a left side from another environment
  // leaves the model as it was. A collection of its own has no environment to compare with; there
  // a mixture is noticed in encode_content.
  void set_item(std::string_view key, Constraint con) const {
    if (own) return own->replace(key, std::move(con));
    // Every left side of a model lives on its environment.
    con.lhs.check_same_env(model->environment);
    model->constraints.replace(key, std::move(con));
  }

  void remove(std::string_view key) const {
    if (own) return own->remove(key);
    model->constraints.remove(key);
  }
};

using Snapshot = std::vector<std::pair<std::string, std::shared_ptr<Constraint>>>;

// The entries are gathered once, when iteration starts, so constraints added or removed during a
// loop do not change what it yields. position is the index of the next entry.
struct IteratorData {
  Snapshot items;
  std::size_t position = 0;
};

// Declared early because collection_items creates iterators before the definition further down,
// which needs the iterator's slots.
extern TypeCell iterator_type;

// The collection of a PyConstraintCollection (the receiver, else the argument `param`),
// pinned for reading.
HeldCollection collection_of(PyObject* object, const char* param = nullptr) {
  const auto data = borrow_ref<CollectionData>(constraint_collection_type, object, param);
  // The result carries the object and both handles, one of them null, so it stays usable after the
  // short borrow above has ended.
  return HeldCollection(object, data->own, data->model);
}

// The constructor takes no arguments and makes an empty collection of its own; views of a model
// come from collection_view_of_model.
PyObject* collection_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  return run_entry<PyObject*>(nullptr, [&] {
    static constexpr Signature kSig{"PyConstraintCollection", "__new__", {}, 0};
    parse_args_tuple(kSig, args, kwargs, nullptr);
    return create_object_of_type(type,
                                 CollectionData{std::make_shared<ConstraintCollection>(), nullptr})
        .release();
  });
}

// ---- editing ----

constexpr const char* kAddParams[] = {"constr", "name"};

// The collection gets a copy, so renaming the Python constraint afterwards does not rename the
// stored one. The Changing guard is set up before the edit and outlives it, also when the edit
// throws.
void add_copy(const CollectionData& content, const Held<Constraint>& source,
              std::optional<std::string> name) {
  const Changing<const ConstraintCollection> coll(content.get());
  in_body([&] { content.add(Constraint(*source), std::move(name)); });
}

Ref collection_add_constraint(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                              PyObject* kwnames) {
  // Both parameters are required, unlike the constructor of a constraint, where name may be left
  // out.
  static constexpr Signature kSig{"PyConstraintCollection", "add_constraint", kAddParams, 2};
  PyObject* a[2];
  parse_args(kSig, args, nargs, kwnames, a);
  // The mutable borrow is taken before the arguments are converted and held to the end, so the
  // object stays reserved throughout.
  auto guard = borrow_mut<CollectionData>(constraint_collection_type, self);
  auto source = constraint_of(a[0], "constr");
  std::optional<std::string> name;
  if (given(a[1])) name = extract_str(a[1], "name");
  add_copy(*guard, source, std::move(name));
  return none();
}

// Accepts a constraint or a pair such as (con, "cap"). Anything else, and an object whose borrow
// state forbids the access, answers NotImplemented instead of raising here, and Python then
// reports the unsupported operation.
Ref collection_iadd(PyObject* self, PyObject* other) {
  // The collection will be changed, so it must have no borrow at all (0). The constraint is only
  // read, so the tests below refuse just a negative count, which marks a mutable borrow.
  if (!is_instance(self, constraint_collection_type) || head_of(self).borrow != 0) {
    return not_implemented();
  }
  std::shared_ptr<Constraint> source;
  std::optional<std::string> name;
  if (is_instance(other, constraint_type)) {
    if (head_of(other).borrow < 0) return not_implemented();
    // Copying the shared_ptr keeps the record alive until it has been copied into the collection.
    source = payload<PyConstraintData>(other).con;
  } else if (PyTuple_Check(other) && PyTuple_GET_SIZE(other) == 2 &&
             is_instance(PyTuple_GET_ITEM(other, 0), constraint_type) &&
             head_of(PyTuple_GET_ITEM(other, 0)).borrow >= 0 &&
             PyUnicode_Check(PyTuple_GET_ITEM(other, 1))) {
    source = payload<PyConstraintData>(PyTuple_GET_ITEM(other, 0)).con;
    try {
      name = extract_str(PyTuple_GET_ITEM(other, 1), nullptr);
    } catch (const PythonError&) {
      // The error has to be cleared, because NotImplemented must not be returned with an exception
      // still set.
      PyErr_Clear();
      return not_implemented();
    }
  } else {
    return not_implemented();
  }
  auto guard = borrow_mut<CollectionData>(constraint_collection_type, self);
  add_copy(*guard, Held<Constraint>(std::move(source)), std::move(name));
  // Python binds the result of += to the left-hand name, so the same object is returned with a new
  // reference.
  return Ref::borrow(self);
}

constexpr const char* kKeyParams[] = {"key"};

// Shared by get and the subscript, so both treat a missing key alike. The key is converted before
// the collection is pinned.
Ref get_body(PyObject* self, PyObject* key_object) {
  const std::string key = extract_str(key_object, "key");
  const auto coll = collection_of(self);
  return new_constraint(in_body([&] { return coll->get_checked(key); }));
}

Ref collection_get(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr Signature kSig{"PyConstraintCollection", "get", kKeyParams, 1};
  PyObject* a[1];
  parse_args(kSig, args, nargs, kwnames, a);
  return get_body(self, a[0]);
}

Ref collection_subscript(PyObject* self, PyObject* key) { return get_body(self, key); }

int collection_ass_subscript(PyObject* self, PyObject* key_object, PyObject* value) {
  // Python calls this slot with a null value for `del coll[key]`; removal is offered by the remove
  // method instead.
  if (!value) throw Raise{PyExc_NotImplementedError, "can't delete item"};
  auto guard = borrow_mut<CollectionData>(constraint_collection_type, self);
  const std::string key = extract_str(key_object, "key");
  // A wrong type is reported under the name "constr", although the value came by assignment.
  auto source = constraint_of(value, "constr");
  const CollectionData& content = *guard;
  const Changing<const ConstraintCollection> coll(content.get());
  // The key and the source are ready by now, so a conversion error cannot leave a half-made
  // change.
  in_body([&] { content.set_item(key, Constraint(*source)); });
  return 0;
}

Ref collection_remove(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr Signature kSig{"PyConstraintCollection", "remove", kKeyParams, 1};
  PyObject* a[1];
  parse_args(kSig, args, nargs, kwnames, a);
  auto guard = borrow_mut<CollectionData>(constraint_collection_type, self);
  const std::string key = extract_str(a[0], "key");
  const CollectionData& content = *guard;
  // Guards the collection that get() selects, which is the model's own one when this object is a
  // view.
  const Changing<const ConstraintCollection> coll(content.get());
  in_body([&] { content.remove(key); });
  return none();
}

// A count read at once, with no Python code run meanwhile: nothing to pin.
Py_ssize_t collection_len(PyObject* self) {
  return static_cast<Py_ssize_t>(
      borrow_ref<CollectionData>(constraint_collection_type, self)->get().size());
}

// ---- iteration and queries ----

Ref collection_items(PyObject* self, PyObject*) {
  // The pin ends when this method returns. The iterator keeps only the snapshot, so the collection
  // can be edited inside a loop over it.
  const auto coll = collection_of(self);
  Snapshot items = in_body([&] { return constraint_entries_to_handles(coll->entries()); });
  return create_object(iterator_type, IteratorData{std::move(items), 0});
}

// Plain iteration yields (key, constraint) pairs as items does, not bare keys as a dict would.
Ref collection_iter(PyObject* self) { return collection_items(self, nullptr); }

Ref iterator_iter(PyObject* self) {
  // The result is dropped: the borrow is made for its checks on the object.
  borrow_ref<IteratorData>(iterator_type, self);
  return Ref::borrow(self);
}

Ref iterator_next(PyObject* self) {
  // A mutable borrow, because each step moves the position.
  auto it = borrow_mut<IteratorData>(iterator_type, self);
  // The position advances even at the end. With two entries the calls see 0, 1 and then 2, which
  // ends the loop, and further calls end it again.
  const std::size_t at = it->position++;
  if (at >= it->items.size()) return Ref();  // the end, no error set
  const auto& [key, record] = it->items[at];
  // The new object shares the snapshot's record instead of copying it once more.
  return tuple_of(to_py(key), constraint_on(record));
}

// Two <= constraints and one == give a list of two comparators. They are collected first, and the
// Python list is built from that result.
Ref collection_ctypes(PyObject* self, PyObject*) {
  const auto coll = collection_of(self);
  const std::vector<Comparator> found = in_body([&] { return coll->distinct_comparators(); });
  return list_from(found, [](Comparator c) { return to_py(c); });
}

Ref collection_compare(PyObject* self, PyObject* other, int op) {
  if (op == Py_NE) return not_equal_via_eq(self, other);
  // The types are tested before head_of reads the borrow counts, which exist only in this
  // library's objects. A collection under a mutable borrow cannot be read, so it answers
  // NotImplemented too.
  if (op != Py_EQ || !is_instance(self, constraint_collection_type) ||
      !is_instance(other, constraint_collection_type) || head_of(self).borrow < 0 ||
      head_of(other).borrow < 0) {
    return not_implemented();
  }
  const auto first = collection_of(self);
  const auto second = collection_of(other);
  return to_py(in_body([&] { return ConstraintCollection::eq(*first, *second); }));
}

constexpr const char* kOtherParams[] = {"other"};

// Unlike ==, an argument of another type is an error here, and it names "other".
Ref collection_equal_contents(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                              PyObject* kwnames) {
  static constexpr Signature kSig{"PyConstraintCollection", "equal_contents", kOtherParams, 1};
  PyObject* a[1];
  parse_args(kSig, args, nargs, kwnames, a);
  const auto first = collection_of(self);
  const auto second = collection_of(a[0], "other");
  return to_py(in_body([&] {
    // Both directions: matching by names looks up one side's terms in the other.
    return ConstraintCollection::equal_contents(*first, *second) &&
           ConstraintCollection::equal_contents(*second, *first);
  }));
}

// ---- encoding ----

// The environment whose variable types the encoding reads: the model's, else the one every
// constraint shares (none for an empty collection).
std::string encode_content(const HeldCollection& content, codec::EncodeOptions options) {
  // A view uses the model's environment even when the model has no constraints, so it never
  // reaches the empty case below.
  if (content.model()) {
    return codec::encode(content.model()->constraints, content.model()->environment, options);
  }
  const ConstraintCollection& coll = *content.own();
  // With no entry there is no environment to take variable types from, and front() below would be
  // invalid. The callback is passed only because the encoder's signature wants one; being called
  // would mean a broken assumption, hence the fault.
  if (coll.empty()) {
    const codec::VtypeOf unused = [](std::uint32_t) -> Vtype {
      fault("a variable type was asked of an empty constraint collection");
    };
    return codec::encode_constraints_object(codec::to_content(coll), unused, options);
  }
  // A reference into the first entry, valid because the caller holds the collection pinned during
  // the encoding.
  const ArcEnv& env = coll.entries().front().constraint.lhs.env;
  // One message names variables by index only: they must all be of one environment.
  for (const ConstraintEntry& e : coll.entries()) e.constraint.lhs.check_same_env(env);
  return codec::encode(coll, env, options);
}

// Serves encode and serialize, with `name` telling the argument parser which was called. The inner
// try turns a lack of memory into an error with a descriptive message, and the outer one turns
// that into Python's MemoryError. Two levels are needed because an exception thrown inside a
// handler is not seen by the handlers beside it.
Ref encode_impl(const char* name, PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                PyObject* kwnames) {
  const codec::EncodeOptions options =
      parse_encode_args("PyConstraintCollection", name, args, nargs, kwnames);
  const auto content = collection_of(self);
  return in_body([&] {
    try {
      try {
        const std::string bytes = encode_content(content, options);
        PyObject* out =
            PyBytes_FromStringAndSize(bytes.data(), static_cast<Py_ssize_t>(bytes.size()));
        // Python's own memory failure is cleared and rethrown as bad_alloc, so it gets the same
        // message as a failed C++ allocation. Other errors stay set for check to raise.
        if (out == nullptr && PyErr_ExceptionMatches(PyExc_MemoryError)) {
          PyErr_Clear();
          throw std::bad_alloc();
        }
        return Ref::steal(check(out));
      } catch (const codec::EncodingOutOfMemory&) {
        // This error already carries its message. It is let through ahead of the bad_alloc handler
        // so that it is not described a second time.
        throw;
      } catch (const std::bad_alloc&) {
        // Say how many bytes the encoding needed and why, as the model's encoding does.
        const ConstraintCollection& coll = *content;
        if (content.model()) codec::fail_collection_memory(coll, content.model()->environment);
        // An empty collection has no first entry to supply an environment for the message, so the
        // plain bad_alloc goes on.
        if (coll.empty()) throw;
        codec::fail_collection_memory(coll, coll.entries().front().constraint.lhs.env);
      }
    } catch (const codec::EncodingOutOfMemory& e) {
      throw Raise{PyExc_MemoryError, e.what()};
    }
  });
}

Ref decode_impl(const char* name, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  const DecodeArgs a =
      parse_decode_args("PyConstraintCollection", name, true, args, nargs, kwnames);
  ConstraintCollection coll = in_body([&] {
    return decoding([&] {
      // The environment is resolved inside the decoding wrapper, so a failure there is handled
      // like one in the data. It stays held while the bytes are read against it.
      const HeldEnv env(a.env.resolve());
      return codec::collection_from_bytes(a.data, *env);
    });
  });
  // The result stands alone: decoding never yields a view of a model.
  return new_collection(std::move(coll));
}

using Encoding = EncodeMethods<&encode_impl>;
using Decoding = DecodeMethods<&decode_impl>;

// ---- capsules and text ----

Ref collection_to_capsule(PyObject* self, PyObject*) {
  const auto content = collection_of(self);
  return in_body([&] {
    // The handle itself is shared, not a copy, so edits made through an importing object show up
    // here too. For a view the capsule carries the whole model and keeps it alive.
    if (content.own()) return make_capsule(content.own(), kOwnCapsule);
    return make_capsule(content.model(), kModelCapsule);
  });
}

Ref collection_from_capsule(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* capsule =
      checked_capsule(capsule_argument("PyConstraintCollection", args, nargs, kwnames));
  // A handle under the wrong name comes back empty, so the kinds are tried in turn, and a capsule
  // that matches neither raises ValueError.
  if (auto own = try_capsule_handle<ConstraintCollection>(capsule, kOwnCapsule)) {
    return create_object(constraint_collection_type, CollectionData{std::move(own), nullptr});
  }
  if (auto model = try_capsule_handle<Model>(capsule, kModelCapsule)) {
    return collection_view_of_model(std::move(model));
  }
  throw Raise{PyExc_ValueError, kUnexpectedCapsule};
}

Ref collection_str(PyObject* self) {
  const auto coll = collection_of(self);
  return to_py(in_body([&] { return text::collection_text(*coll); }));
}

// ---- tables ----

PyMethodDef collection_methods[] = {
    method<&collection_add_constraint>(
        "add_constraint",
        "add_constraint($self, constr, name)\n--\n\n"
        "Add a constraint to the collection.\n\n"
        "Parameters\n----------\nconstraint : Constraint\n    The constraint to be added.\n"
        "name : str, optional\n    The name of the constraint to be added.\n"),
    method<&collection_get>("get", "get($self, key)\n--\n\n"),
    method<&collection_remove>("remove", "remove($self, key)\n--\n\n"),
    method_noargs<&collection_items>("items", "items($self)\n--\n\n"),
    method_noargs<&collection_ctypes>("ctypes", "ctypes($self)\n--\n\n"),
    method<&collection_equal_contents>("equal_contents", "equal_contents($self, other)\n--\n\n"),
    method<&Encoding::encode>(
        "encode",
        "encode($self, compress=True, level=3)\n--\n\n"
        "Serialize the constraint collection to a binary blob.\n\n"
        "Parameters\n----------\ncompress : bool, optional\n    Whether to compress the result. "
        "Default is True.\nlevel : int, optional\n    Compression level (0\u20133). Default is "
        "3.\n"),
    method<&Encoding::serialize>("serialize",
                                 "serialize($self, compress=True, level=3)\n--\n\n"
                                 "Alias for `encode()`.\n\nSee `encode()` for details."),
    class_method<&Decoding::decode>(
        "decode",
        "decode($cls, data, env)\n--\n\n"
        "Reconstruct a constraint collection from bytes made by `encode()`.\n\n"
        "Parameters\n----------\ndata : bytes\n    The encoded collection.\n"
        "env : Environment or bytes\n    The environment of the constraints' variables, or its "
        "encoding.\n\nReturns\n-------\nConstraintCollection\n    A new collection keyed by the "
        "stored constraint names.\n"),
    class_method<&Decoding::deserialize>("deserialize",
                                         "deserialize($cls, data, env)\n--\n\n"
                                         "Alias for `decode()`.\n\nSee `decode()` for usage."),
    method_noargs<&collection_to_capsule>("_to_capsule", "_to_capsule($self)\n--\n\n"),
    static_method<&collection_from_capsule>("_from_capsule", "_from_capsule(capsule)\n--\n\n"),
};
PyType_Slot collection_slots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&collection_new)},
    slot<Py_tp_str, &collection_str>(),
    slot<Py_tp_iter, &collection_iter>(),
    slot<Py_tp_richcompare, &collection_compare>(),
    slot<Py_mp_length, &collection_len>(),
    slot<Py_mp_subscript, &collection_subscript>(),
    slot<Py_mp_ass_subscript, &collection_ass_subscript>(),
    slot<Py_nb_inplace_add, &collection_iadd>(),
};
const MethodBlock collection_block{collection_methods, {}, collection_slots, {}};

PyType_Slot iterator_slots[] = {
    slot<Py_tp_iter, &iterator_iter>(),
    slot<Py_tp_iternext, &iterator_next>(),
};
const MethodBlock iterator_block{{}, {}, iterator_slots, {}};

constinit TypeCell iterator_type{{"PyConstraintCollectionIterator", nullptr, false,
                                  sizeof(Object<IteratorData>), &dealloc<IteratorData>,
                                  &iterator_block}};

}  // namespace

constinit TypeCell constraint_collection_type{
    {"PyConstraintCollection", "PyConstraintCollection()\n--\n\n", false,
     sizeof(Object<CollectionData>), &dealloc<CollectionData>, &collection_block}};

// iterator_type is local to this file, so this accessor is the way for other code to reach it.
TypeCell& constraint_collection_iterator_type() noexcept { return iterator_type; }

Ref new_collection(ConstraintCollection collection) {
  return create_object(
      constraint_collection_type,
      CollectionData{std::make_shared<ConstraintCollection>(std::move(collection)), nullptr});
}

Ref collection_view_of_model(std::shared_ptr<Model> model) {
  // Refused at once, because a view with both handles null would fail only later, when get()
  // dereferences the model.
  if (!model) fault("a model view needs a model");
  return create_object(constraint_collection_type, CollectionData{nullptr, std::move(model)});
}

// Copies under a pin, so the source cannot change halfway. The result is independent: later edits
// of the object or its model do not reach it.
ConstraintCollection collection_copy_of(PyObject* object, const char* param) {
  const auto coll = collection_of(object, param);
  return in_body([&] { return ConstraintCollection(*coll); });
}

}  // namespace vk::py
