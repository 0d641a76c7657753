// PyLogElement: read-only getters, each handing out a new object built from a copy.
#include "api/log_element.h"

#include <cstdint>
#include <utility>

#include "api/enums.h"
#include "api/timing.h"
#include "frame/convert.h"

namespace vk::py {
namespace {

using transform::LogElement;

// The borrow is a temporary that lasts to the end of the statement, so the name stays valid while
// to_py reads it.
Ref log_pass_name(PyObject* self, void*) {
  return to_py(borrow_ref<PyLogElementData>(log_element_type, self)->element.pass_name);
}

// An entry without components gives None, while one with an empty list gives []. The borrow is
// kept in `data` because `components` refers into the payload.
Ref log_components(PyObject* self, void*) {
  auto data = borrow_ref<PyLogElementData>(log_element_type, self);
  const auto& components = data->element.components;
  return components ? log_list(*components) : none();
}

// The number is passed on unchanged, so the values of the core's kind and of the Python ActionType
// enum must agree.
Ref log_kind(PyObject* self, void*) {
  const auto kind = borrow_ref<PyLogElementData>(log_element_type, self)->element.kind;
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

constinit TypeCell log_element_type{{"PyLogElement", nullptr, false,
                                     sizeof(Object<PyLogElementData>), &dealloc<PyLogElementData>,
                                     &log_block}};

Ref new_log_element(LogElement element) {
  return create_object(log_element_type, PyLogElementData{std::move(element)});
}

// Each entry is copied into its own object; nested components are wrapped only when their getter
// is read.
Ref log_list(const std::vector<LogElement>& entries) {
  return list_from(entries, [](const LogElement& e) { return new_log_element(e); });
}

}  // namespace vk::py
