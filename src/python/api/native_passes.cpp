// PyChangeSensePass, PyGeToLeConstraintsPass, PyLeToEqConstraintsPass,
// PyEqualityConstraintsToQuadraticPenaltyPass, PyBinarySpinPass and PyIntegerToBinaryPass:
// one form, a constructor per class.
#include "api/native_passes.h"

#include <optional>
#include <string>
#include <utility>

#include "api/analysis_cache.h"
#include "api/enums.h"
#include "api/model.h"
#include "api/native_class.h"
#include "api/outcome.h"
#include "api/pins.h"
#include "api/solution.h"
#include "error/interrupt.h"
#include "frame/args.h"
#include "frame/convert.h"
#include "transform/passes/binary_spin.h"
#include "transform/passes/change_sense.h"
#include "transform/passes/equality_penalty.h"
#include "transform/passes/inequality.h"
#include "transform/passes/integer_to_binary.h"

namespace vk::py {
namespace {

// Each wrapper class holds one framework pass by value, and all share the members in PassMembers,
// while a small description struct supplies the name, signature and build step. Construction goes
// from native::make to the struct's build. A run goes from native::run to answer, which gives the
// pass a deep copy of the model and wraps the outcome for Python. The backwards call gives the
// pass a copy of the solution and returns the result as a new object. Both work under borrows of
// the pass and the cache.
Ref str_list(const std::vector<std::string>& names) {
  return list_from(names, [](const std::string& n) { return to_py(n); });
}

constexpr const char* kBackwardsParams[] = {"solution", "cache"};

// The pass's working copy of the caller's model, which run() holds borrowed (and so pinned).
Model clone_of(const Model& model) { return model.deep_clone(); }

// The members every native pass class shares. `C` names the class (kName, the pass type Pass,
// cell()).
template <class C>
struct PassMembers {
  using Pass = typename C::Pass;

  // Works in two stages: the pass runs and its outcome is put in the intermediate PyOutcomeValue,
  // then that value becomes the Python object. outcome_from_native sets the Structured shape, so
  // the caller gets an outcome object here and not a tuple.
  static Ref answer(const Pass& pass, const Model& model, const transform::AnalysisCache& cache) {
    // The record is read only by the deep copy below, and stays pinned while the call
    // borrows it, so the copy comes straight from it rather than from a snapshot first.
    PyOutcomeValue value = in_body([&] {
      // The clone is a temporary handed over to the pass, which may rewrite it freely while the
      // caller's model stays as it was.
      transform::TransformationOutcome outcome = pass.run(clone_of(model), cache);
      // Moving the outcome carries its model on to the Python object, so the clone above is the
      // one deep copy this function asks for.
      return outcome_from_native(std::move(outcome));
    });
    return outcome_into_py(std::move(value));
  }

  // The pass, solution and cache stay borrowed until the function returns, which keeps the
  // references used inside the body valid. Arguments are checked in order, so a bad solution is
  // reported before a bad cache.
  static Ref backwards(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static constexpr Signature kSig{C::kName, "backwards", kBackwardsParams, 2};
    PyObject* a[2];
    parse_args(kSig, args, nargs, kwnames, a);
    auto pass = borrow_ref<Pass>(C::cell(), self);
    const auto solution = solution_of(a[0], "solution");
    auto cache = borrow_ref<PyAnalysisCacheData>(analysis_cache_type, a[1], "cache");
    // The pass consumes its argument, so it gets a copy and the caller's solution object is left
    // intact.
    Solution result = in_body([&] { return pass->backwards(Solution(*solution), cache->cache); });
    return new_solution(std::move(result));
  }

  // Unlike the analysis classes, which answer with an empty list, this asks the held pass. The
  // names are converted inside the same body, while the borrow still holds.
  static Ref requires_list(PyObject* self, void*) {
    auto pass = borrow_ref<Pass>(C::cell(), self);
    return in_body([&] { return str_list(pass->requirements()); });
  }

  static Ref invalidates(PyObject* self, void*) {
    auto pass = borrow_ref<Pass>(C::cell(), self);
    return in_body([&] { return str_list(pass->invalidates()); });
  }

