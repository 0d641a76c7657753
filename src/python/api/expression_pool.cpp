#include "api/expression_pool.h"

#include <cstddef>
#include <utility>

namespace vk::py {
namespace {

// Marks the records the pool made, so that aliases into other records (a model's objective)
// are never taken in.
struct PoolDelete {
  void operator()(Expression* e) const noexcept { delete e; }
};

// Few records suffice: a sum holds one term at a time. A parked record keeps its environment
// until it is reused or the pool is full; records with large buffers are not parked.
constexpr std::size_t kSlots = 8;
constexpr std::size_t kMaxCapacity = 16;

// Every user holds the interpreter lock, which serialises them.
std::shared_ptr<Expression> g_free[kSlots];
std::size_t g_count = 0;

}  // namespace

std::shared_ptr<Expression> expression_record(const ArcEnv& env) {
  if (g_count > 0) {
    std::shared_ptr<Expression> record = std::move(g_free[--g_count]);
    record->env = env;
    return record;
  }
  return std::shared_ptr<Expression>(new Expression(env), PoolDelete{});
}

void release_expression(std::shared_ptr<Expression>& record) noexcept {
  if (g_count < kSlots && record.use_count() == 1 && std::get_deleter<PoolDelete>(record) &&
      !record->quadratic && !record->higher_order && record->linear.capacity() <= kMaxCapacity) {
    Expression& e = *record;
    e.offset = 0.0;
    e.linear.clear();
    g_free[g_count++] = std::move(record);
    return;
  }
  record.reset();
}

}  // namespace vk::py
