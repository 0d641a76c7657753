/*
 * Implements the pass node, the conditional pass, the nesting counter and the helpers for logs and
 * errors. A node owns one pass of five kinds and forwards shared questions such as name and
 * requirements to it, whichever kind it is. The conditional pass picks a branch from the cache
 * when it runs; on the way back it does not evaluate the condition again but reads the recorded
 * choice from the cache under its own name. Copies of nodes and conditional passes are deep, made
 * through clone_box.
 */
#include "transform/pass.h"

#include <utility>

#include "error/fault.h"
#include "solution/solution.h"
#include "transform/nesting.h"
#include "transform/pipeline.h"
#include "transform/text.h"

namespace vk::transform {

std::string_view action_type_name(ActionType action) noexcept {
  switch (action) {
    case ActionType::DidTransform:
      return "DidTransform";
    case ActionType::DidAnalysis:
      return "DidAnalysis";
    case ActionType::DidAnalysisTransform:
      return "DidAnalysisTransform";
    case ActionType::DidIfElse:
      return "DidIfElse";
    case ActionType::DidPipeline:
      return "DidPipeline";
    case ActionType::DidNothing:
      return "DidNothing";
  }
  // Gives a number outside the enumerators a text too, since the function is noexcept.
  return "DidNothing";
}

// Searches depth first and stops at the first hit. An if-else or pipeline entry does not count by
// its own kind, only through the entries in its components; an empty log gives false.
bool any_transform(const std::vector<LogElement>& log) {
  for (const LogElement& entry : log) {
    if (entry.kind == ActionType::DidTransform || entry.kind == ActionType::DidAnalysisTransform)
      return true;
    if (entry.components && any_transform(*entry.components)) return true;
  }
  return false;
}

// ----- NestingGuard

namespace {
// One counter per thread, so runs on different threads do not use up each other's levels and no
// locking is needed.
thread_local int nesting_depth = 0;
}  // namespace

NestingGuard::NestingGuard() {
  // The test comes before the increment because a constructor that throws gets no destructor call;
  // counting first would leave the depth one too high for good. With a limit of 200, the 200th
  // nested guard succeeds and the 201st throws.
  if (nesting_depth >= kMaxNesting) {
    throw err::internal("pass lists nested more than " + std::to_string(kMaxNesting) +
                        " levels deep (does a pipeline contain itself?)");
  }
  ++nesting_depth;
}

NestingGuard::~NestingGuard() { --nesting_depth; }

// ----- errors of the pass families

Error TransformationPass::error(std::string_view message) const {
  return err::transformation_pass(name(), std::string(message));
}

Error AnalysisPass::error(std::string_view message) const {
  return err::analysis_pass(name(), std::string(message));
}

Error MetaAnalysisPass::error(std::string_view message) const {
  return err::meta_analysis_pass(name(), std::string(message));
}

// ----- IfElsePass

IfElsePass::IfElsePass(std::vector<std::string> requires_list, std::unique_ptr<Condition> condition,
                       std::unique_ptr<PipelinePass> then, std::unique_ptr<PipelinePass> otherwise,
                       std::optional<std::string> name)
    : requires_(std::move(requires_list)),
      condition_(std::move(condition)),
      then_(std::move(then)),
      otherwise_(std::move(otherwise)) {
  // Checked before the branches are dereferenced below; every other method relies on these three
  // pointers being set.
  if (!condition_ || !then_ || !otherwise_) fault("if-else pass without condition or branch");
  // Fixed once: later changes of a branch leave the requirements as they are.
  for (auto& r : then_->requirements()) requires_.push_back(std::move(r));
  // Appended after those of the then branch, with repeats kept: given [a], then [b], otherwise [a]
  // yields [a, b, a].
  for (auto& r : otherwise_->requirements()) requires_.push_back(std::move(r));
  // The counter advances only when no name is given. The name is also the key under which
  // backwards looks up the branch taken, so two passes sharing a name would share that entry.
  name_ = name ? std::move(*name) : "if-else-" + std::to_string(next_if_else_number());
}

// The source must still have its condition and branches; a moved-from pass cannot be copied. The
// name is copied too, so a copy finds the same cache entry as its source.
IfElsePass::IfElsePass(const IfElsePass& other)
    : requires_(other.requires_),
      condition_(other.condition_->clone_box()),
      then_(other.then_->clone_box()),
      otherwise_(other.otherwise_->clone_box()),
      name_(other.name_) {}

IfElsePass& IfElsePass::operator=(const IfElsePass& other) {
  // The temporary makes this a move assignment, so the operator does not call itself. All cloning
  // is finished before the target changes, and a clone that throws leaves the target as it was.
  if (this != &other) *this = IfElsePass(other);
  return *this;
}

IfElsePass::~IfElsePass() = default;

IfElseRun IfElsePass::run(Model model, const AnalysisCache& cache,
                          const std::vector<PassKind>& top) const {
  bool fulfilled = false;
  try {
    fulfilled = condition_->evaluate(cache);
  } catch (const Error& e) {
    // The error is wrapped as display text, so its original kind survives only in the message.
    // With nested if-else passes each level wraps once more.
    throw err::if_else_pass(e.display());
  }
  const PipelinePass& branch = fulfilled ? *then_ : *otherwise_;
  try {
    // The choice is returned beside the branch's record, not written to the cache here; the caller
    // has to store it under name() for backwards to find it.
    return IfElseRun{branch.run(std::move(model), cache, top), IfElseInfo{fulfilled}};
  } catch (const Error& e) {
    throw err::if_else_pass(e.display());
  }
}

Solution IfElsePass::backwards(Solution solution, const IR& top,
                               const std::vector<LogElement>& components) const {
  // Looks in the cache of the whole run, not in one belonging to the branch. A missing entry and
  // an entry of another type both give null.
  const auto* info = top.cache.get_as<IfElseInfo>(name_);
  if (info == nullptr) return solution;
  const PipelinePass& branch = info->fulfilled_condition ? *then_ : *otherwise_;
  // The components must be the log of this same branch, since the pipeline translates back against
  // them.
  return branch.backwards(std::move(solution), top, components);
}

bool IfElsePass::self_contained() const {
  return condition_->self_contained() && then_->self_contained() && otherwise_->self_contained();
}

std::string IfElsePass::debug_text() const {
  return "IfElsePass { requires: " + debug_name_list(requires_) +
         ", condition: " + condition_->debug_text() + ", then: " + then_->debug_text() +
         ", otherwise: " + otherwise_->debug_text() + ", name: " + debug_quote(name_) + " }";
}

// ----- PassKind

namespace {

// Stops a null pass at construction, so the node's methods can dereference the pointer without
// testing it.
template <class P>
std::unique_ptr<P> checked(std::unique_ptr<P> pass) {
  if (!pass) fault("pass node without a pass");
  return pass;
}

// The pass a node holds: an if-else pass is held by value, the others behind their pointer.
template <class T>
const auto& held_pass(const T& held) {
  // The branch is chosen at compile time because an IfElsePass has no operator* to apply.
  // Returning a reference avoids copying the pass, and the result lives only as long as the node.
  if constexpr (std::is_same_v<T, IfElsePass>) {
    return held;
  } else {
    return *held;
  }
}

}  // namespace

PassKind::PassKind(std::unique_ptr<TransformationPass> pass) : node_(checked(std::move(pass))) {}
PassKind::PassKind(std::unique_ptr<AnalysisPass> pass) : node_(checked(std::move(pass))) {}
PassKind::PassKind(IfElsePass pass) : node_(std::move(pass)) {}
PassKind::PassKind(std::unique_ptr<PipelinePass> pass) : node_(checked(std::move(pass))) {}
PassKind::PassKind(std::unique_ptr<MetaAnalysisPass> pass) : node_(checked(std::move(pass))) {}

PassKind::PassKind(const PassKind& other)
    : node_(std::visit(
          [](const auto& held) -> Node {
            using T = std::decay_t<decltype(held)>;
            if constexpr (std::is_same_v<T, IfElsePass>) {
              return Node(std::in_place_type<IfElsePass>, held);
            } else {
              // T is the unique_ptr type of the source's alternative, so the copy lands at the
              // same index and keeps its tag.
              return Node(std::in_place_type<T>, held->clone_box());
            }
          },
          other.node_)) {}

PassKind& PassKind::operator=(const PassKind& other) {
  // Clones into a temporary first and then moves it in, so a failing clone leaves this node
  // unchanged.
  if (this != &other) *this = PassKind(other);
  return *this;
}

PassKind::~PassKind() = default;

const TransformationPass* PassKind::transformation() const noexcept {
  // The indices in these accessors follow the order of the alternatives in Node, as Tag does;
  // reordering one means changing all of them. The pointers returned are borrowed from the node
  // and end with it or with the next assignment to it.
  auto* p = std::get_if<0>(&node_);
  return p ? p->get() : nullptr;
}

const AnalysisPass* PassKind::analysis() const noexcept {
  auto* p = std::get_if<1>(&node_);
  return p ? p->get() : nullptr;
}

const IfElsePass* PassKind::if_else() const noexcept { return std::get_if<2>(&node_); }

const PipelinePass* PassKind::pipeline() const noexcept {
  auto* p = std::get_if<3>(&node_);
  return p ? p->get() : nullptr;
}

PipelinePass* PassKind::pipeline() noexcept {
  auto* p = std::get_if<3>(&node_);
  return p ? p->get() : nullptr;
}

const MetaAnalysisPass* PassKind::meta_analysis() const noexcept {
  auto* p = std::get_if<4>(&node_);
  return p ? p->get() : nullptr;
}

std::string PassKind::name() const {
  return std::visit([](const auto& held) -> std::string { return held_pass(held).name(); }, node_);
}

std::vector<std::string> PassKind::requirements() const {
  return std::visit(
      [](const auto& held) -> std::vector<std::string> { return held_pass(held).requirements(); },
      node_);
}

std::vector<std::string> PassKind::invalidates() const {
  if (const auto* p = transformation()) return p->invalidates();
  return {};
}

NameSet PassKind::satisfies() const {
  if (const auto* p = pipeline()) return p->satisfies();
  return {};
}

bool PassKind::self_contained() const {
  return std::visit([](const auto& held) { return held_pass(held).self_contained(); }, node_);
}

std::string PassKind::debug_text() const {
  // The tag is the index of the held alternative, so the accessor used in each case returns a
  // non-null pointer.
  switch (tag()) {
    case Tag::Transformation:
      return "Transformation(" + transformation()->debug_text() + ")";
    case Tag::Analysis:
      return "Analysis(" + analysis()->debug_text() + ")";
    case Tag::IfElse:
      return "IfElse(" + if_else()->debug_text() + ")";
    case Tag::Pipeline:
      return "Pipeline(" + pipeline()->debug_text() + ")";
    case Tag::MetaAnalysis:
      return "MetaAnalysis(" + meta_analysis()->debug_text() + ")";
  }
  return {};
}

std::string PassKind::display_text() const {
  switch (tag()) {
    case Tag::Transformation:
      // The gear needs U+FE0F to count as two columns in display_width; the other two symbols are
      // wide by themselves.
      return "\u2699\uFE0F " + transformation()->name();
    case Tag::Analysis:
      return "\U0001F50E " + analysis()->name();
    case Tag::IfElse:
      // If-else and pipeline nodes print their contents as well, so this text can span several
      // lines, unlike that of the other kinds.
      return if_else_tree(*if_else());
    case Tag::Pipeline:
      return pipeline_block(*pipeline());
    case Tag::MetaAnalysis:
      return "\U0001F9E0 " + meta_analysis()->name();
  }
  return {};
}

}  // namespace vk::transform
