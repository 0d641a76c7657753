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
#include "api/outcome.h"
#include "api/solution.h"
#include "frame/args.h"
#include "frame/convert.h"
#include "frame/module_add.h"
#include "transform/passes/binary_spin.h"
#include "transform/passes/change_sense.h"
#include "transform/passes/equality_penalty.h"
#include "transform/passes/inequality.h"
#include "transform/passes/integer_to_binary.h"

namespace vk::py {
namespace {

Ref str_list(const std::vector<std::string>& names) {
  return list_from(names, [](const std::string& n) { return to_py(n); });
}

constexpr const char* kRunParams[] = {"model", "cache"};
constexpr const char* kBackwardsParams[] = {"solution", "cache"};

// The members every class shares. `C` names the class (kName, the pass type Pass, cell()).
template <class C>
struct Form {
  using Pass = typename C::Pass;

  static Ref run(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static constexpr Signature kSig{C::kName, "run", kRunParams, 2};
    PyObject* a[2];
    parse_args(kSig, args, nargs, kwnames, a);
    auto pass = borrow_ref<Pass>(C::cell(), self);
    // The record is only read here, and no Python code runs before the deep copy below, so
    // the copy comes straight from it rather than from a snapshot first.
    std::shared_ptr<Model> model = model_of(a[0], "model");
    auto cache = borrow_ref<PyAnalysisCacheData>(analysis_cache_type, a[1], "cache");
    PyOutcomeValue value = in_body([&] {
      transform::TransformationOutcome outcome = pass->run(model->deep_clone(), cache->cache);
      return outcome_from_native(std::move(outcome));
    });
    return outcome_into_py(std::move(value));
  }

  static Ref backwards(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static constexpr Signature kSig{C::kName, "backwards", kBackwardsParams, 2};
    PyObject* a[2];
    parse_args(kSig, args, nargs, kwnames, a);
    auto pass = borrow_ref<Pass>(C::cell(), self);
    std::shared_ptr<Solution> solution = solution_of(a[0], "solution");
    auto cache = borrow_ref<PyAnalysisCacheData>(analysis_cache_type, a[1], "cache");
    Solution result = in_body([&] { return pass->backwards(Solution(*solution), cache->cache); });
    return new_solution(std::move(result));
  }

  static Ref name(PyObject* self, void*) {
    auto pass = borrow_ref<Pass>(C::cell(), self);
    return in_body([&] { return to_py(pass->name()); });
  }

  static Ref requires_list(PyObject* self, void*) {
    auto pass = borrow_ref<Pass>(C::cell(), self);
    return in_body([&] { return str_list(pass->requirements()); });
  }

  static Ref invalidates(PyObject* self, void*) {
    auto pass = borrow_ref<Pass>(C::cell(), self);
    return in_body([&] { return str_list(pass->invalidates()); });
  }

  static PyObject* make(PyTypeObject*, PyObject* args, PyObject* kwargs) {
    return run_entry<PyObject*>(nullptr, [&] {
      PyObject* a[C::kParamCount + 1];
      parse_args_tuple(C::kNewSig, args, kwargs, a);
      Pass pass = C::build(a);
      return create_object(C::cell(), std::move(pass)).release();
    });
  }