  // These tables are instantiated per `C`, so both methods check `self` against the cell of their
  // own class.
  static inline PyMethodDef methods[] = {
      method<&native::run<C, &answer>>("run", "run($self, model, cache)\n--\n\n"),
      method<&backwards>("backwards", "backwards($self, solution, cache)\n--\n\n"),
  };
  static inline PyGetSetDef properties[] = {
      property<&native::name<C>>("name"),
      property<&requires_list>("requires"),
      property<&invalidates>("invalidates"),
  };
  static inline PyType_Slot slots[] = {
      {Py_tp_new, reinterpret_cast<void*>(&native::make<C>)},
  };
  static inline const MethodBlock block{methods, properties, slots, {}};
};

constexpr const char* kSenseParams[] = {"sense"};
constexpr const char* kScalingParams[] = {"penalty_scaling"};
constexpr const char* kBinarySpinParams[] = {"vtype", "prefix"};

struct ChangeSense {
  using Pass = transform::ChangeSensePass;
  static constexpr const char* kName = "PyChangeSensePass";
  static constexpr int kParamCount = 1;
  static constexpr Signature kNewSig{kName, "__new__", kSenseParams, 1};
  static TypeCell& cell() { return change_sense_pass_type; }
  // There is no test for a missing value as in the PyModelSpecs constructor: the sense is
  // required, and None is passed to extract_sense like any other object.
  static Pass build(PyObject** a) { return Pass(extract_sense(a[0], "sense")); }
};

constexpr char kGeToLeName[] = "PyGeToLeConstraintsPass";
using GeToLe = native::NoArgs<transform::GeToLeConstraintsPass, kGeToLeName, ge_to_le_pass_type>;

constexpr char kLeToEqName[] = "PyLeToEqConstraintsPass";
using LeToEq = native::NoArgs<transform::LeToEqConstraintsPass, kLeToEqName, le_to_eq_pass_type>;

struct EqualityPenalty {
  using Pass = transform::EqualityConstraintsToQuadraticPenalty;
  static constexpr const char* kName = "PyEqualityConstraintsToQuadraticPenaltyPass";
  static constexpr int kParamCount = 1;
  // kNewSig, kParamCount and build have to change together: build indexes the array that the
  // signature filled, here at position 0 only.
  static constexpr Signature kNewSig{kName, "__new__", kScalingParams, 1};
  static TypeCell& cell() { return equality_penalty_pass_type; }
  static Pass build(PyObject** a) { return Pass(extract_f64(a[0], "penalty_scaling")); }
};

struct BinarySpin {
  using Pass = transform::BinarySpinPass;
  static constexpr const char* kName = "PyBinarySpinPass";
  static constexpr int kParamCount = 2;
  // Both parameters are required, even though the second may be None: PyBinarySpinPass(vtype)
  // alone is one argument short.
  static constexpr Signature kNewSig{kName, "__new__", kBinarySpinParams, 2};
  static TypeCell& cell() { return binary_spin_pass_type; }
  static Pass build(PyObject** a) {
    // Converted before the prefix, so when both arguments are wrong the vtype error is the one
    // raised.
    const Vtype vtype = extract_vtype(a[0], "vtype");
    std::optional<std::string> prefix;
    // None means no prefix, and any str is a present one. Comparing with None alone is enough
    // because the signature requires the argument, so its slot is filled once parsing succeeds.
    if (a[1] != Py_None) prefix = extract_str(a[1], "prefix");
    return Pass(vtype, std::move(prefix));
  }
};

constexpr char kIntegerToBinaryName[] = "PyIntegerToBinaryPass";
using IntegerToBinary = native::NoArgs<transform::IntegerToBinaryPass, kIntegerToBinaryName,
                                       integer_to_binary_pass_type>;

}  // namespace

// The text before the "--" line has to be the class name with its parameters: CPython takes
// __text_signature__ from it and leaves it out of __doc__.
constinit TypeCell change_sense_pass_type{
    native::spec<ChangeSense, PassMembers>("PyChangeSensePass(sense)\n--\n\n")};
constinit TypeCell ge_to_le_pass_type{
    native::spec<GeToLe, PassMembers>("PyGeToLeConstraintsPass()\n--\n\n")};
constinit TypeCell le_to_eq_pass_type{
    native::spec<LeToEq, PassMembers>("PyLeToEqConstraintsPass()\n--\n\n")};
constinit TypeCell equality_penalty_pass_type{native::spec<EqualityPenalty, PassMembers>(
    "PyEqualityConstraintsToQuadraticPenaltyPass(penalty_scaling)\n--\n\n")};
constinit TypeCell binary_spin_pass_type{
    native::spec<BinarySpin, PassMembers>("PyBinarySpinPass(vtype, prefix)\n--\n\n")};
constinit TypeCell integer_to_binary_pass_type{
    native::spec<IntegerToBinary, PassMembers>("PyIntegerToBinaryPass()\n--\n\n")};

}  // namespace vk::py
