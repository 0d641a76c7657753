/*
 * Switches a model between minimizing and maximizing, and computes or checks the specs of a model.
 * The sense change negates the objective and needs no cached data to be undone, because
 * backwards() just negates and flips again. One analysis returns the specs as a value to cache,
 * the other compares them with a requirement and throws on a mismatch. The rest renders these
 * passes and their specs as debug text.
 */
#include "transform/passes/change_sense.h"

#include <string_view>

#include "solution/solution.h"

namespace vk::transform {

namespace {

// The callback runs only when a value is present, so it never has to handle an empty optional.
template <class T, class F>
std::string optional_text(const std::optional<T>& v, F&& text) {
  return v ? "Some(" + text(*v) + ")" : std::string("None");
}

template <class Set, class E, class Name>
std::string set_text(std::string_view word, Set set, int count, Name&& name) {
  std::string out(word);
  out += '(';
  bool first = true;
  // Tries the enum values 0 to count - 1, which fixes the order of the names whatever order the
  // set was built in. An empty set gives the word with empty parentheses.
  for (int i = 0; i < count; ++i) {
    E member = static_cast<E>(i);
    if (!set.contains(member)) continue;
    if (!first) out += " | ";
    out += name(member);
    first = false;
  }
  out += ')';
  return out;
}

}  // namespace

std::string specs_debug_text(const Specs& s) {
  auto number = [](std::uint64_t n) { return std::to_string(n); };
  std::string out = "Specs { sense: ";
  out += optional_text(s.sense, [](Sense v) { return std::string(sense_debug_name(v)); });
  out += ", vtypes: ";
  out += optional_text(s.vtypes, [](VtypeSet v) {
    return set_text<VtypeSet, Vtype>("VtypeSet", v, kVtypeCount,
                                     [](Vtype t) { return std::string(vtype_text(t)); });
  });
  out += ", constraints: ";
  out += optional_text(s.constraints, [](CtypeSet v) {
    return set_text<CtypeSet, Ctype>("CtypeSet", v, 5,
                                     [](Ctype t) { return std::string(ctype_text(t)); });
  });
  out += ", max_degree: " + optional_text(s.max_degree, number);
  out += ", max_constraint_degree: " + optional_text(s.max_constraint_degree, number);
  out += ", max_num_variables: " + optional_text(s.max_num_variables, number);
  out += " }";
  return out;
}

std::string ChangeSensePass::debug_text() const {
  return "ChangeSensePass { sense: " + std::string(sense_debug_name(sense_)) + " }";
}

std::unique_ptr<TransformationPass> ChangeSensePass::clone_box() const {
  return std::make_unique<ChangeSensePass>(*this);
}

TransformationOutcome ChangeSensePass::run(Model model, const AnalysisCache&) const {
  if (model.sense == sense_) {
    return TransformationOutcome{std::move(model), ActionType::DidNothing, std::nullopt};
  }
  // Minimizing 3x becomes maximizing -3x, which has the same best solutions. Objective and sense
  // must change together, or the model would describe a different problem.
  model.objective.mul_assign_scalar(-1.0);
  model.sense = sense_;
  return TransformationOutcome{std::move(model), ActionType::DidTransform, std::nullopt};
}

Solution ChangeSensePass::backwards(Solution solution, const AnalysisCache&) const {
  if (solution.obj_values) {
    // An objective value of -6 in the changed model is 6 in the original one.
    for (double& v : *solution.obj_values) v = -v;
  }
  // Flips the solution's own sense without consulting `sense_`, so this is correct only after a
  // run that really transformed; run_backwards ensures that through the log entry.
  solution.sense = solution.sense == Sense::Min ? Sense::Max : Sense::Min;
  return solution;
}

std::unique_ptr<AnalysisPass> SpecsAnalysis::clone_box() const {
  return std::make_unique<SpecsAnalysis>(*this);
}

std::optional<AnalysisValue> SpecsAnalysis::run(const Model& model, const AnalysisCache&) const {
  // The result describes the model at this point only; ChangeSensePass lists "specs" as
  // invalidated because it alters the sense.
  return AnalysisValue(model.get_specs());
}

std::string CheckModelSpecsAnalysis::debug_text() const {
  return "CheckModelSpecsAnalysis { specs: " + specs_debug_text(specs_) + " }";
}

std::unique_ptr<AnalysisPass> CheckModelSpecsAnalysis::clone_box() const {
  return std::make_unique<CheckModelSpecsAnalysis>(*this);
}

std::optional<AnalysisValue> CheckModelSpecsAnalysis::run(const Model& model,
                                                          const AnalysisCache&) const {
  if (!model.get_specs().satisfies(specs_)) {
    throw error("model specs do not match the requirements.");
  }
  // With no value, run_passes caches nothing and logs DidNothing, yet check_requirements still
  // counts "check-specs" as satisfied, since it goes by name.
  return std::nullopt;
}

}  // namespace vk::transform
