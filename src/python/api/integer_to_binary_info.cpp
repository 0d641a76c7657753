// IntegerToBinaryInfo: the binary variables and the constant of each replaced integer variable.
#include "api/analysis_info.h"

#include <cstdint>
#include <string>

#include "frame/convert.h"
#include "transform/analysis.h"

namespace vk::py {
namespace {

using Info = transform::IntegerToBinaryInfo;

Ref text_of(const std::string& text) { return to_py(text); }

// Builds a dict of dicts, with text_of converting the keys at both levels. An entry "a" holding
// {"b": 4} becomes {"a": {"b": 4}} in new Python objects, so editing the result leaves the
// analysis unchanged.
Ref varmap(PyObject* self, void*) {
  const auto& info = info_of<Info>(integer_to_binary_info_type, self);
  return dict_from(info.varmap, text_of, [](const auto& inner) {
    return dict_from(inner, text_of, [](std::uint64_t v) { return to_py(v); });
  });
}
// The values are signed, unlike those of varmap, so a negative offset such as -3 arrives as -3.
Ref offsetmap(PyObject* self, void*) {
  const auto& info = info_of<Info>(integer_to_binary_info_type, self);
  return dict_from(info.offsetmap, text_of, [](std::int64_t v) { return to_py(v); });
}

PyGetSetDef properties[] = {
    property<&varmap>("varmap"),
    property<&offsetmap>("offsetmap"),
};
const MethodBlock block{{}, properties, {}, {}};

}  // namespace

constinit TypeCell integer_to_binary_info_type{
    {"IntegerToBinaryInfo", nullptr, false, sizeof(Object<Info>), &dealloc<Info>, &block}};

}  // namespace vk::py
