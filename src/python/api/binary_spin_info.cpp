// PyBinarySpinInfo: the variables a binary-spin pass replaced, and the types on both sides.
#include "api/analysis_info.h"

#include <string>

#include "api/enums.h"
#include "frame/convert.h"
#include "transform/analysis.h"

namespace vk::py {
namespace {

using Info = transform::BinarySpinInfo;

// Exposes a native BinarySpinInfo to Python as three read-only properties. Each getter checks the
// receiver through info_of, then converts one field of the payload held in the object.
Ref text_of(const std::string& text) { return to_py(text); }

Ref old_vtype(PyObject* self, void*) {
  return to_py(info_of<Info>(binary_spin_info_type, self).old_vtype);
}
Ref new_vtype(PyObject* self, void*) {
  return to_py(info_of<Info>(binary_spin_info_type, self).new_vtype);
}
Ref map(PyObject* self, void*) {
  const auto& info = info_of<Info>(binary_spin_info_type, self);
  // A new dict is built on each read, so changing it in Python leaves the stored map alone.
  return dict_from(info.map, text_of, text_of);
}

PyGetSetDef properties[] = {
    property<&old_vtype>("old_vtype"),
    property<&new_vtype>("new_vtype"),
    property<&map>("map"),
};
const MethodBlock block{{}, properties, {}, {}};

}  // namespace

constinit TypeCell binary_spin_info_type{
    {"PyBinarySpinInfo", nullptr, false, sizeof(Object<Info>), &dealloc<Info>, &block}};

}  // namespace vk::py
