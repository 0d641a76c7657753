/*
 * Holds the cache's copy, move and destroy operations and its two ways of adding entries, both of
 * which end in the same insert-or-replace step.
 */
#include "transform/analysis.h"

#include <utility>

namespace vk::transform {

AnalysisCache::AnalysisCache() = default;
AnalysisCache::AnalysisCache(const AnalysisCache& other) = default;
AnalysisCache::AnalysisCache(AnalysisCache&& other) noexcept = default;
AnalysisCache& AnalysisCache::operator=(const AnalysisCache& other) = default;
AnalysisCache& AnalysisCache::operator=(AnalysisCache&& other) noexcept = default;
AnalysisCache::~AnalysisCache() = default;

void AnalysisCache::insert(std::string name, AnalysisValue value) {
  entries_.insert_or_assign(std::move(name), std::move(value));
}

// On a name present in both caches the value from other wins but keeps the old position. Taking
// other by value lets its entries be moved out and makes extending a cache with itself work on a
// copy.
void AnalysisCache::extend(AnalysisCache other) {
  for (auto& entry : other.entries_) insert(std::move(entry.first), std::move(entry.second));
}

}  // namespace vk::transform
