// PyIR and PyLogElement: read-only getters, each handing out a new object built from a copy.
#include "api/run_record.h"

#include <utility>

#include "api/analysis_cache.h"
#include "api/enums.h"
#include "api/model.h"
#include "api/timing.h"
#include "frame/convert.h"
#include "frame/module_add.h"

namespace vk::py {
namespace {

using transform::LogElement;

// new_log_element takes its argument by value, so each entry is copied and the list shares no
// entry with the record. Nested components become Python objects when log_components is read, one
// level at a time.
Ref log_list(const std::vector<LogElement>& entries) {
  return list_from(entries, [](const LogElement& e) { return new_log_element(e); });
}

Ref ir_model(PyObject* self, void*) {
  auto data = borrow_ref<PyIRData>(ir_type, self);
  // The model is copied while the borrow is held, and the new Python object then takes over the
  // copy.
  return new_model(in_body([&] { return Model(data->ir.model); }));
}

// Python objects among the results are shared with the copy, not copied.
Ref ir_cache(PyObject* self, void*) {
  auto data = borrow_ref<PyIRData>(ir_type, self);
  return new_analysis_cache(in_body([&] { return data->ir.cache.clone(); }));
}

Ref ir_execution_log(PyObject* self, void*) {
  auto data = borrow_ref<PyIRData>(ir_type, self);
  return in_body([&] { return log_list(data->ir.execution_log); });
}

PyGetSetDef ir_properties[] = {
    property<&ir_model>("model"),
    property<&ir_cache>("cache"),
    property<&ir_execution_log>("execution_log"),
};
const MethodBlock ir_block{{}, ir_properties, {}, {}};

Ref log_pass_name(PyObject* self, void*) {
  // The temporary borrow lives to the end of the full expression, so the name is converted before
  // it is released.
  return to_py(borrow_ref<PyLogElementData>(log_element_type, self)->element.pass_name);
}

Ref log_components(PyObject* self, void*) {
  auto data = borrow_ref<PyLogElementData>(log_element_type, self);
  const auto& components = data->element.components;
  // An entry without components gives None, while one whose list is empty gives an empty list.
  return components ? log_list(*components) : none();
}

Ref log_kind(PyObject* self, void*) {
  // The kind is copied out, so the borrow has ended before the enum object is made.
  const auto kind = borrow_ref<PyLogElementData>(log_element_type, self)->element.kind;
  // The value crosses as a number, so the C++ enumerators have to keep the numbering that the
  // Python ActionType uses.
  return new_enum(PyEnum::ActionType, static_cast<std::uint8_t>(kind));
}

Ref log_timing(PyObject* self, void*) {
  return new_timing(borrow_ref<PyLogElementData>(log_element_type, self)->element.timing);
}

PyGetSetDef log_properties[] = {
    property<&log_pass_name>("pass_name"),
    property<&log_components>("components"),
    property<&log_kind>("kind"),
    property<&log_timing>("timing"),
};
const MethodBlock log_block{{}, log_properties, {}, {}};

}  // namespace

constinit TypeCell ir_type{
    {"PyIR", nullptr, false, sizeof(Object<PyIRData>), &dealloc<PyIRData>, &ir_block}};
constinit TypeCell log_element_type{{"PyLogElement", nullptr, false,
                                     sizeof(Object<PyLogElementData>), &dealloc<PyLogElementData>,
                                     &log_block}};

namespace {
const ClassPlace kIrPlace{33, ir_type};
const ClassPlace kLogPlace{35, log_element_type};
}  // namespace

// The record is taken by value and moved on, so a caller that passes a temporary causes no copy of
// the model or the log.
Ref new_ir(transform::IR ir) { return create_object(ir_type, PyIRData{std::move(ir)}); }

Ref new_log_element(transform::LogElement element) {
  return create_object(log_element_type, PyLogElementData{std::move(element)});
}

}  // namespace vk::py
