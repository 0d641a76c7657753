// PyToUnconstrainedBinaryPipeline: `create` makes a new PyPipeline of the framework's pipeline.
#include "api/to_unconstrained_binary_pipeline.h"

#include <utility>

#include "api/pipeline.h"
#include "frame/args.h"
#include "transform/passes/to_unconstrained.h"

namespace vk::py {
namespace {

using transform::Pipeline;

// Offers Python a single static call that checks the penalty factor's type, has the framework
// build the pipeline, and wraps the result as an ordinary pipeline object. Nothing is kept between
// calls.
constexpr const char* kCreateParams[] = {"penalty_factor"};
constexpr Signature kCreateSig{"PyToUnconstrainedBinaryPipeline", "create", kCreateParams, 1};

Ref factory_create(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* a[1];
  parse_args(kCreateSig, args, nargs, kwnames, a);
  const double factor = extract_f64(a[0], "penalty_factor");
  // The factor is already a double here; what values it may take is left to the framework's
  // create, whose errors pass through in_body.
  Pipeline pipeline =
      in_body([&] { return transform::ToUnconstrainedBinaryPipeline::create(factor); });
  return new_pipeline(std::move(pipeline));
}

PyMethodDef factory_methods[] = {
    static_method<&factory_create>("create", "create(penalty_factor)\n--\n\n"),
};
const MethodBlock factory_block{factory_methods, {}, {}, {}};

// Object needs a payload type even though the class has only a static method and no state per
// instance.
struct NoPayload {};

}  // namespace

constinit TypeCell to_unconstrained_binary_pipeline_type{{"PyToUnconstrainedBinaryPipeline",
                                                          nullptr, false, sizeof(Object<NoPayload>),
                                                          &dealloc<NoPayload>, &factory_block}};

}  // namespace vk::py
