/*
 * Supplies small passes, conditions and builders whose effects are easy to predict in a pipeline.
 * The transformation passes take a model and hand it back with an action and an optional value to
 * cache; their backwards methods take a solution and undo or record the step. Analysis passes only
 * produce values, and conditions answer from the cache. Passes given the same trace write to one
 * shared list, so a test can read off the order of calls. The builders wrap these types into the
 * nodes that pipelines and branches are made of.
 */
#pragma once
// Small passes and conditions for the pass framework tests.

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "model/model.h"
#include "solution/solution.h"
#include "transform/pass.h"
#include "transform/pipeline.h"

namespace vk::transform::fixtures {

/// What the passes of one test did, in order ("run:x", "back:x").
using Trace = std::shared_ptr<std::vector<std::string>>;

// Starts a new empty list. Passes hold it through a shared pointer, so their clones write to the
// same list as the originals. A pass given no trace records nothing.
inline Trace make_trace() { return std::make_shared<std::vector<std::string>>(); }

/// Adds a binary variable `var` to the objective; backwards removes its column. Caches
/// Names{var} as its info when `info` is set.
class AddVariable : public TransformationPass {
 public:
  // The parameter is not called "requires" because that is a keyword from C++20 on. The defaults
  // give a pass without trace, info, requirements or invalidations.
  AddVariable(std::string name, std::string var, Trace trace = nullptr, bool info = false,
              std::vector<std::string> requires_list = {},
              std::vector<std::string> invalidates = {})
      : name_(std::move(name)),
        var_(std::move(var)),
        trace_(std::move(trace)),
        info_(info),
        requires_(std::move(requires_list)),
        invalidates_(std::move(invalidates)) {}

  std::string debug_text() const override { return "AddVariable { var: \"" + var_ + "\" }"; }
  std::string name() const override { return name_; }
  std::vector<std::string> requirements() const override { return requires_; }
  std::vector<std::string> invalidates() const override { return invalidates_; }
  // Copies the settings but shares the trace, so the steps of a clone show up in the test's list
  // too.
  std::unique_ptr<TransformationPass> clone_box() const override {
    return std::make_unique<AddVariable>(*this);
  }
  // The model comes in by value, is changed in place and moves out again. Since the method is
  // const, the same pass can run more than once.
  TransformationOutcome run(Model model, const AnalysisCache&) const override {
    if (trace_) trace_->push_back("run:" + name_);
    VarRef v = model.add_variable(var_, Vtype::Binary, BoundSpec::absent());
    model.add_to_objective(Expression::from_variable(v));
    std::optional<AnalysisValue> info;
    // Left empty unless info was asked for, so by default the pass reports a change but hands back
    // nothing to cache.
    if (info_) info = Names{{var_}};
    return {std::move(model), ActionType::DidTransform, std::move(info)};
  }
  Solution backwards(Solution solution, const AnalysisCache& cache) const override {
    std::string seen;
    // Looks for a Names value under the pass's own name; a null result means there is none to use.
    // The names found go into the trace, so a pass "p" that cached "v" records "back:p[v]", and
    // without an entry just "back:p".
    if (const auto* names = cache.get_as<Names>(name_)) {
      for (const auto& n : names->names) seen += n;
    }
    if (trace_) trace_->push_back("back:" + name_ + (seen.empty() ? "" : "[" + seen + "]"));
    // Undoes run on the solution side: the variable that run added must not appear in the result
    // for the earlier model.
    solution.remove_column(var_);
    return solution;
  }

 private:
  std::string name_;
  std::string var_;
  Trace trace_;
  bool info_;
  std::vector<std::string> requires_;
  std::vector<std::string> invalidates_;
};

/// Reports a fixed action (with an optional info) without changing the model.
class FixedAction : public TransformationPass {
 public:
  FixedAction(std::string name, ActionType action, std::optional<AnalysisValue> info,
              Trace trace = nullptr)
      : name_(std::move(name)), action_(action), info_(std::move(info)), trace_(std::move(trace)) {}
  std::string debug_text() const override { return "FixedAction"; }
  std::string name() const override { return name_; }
  std::unique_ptr<TransformationPass> clone_box() const override {
    return std::make_unique<FixedAction>(*this);
  }
  TransformationOutcome run(Model model, const AnalysisCache&) const override {
    // The info is copied, not moved, so a later run reports the same value again.
    return {std::move(model), action_, info_};
  }
  // Only this direction is recorded; run leaves no entry. A trace therefore shows whether the pass
  // was called on the way back for a given action.
  Solution backwards(Solution solution, const AnalysisCache&) const override {
    if (trace_) trace_->push_back("back:" + name_);
    return solution;
  }

 private:
  std::string name_;
  ActionType action_;
  std::optional<AnalysisValue> info_;
  Trace trace_;
};

/// Fails in run (or, with `in_backwards`, in backwards) with its family's error.
class Failing : public TransformationPass {
 public:
  explicit Failing(std::string name, std::string message, bool in_backwards = false)
      : name_(std::move(name)), message_(std::move(message)), in_backwards_(in_backwards) {}
  std::string debug_text() const override { return "Failing"; }
  std::string name() const override { return name_; }
  std::unique_ptr<TransformationPass> clone_box() const override {
    return std::make_unique<Failing>(*this);
  }
  TransformationOutcome run(Model model, const AnalysisCache&) const override {
    // With in_backwards set, run succeeds and claims a transformation, and the failure waits for
    // the way back.
    if (!in_backwards_) throw error(message_);
    return {std::move(model), ActionType::DidTransform, std::nullopt};
  }
  // Throws whatever in_backwards says; the flag only decides whether run fails first.
  Solution backwards(Solution, const AnalysisCache&) const override { throw error(message_); }

