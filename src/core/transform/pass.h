#pragma once

// The pass interfaces, the pass node PassKind that pass managers and pipelines hold, the
// conditional pass, and the record of a run. Every fallible operation throws vk::Error.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "error/error.h"
#include "model/model.h"
#include "solution/timer.h"
#include "transform/analysis.h"
#include "util/ordered_map.h"

namespace vk {
// Passes take and return solutions by value; only the units that translate one back need it
// complete.
class Solution;
}  // namespace vk

namespace vk::transform {

/// What a pass run did; the number of each is its Python value.
enum class ActionType : std::uint8_t {
  DidTransform = 0,
  DidAnalysis = 1,
  DidAnalysisTransform = 2,
  DidIfElse = 3,
  DidPipeline = 4,
  DidNothing = 5,
};

/// "DidTransform", "DidAnalysis", ... "DidNothing".
std::string_view action_type_name(ActionType action) noexcept;

/// The result of TransformationPass::run.
struct TransformationOutcome {
  /// The transformed model.
  Model model;
  /// DidTransform or DidNothing; anything else is a fault of the pass.
  ActionType action = ActionType::DidNothing;
  /// The pass's info value for its own backwards; cached only with DidTransform.
  std::optional<AnalysisValue> analysis;
};

/// Names in insertion order without repeats: what a pipeline requires and satisfies.
using NameSet = util::OrderedSet<>;

/// One entry of the execution log.
struct LogElement {
  /// The pass's name.
  std::string pass_name;
  /// The log of the branch or pipeline run inside the pass; absent for other passes.
  std::optional<std::vector<LogElement>> components;
  /// What the pass did.
  ActionType kind = ActionType::DidNothing;
  /// From just before the pass started to just after its result was cached.
  Timing timing;
};

/// The record of a run.
struct IR {
  /// The model after the last pass.
  Model model;
  /// The cache after the last pass.
  AnalysisCache cache;
  /// One entry per pass, in pass order.
  std::vector<LogElement> execution_log;
  /// A deep copy of the model a pass manager run started from; empty for nested runs and
  /// when input_environment stands in for it.
  std::optional<Model> input_model;
  /// Set by runs in which no pass changed the model: the input model is `model` read in this
  /// environment, a copy of the working one taken before any pass ran.
  std::optional<ArcEnv> input_environment;
};

/// Whether a transformation is recorded in the log or in the components below it.
bool any_transform(const std::vector<LogElement>& log);

class PassKind;

/// The operations that begin every pass interface.
class BasePass {
 public:
  virtual ~BasePass() = default;
  /// The debug text ("IntegerToBinaryPass", "Py(0x...)").
  virtual std::string debug_text() const = 0;
  /// The name under which results are cached and logged.
  virtual std::string name() const = 0;
  /// The names that must be satisfied before the pass runs, in the pass's order.
  virtual std::vector<std::string> requirements() const { return {}; }
  /// The foreign object an adapter stands for; null for every native pass.
  virtual const ForeignValue* as_any() const noexcept { return nullptr; }
  /// True when the pass runs no code of the layer above and, reporting DidNothing, gives the
  /// model back as it came; a run of such passes needs no copy of its input up front. False
  /// unless the pass says so.
  virtual bool self_contained() const { return false; }
};

/// A pass that rewrites the model and translates solutions back.
class TransformationPass : public BasePass {
 public:
  /// A copy behind the same interface (an adapter's copy shares its foreign object).
  virtual std::unique_ptr<TransformationPass> clone_box() const = 0;
  /// The names whose earlier results the pass makes stale.
  virtual std::vector<std::string> invalidates() const { return {}; }
  /// Transforms the model; may read the cache. Throws vk::Error.
  virtual TransformationOutcome run(Model model, const AnalysisCache& cache) const = 0;
  /// Translates a solution of the transformed model back. Throws vk::Error.
  virtual Solution backwards(Solution solution, const AnalysisCache& cache) const = 0;
  /// Error TransformationPass with name() and the message.
  Error error(std::string_view message) const;
};

/// A pass that reads the model and may leave a value in the cache.
class AnalysisPass : public BasePass {
 public:
  /// A copy behind the same interface.
  virtual std::unique_ptr<AnalysisPass> clone_box() const = 0;
  /// The value to cache under name(), or nothing. Throws vk::Error.
  virtual std::optional<AnalysisValue> run(const Model& model,
                                           const AnalysisCache& cache) const = 0;
  /// Error AnalysisPass with name() and the message.
  Error error(std::string_view message) const;
};

/// A pass that reads the pass list of the running pass manager.
class MetaAnalysisPass : public BasePass {
 public:
  /// A copy behind the same interface.
  virtual std::unique_ptr<MetaAnalysisPass> clone_box() const = 0;
  /// The value to cache under name(), or nothing; `passes` is the top-level pass list.
  /// Throws vk::Error.
  virtual std::optional<AnalysisValue> run(const std::vector<PassKind>& passes,
                                           const AnalysisCache& cache) const = 0;
  /// Error MetaAnalysisPass with name() and the message.
  Error error(std::string_view message) const;
};

/// A named list of passes that acts as one pass.
class PipelinePass : public BasePass {
 public:
  /// A copy behind the same interface.
  virtual std::unique_ptr<PipelinePass> clone_box() const = 0;
  /// Runs the passes on the model from a copy of the cache; `top` goes to meta-analyses.
  /// The record has no input model. Throws vk::Error.
  virtual IR run(Model model, const AnalysisCache& cache,
                 const std::vector<PassKind>& top) const = 0;
  /// Translates back through the passes against `components`, the log of this pipeline's
  /// run inside `top`. Throws vk::Error.
  virtual Solution backwards(Solution solution, const IR& top,
                             const std::vector<LogElement>& components) const = 0;
  /// Removes all passes.
  virtual void clear() = 0;
  /// Appends a pass.
  virtual void add(PassKind pass) = 0;
  /// The names the pipeline provides to the passes after it.
  virtual NameSet satisfies() const = 0;
  /// The display texts of the passes joined by "\n".
  virtual std::string format_passes() const = 0;
  /// Number of passes.
  virtual std::size_t len() const = 0;
  /// Copies of the passes.
  virtual std::vector<PassKind> passes() const = 0;
};

/// The condition of an if-else pass.
class Condition {
 public:
  virtual ~Condition() = default;
  /// The debug text ("PyCondition(Py(0x...))").
  virtual std::string debug_text() const = 0;
  /// A copy (a foreign condition's copy shares its callable).
  virtual std::unique_ptr<Condition> clone_box() const = 0;
  /// Whether the then branch runs. Throws vk::Error.
  virtual bool evaluate(const AnalysisCache& cache) const = 0;
  /// True when evaluating runs no code of the layer above; false unless the condition says so.
  virtual bool self_contained() const { return false; }
};

/// The result of IfElsePass::run: the branch's record and the branch taken.
struct IfElseRun;

/// A pass that runs one of two pipelines, chosen by a condition on the cache.
class IfElsePass {
 public:
  /// Requirements: the given ones, then those of `then`, then those of `otherwise`
  /// (duplicates kept). Without a name, "if-else-{n}" from the if-else counter.
  IfElsePass(std::vector<std::string> requires_list, std::unique_ptr<Condition> condition,
             std::unique_ptr<PipelinePass> then, std::unique_ptr<PipelinePass> otherwise,
             std::optional<std::string> name = std::nullopt);
  /// Copies the names and clones the condition and both branches.
  IfElsePass(const IfElsePass& other);
  /// Copies as the copy constructor does.
  IfElsePass& operator=(const IfElsePass& other);
  /// Moves leave the source without condition and branches, fit only for destruction.
  IfElsePass(IfElsePass&&) noexcept = default;
  /// See the move constructor.
  IfElsePass& operator=(IfElsePass&&) noexcept = default;
  ~IfElsePass();