  static inline PyMethodDef methods[] = {
      method<&run>("run", "run($self, model, cache)\n--\n\n"),
      method<&backwards>("backwards", "backwards($self, solution, cache)\n--\n\n"),
  };
  static inline PyGetSetDef properties[] = {
      property<&name>("name"),
      property<&requires_list>("requires"),
      property<&invalidates>("invalidates"),
  };
  static inline PyType_Slot slots[] = {
      {Py_tp_new, reinterpret_cast<void*>(&make)},
  };
  static inline const MethodBlock block{methods, properties, slots, {}};
};

template <class C>
constexpr ClassSpec spec(const char* doc) {
  return {C::kName,       doc, false, sizeof(Object<typename C::Pass>), &dealloc<typename C::Pass>,
          &Form<C>::block};
}

constexpr const char* kSenseParams[] = {"sense"};
constexpr const char* kScalingParams[] = {"penalty_scaling"};
constexpr const char* kBinarySpinParams[] = {"vtype", "prefix"};

struct ChangeSense {
  using Pass = transform::ChangeSensePass;
  static constexpr const char* kName = "PyChangeSensePass";
  static constexpr int kParamCount = 1;
  static constexpr Signature kNewSig{kName, "__new__", kSenseParams, 1};
  static TypeCell& cell() { return change_sense_pass_type; }
  static Pass build(PyObject** a) { return Pass(extract_sense(a[0], "sense")); }
};

struct GeToLe {
  using Pass = transform::GeToLeConstraintsPass;
  static constexpr const char* kName = "PyGeToLeConstraintsPass";
  static constexpr int kParamCount = 0;
  static constexpr Signature kNewSig{kName, "__new__", {}, 0};
  static TypeCell& cell() { return ge_to_le_pass_type; }
  static Pass build(PyObject**) { return Pass(); }
};

struct LeToEq {
  using Pass = transform::LeToEqConstraintsPass;
  static constexpr const char* kName = "PyLeToEqConstraintsPass";
  static constexpr int kParamCount = 0;
  static constexpr Signature kNewSig{kName, "__new__", {}, 0};
  static TypeCell& cell() { return le_to_eq_pass_type; }
  static Pass build(PyObject**) { return Pass(); }
};

struct EqualityPenalty {
  using Pass = transform::EqualityConstraintsToQuadraticPenalty;
  static constexpr const char* kName = "PyEqualityConstraintsToQuadraticPenaltyPass";
  static constexpr int kParamCount = 1;
  static constexpr Signature kNewSig{kName, "__new__", kScalingParams, 1};
  static TypeCell& cell() { return equality_penalty_pass_type; }
  static Pass build(PyObject** a) { return Pass(extract_f64(a[0], "penalty_scaling")); }
};

struct BinarySpin {
  using Pass = transform::BinarySpinPass;
  static constexpr const char* kName = "PyBinarySpinPass";
  static constexpr int kParamCount = 2;
  static constexpr Signature kNewSig{kName, "__new__", kBinarySpinParams, 2};
  static TypeCell& cell() { return binary_spin_pass_type; }
  static Pass build(PyObject** a) {
    const Vtype vtype = extract_vtype(a[0], "vtype");
    std::optional<std::string> prefix;
    if (a[1] != Py_None) prefix = extract_str(a[1], "prefix");
    return Pass(vtype, std::move(prefix));
  }
};

struct IntegerToBinary {
  using Pass = transform::IntegerToBinaryPass;
  static constexpr const char* kName = "PyIntegerToBinaryPass";
  static constexpr int kParamCount = 0;
  static constexpr Signature kNewSig{kName, "__new__", {}, 0};
  static TypeCell& cell() { return integer_to_binary_pass_type; }
  static Pass build(PyObject**) { return Pass(); }
};

}  // namespace

constinit TypeCell change_sense_pass_type{spec<ChangeSense>("PyChangeSensePass(sense)\n--\n\n")};
constinit TypeCell ge_to_le_pass_type{spec<GeToLe>("PyGeToLeConstraintsPass()\n--\n\n")};
constinit TypeCell le_to_eq_pass_type{spec<LeToEq>("PyLeToEqConstraintsPass()\n--\n\n")};
constinit TypeCell equality_penalty_pass_type{
    spec<EqualityPenalty>("PyEqualityConstraintsToQuadraticPenaltyPass(penalty_scaling)\n--\n\n")};
constinit TypeCell binary_spin_pass_type{
    spec<BinarySpin>("PyBinarySpinPass(vtype, prefix)\n--\n\n")};
constinit TypeCell integer_to_binary_pass_type{
    spec<IntegerToBinary>("PyIntegerToBinaryPass()\n--\n\n")};

namespace {
const ClassPlace kChangeSensePlace{41, change_sense_pass_type};
const ClassPlace kBinarySpinPlace{43, binary_spin_pass_type};
const ClassPlace kIntegerToBinaryPlace{45, integer_to_binary_pass_type};
const ClassPlace kEqualityPenaltyPlace{47, equality_penalty_pass_type};
const ClassPlace kGeToLePlace{48, ge_to_le_pass_type};
const ClassPlace kLeToEqPlace{49, le_to_eq_pass_type};
}  // namespace

}  // namespace vk::py