 private:
  std::string name_;
  std::string message_;
  bool in_backwards_;
};

/// Caches MaxBias{number of variables of the environment}, or nothing when `silent`.
class CountVariables : public AnalysisPass {
 public:
  explicit CountVariables(std::string name, std::vector<std::string> requires_list = {},
                          bool silent = false)
      : name_(std::move(name)), requires_(std::move(requires_list)), silent_(silent) {}
  std::string debug_text() const override { return "CountVariables"; }
  std::string name() const override { return name_; }
  std::vector<std::string> requirements() const override { return requires_; }
  std::unique_ptr<AnalysisPass> clone_box() const override {
    return std::make_unique<CountVariables>(*this);
  }
  // Counts what the environment holds, whether or not the objective uses it, so variables added by
  // earlier passes raise the number. A silent pass returns no value at all, which differs from a
  // count of 0.
  std::optional<AnalysisValue> run(const Model& model, const AnalysisCache&) const override {
    if (silent_) return std::nullopt;
    return MaxBias{static_cast<double>(model.environment.num_variables())};
  }

 private:
  std::string name_;
  std::vector<std::string> requires_;
  bool silent_;
};

/// Caches the names of the top-level pass list it is given.
class ListPasses : public MetaAnalysisPass {
 public:
  explicit ListPasses(std::string name) : name_(std::move(name)) {}
  std::string debug_text() const override { return "ListPasses"; }
  std::string name() const override { return name_; }
  std::unique_ptr<MetaAnalysisPass> clone_box() const override {
    return std::make_unique<ListPasses>(*this);
  }
  // Reads only the list it is given and does not step into nested nodes: a pipeline inside the
  // list adds its own name, not those of its passes.
  std::optional<AnalysisValue> run(const std::vector<PassKind>& passes,
                                   const AnalysisCache&) const override {
    Names out;
    for (const auto& p : passes) out.names.push_back(p.name());
    return out;
  }

 private:
  std::string name_;
};

/// A condition with a fixed answer, or one that fails with Computation.
class FixedCondition : public Condition {
 public:
  // Three settings in one value: true, false, or empty for a condition that fails.
  explicit FixedCondition(std::optional<bool> answer) : answer_(answer) {}
  std::string debug_text() const override { return "FixedCondition"; }
  std::unique_ptr<Condition> clone_box() const override {
    return std::make_unique<FixedCondition>(*this);
  }
  bool evaluate(const AnalysisCache&) const override {
    // Must come before the dereference below, since an empty optional has no answer to return.
    if (!answer_) throw err::computation("TypeError: not a bool");
    return *answer_;
  }

 private:
  std::optional<bool> answer_;
};

/// True when the cache holds an entry under the name.
class HasEntry : public Condition {
 public:
  explicit HasEntry(std::string name) : name_(std::move(name)) {}
  std::string debug_text() const override { return "HasEntry"; }
  std::unique_ptr<Condition> clone_box() const override {
    return std::make_unique<HasEntry>(*this);
  }
  // Asks only whether the entry is there. Its type and value play no part, so a count of 0 makes
  // this true as well.
  bool evaluate(const AnalysisCache& cache) const override { return cache.contains(name_); }

 private:
  std::string name_;
};

// ----- node builders

inline PassKind add_var(std::string name, std::string var, Trace trace = nullptr, bool info = false,
                        std::vector<std::string> requires_list = {},
                        std::vector<std::string> invalidates = {}) {
  return PassKind(std::make_unique<AddVariable>(std::move(name), std::move(var), std::move(trace),
                                                info, std::move(requires_list),
                                                std::move(invalidates)));
}

// Builds the pass that does cache its count; the silent kind has to be made from the class itself.
inline PassKind count(std::string name, std::vector<std::string> requires_list = {}) {
  return PassKind(std::make_unique<CountVariables>(std::move(name), std::move(requires_list)));
}

// Returns the pipeline by owning pointer and not as a PassKind, the form that the branches in
// if_else need.
inline std::unique_ptr<PipelinePass> pipeline(std::vector<PassKind> passes,
                                              std::optional<std::string> name) {
  return std::make_unique<Pipeline>(std::move(passes), std::move(name));
}

// The two lists become pipelines with the fixed names "then" and "else", which are the names to
// look for when a branch shows up in a result. The requirements come last here but first in the
// IfElsePass constructor.
inline IfElsePass if_else(std::unique_ptr<Condition> condition, std::vector<PassKind> then,
                          std::vector<PassKind> otherwise, std::optional<std::string> name,
                          std::vector<std::string> requires_list = {}) {
  return IfElsePass(std::move(requires_list), std::move(condition),
                    pipeline(std::move(then), "then"), pipeline(std::move(otherwise), "else"),
                    std::move(name));
}

/// A model with one binary variable "x" in its objective.
inline Model small_model() {
  // Each call makes a new environment, so models from separate calls share no variables.
  Model m = Model::new_with_new_environment("m", Sense::Min);
  VarRef x = m.add_variable("x", Vtype::Binary, BoundSpec::absent());
  m.add_to_objective(Expression::from_variable(x));
  return m;
}

/// The names of the cache's entries, in its order.
inline std::vector<std::string> cache_names(const AnalysisCache& cache) {
  // Keeps the order of iteration and does not sort, so tests that compare the whole list also
  // check the order of the entries.
  std::vector<std::string> out;
  for (const auto& entry : cache) out.push_back(entry.first);
  return out;
}

}  // namespace vk::transform::fixtures
