// PyModelMetadata: a dict-like table of Python objects shared by a model and its views.
#include "api/model_metadata.h"

#include <optional>
#include <string>
#include <utility>

#include "frame/args.h"
#include "frame/convert.h"
#include "frame/release.h"

namespace vk::py {

// release() takes each object out of its Ref, so when entries_ is destroyed afterwards the Refs
// are empty and no reference count is touched on this thread.
ModelMetadata::~ModelMetadata() {
  // The last handle may go on a thread without the interpreter lock.
  for (auto& entry : entries_) release_later(entry.second.release());
}

Ref ModelMetadata::get(const std::string& key) const {
  // A missing key and a key that stores None both give None here; contains() tells them apart.
  const Ref* value = entries_.find(key);
  return value == nullptr ? none() : *value;
}

Ref ModelMetadata::insert(std::string key, PyObject* value) {
  // An empty Ref goes in as a placeholder, and the exchange then swaps in the new reference.
  // Inserting x under a new key returns null; inserting y under the same key returns x.
  Ref& stored = entries_.insert(std::move(key), Ref()).first;
  return std::exchange(stored, Ref::borrow(value));
}

Ref ModelMetadata::remove(const std::string& key) {
  std::optional<Ref> value = entries_.remove(key);
  return value ? std::move(*value) : Ref();
}

std::vector<std::pair<std::string, Ref>> ModelMetadata::snapshot() const {
  std::vector<std::pair<std::string, Ref>> out;
  out.reserve(entries_.size());
  for (const auto& [key, value] : entries_) out.emplace_back(key, value);
  return out;
}

namespace {

constexpr const char* kKeyParams[] = {"key"};
constexpr const char* kSetParams[] = {"key", "value"};

PyObject* metadata_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  return run_entry<PyObject*>(nullptr, [&] {
    static constexpr Signature kSig{"PyModelMetadata", "__new__", {}, 0};
    parse_args_tuple(kSig, args, kwargs, nullptr);
    // Each construction gets a fresh table, unlike new_metadata_view, which wraps an existing one.
    return create_object_of_type(type, PyMetadataData{new_metadata_table()}).release();
  });
}

Py_ssize_t metadata_len(PyObject* self) {
  auto data = borrow_ref<PyMetadataData>(model_metadata_type, self);
  return static_cast<Py_ssize_t>(data->table->size());
}

int metadata_contains(PyObject* self, PyObject* key) {
  auto data = borrow_ref<PyMetadataData>(model_metadata_type, self);
  return data->table->contains(extract_str(key, "key")) ? 1 : 0;
}

// Serves both indexing and get_item, so neither raises for a missing key: the result is None.
Ref metadata_subscript(PyObject* self, PyObject* key) {
  auto data = borrow_ref<PyMetadataData>(model_metadata_type, self);
  return data->table->get(extract_str(key, "key"));
}

// Stores or (value null) removes; a replaced or removed object is released after the borrow
// ends, so that its finaliser may use the table.
void store(PyObject* self, PyObject* key, PyObject* value) {
  // Must stay declared before `data`: locals are destroyed in reverse order, so the mutable borrow
  // ends first and the old object is dropped after it.
  Ref released;
  // The key is converted before the mutable borrow starts, so a key that fails conversion leaves
  // the table untouched and unborrowed.
  std::string text = extract_str(key, "key");
  auto data = borrow_mut<PyMetadataData>(model_metadata_type, self);
  if (value) {
    released = data->table->insert(std::move(text), value);
  } else {
    // Removing an absent key yields a null Ref and raises nothing.
    released = data->table->remove(text);
  }
}

// Python sends both item assignment and `del` here, the latter with a null value, which store()
// takes as removal.
int metadata_ass_subscript(PyObject* self, PyObject* key, PyObject* value) {
  store(self, key, value);
  return 0;
}

Ref metadata_get_item(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr Signature kSig{"PyModelMetadata", "get_item", kKeyParams, 1};
  PyObject* a[1];
  parse_args(kSig, args, nargs, kwnames, a);
  return metadata_subscript(self, a[0]);
}

Ref metadata_set_item(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr Signature kSig{"PyModelMetadata", "set_item", kSetParams, 2};
  PyObject* a[2];
  parse_args(kSig, args, nargs, kwnames, a);
  // Python's None is a real object, not a null pointer, so setting None stores an entry and does
  // not remove one.
  store(self, a[0], a[1]);
  return none();
}

Ref metadata_del_item(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr Signature kSig{"PyModelMetadata", "del_item", kKeyParams, 1};
  PyObject* a[1];
  parse_args(kSig, args, nargs, kwnames, a);
  store(self, a[0], nullptr);
  return none();
}

Ref metadata_to_dict(PyObject* self, PyObject*) {
  std::vector<std::pair<std::string, Ref>> entries;
  {
    // The inner scope ends the borrow before the dict is built. The dict holds the same value
    // objects as the table, not copies.
    auto data = borrow_ref<PyMetadataData>(model_metadata_type, self);
    entries = data->table->snapshot();
  }
  return dict_from(
      entries, [](const std::string& k) { return to_py(k); }, [](const Ref& v) { return v; });
}

// str() of a value; a failing str() is reported as unraisable and replaced by a placeholder.
std::string value_text(PyObject* value) {
  Ref text = Ref::steal(PyObject_Str(value));
  if (text) {
    Py_ssize_t size = 0;
    // The buffer belongs to `text`, so it is copied out before that Ref goes. Encoding fails for a
    // string with lone surrogates, which then takes the same fallback as a failed str().
    const char* utf8 = PyUnicode_AsUTF8AndSize(text.get(), &size);
    if (utf8) return std::string(utf8, static_cast<std::size_t>(size));
  }
  // Reporting the error also clears it, so the caller's loop goes on with no exception pending.
  PyErr_WriteUnraisable(value);
  const char* type_name = Py_TYPE(value)->tp_name;
  if (!type_name) return "<unprintable object>";
  return std::string("<unprintable ") + type_name + " object>";
}

Ref metadata_str(PyObject* self) {
  // The objects are printed from a snapshot: their str() may change the table itself.
  std::vector<std::pair<std::string, Ref>> entries;
  {
    auto data = borrow_ref<PyMetadataData>(model_metadata_type, self);
    entries = data->table->snapshot();
  }
  std::string out = "{";
  // Width of the current output line in UTF-8 bytes, starting at 1 for the opening brace.
  std::size_t line = 1;
  bool first = true;
  for (const auto& [key, value] : entries) {
    std::string entry = "'" + key + "': '" + value_text(value.get()) + "'";
    if (first) {
      line = 1 + entry.size();
      first = false;
    } else if (line + 2 + entry.size() <= 80) {
      out += ", ";
      line += 2 + entry.size();
    } else {
      out += ",\n  ";
      line = 2 + entry.size();
    }
    out += entry;
  }
  out += "}";
  return to_py(out);
}

PyMethodDef metadata_methods[] = {
    method<&metadata_get_item>("get_item", "get_item($self, key)\n--\n\n"),
    method<&metadata_set_item>("set_item", "set_item($self, key, value)\n--\n\n"),
    method<&metadata_del_item>("del_item", "del_item($self, key)\n--\n\n"),
    method_noargs<&metadata_to_dict>("to_dict", "to_dict($self)\n--\n\n"),
};
// metadata_new is cast directly because it calls run_entry itself; the other functions go through
// the slot template. str() and repr() give the same text.
PyType_Slot metadata_slots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&metadata_new)},
    slot<Py_mp_length, &metadata_len>(),
    slot<Py_sq_contains, &metadata_contains>(),
    slot<Py_mp_subscript, &metadata_subscript>(),
    slot<Py_mp_ass_subscript, &metadata_ass_subscript>(),
    slot<Py_tp_str, &metadata_str>(),
    slot<Py_tp_repr, &metadata_str>(),
};
const MethodBlock metadata_block{metadata_methods, {}, metadata_slots, {}};

}  // namespace

// constinit guarantees initialisation before any dynamic initialiser runs, so code in other
// translation units can refer to the cell during start-up.
constinit TypeCell model_metadata_type{{"PyModelMetadata", "PyModelMetadata()\n--\n\n", true,
                                        sizeof(Object<PyMetadataData>), &dealloc<PyMetadataData>,
                                        &metadata_block}};

std::shared_ptr<ModelMetadata> new_metadata_table() { return std::make_shared<ModelMetadata>(); }

// A change made through one view shows in every other view of the table, and the shared pointer
// keeps the table alive for as long as a view exists.
Ref new_metadata_view(std::shared_ptr<ModelMetadata> table) {
  return create_object(model_metadata_type, PyMetadataData{std::move(table)});
}

std::shared_ptr<ModelMetadata> metadata_of(PyObject* object, const char* param) {
  // The borrow is a temporary that ends with this statement; the returned shared pointer is copied
  // first and keeps the table alive without it.
  return borrow_ref<PyMetadataData>(model_metadata_type, object, param)->table;
}

}  // namespace vk::py
