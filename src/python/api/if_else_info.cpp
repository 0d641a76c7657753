// IfElseInfo: which branch an if-else pass ran.
#include "api/analysis_info.h"

#include <string>

#include "frame/convert.h"
#include "transform/analysis.h"

namespace vk::py {
namespace {

using Info = transform::IfElseInfo;

// The Python value is made from the field at each access; nothing is cached, and the object handed
// out has no tie back to the payload of the analysis.
Ref fulfilled_condition(PyObject* self, void*) {
  return to_py(info_of<Info>(if_else_info_type, self).fulfilled_condition);
}

PyGetSetDef properties[] = {property<&fulfilled_condition>("fulfilled_condition")};
const MethodBlock block{{}, properties, {}, {}};

}  // namespace

constinit TypeCell if_else_info_type{
    {"IfElseInfo", nullptr, false, sizeof(Object<Info>), &dealloc<Info>, &block}};

}  // namespace vk::py
