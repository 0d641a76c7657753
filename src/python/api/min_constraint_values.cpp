// MinConstraintValues: the smallest value of each constraint's left side.
#include "api/analysis_info.h"

#include <string>

#include "frame/convert.h"
#include "transform/analysis.h"

namespace vk::py {
namespace {

using Info = transform::MinConstraintValues;

Ref text_of(const std::string& text) { return to_py(text); }

// Each access builds a new dict from the stored map, with text keys and float values: an entry "c"
// with -2.0 becomes {"c": -2.0}. Changing that dict does not change the analysis.
Ref vals(PyObject* self, void*) {
  const auto& info = info_of<Info>(min_constraint_values_type, self);
  return dict_from(info.vals, text_of, [](double v) { return to_py(v); });
}

PyGetSetDef properties[] = {property<&vals>("vals")};
const MethodBlock block{{}, properties, {}, {}};

}  // namespace

constinit TypeCell min_constraint_values_type{
    {"MinConstraintValues", nullptr, false, sizeof(Object<Info>), &dealloc<Info>, &block}};

}  // namespace vk::py
