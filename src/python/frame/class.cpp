/*
 * Builds a class's type object from its static spec on first request, and raises the shared cast,
 * argument, borrow and thread errors. A request that finds no finished type goes through try_get,
 * which runs build and then fill_attributes; type_ is stored between the two, so code that makes
 * an attribute can already ask for the type. Failures travel as PythonError with the details in
 * the interpreter's error state, and each layer may wrap that state in a new exception before
 * throwing on.
 */
#include "frame/class.h"

#include <cstring>
#include <string>
#include <vector>

#include "error/fault.h"
#include "frame/exceptions.h"
#include "frame/messages.h"

namespace vk::py {
namespace {

// Tables handed to the interpreter must outlive the type; types are never freed.
struct BuiltTables {
  // The type refers to the rows by address, so no row may be added once data() has been put in a
  // slot.
  std::vector<PyMethodDef> methods;
  std::vector<PyGetSetDef> properties;
};

// Sequence access for classes with mapping access: the index as an int key.
PyObject* sequence_item_from_mapping(PyObject* object, Py_ssize_t index) {
  PyObject* key = PyLong_FromSsize_t(index);
  if (!key) return nullptr;
  PyObject* result = PyObject_GetItem(object, key);
  Py_DECREF(key);
  return result;
}

// The interpreter passes a null value to ask for deletion, hence the branch to PyObject_DelItem.
int sequence_assign_from_mapping(PyObject* object, Py_ssize_t index, PyObject* value) {
  PyObject* key = PyLong_FromSsize_t(index);
  if (!key) return -1;
  int status = value ? PyObject_SetItem(object, key, value) : PyObject_DelItem(object, key);
  Py_DECREF(key);
  return status;
}

// Raises RuntimeError(text) with the pending error as its cause.
[[noreturn]] void chain_runtime_error(const std::string& text) {
  PyObject *type, *value, *trace;
  PyErr_Fetch(&type, &value, &trace);
  PyErr_NormalizeException(&type, &value, &trace);
  // Fetch hands the traceback over separately; unless it is attached here, the cause would be
  // shown without one.
  if (trace && value) PyException_SetTraceback(value, trace);
  Py_XDECREF(type);
  Py_XDECREF(trace);
  PyObject* message =
      PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size()));
  PyObject* error = message ? PyObject_CallOneArg(PyExc_RuntimeError, message) : nullptr;
  Py_XDECREF(message);
  // A failure to build the new exception leaves its own error pending, and that one is thrown in
  // place of the original.
  if (!error) {
    Py_XDECREF(value);
    throw PythonError{};
  }
  if (value) {
    // Fetch gave one reference to value, but the two setters below take one each.
    Py_INCREF(value);
    PyException_SetCause(error, value);    // steals
    PyException_SetContext(error, value);  // steals
  }
  PyErr_SetObject(PyExc_RuntimeError, error);
  Py_DECREF(error);
  throw PythonError{};
}

template <class F>
void for_each_block(const ClassSpec& spec, F&& visit) {
  if (spec.intrinsic) visit(*spec.intrinsic);
  for (const MethodBlock* block : spec.further) visit(*block);
}

}  // namespace

