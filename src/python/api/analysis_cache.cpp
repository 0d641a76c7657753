// PyAnalysisCache, the five info classes, and the analysis values between Python and the
// framework.
#include "api/analysis_cache.h"

#include <charconv>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "api/enums.h"
#include "api/model_specs.h"
#include "frame/args.h"
#include "frame/collect.h"
#include "frame/convert.h"
#include "frame/module_add.h"

namespace vk::py {

using transform::AnalysisCache;
using transform::AnalysisValue;

namespace {

// ---- PyAnalysisCache ----

constexpr Signature kNewSig{"PyAnalysisCache", "__new__", {}, 0};

PyObject* cache_new(PyTypeObject*, PyObject* args, PyObject* kwargs) {
  return run_entry<PyObject*>(nullptr, [&] {
    parse_args_tuple(kNewSig, args, kwargs, nullptr);
    AnalysisCache cache = in_body([] { return AnalysisCache(); });
    return new_analysis_cache(std::move(cache)).release();
  });
}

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

// ---- info classes ----

template <class T>
const T& info_of(TypeCell& cell, PyObject* self) {
  // Info objects are never borrowed exclusively, so reading needs no borrow count.
  if (!is_instance(self, cell)) cast_error(self, cell.name());
  return payload<T>(self);
}

Ref text_of(const std::string& text) { return to_py(text); }

Ref if_else_fulfilled(PyObject* self, void*) {
  return to_py(info_of<transform::IfElseInfo>(if_else_info_type, self).fulfilled_condition);
}

Ref max_bias_val(PyObject* self, void*) {
  return to_py(info_of<transform::MaxBias>(max_bias_type, self).val);
}

Ref binary_spin_old(PyObject* self, void*) {
  return to_py(info_of<transform::BinarySpinInfo>(binary_spin_info_type, self).old_vtype);
}
Ref binary_spin_new(PyObject* self, void*) {
  return to_py(info_of<transform::BinarySpinInfo>(binary_spin_info_type, self).new_vtype);
}
Ref binary_spin_map(PyObject* self, void*) {
  const auto& info = info_of<transform::BinarySpinInfo>(binary_spin_info_type, self);
  return dict_from(info.map, text_of, text_of);
}

Ref min_values_vals(PyObject* self, void*) {
  const auto& info = info_of<transform::MinConstraintValues>(min_constraint_values_type, self);
  return dict_from(info.vals, text_of, [](double v) { return to_py(v); });
}

Ref integer_varmap(PyObject* self, void*) {
  const auto& info = info_of<transform::IntegerToBinaryInfo>(integer_to_binary_info_type, self);
  return dict_from(info.varmap, text_of, [](const NamedMap<std::uint64_t>& inner) {
    return dict_from(inner, text_of, [](std::uint64_t v) { return to_py(v); });
  });
}
Ref integer_offsetmap(PyObject* self, void*) {
  const auto& info = info_of<transform::IntegerToBinaryInfo>(integer_to_binary_info_type, self);
  return dict_from(info.offsetmap, text_of, [](std::int64_t v) { return to_py(v); });
}

PyGetSetDef if_else_properties[] = {property<&if_else_fulfilled>("fulfilled_condition")};
PyGetSetDef max_bias_properties[] = {property<&max_bias_val>("val")};
PyGetSetDef binary_spin_properties[] = {
    property<&binary_spin_old>("old_vtype"),
    property<&binary_spin_new>("new_vtype"),
    property<&binary_spin_map>("map"),
};
PyGetSetDef min_values_properties[] = {property<&min_values_vals>("vals")};
PyGetSetDef integer_properties[] = {
    property<&integer_varmap>("varmap"),
    property<&integer_offsetmap>("offsetmap"),
};

const MethodBlock if_else_block{{}, if_else_properties, {}, {}};
const MethodBlock max_bias_block{{}, max_bias_properties, {}, {}};
const MethodBlock binary_spin_block{{}, binary_spin_properties, {}, {}};
const MethodBlock min_values_block{{}, min_values_properties, {}, {}};
const MethodBlock integer_block{{}, integer_properties, {}, {}};

// ---- from Python ----

// A list of names: a non-str sequence whose items are all str.
bool names_from(PyObject* object, std::vector<std::string>& out) {
  if (PyUnicode_Check(object) || !PySequence_Check(object)) return false;
  Ref fast = Ref::steal(PySequence_Fast(object, ""));
  if (!fast) {
    PyErr_Clear();
    return false;
  }
  const Py_ssize_t n = PySequence_Fast_GET_SIZE(fast.get());
  PyObject** items = PySequence_Fast_ITEMS(fast.get());
  out.reserve(static_cast<std::size_t>(n));
  for (Py_ssize_t i = 0; i < n; ++i) {
    if (!PyUnicode_Check(items[i])) return false;
    Py_ssize_t size = 0;
    const char* text = PyUnicode_AsUTF8AndSize(items[i], &size);
    if (!text) {
      PyErr_Clear();
      return false;
    }
    out.emplace_back(text, static_cast<std::size_t>(size));
  }
  return true;
}

}  // namespace

constinit TypeCell analysis_cache_type{{"PyAnalysisCache", "PyAnalysisCache()\n--\n\n", false,
                                        sizeof(Object<PyAnalysisCacheData>),
                                        &dealloc<PyAnalysisCacheData>, &cache_block}};

constinit TypeCell if_else_info_type{{"IfElseInfo", nullptr, false,
                                      sizeof(Object<transform::IfElseInfo>),
                                      &dealloc<transform::IfElseInfo>, &if_else_block}};
constinit TypeCell max_bias_type{{"MaxBias", nullptr, false, sizeof(Object<transform::MaxBias>),
                                  &dealloc<transform::MaxBias>, &max_bias_block}};
constinit TypeCell binary_spin_info_type{{"PyBinarySpinInfo", nullptr, false,
                                          sizeof(Object<transform::BinarySpinInfo>),
                                          &dealloc<transform::BinarySpinInfo>, &binary_spin_block}};
constinit TypeCell min_constraint_values_type{
    {"MinConstraintValues", nullptr, false, sizeof(Object<transform::MinConstraintValues>),
     &dealloc<transform::MinConstraintValues>, &min_values_block}};
constinit TypeCell integer_to_binary_info_type{
    {"IntegerToBinaryInfo", nullptr, false, sizeof(Object<transform::IntegerToBinaryInfo>),
     &dealloc<transform::IntegerToBinaryInfo>, &integer_block}};

namespace {
const ClassPlace kPlace{34, analysis_cache_type};
}  // namespace

Ref new_analysis_cache(AnalysisCache cache) {
  return create_object(analysis_cache_type, PyAnalysisCacheData{std::move(cache)});
}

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
      const auto* held = dynamic_cast<const PyForeignValue*>(v.get());
      if (!held) throw Raise{PyExc_TypeError, "analysis value holds no Python object"};
      return Ref::borrow(held->object());
    }
  };
  return std::visit(Visitor{}, value);
}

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
  char digits[2 * sizeof(std::uintptr_t)];
  const auto address = reinterpret_cast<std::uintptr_t>(object);
  auto [end, ec] = std::to_chars(digits, digits + sizeof(digits), address, 16);
  (void)ec;
  return "Py(0x" + std::string(digits, end) + ")";
}

PyForeignValue::~PyForeignValue() { release_later(object_); }

transform::ForeignHandle foreign_handle(PyObject* object) {
  return std::make_shared<const PyForeignValue>(Ref::borrow(object));
}

}  // namespace vk::py