  /// The requirement list fixed at construction.
  const std::vector<std::string>& requirements() const noexcept { return requires_; }
  /// The name.
  const std::string& name() const noexcept { return name_; }
  /// The condition.
  const Condition& condition() const noexcept { return *condition_; }
  /// The pipeline run when the condition holds.
  const PipelinePass& then_branch() const noexcept { return *then_; }
  /// The pipeline run when it does not.
  const PipelinePass& otherwise_branch() const noexcept { return *otherwise_; }

  /// Evaluates the condition and runs the chosen branch. Throws IfElsePass with the full
  /// display text of the condition's or the branch's error.
  IfElseRun run(Model model, const AnalysisCache& cache, const std::vector<PassKind>& top) const;
  /// Follows the branch recorded under name() in the top-level cache; without such an
  /// IfElseInfo the solution comes back unchanged. Throws the branch's errors.
  Solution backwards(Solution solution, const IR& top,
                     const std::vector<LogElement>& components) const;
  /// IfElsePass { requires: [...], condition: ..., then: ..., otherwise: ..., name: "..." }.
  std::string debug_text() const;
  /// The condition and both branches are self-contained.
  bool self_contained() const;

 private:
  std::vector<std::string> requires_;
  std::unique_ptr<Condition> condition_;
  std::unique_ptr<PipelinePass> then_;
  std::unique_ptr<PipelinePass> otherwise_;
  std::string name_;
};

struct IfElseRun {
  /// The branch's record, without input model.
  IR ir;
  /// Which branch ran.
  IfElseInfo info;
};

/// One pass, of whichever kind, as a pass manager or a pipeline holds it: a boxed
/// transformation, analysis, pipeline or meta-analysis, or an if-else pass by value, owned.
/// tag() says which it holds; the alternative index is that number: 0 Transformation,
/// 1 Analysis, 2 IfElse, 3 Pipeline, 4 MetaAnalysis. Copies clone boxed passes through
/// clone_box and an if-else pass field by field.
class PassKind {
 public:
  /// The variant numbers.
  enum class Tag : std::uint8_t {
    Transformation = 0,
    Analysis = 1,
    IfElse = 2,
    Pipeline = 3,
    MetaAnalysis = 4
  };