PyTypeObject* TypeCell::build() {
  auto* tables = new BuiltTables;  // kept with the type
  std::vector<PyType_Slot> slots;
  if (spec_.doc && spec_.doc[0] != '\0') {
    slots.push_back({Py_tp_doc, const_cast<char*>(spec_.doc)});
  }
  unsigned long flags = Py_TPFLAGS_DEFAULT;
  if (spec_.subclassable) flags |= Py_TPFLAGS_BASETYPE;
  bool has_subscript = false, has_assign = false, has_new = false;
  for_each_block(spec_, [&](const MethodBlock& block) {
    for (const PyType_Slot& s : block.slots) {
      slots.push_back(s);
      has_subscript |= s.slot == Py_mp_subscript;
      has_assign |= s.slot == Py_mp_ass_subscript;
      has_new |= s.slot == Py_tp_new;
    }
    for (const PyMethodDef& m : block.methods) tables->methods.push_back(m);
    for (const PyGetSetDef& p : block.properties) {
      bool merged = false;
      // Rows of one name become one: a getter "sense" in the first block and a setter "sense" in a
      // later one give a single row with both. The first non-null function wins, and the doc stays
      // that of the first row.
      for (PyGetSetDef& q : tables->properties) {
        if (std::strcmp(q.name, p.name) == 0) {
          if (!q.get) q.get = p.get;
          if (!q.set) q.set = p.set;
          merged = true;
          break;
        }
      }
      if (!merged) tables->properties.push_back(p);
    }
  });
  if (!tables->methods.empty()) {
    // The terminating row goes in before data() is taken, since push_back may move the array.
    tables->methods.push_back({nullptr, nullptr, 0, nullptr});
    slots.push_back({Py_tp_methods, tables->methods.data()});
  }
  if (!tables->properties.empty()) {
    tables->properties.push_back({nullptr, nullptr, nullptr, nullptr, nullptr});
    slots.push_back({Py_tp_getset, tables->properties.data()});
  }
  // Without sq_item, iter() would reject an instance whose class has no tp_iter, even though it
  // can be subscripted.
  if (has_subscript) {
    slots.push_back({Py_sq_item, reinterpret_cast<void*>(&sequence_item_from_mapping)});
  }
  if (has_assign) {
    slots.push_back({Py_sq_ass_item, reinterpret_cast<void*>(&sequence_assign_from_mapping)});
  }
  slots.push_back({Py_tp_base, &PyBaseObject_Type});
  // Otherwise object's own tp_new would be inherited and Python could create instances whose
  // payload was never constructed.
  if (!has_new) flags |= Py_TPFLAGS_DISALLOW_INSTANTIATION;
  slots.push_back({Py_tp_dealloc, reinterpret_cast<void*>(spec_.dealloc)});
  slots.push_back({0, nullptr});

  // PyType_FromSpec splits at the last dot: "builtins.PyModel" gives __module__ "builtins" and
  // __name__ "PyModel".
  std::string qualified = std::string("builtins.") + spec_.name;
  PyType_Spec type_spec{qualified.c_str(), static_cast<int>(spec_.basicsize), 0,
                        static_cast<unsigned int>(flags), slots.data()};
  // The tp_name of a type from PyType_FromSpec points into PyType_Spec.name: keep it for good.
  auto* kept_name = new std::string(std::move(qualified));
  // The move may leave the earlier c_str() pointing at an emptied string, so the name is set
  // again.
  type_spec.name = kept_name->c_str();
  PyObject* type = PyType_FromSpec(&type_spec);
  if (!type) {
    delete kept_name;
    delete tables;
    throw PythonError{};
  }
  mark_quiet_type(reinterpret_cast<PyTypeObject*>(type));
  return reinterpret_cast<PyTypeObject*>(type);
}

// Makes every value before setting any, so a failing maker leaves the type without new attributes.
// filled_ becomes true only at the end; after a failure the next request runs all the makers again
// on the same type.
void TypeCell::fill_attributes() {
  std::vector<std::pair<const char*, Ref>> values;
  filling_ = true;
  try {
    for_each_block(spec_, [&](const MethodBlock& block) {
      for (const ClassAttr& attr : block.attributes) {
        try {
          values.emplace_back(attr.name, attr.make(attr.arg));
        } catch (const PythonError&) {
          chain_runtime_error(std::string("An error occurred while initializing `") + spec_.name +
                              "." + attr.name + "`");
        }
      }
    });
  } catch (...) {
    filling_ = false;
    throw;
  }
  filling_ = false;
  for (auto& [name, value] : values) {
    if (PyObject_SetAttrString(reinterpret_cast<PyObject*>(type_), name, value.get()) < 0) {
      chain_runtime_error(std::string("An error occurred while initializing `") + spec_.name +
                          ".__dict__`");
    }
  }
  filled_ = true;
}

PyTypeObject* TypeCell::try_get() {
  if (type_ && filled_) return type_;
  // A nested request while this class's attributes are made (an enumeration value is an
  // instance of its own class) gets the type as it stands.
  if (type_ && filling_) return type_;
  try {
    if (!type_) type_ = build();
    fill_attributes();
  } catch (const PythonError&) {
    // Adds the outer link of the chain: a failing attribute A of class X yields "initializing
    // class X", caused by "initializing `X.A`", caused by the original error.
    chain_runtime_error(std::string("An error occurred while initializing class ") + spec_.name);
  }
  return type_;
}

