// PyMaxBiasAnalysis, PyMinValueForConstraintsAnalysis, PySpecsAnalysis and
// PyCheckModelSpecsAnalysis: one form, a constructor per class.
#include "api/native_analyses.h"

#include <optional>
#include <utility>

#include "api/analysis_cache.h"
#include "api/model.h"
#include "api/model_specs.h"
#include "api/native_class.h"
#include "api/pins.h"
#include "frame/args.h"
#include "frame/convert.h"
#include "transform/passes/change_sense.h"
#include "transform/passes/equality_penalty.h"
#include "transform/passes/inequality.h"

namespace vk::py {
namespace {

// The members every native analysis class shares. `C` names the class (kName, the pass type
// Pass, cell()).
template <class C>
struct AnalysisMembers {
  using Pass = typename C::Pass;

  // Serves as the Answer of native::run, which has matched the arguments and keeps the pass, model
  // and cache borrowed until this returns, so the three references hold through both steps. An
  // empty result becomes None; only a present value is converted.
  static Ref answer(const Pass& pass, const Model& model, const transform::AnalysisCache& cache) {
    // The analysis reads the caller's model in place.
    std::optional<transform::AnalysisValue> value = in_body([&] { return pass.run(model, cache); });
    if (!value) return none();
    return in_body([&] { return analysis_value_to_py(*value); });
  }

  // None of these analyses needs another one.
  static Ref requires_list(PyObject* self, void*) {
    // The borrow is dropped at once. It is made for the check of `self` that comes with it, since
    // the answer itself needs nothing from the pass.
    borrow_ref<Pass>(C::cell(), self);
    // A new list is built on each read, so a caller that changes it affects no later reader.
    return Ref::steal(check(PyList_New(0)));
  }

  // Static members of a class template exist once per `C`, so each class has its own tables, with
  // entries bound to its own cell and pass type.
  static inline PyMethodDef methods[] = {
      method<&native::run<C, &answer>>("run", "run($self, model, cache)\n--\n\n"),
  };
  static inline PyGetSetDef properties[] = {
      property<&native::name<C>>("name"),
      property<&requires_list>("requires"),
  };
  static inline PyType_Slot slots[] = {
      {Py_tp_new, reinterpret_cast<void*>(&native::make<C>)},
  };
  static inline const MethodBlock block{methods, properties, slots, {}};
};

// A string literal cannot be a template argument, but a named constexpr array can, hence a
// separate array for each NoArgs name.
constexpr char kMaxBiasName[] = "PyMaxBiasAnalysis";
using MaxBias = native::NoArgs<transform::MaxBiasAnalysis, kMaxBiasName, max_bias_analysis_type>;

constexpr char kMinValueName[] = "PyMinValueForConstraintsAnalysis";
using MinValue = native::NoArgs<transform::MinValueForConstraintAnalysis, kMinValueName,
                                min_value_analysis_type>;

constexpr char kSpecsOfModelName[] = "PySpecsAnalysis";
using SpecsOfModel =
    native::NoArgs<transform::SpecsAnalysis, kSpecsOfModelName, specs_analysis_type>;

constexpr const char* kSpecsParams[] = {"specs"};

// Written out by hand because NoArgs covers only constructors without arguments. It offers the
// same members, which is what native::make, native::run and native::spec rely on.
struct CheckSpecs {
  using Pass = transform::CheckModelSpecsAnalysis;
  static constexpr const char* kName = "PyCheckModelSpecsAnalysis";
  // Must agree with the count in kNewSig: native::make sizes its argument array from this number,
  // and parsing fills that array by the signature.
  static constexpr int kParamCount = 1;
  static constexpr Signature kNewSig{kName, "__new__", kSpecsParams, 1};
  static TypeCell& cell() { return check_specs_analysis_type; }
  // specs_of returns a copy, so the pass keeps its own Specs and not a link to the Python
  // argument.
  static Pass build(PyObject** a) { return Pass(specs_of(a[0], "specs")); }
};

}  // namespace

constinit TypeCell max_bias_analysis_type{
    native::spec<MaxBias, AnalysisMembers>("PyMaxBiasAnalysis()\n--\n\n")};
constinit TypeCell min_value_analysis_type{
    native::spec<MinValue, AnalysisMembers>("PyMinValueForConstraintsAnalysis()\n--\n\n")};
constinit TypeCell specs_analysis_type{
    native::spec<SpecsOfModel, AnalysisMembers>("PySpecsAnalysis()\n--\n\n")};
constinit TypeCell check_specs_analysis_type{
    native::spec<CheckSpecs, AnalysisMembers>("PyCheckModelSpecsAnalysis(specs)\n--\n\n")};

}  // namespace vk::py