  /// A transformation node; the pass must not be null.
  PassKind(std::unique_ptr<TransformationPass> pass);
  /// An analysis node.
  PassKind(std::unique_ptr<AnalysisPass> pass);
  /// An if-else node.
  PassKind(IfElsePass pass);
  /// A pipeline node.
  PassKind(std::unique_ptr<PipelinePass> pass);
  /// A meta-analysis node.
  PassKind(std::unique_ptr<MetaAnalysisPass> pass);
  /// A deep copy: clone_box of a boxed pass, an if-else pass field by field.
  PassKind(const PassKind& other);
  /// Copies as the copy constructor does.
  PassKind& operator=(const PassKind& other);
  /// Moves leave the source fit only for destruction.
  PassKind(PassKind&&) noexcept = default;
  /// See the move constructor.
  PassKind& operator=(PassKind&&) noexcept = default;
  ~PassKind();

  /// The variant.
  Tag tag() const noexcept { return static_cast<Tag>(node_.index()); }
  /// The held pass of that variant, or null for another variant.
  const TransformationPass* transformation() const noexcept;
  /// The analysis, or null.
  const AnalysisPass* analysis() const noexcept;
  /// The if-else pass, or null.
  const IfElsePass* if_else() const noexcept;
  /// The pipeline, or null.
  const PipelinePass* pipeline() const noexcept;
  /// The pipeline, or null, for changes.
  PipelinePass* pipeline() noexcept;
  /// The meta-analysis, or null.
  const MetaAnalysisPass* meta_analysis() const noexcept;

  /// The pass's name (an if-else pass's name field).
  std::string name() const;
  /// The pass's requirements (an if-else pass's requires field).
  std::vector<std::string> requirements() const;
  /// A transformation's invalidations; nothing for the other variants.
  std::vector<std::string> invalidates() const;
  /// A pipeline's satisfied names; nothing for the other variants.
  NameSet satisfies() const;
  /// The held pass is self-contained (BasePass::self_contained).
  bool self_contained() const;
  /// "Transformation(...)", "Analysis(...)", "IfElse(...)", "Pipeline(...)", "MetaAnalysis(...)".
  std::string debug_text() const;
  /// "⚙️ name", "🔎 name", "🧠 name", the pipeline block or the if-else tree.
  std::string display_text() const;

 private:
  using Node =
      std::variant<std::unique_ptr<TransformationPass>, std::unique_ptr<AnalysisPass>, IfElsePass,
                   std::unique_ptr<PipelinePass>, std::unique_ptr<MetaAnalysisPass>>;
  Node node_;
};

}  // namespace vk::transform