PyTypeObject* TypeCell::get_slow() {
  try {
    return try_get();
  } catch (const PythonError&) {
    // Reports and clears the pending exception chain first, because the fault's text names only
    // the class.
    PyErr_WriteUnraisable(nullptr);
    fault(std::string("failed to create type object for `") + spec_.name + "`");
  }
}

// ---- errors ----

namespace {
std::string type_name_of(PyObject* object) {
  PyObject* name = PyType_GetQualName(Py_TYPE(object));
  const char* text = name ? PyUnicode_AsUTF8(name) : nullptr;
  std::string out = text ? text : kUnknownTypeName;
  // A failed name lookup must not leave its error pending while the caller composes its own
  // message.
  if (!text) PyErr_Clear();
  Py_XDECREF(name);
  return out;
}
}  // namespace

[[noreturn]] void cast_error(PyObject* object, const char* target, const char* param) {
  std::string message = "'" + type_name_of(object) + "' object cannot be cast as '" + target + "'";
  set_error(PyExc_TypeError, message);
  // With a null param this throws the TypeError unchanged; with "key" the text becomes "argument
  // 'key': 'int' object cannot be cast as ...".
  argument_error(param);
}

[[noreturn]] void argument_error(const char* param) {
  if (!param || !PyErr_ExceptionMatches(PyExc_TypeError)) throw PythonError{};
  PyObject *type, *value, *trace;
  PyErr_Fetch(&type, &value, &trace);
  PyErr_NormalizeException(&type, &value, &trace);
  PyObject* text = value ? PyObject_Str(value) : nullptr;
  // PyException_GetCause returns a new reference, so the cause outlives the release of value
  // below.
  PyObject* cause = value ? PyException_GetCause(value) : nullptr;
  Py_XDECREF(type);
  Py_XDECREF(value);
  Py_XDECREF(trace);
  if (!text) {
    Py_XDECREF(cause);
    throw PythonError{};
  }
  PyObject* message = PyUnicode_FromFormat("argument '%s': %U", param, text);
  Py_DECREF(text);
  PyObject* error = message ? PyObject_CallOneArg(PyExc_TypeError, message) : nullptr;
  Py_XDECREF(message);
  if (!error) {
    Py_XDECREF(cause);
    throw PythonError{};
  }
  if (cause) PyException_SetCause(error, cause);  // steals
  PyErr_SetObject(PyExc_TypeError, error);
  Py_DECREF(error);
  throw PythonError{};
}

[[noreturn]] void unsendable(const char* path) {
  fault(std::string(path) + " is unsendable, but sent to another thread");
}

namespace detail {

[[noreturn]] void borrow_failed(bool exclusive, const char* param) {
  set_error(PyExc_RuntimeError, exclusive ? kAlreadyBorrowed : kAlreadyMutablyBorrowed);
  // The pending error is a RuntimeError, which argument_error passes on without a prefix.
  argument_error(param);
}

void free_instance(PyObject* object) noexcept {
  // Read before tp_free, after which the object's memory can no longer be used.
  PyTypeObject* type = Py_TYPE(object);
  type->tp_free(object);
  Py_DECREF(type);  // instances of heap types own a reference to their type
}

// Returns false on a foreign thread after reporting it as unraisable, since a deallocator cannot
// raise to its caller.
bool can_drop(PyObject* object, const char* path) {
  if (head_of(object).owner_thread == current_thread()) return true;
  std::string text = std::string(path) + " is unsendable, but is being dropped on another thread";
  PyObject *type, *value, *trace;
  PyErr_Fetch(&type, &value, &trace);  // keep an error in flight intact
  PyErr_SetString(PyExc_RuntimeError, text.c_str());
  PyErr_WriteUnraisable(nullptr);
  PyErr_Restore(type, value, trace);
  return false;
}

}  // namespace detail
}  // namespace vk::py
