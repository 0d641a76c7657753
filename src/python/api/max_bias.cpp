// MaxBias: the largest absolute coefficient of an objective.
#include "api/analysis_info.h"

#include <string>

#include "frame/convert.h"
#include "transform/analysis.h"

namespace vk::py {
namespace {

using Info = transform::MaxBias;

Ref val(PyObject* self, void*) { return to_py(info_of<Info>(max_bias_type, self).val); }

PyGetSetDef properties[] = {property<&val>("val")};
const MethodBlock block{{}, properties, {}, {}};

}  // namespace

constinit TypeCell max_bias_type{
    {"MaxBias", nullptr, false, sizeof(Object<Info>), &dealloc<Info>, &block}};

}  // namespace vk::py
