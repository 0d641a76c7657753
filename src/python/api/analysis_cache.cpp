// PyAnalysisCache, and the analysis values between Python and the framework.
#include "api/analysis_cache.h"

#include <charconv>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "api/analysis_info.h"
#include "api/model_specs.h"
#include "frame/args.h"
#include "frame/convert.h"
#include "frame/release.h"

namespace vk::py {

using transform::AnalysisCache;
using transform::AnalysisValue;

namespace {

// ---- PyAnalysisCache ----

constexpr Signature kNewSig{"PyAnalysisCache", "__new__", {}, 0};

// kNewSig lists no parameters, so the parser gets a null output array and has nothing to store.
// The requested type is not used: the object is made by new_analysis_cache, which takes the fresh
// cache by move.
PyObject* cache_new(PyTypeObject*, PyObject* args, PyObject* kwargs) {
  return run_entry<PyObject*>(nullptr, [&] {
    parse_args_tuple(kNewSig, args, kwargs, nullptr);
    AnalysisCache cache = in_body([] { return AnalysisCache(); });
    return new_analysis_cache(std::move(cache)).release();
  });
}

// A name without an entry gives None, not a KeyError. The borrow in data has to last until the
// value is converted, because value points into the cache.
Ref cache_subscript(PyObject* self, PyObject* key) {
  std::string name = extract_str(key, "key");
  auto data = borrow_ref<PyAnalysisCacheData>(analysis_cache_type, self);
  const AnalysisValue* value = in_body([&] { return data->cache.get(name); });
  if (!value) return none();
  return analysis_value_to_py(*value);
}

PyType_Slot cache_slots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&cache_new)},
    slot<Py_mp_subscript, &cache_subscript>(),
};
const MethodBlock cache_block{{}, {}, cache_slots, {}};

// ---- from Python ----

// A list of names: a non-str sequence whose items are all str.
bool names_from(PyObject* object, std::vector<std::string>& out) {
  // A str is itself a sequence of one-character strs; without this test "ab" would become the
  // names "a" and "b".
  if (PyUnicode_Check(object) || !PySequence_Check(object)) return false;
  Ref fast = Ref::steal(PySequence_Fast(object, ""));
  if (!fast) {
    clear_error();
    return false;
  }
  const Py_ssize_t n = PySequence_Fast_GET_SIZE(fast.get());
  // These entries are borrowed from fast, which must stay alive through the loop.
  PyObject** items = PySequence_Fast_ITEMS(fast.get());
  out.reserve(static_cast<std::size_t>(n));
  // One bad item rejects the whole sequence, though earlier names may already be in out: ["a", 1]
  // returns false with "a" stored. An empty sequence is accepted and gives no names.
  for (Py_ssize_t i = 0; i < n; ++i) {
    if (!PyUnicode_Check(items[i])) return false;
    Py_ssize_t size = 0;
    const char* text = PyUnicode_AsUTF8AndSize(items[i], &size);
    // A str with a lone surrogate has no UTF-8 form. Its error is cleared because false is the
    // whole answer to the caller.
    if (!text) {
      PyErr_Clear();
      return false;
    }
    // The explicit size keeps a name with an embedded NUL whole.
    out.emplace_back(text, static_cast<std::size_t>(size));
  }
  return true;
}

}  // namespace

constinit TypeCell analysis_cache_type{{"PyAnalysisCache", "PyAnalysisCache()\n--\n\n", false,
                                        sizeof(Object<PyAnalysisCacheData>),
                                        &dealloc<PyAnalysisCacheData>, &cache_block}};

Ref new_analysis_cache(AnalysisCache cache) {
  return create_object(analysis_cache_type, PyAnalysisCacheData{std::move(cache)});
}

// The copy is made while the temporary borrow is still held, so the result does not depend on the
// object afterwards.
AnalysisCache analysis_cache_of(PyObject* object, const char* param) {
  return borrow_ref<PyAnalysisCacheData>(analysis_cache_type, object, param)->cache;
}

Ref analysis_value_to_py(const AnalysisValue& value) {
  struct Visitor {
    Ref operator()(const transform::IfElseInfo& v) const {
      return create_object(if_else_info_type, v);
    }
    Ref operator()(const transform::MaxBias& v) const { return create_object(max_bias_type, v); }
    Ref operator()(const transform::BinarySpinInfo& v) const {
      return create_object(binary_spin_info_type, v);
    }
    Ref operator()(const transform::MinConstraintValues& v) const {
      return create_object(min_constraint_values_type, v);
    }
    Ref operator()(const Specs& v) const { return new_specs(v); }
    Ref operator()(const transform::Names& v) const {
      return list_from(v.names, [](const std::string& name) { return to_py(name); });
    }
    Ref operator()(const transform::IntegerToBinaryInfo& v) const {
      return create_object(integer_to_binary_info_type, v);
    }
    Ref operator()(const transform::ForeignHandle& v) const {
      // The handle points to the framework's base class, so the cast finds out whether a Python
      // object is inside; another kind raises TypeError.
      const auto* held = dynamic_cast<const PyForeignValue*>(v.get());
      if (!held) throw Raise{PyExc_TypeError, "analysis value holds no Python object"};
      return Ref::borrow(held->object());
    }
  };
  return std::visit(Visitor{}, value);
}

Ref analysis_value_to_py(AnalysisValue&& value) {
  // Only this alternative is moved from; the others are copied by the const overload.
  if (auto* info = std::get_if<transform::IntegerToBinaryInfo>(&value)) {
    return create_object(integer_to_binary_info_type, std::move(*info));
  }
  return analysis_value_to_py(std::as_const(value));
}

// The foreign handle comes last because it accepts whatever the earlier tests left. Native matches
// are copied out of the object, so reading one back gives a new object, and the tuple ("a", "b")
// comes back as the list ["a", "b"].
AnalysisValue analysis_value_from_py(PyObject* object) {
  if (is_instance(object, max_bias_type)) return payload<transform::MaxBias>(object);
  if (is_instance(object, binary_spin_info_type)) {
    return payload<transform::BinarySpinInfo>(object);
  }
  if (is_instance(object, if_else_info_type)) return payload<transform::IfElseInfo>(object);
  if (is_instance(object, min_constraint_values_type)) {
    return payload<transform::MinConstraintValues>(object);
  }
  if (is_instance(object, model_specs_type)) {
    // Specs that cannot be read do not end the conversion: the error is dropped and the object
    // goes on to the tests below.
    try {
      return specs_of(object, nullptr);
    } catch (const PythonError&) {
      PyErr_Clear();
    }
  }
  if (is_instance(object, integer_to_binary_info_type)) {
    return payload<transform::IntegerToBinaryInfo>(object);
  }
  std::vector<std::string> names;
  if (names_from(object, names)) return transform::Names{std::move(names)};
  return foreign_handle(object);
}

std::string py_object_text(PyObject* object) {
  // Two hex digits per byte, 16 for an 8-byte address, hold the largest value, so to_chars cannot
  // run out of room. It writes no terminator, hence the range up to end.
  char digits[2 * sizeof(std::uintptr_t)];
  const auto address = reinterpret_cast<std::uintptr_t>(object);
  auto [end, ec] = std::to_chars(digits, digits + sizeof(digits), address, 16);
  (void)ec;
  return "Py(0x" + std::string(digits, end) + ")";
}

PyForeignValue::~PyForeignValue() { release_later(object_); }

// Copies of the handle share one PyForeignValue, and so one Python reference between them.
transform::ForeignHandle foreign_handle(PyObject* object) {
  return std::make_shared<const PyForeignValue>(Ref::borrow(object));
}

}  // namespace vk::py
