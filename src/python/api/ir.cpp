// PyIR: read-only getters, each handing out a new object built from a copy.
#include "api/ir.h"

#include <utility>

#include "api/analysis_cache.h"
#include "api/log_element.h"
#include "api/model.h"

namespace vk::py {
namespace {

Ref ir_model(PyObject* self, void*) {
  auto data = borrow_ref<PyIRData>(ir_type, self);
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

}  // namespace

constinit TypeCell ir_type{
    {"PyIR", nullptr, false, sizeof(Object<PyIRData>), &dealloc<PyIRData>, &ir_block}};

Ref new_ir(transform::IR ir) { return create_object(ir_type, PyIRData{std::move(ir)}); }

}  // namespace vk::py
