/*
 * Keeps an ordered list of passes with two name sets: requirements that no earlier pass supplied,
 * and names recorded as available at the end. The constructor and add send each pass through
 * record, so both sets follow the list. Running a model and mapping a solution back are handed to
 * the execution functions together with that list.
 */
#include "transform/pipeline.h"

#include <algorithm>
#include <atomic>
#include <utility>

#include "solution/solution.h"
#include "transform/nesting.h"
#include "transform/pass_manager.h"
#include "transform/text.h"

namespace vk::transform {

namespace {

std::atomic<std::uint64_t> pipeline_counter{0};
std::atomic<std::uint64_t> if_else_counter{0};

}  // namespace

std::uint64_t next_pipeline_number() noexcept {
  // Relaxed order is enough: the numbers need only differ, and no other data is published through
  // the counter. The first call returns 0.
  return pipeline_counter.fetch_add(1, std::memory_order_relaxed);
}

std::uint64_t next_if_else_number() noexcept {
  return if_else_counter.fetch_add(1, std::memory_order_relaxed);
}

Pipeline::Pipeline(std::vector<PassKind> passes, std::optional<std::string> name) {
  // The counter advances for named pipelines too.
  std::uint64_t number = next_pipeline_number();
  name_ = name ? std::move(*name) : "pipeline-" + std::to_string(number);
  for (const auto& pass : passes) record(pass);
  passes_ = std::move(passes);
}

// Needs the passes in list order. Requirements are checked first, so a pass cannot meet its own;
// after a transformation invalidates "specs", a later pass that needs it puts it in required_ even
// if an earlier one had supplied it.
void Pipeline::record(const PassKind& pass) {
  for (auto& r : pass.requirements()) {
    if (!satisfied_.contains(r)) required_.insert(std::move(r));
  }
  if (pass.tag() == PassKind::Tag::Transformation) {
    for (const auto& name : pass.invalidates()) satisfied_.remove(name);
  }
  if (pass.tag() == PassKind::Tag::Pipeline) {
    for (auto& name : pass.satisfies().keys()) satisfied_.insert(std::move(name));
  }
  satisfied_.insert(pass.name());
}

void Pipeline::add(PassKind pass) {
  // Must precede the move, since it still reads the pass.
  record(pass);
  passes_.push_back(std::move(pass));
}

Pipeline::Pipeline(const Pipeline& other) = default;
Pipeline::Pipeline(Pipeline&& other) noexcept = default;
Pipeline& Pipeline::operator=(const Pipeline& other) = default;
Pipeline& Pipeline::operator=(Pipeline&& other) noexcept = default;
Pipeline::~Pipeline() = default;

std::unique_ptr<PipelinePass> Pipeline::clone_box() const {
  // The copy keeps the name, given or generated, and draws no new number.
  return std::make_unique<Pipeline>(*this);
}

IR Pipeline::run(Model model, const AnalysisCache& cache, const std::vector<PassKind>& top) const {
  return execution::run_passes(passes_, std::move(model), cache.clone(), top);
}

Solution Pipeline::backwards(Solution solution, const IR& top,
                             const std::vector<LogElement>& components) const {
  return execution::run_backwards(passes_, std::move(solution), top, &components);
}

bool Pipeline::self_contained() const {
  try {
    // A pipeline held by reference may hold itself; its run fails on the depth anyway.
    NestingGuard level;
    // An empty list gives true.
    return std::all_of(passes_.begin(), passes_.end(),
                       [](const PassKind& pass) { return pass.self_contained(); });
  } catch (const Error&) {
    // An error while asking counts as not self-contained, the cautious answer.
    return false;
  }
}

std::string Pipeline::format_passes() const { return transform::format_passes(passes_); }

std::string Pipeline::display_text() const {
  if (hide_inner_) return "\U0001F6E2\uFE0F " + name_ + "\n  ";
  return pipeline_block(*this);
}

std::string Pipeline::debug_text() const {
  std::string out = "Pipeline { passes: [";
  for (std::size_t i = 0; i < passes_.size(); ++i) {
    if (i != 0) out += ", ";
    out += passes_[i].debug_text();
  }
  out += "], required: " + debug_name_set(required_) +
         ", satisfied: " + debug_name_set(satisfied_) + ", name: " + debug_quote(name_) +
         ", hide_inner: " + (hide_inner_ ? "true" : "false") + " }";
  return out;
}

}  // namespace vk::transform
