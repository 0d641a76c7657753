#pragma once

// The native pipeline: a named list of passes that runs as one nested pass.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "transform/pass.h"

namespace vk::transform {

/// A pipeline: its passes, the names they require from the passes before it, and the names
/// it satisfies for the passes after it.
class Pipeline : public PipelinePass {
 public:
  /// Takes one value of the pipeline counter, also when a name is given; without a name the
  /// name is "pipeline-{n}". Records each pass's requirements and names as add() does.
  explicit Pipeline(std::vector<PassKind> passes, std::optional<std::string> name = std::nullopt);
  // Defined in pipeline.cpp, where the pass list's copies and destruction are compiled once.
  Pipeline(const Pipeline& other);
  Pipeline(Pipeline&& other) noexcept;
  Pipeline& operator=(const Pipeline& other);
  Pipeline& operator=(Pipeline&& other) noexcept;
  ~Pipeline() override;

  /// Pipeline { passes: [...], required: {...}, satisfied: {...}, name: "...", hide_inner: false }.
  std::string debug_text() const override;
  /// The name.
  std::string name() const override { return name_; }
  /// The required names, in the order they were first required.
  std::vector<std::string> requirements() const override { return required_.keys(); }
  /// A deep copy: passes, sets, name and flag.
  std::unique_ptr<PipelinePass> clone_box() const override;
  /// execution::run_passes on the passes with a copy of the cache.
  IR run(Model model, const AnalysisCache& cache, const std::vector<PassKind>& top) const override;
  /// execution::run_backwards on the passes against the components.
  Solution backwards(Solution solution, const IR& top,
                     const std::vector<LogElement>& components) const override;
  /// Drops the passes; what the pipeline requires and satisfies stays as it was.
  void clear() override { passes_.clear(); }
  /// Records the pass's requirements, invalidations and names, then appends it.
  void add(PassKind pass) override;
  /// A copy of the satisfied names.
  NameSet satisfies() const override { return satisfied_; }
  /// The passes' display texts joined by "\n".
  std::string format_passes() const override;
  /// Number of passes.
  std::size_t len() const override { return passes_.size(); }
  /// Copies of the passes.
  std::vector<PassKind> passes() const override { return passes_; }
  /// Every pass is self-contained; false for lists nested more than kMaxNesting deep.
  bool self_contained() const override;

  /// The header "🛢️ {name}\n  " alone when hide_inner is set, else the pipeline block.
  std::string display_text() const;

  /// The passes themselves.
  const std::vector<PassKind>& pass_list() const noexcept { return passes_; }
  /// The names required from earlier passes.
  const NameSet& required() const noexcept { return required_; }
  /// When set, the display text is the header alone; false for every pipeline built here.
  bool hide_inner() const noexcept { return hide_inner_; }
  /// Sets hide_inner.
  void set_hide_inner(bool hide) noexcept { hide_inner_ = hide; }

 private:
  void record(const PassKind& pass);

  std::vector<PassKind> passes_;
  NameSet required_;
  NameSet satisfied_;
  std::string name_;
  bool hide_inner_ = false;
};

/// Reads and advances the process-wide pipeline counter (atomic, from 0).
std::uint64_t next_pipeline_number() noexcept;
/// Reads and advances the process-wide if-else counter (atomic, from 0).
std::uint64_t next_if_else_number() noexcept;

}  // namespace vk::transform
