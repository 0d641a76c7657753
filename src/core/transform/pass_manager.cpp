/*
 * Runs an ordered list of passes over a model and later maps a solution of the result back to the
 * input. run_passes threads one model and one analysis cache through the list and logs an entry
 * per pass; run_backwards walks that log in reverse, matching passes to entries by position.
 * PassManager wraps both: before a pass runs it checks that required names are satisfied, it keeps
 * the input model or just its environment in the record, and backwards() evaluates the translated
 * solution against what was kept.
 */
#include "transform/pass_manager.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "error/fault.h"
#include "error/interrupt.h"
#include "evaluation/evaluation.h"
#include "transform/nesting.h"
#include "transform/text.h"

namespace vk::transform {

IR PassManager::run(Model model) const {
  // The input copy comes first, also when the check then fails.
  Model input = model.deep_clone();
  check_requirements(passes_);
  // The list goes in twice: once to be run, once as the top-level list that meta-analyses receive.
  // The cache starts empty, so no result carries over from an earlier run.
  IR ir = execution::run_passes(passes_, std::move(model), AnalysisCache{}, passes_);
  ir.input_model = std::move(input);
  return ir;
}

IR PassManager::run_clone_of(const Model& source) const {
  Model working = source.deep_clone();
  // The record's environment is drawn where run() draws the input copy's.
  ArcEnv record = working.environment.deep_clone();
  check_requirements(passes_);
  if (!self_contained()) {
    // Taken from the working copy while it is still unchanged; the next call moves that copy away.
    std::optional<Model> input = working.clone_into_environment(record);
    IR ir = execution::run_passes(passes_, std::move(working), AnalysisCache{}, passes_);
    ir.input_model = std::move(input);
    return ir;
  }
  // These passes run no code but their own: until the host runs its signal handlers, which
  // could change `source`, it still holds the input, and a run that changed nothing leaves
  // it in the output model. The input is copied before a handler first runs, if one does.
  std::optional<Model> input;
  IR ir = [&] {
    // The guard lives only as long as the lambda, so its callback can no longer write `input` once
    // the code below looks at it.
    BeforeHostCode secure([&] { input = source.clone_into_environment(record); });
    return execution::run_passes(passes_, std::move(working), AnalysisCache{}, passes_);
  }();
  if (input) {
    ir.input_model = std::move(input);
  } else if (any_transform(ir.execution_log)) {
    // No handler ran, so `source` still holds the input and can be copied this late, while the
    // output model has moved away from it.
    ir.input_model = source.clone_into_environment(record);
  } else {
    // Nothing was transformed, so the output model doubles as the input and the environment alone
    // is recorded; backwards() then takes the evaluate_in() path.
    ir.input_environment = std::move(record);
  }
  return ir;
}

bool PassManager::self_contained() const {
  // An empty list counts as self-contained.
  return std::all_of(passes_.begin(), passes_.end(),
                     [](const PassKind& pass) { return pass.self_contained(); });
}

Solution PassManager::backwards(Solution solution, const IR& ir) const {
  // The null components select the record's top-level log. Passes and entries are paired by index,
  // so `ir` has to come from this same list.
  solution = execution::run_backwards(passes_, std::move(solution), ir, nullptr);
  if (solution.obj_values && solution.total_count() != 0 && !solution.raw_energies) {
    // Filled after the passes have translated the objective values back, and before evaluation
    // gets the solution. Raw energies already present are kept.
    solution.raw_energies = solution.obj_values;
  }
  // The input model takes precedence over the environment; with neither in the record the solution
  // is returned translated but not evaluated.
  if (ir.input_model) return evaluate(*ir.input_model, solution);
  if (ir.input_environment) return evaluate_in(ir.model, *ir.input_environment, solution);
  return solution;
}

void PassManager::check_requirements(const std::vector<PassKind>& passes) {
  NameSet satisfied;
  // Simulates the run by names alone. For "specs", "change-sense" and then a pass requiring
  // "specs": the first adds "specs", the second adds its own name and removes "specs", so the
  // third throws.
  for (const auto& pass : passes) {
    std::vector<std::string> required = pass.requirements();
    for (const auto& r : required) {
      if (!satisfied.contains(r)) {
        throw err::compilation("Dependency issue: Pass '" + pass.name() + "' requires '" + r +
                               "', which is not satisfied.");
      }
    }
    // Added after the pass's own requirements were checked, so a pass cannot satisfy itself.
    satisfied.insert(pass.name());
    if (pass.tag() == PassKind::Tag::Transformation) {
      for (const auto& name : pass.invalidates()) satisfied.remove(name);
    }
    if (pass.tag() == PassKind::Tag::Pipeline) {
      // A pipeline also offers the names it reports as satisfied to later passes; an if-else pass
      // adds nothing beyond its own name.
      for (auto& name : pass.satisfies().keys()) satisfied.insert(std::move(name));
    }
  }
}

std::string PassManager::display_text() const { return "PassManager\n" + format_passes(passes_); }

std::string PassManager::debug_text() const {
  std::string out = "PassManager { passes: [";
  for (std::size_t i = 0; i < passes_.size(); ++i) {
    if (i != 0) out += ", ";
    out += passes_[i].debug_text();
  }
  return out + "] }";
}

namespace execution {

IR run_passes(const std::vector<PassKind>& passes, Model model, AnalysisCache cache,
              const std::vector<PassKind>& top) {
  // Held for the whole call, so pass lists run from within a pass count as deeper levels.
  NestingGuard level;
  std::vector<LogElement> log;
  log.reserve(passes.size());
  for (const auto& pass : passes) {
    Instant start = Timer::start();
    LogElement entry;
    switch (pass.tag()) {
      case PassKind::Tag::Transformation: {
        const TransformationPass& t = *pass.transformation();
        // The model is moved into the pass and taken back from the outcome. If the pass throws,
        // the error leaves this function and no partial record is returned.
        TransformationOutcome outcome = t.run(std::move(model), cache);
        model = std::move(outcome.model);
        entry.pass_name = t.name();
        if (outcome.action == ActionType::DidTransform) {
          // The analysis is stored under the pass's name, where its backwards() can look it up;
          // the log kind tells whether one was stored.
          if (outcome.analysis) {
            cache.insert(entry.pass_name, std::move(*outcome.analysis));
            entry.kind = ActionType::DidAnalysisTransform;
          } else {
            entry.kind = ActionType::DidTransform;
          }
        } else if (outcome.action == ActionType::DidNothing) {
          entry.kind = ActionType::DidNothing;
        } else {
          fault("unexpected action type from TransformationPass!");
        }
        break;
      }
      case PassKind::Tag::Analysis:
      case PassKind::Tag::MetaAnalysis: {
        // An analysis looks at the model as the earlier passes left it, a meta-analysis at the
        // top-level pass list instead.
        std::optional<AnalysisValue> value = pass.tag() == PassKind::Tag::Analysis
                                                 ? pass.analysis()->run(model, cache)
                                                 : pass.meta_analysis()->run(top, cache);
        entry.pass_name = pass.name();
        if (value) {
          cache.insert(entry.pass_name, std::move(*value));
          entry.kind = ActionType::DidAnalysis;
        } else {
          entry.kind = ActionType::DidNothing;
        }
        break;
      }
      case PassKind::Tag::IfElse: {
        const IfElsePass& ie = *pass.if_else();
        IfElseRun branch = ie.run(std::move(model), cache, top);
        model = std::move(branch.ir.model);
        entry.pass_name = ie.name();
        cache.insert(entry.pass_name, branch.info);
        cache.extend(std::move(branch.ir.cache));
        // The branch's cache began as a copy of this one, so it may carry an older entry
        // under this pass's name; the branch just taken must win, at the entry's place.
        cache.insert(entry.pass_name, branch.info);
        entry.components = std::move(branch.ir.execution_log);
        entry.kind = ActionType::DidIfElse;
        break;
      }
      case PassKind::Tag::Pipeline: {
        const PipelinePass& p = *pass.pipeline();
        IR nested = p.run(std::move(model), cache, top);
        model = std::move(nested.model);
        entry.pass_name = p.name();
        // Nested results join this cache, so later passes and the way back, which reads only the
        // top-level cache, can find them.
        cache.extend(std::move(nested.cache));
        entry.components = std::move(nested.execution_log);
        entry.kind = ActionType::DidPipeline;
        break;
      }
    }
    entry.timing = Timer::stop(start);
    // Passes that did nothing are logged too; leaving one out would shift the positions
    // run_backwards relies on.
    log.push_back(std::move(entry));
  }
  return IR{std::move(model), std::move(cache), std::move(log), std::nullopt, std::nullopt};
}

Solution run_backwards(const std::vector<PassKind>& passes, Solution solution, const IR& top,
                       const std::vector<LogElement>* components) {
  NestingGuard level;
  // A nested list is paired with its own components, while `top` stays the outermost record and
  // supplies the cache.
  const std::vector<LogElement>& log = components ? *components : top.execution_log;
  std::size_t n = std::min(log.size(), passes.size());
  // Counts down without wrapping below zero: n = 3 visits 2, 1, 0, and n = 0 visits nothing.
  for (std::size_t i = n; i-- > 0;) {
    const PassKind& pass = passes[i];
    const LogElement& entry = log[i];
    switch (pass.tag()) {
      case PassKind::Tag::Transformation:
        // A transformation logged as DidNothing must be skipped, since undoing a change that was
        // never made would corrupt the solution.
        if (entry.kind == ActionType::DidTransform ||
            entry.kind == ActionType::DidAnalysisTransform) {
          solution = pass.transformation()->backwards(std::move(solution), top.cache);
        }
        break;
      case PassKind::Tag::IfElse:
        if (entry.kind == ActionType::DidIfElse && entry.components) {
          solution = pass.if_else()->backwards(std::move(solution), top, *entry.components);
        }
        break;
      case PassKind::Tag::Pipeline:
        if (entry.kind == ActionType::DidPipeline && entry.components) {
          solution = pass.pipeline()->backwards(std::move(solution), top, *entry.components);
        }
        break;
      case PassKind::Tag::Analysis:
      case PassKind::Tag::MetaAnalysis:
        break;
    }
  }
  return solution;
}

}  // namespace execution

}  // namespace vk::transform
